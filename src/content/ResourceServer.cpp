#include "ResourceServer.h"

#include "BookModel.h"
#include "DocumentLimits.h"
#include "EpubArchive.h"
#include "EpubCss.h"
#include "Href.h"
#include "ImageScaler.h"
#include "StringUtils.h"
#include "TocBuilder.h"
#include "XmlDoc.h"

#include <QLoggingCategory>

namespace vornelle {

Q_LOGGING_CATEGORY(lcServer, "vornelle.content.server", QtWarningMsg)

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

QByteArray TResourceServer::mediaTypeOf(const QString &name) const
{
    QByteArray type = m_book.FMediaTypes.value(TEntryIndex::keyFor(NormalizePath(name), nullptr))
                          .toLatin1()
                          .trimmed();
    if (type.isEmpty() || type.contains(';') || type.contains('\n'))
        type = ContentTypeByExtension(name);
    return type;
}

QByteArray TResourceServer::withDeclaredCharset(const QByteArray &type, const QByteArray &content)
{
    // Blanking the declaration also blanks its encoding: say it in the type instead, so a
    // document written in Latin-1 still shows its accented letters.
    const QByteArray encoding = DeclaredXmlEncoding(content);
    if (!encoding.isEmpty() && !AsciiEqualsIgnoreCase(QString::fromLatin1(encoding), u"utf-8"))
        return type + "; charset=" + encoding;
    return type;
}

TProtocolStream TResourceServer::cannotShow(const QString &name, const QString &why)
{
    return TProtocolStream{CannotShowPage(name, why), "text/html; charset=utf-8"};
}

void TResourceServer::forgetBook()
{
    m_kept.clear();
    m_keptOrder.clear();
    m_keptBytes = 0;
}

std::optional<QByteArray> TResourceServer::readResource(const QString &name, qint64 maxSize,
                                                        bool styleSheet) const
{
    const std::optional<qint64> index = m_book.FEpub->entryIndex(name);
    if (!index)
        return std::nullopt;
    if (const auto kept = m_kept.constFind(*index); kept != m_kept.cend()) {
        m_keptOrder.removeOne(*index);
        m_keptOrder.append(*index);
        return *kept;
    }
    std::optional<QByteArray> content = m_book.FEpub->readEntry(name, maxSize);
    // What is kept is what the browser is given: fonts as they were made, style sheets with
    // the engine's own properties beside the EPUB ones.
    if (content) {
        m_book.FEncryption.deobfuscate(*index, *content);
        if (styleSheet)
            *content = MapEpubCss(*content);
    }
    if (!content || content->size() > kKeptBytes / 4)
        return content;
    m_kept.insert(*index, *content);
    m_keptOrder.append(*index);
    m_keptBytes += content->size();
    while (m_keptBytes > kKeptBytes && !m_keptOrder.isEmpty())
        m_keptBytes -= m_kept.take(m_keptOrder.takeFirst()).size();
    return content;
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
    const QString decoded = PercentDecode(path);
    // No entry of a book is meant by a name with a control character, and a NUL would cut the
    // name short at the archive's C interface.
    if (HasControlCharacter(decoded)) {
        return cannotShow(path, QStringLiteral("Its address holds a control character, which "
                                               "names no file of a book."));
    }
    QString name = m_book.FDocRoot + decoded;
    if (name.endsWith(u'/'))
        name.chop(1);
    if (name.isEmpty())
        return std::nullopt;

    const QByteArray type = mediaTypeOf(name);
    // Documents are laid out by the engine: they are bounded before it sees them.
    const std::optional<DocumentSyntax> syntax = DocumentSyntaxOfType(type);
    std::optional<QByteArray> content;
    try {
        if (syntax) {
            content = m_book.FEpub->readEntry(name, DocumentLimits::kMaxBytes);
        } else {
            const bool styleSheet = type.startsWith("text/css");
            content = readResource(
                name, styleSheet ? kMaxStyleSheetBytes : m_book.FEpub->maxEntrySize(), styleSheet);
        }
    } catch (const EError &error) {
        qCDebug(lcServer) << "cannot serve" << name << error.message();
        if (m_onReadFailure)
            m_onReadFailure(name, error.message());
        // A page that cannot be read says so; a picture or style sheet that cannot be read is
        // missing, as the browser shows a missing one.
        if (syntax)
            return cannotShow(name, error.message());
        return std::nullopt;
    }
    if (!content || content->isEmpty())
        return std::nullopt;
    if (syntax) {
        if (const auto problem = DocumentProblem(*content, *syntax))
            return cannotShow(name, *problem);
        if (*syntax != DocumentSyntax::Plain) {
            *content = MapEpubCssInDocument(
                *content, *syntax == DocumentSyntax::Xml ? MarkupSyntax::Xml : MarkupSyntax::Html);
        }
    }
    const QByteArray fullType = withDeclaredCharset(type, *content);
    if (const auto scaled = ScaleImageToView(name, *content, m_viewHeight ? m_viewHeight() : 0))
        content = *scaled;
    BlankXmlDeclaration(*content);
    return TProtocolStream{*content, fullType};
}

} // namespace vornelle
