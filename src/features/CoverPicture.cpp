#include "CoverPicture.h"

#include "BookModel.h"
#include "CoverFinder.h"
#include "CoverRenderer.h"
#include "EpubArchive.h"
#include "Errors.h"
#include "Href.h"

#include <QLoggingCategory>
#include <QScopeGuard>

namespace vornelle {

Q_LOGGING_CATEGORY(lcCoverPicture, "vornelle.features.cover", QtWarningMsg)

namespace {

// What finding and drawing the cover may inflate in all: the first document, the picture and
// the pictures an SVG cover draws, each capped on its own as well.
constexpr qint64 kCoverReadBudget = qint64(256) * 1024 * 1024;

// Pictures that an SVG cover draws come from the book only, relative to the SVG.
SvgPictureReader bookPictureReader(const EpubArchive &archive, const QString &svgEntry)
{
    const QString folder = FolderOf(svgEntry);
    return [&archive, folder](const QString &address) -> std::optional<QByteArray> {
        const auto path = ResolveArchivePath(folder, SplitFragment(address).path);
        if (!path)
            return std::nullopt;
        try {
            return archive.readEntry(*path, PictureLimits::MaxEntrySize);
        } catch (const EBookError &) {
            return std::nullopt; // a picture that cannot be read is left out of the drawing
        }
    };
}

} // namespace

QImage BookCoverPicture(const TBook &book, int size)
{
    if (!book.IsBookOpen())
        return {};
    EpubArchive &archive = *book.FEpub;
    // The archive is the open book's, read on this thread like every other read of it; the
    // budget bounds this look only and is lifted after it, as the open leaves it.
    archive.setReadBudget(kCoverReadBudget);
    const auto endBudget = qScopeGuard([&archive] { archive.setReadBudget(-1); });
    try {
        CoverFinder finder(book);
        const std::optional<CoverEntry> cover = finder.find();
        if (!cover) {
            qCDebug(lcCoverPicture) << "no cover picture:" << finder.problem();
            return {};
        }
        const QByteArray bytes =
            archive.readEntry(cover->entry, PictureLimits::MaxEntrySize).value_or(QByteArray());
        return RenderCover(bytes, cover->mediaType, size, bookPictureReader(archive, cover->entry));
    } catch (const EError &error) {
        qCDebug(lcCoverPicture) << "cover picture not shown:" << error.message();
        return {};
    }
}

} // namespace vornelle
