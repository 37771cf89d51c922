#pragma once

#include "InternetProtocol.h"

#include <functional>
#include <optional>
#include <QByteArray>
#include <QString>

namespace vornelle {

class TBook;

// Answers the browser's requests from the open book's archive: documents, style sheets,
// fonts and pictures, all built in memory. It changes nothing of the book.
class TResourceServer
{
public:
    // viewHeight: the browser's current height, asked at each request (tall pictures are
    // scaled to fit it).
    TResourceServer(const TBook &book, std::function<int()> viewHeight);

    // The page shown when no book is open, and for "blank".
    static QByteArray BuiltInPage();

    // The answer to a request text ("//local/Text/ch1.xhtml#p3", "blank"), or nothing.
    std::optional<TProtocolStream> ProtocolRequestStream(const QString &request) const;

private:
    QByteArray contentTypeOf(const QString &name, const QByteArray &content) const;

    const TBook &m_book;
    std::function<int()> m_viewHeight;
};

// Overwrites an XML declaration at the very start of content with spaces, "<" to "?>"
// included; the length stays. Only the raw bytes are looked at: content that starts with a
// byte-order mark or is UTF-16 is left alone.
void BlankXmlDeclaration(QByteArray &content);

// The content type for an entry: its manifest media type when known, else one by extension.
QByteArray ContentTypeByExtension(const QString &name);

} // namespace vornelle
