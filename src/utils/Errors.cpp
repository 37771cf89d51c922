/*
 * Builds the texts that name a book and say what went wrong with it; EBookError composes its whole
 * message once, in its constructor, and keeps the parts for callers that word their own.
 */
#include "Errors.h"

#include <QFileInfo>

namespace vornelle {

QString ErrorBoxText(const QString &message)
{
    // Compares character codes: "!" (33) and ")" (41) count as endings, but "?" (63) still gains a
    // stop, and an empty message becomes ".".
    if (!message.isEmpty() && message.back().unicode() <= u'.')
        return message;
    return message + u'.';
}

namespace {
QString fileNameOf(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name; // a folder named with a trailing "/"
}
} // namespace

EBookError::EBookError(const QString &path, const QString &reason, const QString &detail)
    : EError(BookErrorText(path, reason, detail)), m_fileName(fileNameOf(path)), m_reason(reason),
      m_detail(detail)
{}

QString BookDisplayName(const QString &path)
{
    return QChar(0x201C) + fileNameOf(path) + QChar(0x201D);
}

QString BookErrorText(const QString &path, const QString &reason, const QString &detail)
{
    QString text = BookDisplayName(path) + u' ' + reason;
    if (!text.endsWith(u'.'))
        text += u'.';
    if (!detail.isEmpty())
        text += QStringLiteral("\n\n") + detail;
    return text;
}

} // namespace vornelle
