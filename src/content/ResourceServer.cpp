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

namespace {

// Types the engine shows without help; an item of another type is served as the first item of
// its fallback chain that has one of them, when there is such an item.
const QStringList &servableTypes()
{
    static const QStringList types = {
        QStringLiteral("application/xhtml+xml"), QStringLiteral("text/html"),
        QStringLiteral("image/svg+xml"),         QStringLiteral("image/png"),
        QStringLiteral("image/jpeg"),            QStringLiteral("image/gif"),
        QStringLiteral("image/webp"),            QStringLiteral("image/bmp"),
        QStringLiteral("text/css"),              QStringLiteral("font/ttf"),
        QStringLiteral("font/otf"),              QStringLiteral("font/woff"),
        QStringLiteral("font/woff2"),            QStringLiteral("application/font-sfnt"),
        QStringLiteral("application/font-woff"), QStringLiteral("application/vnd.ms-opentype"),
        QStringLiteral("audio/mpeg"),            QStringLiteral("audio/mp4"),
        QStringLiteral("audio/ogg"),             QStringLiteral("video/mp4"),
        QStringLiteral("video/webm"),
    };
    return types;
}

const ManifestItem *servedItem(const TPackageInfo &package, const ManifestItem &item)
{
    if (item.fallback.isEmpty() || item.mediaType.isEmpty() ||
        servableTypes().contains(item.mediaType, Qt::CaseInsensitive))
        return &item;
    const ManifestItem *stand = package.fallbackOfType(item, servableTypes());
    return stand ? stand : &item;
}

bool isUnderMetaInf(QStringView path)
{
    return path.startsWith(u"META-INF/", Qt::CaseInsensitive);
}

} // namespace

std::optional<QString> RequestedEntry(const TBook &book, const QString &path)
{
    // Addresses are rooted at the package folder. One that climbs out of it ("../media/x.jpg",
    // "/media/x.jpg") reaches us cut at that root, so each folder above the package's is tried
    // in turn, up to the container's root, as the link would resolve there.
    QString base = book.FDocRoot;
    while (true) {
        QString candidate = NormalizePath(QString(base + path));
        if (candidate.endsWith(u'/'))
            candidate.chop(1);
        if (candidate.isEmpty())
            return std::nullopt;
        if (const ManifestItem *item = book.FPackage.itemAt(candidate)) {
            // The address's own spelling names the entry in what is said of it.
            const ManifestItem *served = servedItem(book.FPackage, *item);
            return served == item ? candidate : served->path;
        }
        if (isUnderMetaInf(candidate) && book.FEpub && book.FEpub->hasEntry(candidate))
            return candidate;
        if (base.isEmpty())
            return std::nullopt;
        base = FolderOf(QStringView(base).chopped(1));
    }
}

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
    m_fixedLayoutBook.reset();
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
    const std::optional<QString> entry = RequestedEntry(m_book, decoded);
    if (!entry) {
        qCDebug(lcServer) << "not served, the package does not list it:" << decoded;
        // A page that a link leads to says why it does not show; a picture or style sheet is
        // simply missing, as a missing one is.
        const QString present = m_book.FDocRoot + decoded;
        if (IsHtmlDocument(decoded) && m_book.FEpub && m_book.FEpub->hasEntry(present))
            return cannotShow(present, QStringLiteral("The book's package does not list it as "
                                                      "one of the book's files."));
        return std::nullopt;
    }
    const QString name = *entry;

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
    // Pictures of pages of fixed size are laid out at the page's own size, and the page is
    // then scaled as a whole: scaled here first, they would end up smaller than designed.
    if (!m_fixedLayoutBook)
        m_fixedLayoutBook = !m_book.FPackage.prePaginatedKeys().isEmpty();
    if (!*m_fixedLayoutBook) {
        if (const auto scaled = ScaleImageToView(name, *content, m_viewHeight ? m_viewHeight() : 0))
            content = *scaled;
    }
    BlankXmlDeclaration(*content);
    return TProtocolStream{*content, fullType};
}

} // namespace vornelle
