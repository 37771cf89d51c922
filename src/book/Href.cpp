#include "Href.h"

#include "StringUtils.h"

#include <cctype>
#include <QByteArray>
#include <QStringList>

namespace vornelle {

QString FolderOf(QStringView path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QString() : path.left(slash + 1).toString();
}

QString NormalizePath(QStringView path)
{
    // Most paths have nothing to resolve; this runs for every entry of large books.
    const bool dotSegments = path.startsWith(u'.') || path.contains(u"/.") || path.contains(u"//");
    if (!dotSegments)
        return path.toString();
    QStringList out;
    const auto segments = path.split(u'/');
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QStringView segment = segments[i];
        const bool last = i == segments.size() - 1;
        if (segment == u".") {
            if (last)
                out.append(QString()); // "a/." names the folder "a/"
            continue;
        }
        if (segment == u"..") {
            if (!out.isEmpty())
                out.removeLast();
            if (last)
                out.append(QString());
            continue;
        }
        if (segment.isEmpty() && !last)
            continue; // "a//b" is "a/b"
        out.append(segment.toString());
    }
    return out.join(u'/');
}

QString PercentDecode(QStringView text)
{
    if (!text.contains(u'%'))
        return text.toString();
    // Only "%" with two hex digits is an escape; any other "%" is an ordinary character.
    const QByteArray bytes = text.toUtf8();
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '%' && i + 2 < bytes.size() && isxdigit(uchar(bytes[i + 1])) &&
            isxdigit(uchar(bytes[i + 2]))) {
            out += char(QByteArray(bytes.constData() + i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else {
            out += bytes[i];
        }
    }
    return QString::fromUtf8(out);
}

HrefParts SplitFragment(QStringView href)
{
    const qsizetype hash = href.indexOf(u'#');
    if (hash < 0)
        return {href.toString(), std::nullopt};
    return {href.left(hash).toString(), href.mid(hash + 1).toString()};
}

bool HasUrlScheme(QStringView href)
{
    if (href.isEmpty() ||
        !((href[0] >= u'a' && href[0] <= u'z') || (href[0] >= u'A' && href[0] <= u'Z')))
        return false;
    for (qsizetype i = 1; i < href.size(); ++i) {
        const QChar c = href[i];
        if (c == u':')
            return true;
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'+' && c != u'-' && c != u'.')
            return false;
    }
    return false;
}

bool HasControlCharacter(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    }
    return false;
}

std::optional<QString> ResolveArchivePath(QStringView baseDir, QStringView href)
{
    if (HasUrlScheme(href))
        return std::nullopt;
    const QString path = PercentDecode(href);
    // No archive entry is meant by a name with a control character, and a NUL would cut the
    // name short at the C interfaces below.
    if (HasControlCharacter(path) || HasControlCharacter(baseDir))
        return std::nullopt;
    if (path.startsWith(u'/'))
        return NormalizePath(QStringView(path).mid(1)); // the archive's root is the book's root
    return NormalizePath(QString(baseDir.toString() + path));
}

bool IsHtmlDocument(QStringView href)
{
    const qsizetype dot = href.lastIndexOf(u'.');
    if (dot < 0)
        return false;
    const QStringView extension = href.mid(dot);
    if (extension.contains(u'\\') || extension.contains(u':'))
        return false;
    return TextInList(extension, {u".html", u".xhtml", u".htm"});
}

} // namespace vornelle
