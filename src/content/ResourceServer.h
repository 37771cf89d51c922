#pragma once

#include "InternetProtocol.h"

#include <functional>
#include <optional>
#include <QByteArray>
#include <QHash>
#include <QList>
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

    // The answer to a request text ("//local/Text/ch1.xhtml#p3", "blank"), or nothing. A
    // document that cannot be read, or that is beyond what the engine can lay out (see
    // DocumentLimits), and an address with a control character are answered with a page that
    // says why.
    std::optional<TProtocolStream> ProtocolRequestStream(const QString &request) const;

    // Told of every entry that could not be read from the archive (damaged, or the book's
    // file changed under it), with the archive's message.
    void setOnReadFailure(std::function<void(const QString &name, const QString &message)> hook)
    {
        m_onReadFailure = std::move(hook);
    }
    // Another book is open: what was kept of the last one goes.
    void forgetBook();

    // Style sheets larger than this are not served: no book needs one, and each view that
    // loads the document would parse it again.
    static constexpr qint64 kMaxStyleSheetBytes = 16 * 1024 * 1024;
    // Style sheets, fonts and pictures are kept once read, up to this much: a document that
    // links one resource under many spellings (letter case) or many documents that share it
    // cost one read, not one each.
    static constexpr qint64 kKeptBytes = 64 * 1024 * 1024;

private:
    // The entry's manifest media type when it has a usable one, else one by its extension.
    QByteArray mediaTypeOf(const QString &name) const;
    static QByteArray withDeclaredCharset(const QByteArray &type, const QByteArray &content);
    // The page that says a document cannot be shown, in place of the document.
    static TProtocolStream cannotShow(const QString &name, const QString &why);

    // The entry as the browser is given it: a font's obfuscation undone, a style sheet's EPUB
    // properties mapped.
    std::optional<QByteArray> readResource(const QString &name, qint64 maxSize,
                                           bool styleSheet) const;

    const TBook &m_book;
    std::function<int()> m_viewHeight;
    std::function<void(const QString &, const QString &)> m_onReadFailure;
    // Resources read, by archive entry (one number for every spelling of a name), newest last.
    mutable QHash<qint64, QByteArray> m_kept;
    mutable QList<qint64> m_keptOrder;
    mutable qint64 m_keptBytes = 0;
    // Whether the open book has pages of fixed size (known at the first request).
    mutable std::optional<bool> m_fixedLayoutBook;
};

// Overwrites an XML declaration at the very start of content with spaces, "<" to "?>"
// included; the length stays. Only the raw bytes are looked at: content that starts with a
// byte-order mark or is UTF-16 is left alone.
void BlankXmlDeclaration(QByteArray &content);

// The archive entry that the request path (%-decoded, relative to the package folder, no
// fragment) names: a manifest item (or the item its fallbacks lead to, for a type the engine
// cannot show) or a file under META-INF/. Nothing for a file the package does not list.
std::optional<QString> RequestedEntry(const TBook &book, const QString &path);

// The content type for an entry: its manifest media type when known, else one by extension.
QByteArray ContentTypeByExtension(const QString &name);

} // namespace vornelle
