#pragma once

#include <exception>
#include <QString>

namespace vornelle {

// A failure whose text is shown to the user as it stands. Commands let these escape to the
// place where they started, which shows the text in the error box.
class EError : public std::exception
{
public:
    explicit EError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A book that cannot be opened or read. The message names the book's file, says in plain words
// what is wrong and gives the technical detail of the layer that failed after it:
// "“moby.epub” is not an EPUB book: it is not a zip archive.\n\nUnhandled Archive Type".
class EBookError : public EError
{
public:
    // path: the book's file (its name is shown, not the folder); reason: what follows the name
    // ("is not an EPUB book: it is not a zip archive"); detail: the technical text, or empty.
    EBookError(const QString &path, const QString &reason, const QString &detail = {});
    const QString &fileName() const noexcept { return m_fileName; }
    const QString &reason() const noexcept { return m_reason; }
    const QString &detail() const noexcept { return m_detail; }

private:
    QString m_fileName;
    QString m_reason;
    QString m_detail;
};

// How messages name a book: the file name of path in quotation marks ("“moby.epub”").
QString BookDisplayName(const QString &path);

// The message of an EBookError: the name, the reason and a full stop, then a blank line and
// the detail when there is one.
QString BookErrorText(const QString &path, const QString &reason, const QString &detail);

// The text of the error box: a "." is appended unless the message already ends in a character
// whose code is at most that of "." (so "File not found" gains one, "Line: 3\n" does not).
QString ErrorBoxText(const QString &message);

} // namespace vornelle
