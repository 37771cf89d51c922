#include "CoverFinder.h"

#include "BookModel.h"
#include "EpubArchive.h"
#include "Errors.h"
#include "Href.h"
#include "StringUtils.h"
#include "TocBuilder.h"
#include "XmlDoc.h"

#include <QLoggingCategory>

namespace vornelle {

Q_LOGGING_CATEGORY(lcCover, "vornelle.book.cover", QtWarningMsg)

namespace {

// Whether href, resolved against the folder baseDir, climbs above the root of the archive.
// Address resolution would just stop at the root; a cover address that tries to leave the book
// is refused instead, so that it cannot be mistaken for an entry of the same name inside it.
bool leavesBook(const QString &baseDir, const QString &href)
{
    const QString decoded = PercentDecode(href);
    const QString path = decoded.startsWith(u'/') ? decoded.mid(1) : baseDir + decoded;
    int depth = 0;
    for (const QStringView segment : QStringView(path).split(u'/')) {
        if (segment == u"..") {
            if (--depth < 0)
                return true;
        } else if (!segment.isEmpty() && segment != u".") {
            ++depth;
        }
    }
    return false;
}

// The address of the first picture attribute of an <img> or SVG <image> element; empty for
// other elements.
QString pictureAddress(pugi::xml_node element)
{
    const std::string_view name = LocalNameView(element);
    if (AsciiEqualsIgnoreCase(name, "img"))
        return AttributeText(element, "src").trimmed();
    if (!AsciiEqualsIgnoreCase(name, "image"))
        return {};
    // SVG 1.1 writes xlink:href (under any prefix bound to XLink), SVG 2 a plain href.
    for (pugi::xml_attribute attribute = element.first_attribute(); attribute;
         attribute = attribute.next_attribute()) {
        const std::string_view attributeName = attribute.name();
        const size_t colon = attributeName.rfind(':');
        const std::string_view local =
            colon == std::string_view::npos ? attributeName : attributeName.substr(colon + 1);
        if (local == "href")
            return QString::fromUtf8(attribute.value()).trimmed();
    }
    return {};
}

// The next node after node in document order, its own children first; null after the last.
pugi::xml_node nextInDocument(pugi::xml_node node, pugi::xml_node root)
{
    if (node.first_child())
        return node.first_child();
    while (node && node != root) {
        if (node.next_sibling())
            return node.next_sibling();
        node = node.parent();
    }
    return {};
}

} // namespace

CoverFinder::CoverFinder(const TBook &book) : m_book(book) {}

std::optional<CoverEntry> CoverFinder::find()
{
    if (!m_book.FEpub)
        return std::nullopt;
    if (auto found = fromCoverImageItem())
        return found;
    if (auto found = fromMetaCover())
        return found;
    return fromFirstDocument();
}

std::optional<CoverEntry> CoverFinder::fromCoverImageItem()
{
    if (m_book.FCoverImageHref.isEmpty())
        return std::nullopt;
    return entryFor(m_book.FDocRoot, m_book.FCoverImageHref, CoverSource::CoverImageItem);
}

std::optional<CoverEntry> CoverFinder::fromMetaCover()
{
    const QString &content = m_book.FMetaCover;
    if (content.isEmpty())
        return std::nullopt;
    // Ids are matched as the reading order matches the spine's: the case of A-Z ignored. Other
    // entries may carry the same id (a guide cover without an id is called "cover"): only
    // pictures count.
    const QString id = AsciiLower(content);
    for (const auto &item : m_book.FItems) {
        if (!item->anchor.isEmpty() || AsciiLower(item->id) != id)
            continue;
        const auto path = ResolveArchivePath(m_book.FDocRoot, SplitFragment(item->href).path);
        if (path && isPicture(*path))
            return entryFor(m_book.FDocRoot, item->href, CoverSource::MetaCover);
    }
    // Some books write the picture's href instead of its id.
    if (const auto path = ResolveArchivePath(m_book.FDocRoot, content); path && isPicture(*path)) {
        const QString key = TEntryIndex::keyFor(*path, nullptr);
        for (const auto &item : m_book.FItems) {
            const auto itemPath =
                ResolveArchivePath(m_book.FDocRoot, SplitFragment(item->href).path);
            if (item->anchor.isEmpty() && itemPath &&
                TEntryIndex::keyFor(*itemPath, nullptr) == key)
                return entryFor(m_book.FDocRoot, content, CoverSource::MetaCover);
        }
    }
    notice(QStringLiteral(
               "<meta name=\"cover\"> names \u201C%1\u201D, which is no picture of the book")
               .arg(content));
    return std::nullopt;
}

std::optional<CoverEntry> CoverFinder::fromFirstDocument()
{
    // The guide's cover page, when there is one, whether or not the spine reads it; else the
    // first page of the reading order.
    const THRef *first = m_book.FReadingOrder.empty() ? nullptr : m_book.FReadingOrder.front();
    for (size_t i = 0; i < size_t(m_book.FPackage.guideCovers) && i < m_book.FItems.size(); ++i) {
        const THRef *cover = m_book.FItems[i].get();
        if (!cover->href.isEmpty() && !cover->href.contains(u'#')) {
            first = cover;
            break;
        }
    }
    if (!first)
        return std::nullopt;
    const QString href = SplitFragment(first->href).path;
    const auto path = ResolveArchivePath(m_book.FDocRoot, href);
    if (!path)
        return std::nullopt;
    if (isPicture(*path))
        return entryFor(m_book.FDocRoot, href, CoverSource::FirstPicture);

    XmlDoc xml;
    try {
        xml.LoadFromStream(m_book.FEpub->readEntry(*path, MaxDocumentSize).value_or(QByteArray()));
    } catch (const EBookError &error) {
        notice(QStringLiteral("the first document %1 %2").arg(*path, error.reason()));
        return std::nullopt;
    } catch (const EError &error) {
        qCDebug(lcCover) << "first document not parsed:" << error.message();
        notice(QStringLiteral("the first document %1 is not well-formed XML").arg(*path));
        return std::nullopt;
    }
    const pugi::xml_node root = xml.Document();
    const QString folder = FolderOf(*path);
    for (pugi::xml_node node = root.first_child(); node; node = nextInDocument(node, root)) {
        if (node.type() != pugi::node_element)
            continue;
        const QString address = pictureAddress(node);
        // A picture written into the page (a data: address) has no entry to name.
        if (address.isEmpty() || HasUrlScheme(address))
            continue;
        if (auto found = entryFor(folder, address, CoverSource::FirstPicture))
            return found;
    }
    return std::nullopt;
}

std::optional<CoverEntry> CoverFinder::entryFor(const QString &baseDir, const QString &href,
                                                CoverSource source)
{
    const QString address = SplitFragment(href.trimmed()).path;
    if (leavesBook(baseDir, address)) {
        notice(QStringLiteral("the picture address %1 leads out of the book").arg(href));
        return std::nullopt;
    }
    const auto path = ResolveArchivePath(baseDir, address);
    const auto stored = path ? m_book.FEpub->FindEntry(*path) : std::nullopt;
    if (!stored) {
        notice(QStringLiteral("the picture %1 is not in the book").arg(path.value_or(href)));
        return std::nullopt;
    }
    return CoverEntry{*stored, mediaTypeOf(*path), source};
}

QString CoverFinder::mediaTypeOf(const QString &archivePath) const
{
    return m_book.FMediaTypes.value(TEntryIndex::keyFor(archivePath, nullptr));
}

bool CoverFinder::isPicture(const QString &archivePath) const
{
    const QString type = mediaTypeOf(archivePath);
    if (!type.isEmpty())
        return AsciiLower(type).startsWith(u"image/");
    const qsizetype dot = archivePath.lastIndexOf(u'.');
    return dot >= 0 &&
           TextInList(QStringView(archivePath).mid(dot),
                      {u".jpg", u".jpeg", u".png", u".gif", u".bmp", u".svg", u".webp"});
}

void CoverFinder::notice(const QString &problem)
{
    qCDebug(lcCover) << "cover candidate passed over:" << problem;
    if (m_problem.isEmpty())
        m_problem = problem;
}

} // namespace vornelle
