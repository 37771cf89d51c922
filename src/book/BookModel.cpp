/*
 * Keeps the state of one open book and answers questions about its manifest and spine. The
 * manifest vector is the store: the two hashes and the spine hold positions in it, so a lookup by
 * path or id turns into an index. Type search, fixed-layout keys and spine positions share one
 * walk along an item's fallbacks. The contents tree, the reading order and the manifest hold bare
 * pointers to the navigation entries, which TBook owns; this sets the order of clearing.
 */
#include "BookModel.h"

#include <algorithm>
#include <utility>

#include "EpubArchive.h"
#include "StringUtils.h"
#include "TocBuilder.h"

namespace vornelle {

// Constructor and destructor are defined here because the header only declares EpubArchive, and
// FEpub's unique_ptr needs the whole type to delete it.
TBook::TBook() = default;
TBook::~TBook()
{
    FToc.clear();
    FReadingOrder.clear();
    ClearItems();
}

bool TBook::IsBookOpen() const
{
    return FEpub && !FEpub->FileName().isEmpty();
}

void TBook::ClearItems()
{
    FItems.clear();
}

void TBook::swap(TBook &other)
{
    using std::swap;
    swap(FCurrBook, other.FCurrBook);
    swap(FCurrPage, other.FCurrPage);
    swap(FPages, other.FPages);
    swap(FPageCount, other.FPageCount);
    // Only the owning pointers change hands, not the THRef objects, so the bare pointers in FToc,
    // FReadingOrder and FPackage.manifest stay valid. They must be swapped along with FItems.
    swap(FItems, other.FItems);
    swap(FEpub, other.FEpub);
    swap(FDocRoot, other.FDocRoot);
    swap(FFindString, other.FFindString);
    swap(FMetaTitle, other.FMetaTitle);
    swap(FMetaCreator, other.FMetaCreator);
    swap(FMetaLang, other.FMetaLang);
    swap(FMetaDesc, other.FMetaDesc);
    swap(FMetaPublisher, other.FMetaPublisher);
    swap(FMetaRights, other.FMetaRights);
    swap(FMetaIdent, other.FMetaIdent);
    swap(FMetaCreators, other.FMetaCreators);
    swap(FMetaContributors, other.FMetaContributors);
    swap(FMetaLanguages, other.FMetaLanguages);
    swap(FMetaDate, other.FMetaDate);
    swap(FMetaModified, other.FMetaModified);
    swap(FMetaSubjects, other.FMetaSubjects);
    swap(FMetaSeries, other.FMetaSeries);
    swap(FMetaSeriesIndex, other.FMetaSeriesIndex);
    swap(FToc, other.FToc);
    swap(FReadingOrder, other.FReadingOrder);
    swap(FMediaTypes, other.FMediaTypes);
    swap(FPackage, other.FPackage);
    swap(FCoverImageHref, other.FCoverImageHref);
    swap(FMetaCover, other.FMetaCover);
    swap(FCaption, other.FCaption);
    swap(FEncryption, other.FEncryption);
}

void TBook::Reset()
{
    FToc.clear();
    FReadingOrder.clear();
    FMediaTypes.clear();
    // The manifest's entry pointers lead into FItems, so they go before ClearItems frees their
    // targets.
    FPackage = {};
    FCoverImageHref.clear();
    FMetaCover.clear();
    FEncryption.clear();
    ClearItems();
    FDocRoot.clear();
    FFindString.clear();
    FCurrBook.clear();
    FCurrPage = 0;
    FPages.clear();
    FPageCount = 0;
    FEpub.reset();
}

const ManifestItem *TPackageInfo::itemAt(const QString &archivePath) const
{
    const auto it = itemByKey.constFind(TEntryIndex::keyFor(archivePath, nullptr));
    return it == itemByKey.cend() ? nullptr : &manifest[size_t(*it)];
}

const ManifestItem *TPackageInfo::itemWithId(const QString &id) const
{
    // Keys are stored lower-cased, so the id is brought to the same form: " Cover-IMG " finds
    // "cover-img".
    const auto it = itemById.constFind(AsciiLower(id.trimmed()));
    return it == itemById.cend() ? nullptr : &manifest[size_t(*it)];
}

namespace {

// Calls visit on item and then on each item of its fallback chain, until visit returns true or
// the chain ends. A chain is as long as the manifest at most; a longer walk has met an item
// twice. Returns the item visit stopped at, or null.
template <typename Visit>
const ManifestItem *walkFallbacks(const TPackageInfo &package, const ManifestItem &item,
                                  Visit visit)
{
    const ManifestItem *current = &item;
    // With two items that name each other, steps 0, 1 and 2 visit A, B and A, then the walk ends
    // with null.
    for (size_t steps = 0; current && steps <= package.manifest.size(); ++steps) {
        if (visit(*current))
            return current;
        current = current->fallback.isEmpty() ? nullptr : package.itemWithId(current->fallback);
    }
    return nullptr;
}

} // namespace

const ManifestItem *TPackageInfo::fallbackOfType(const ManifestItem &item,
                                                 const QStringList &types) const
{
    return walkFallbacks(*this, item, [&types](const ManifestItem &candidate) {
        return types.contains(candidate.mediaType, Qt::CaseInsensitive);
    });
}

bool TPackageInfo::prePaginated(const SpineItem &item) const
{
    for (const QString &property : item.properties) {
        if (property == u"rendition:layout-pre-paginated")
            return true;
        if (property == u"rendition:layout-reflowable")
            return false;
    }
    return layout == u"pre-paginated";
}

bool TPackageInfo::declaresLayout() const
{
    if (!layout.isEmpty())
        return true;
    return std::any_of(spine.begin(), spine.end(), [](const SpineItem &item) {
        return item.properties.contains(u"rendition:layout-pre-paginated"_qs) ||
               item.properties.contains(u"rendition:layout-reflowable"_qs);
    });
}

QSet<QString> TPackageInfo::prePaginatedKeys() const
{
    QSet<QString> keys;
    for (const SpineItem &item : spine) {
        if (!prePaginated(item))
            continue;
        // A foreign item's fallback document is what shows in its place.
        walkFallbacks(*this, manifest[size_t(item.item)], [&keys](const ManifestItem &listed) {
            keys.insert(TEntryIndex::keyFor(listed.path, nullptr));
            // Returning false keeps the walk going, so every item of the chain gets the layout of
            // the spine item it stands in for.
            return false;
        });
    }
    return keys;
}

QHash<QString, int> TPackageInfo::spineIndexByKey() const
{
    QHash<QString, int> index;
    for (size_t i = 0; i < spine.size(); ++i) {
        // For a spine of a, b and c, where a falls back to c, the result is a 0, c 0, b 1: c is
        // met first through a and keeps that position.
        walkFallbacks(*this, manifest[size_t(spine[i].item)], [&index, i](const ManifestItem &listed) {
            const QString key = TEntryIndex::keyFor(listed.path, nullptr);
            if (!index.contains(key))
                index.insert(key, int(i));
            return false;
        });
    }
    return index;
}

void TBook::SetBookCaption(const QString &text)
{
    // Trimming serves the test only; the caption keeps text as given. For blank text the previous
    // caption stays.
    if (!TrimControls(text).isEmpty())
        FCaption = text + QStringLiteral(" - Vornelle");
}

} // namespace vornelle
