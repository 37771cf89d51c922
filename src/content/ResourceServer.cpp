#include "ResourceServer.h"

#include "BookModel.h"
#include "EpubArchive.h"
#include "Href.h"
#include "ImageScaler.h"
#include "StringUtils.h"
#include "TocBuilder.h"
#include "XmlDoc.h"

namespace vornelle {

namespace {
const QString kLocalPrefix = QStringLiteral("//local/");
} // namespace

TResourceServer::TResourceServer(const TBook &book, std::function<int()> viewHeight)
    : m_book(book), m_viewHeight(std::move(viewHeight))
{}

QByteArray TResourceServer::BuiltInPage()
{
    return QByteArrayLiteral(
        "<html><head><meta charset=\"UTF-8\"/></head><body><H3>Vornelle</H3></body></html>");
}

void BlankXmlDeclaration(QByteArray &content)
{
    if (content.size() < 6 ||
        !AsciiEqualsIgnoreCase(QString::fromLatin1(content.left(6)), u"<?xml "))
        return;
    const qsizetype end = content.indexOf("?>");
    if (end < 0)
        return;
    std::fill(content.begin(), content.begin() + end + 2, ' ');
}

QByteArray ContentTypeByExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QString() : AsciiLower(name.mid(dot + 1));
    static const QHash<QString, QByteArray> types{
        {QStringLiteral("xhtml"), "application/xhtml+xml"},
        {QStringLiteral("xht"), "application/xhtml+xml"},
        {QStringLiteral("html"), "text/html"},
        {QStringLiteral("htm"), "text/html"},
        {QStringLiteral("xml"), "application/xml"},
        {QStringLiteral("css"), "text/css"},
        {QStringLiteral("js"), "text/javascript"},
        {QStringLiteral("svg"), "image/svg+xml"},
        {QStringLiteral("png"), "image/png"},
        {QStringLiteral("jpg"), "image/jpeg"},
        {QStringLiteral("jpeg"), "image/jpeg"},
        {QStringLiteral("gif"), "image/gif"},
        {QStringLiteral("bmp"), "image/bmp"},
        {QStringLiteral("webp"), "image/webp"},
        {QStringLiteral("ttf"), "font/ttf"},
        {QStringLiteral("otf"), "font/otf"},
        {QStringLiteral("woff"), "font/woff"},
        {QStringLiteral("woff2"), "font/woff2"},
        {QStringLiteral("mp3"), "audio/mpeg"},
        {QStringLiteral("mp4"), "video/mp4"},
        {QStringLiteral("ncx"), "application/x-dtbncx+xml"},
        {QStringLiteral("opf"), "application/oebps-package+xml"},
    };
    return types.value(extension, QByteArrayLiteral("application/octet-stream"));
}

QByteArray TResourceServer::contentTypeOf(const QString &name, const QByteArray &content) const
{
    QByteArray type = m_book.FMediaTypes.value(TEntryIndex::keyFor(NormalizePath(name), nullptr))
                          .toLatin1()
                          .trimmed();
    if (type.isEmpty() || type.contains(';') || type.contains('\n'))
        type = ContentTypeByExtension(name);
    // Blanking the declaration also blanks its encoding: say it in the type instead, so a
    // document written in Latin-1 still shows its accented letters.
    const QByteArray encoding = DeclaredXmlEncoding(content);
    if (!encoding.isEmpty() && !AsciiEqualsIgnoreCase(QString::fromLatin1(encoding), u"utf-8"))
        type += "; charset=" + encoding;
    return type;
}

std::optional<TProtocolStream> TResourceServer::ProtocolRequestStream(const QString &request) const
{
    if (!m_book.IsBookOpen() || AsciiEqualsIgnoreCase(request, u"blank"))
        return TProtocolStream{BuiltInPage(), "text/html"};
    if (!request.startsWith(kLocalPrefix))
        return std::nullopt;
    QString path = request.mid(kLocalPrefix.size());
    const qsizetype hash = path.indexOf(u'#');
    if (hash >= 0)
        path.truncate(hash);
    // The browser escapes spaces and other letters of the address; the archive holds them plain.
    QString name = m_book.FDocRoot + PercentDecode(path);
    if (name.endsWith(u'/'))
        name.chop(1);
    if (name.isEmpty())
        return std::nullopt;

    try {
        QByteArray content;
        m_book.FEpub->ExtractToStream(name, content);
        if (content.isEmpty())
            return std::nullopt;
        const QByteArray type = contentTypeOf(name, content);
        if (const auto scaled = ScaleImageToView(name, content, m_viewHeight ? m_viewHeight() : 0))
            content = *scaled;
        BlankXmlDeclaration(content);
        return TProtocolStream{content, type};
    } catch (const EError &) {
        // Serving never fails loudly: the browser shows what it shows for a missing resource.
        return std::nullopt;
    }
}

} // namespace vornelle
