#pragma once

#include <optional>
#include <QString>

namespace vornelle {

class TBook;

// Where the cover picture of a book was found.
enum class CoverSource
{
    CoverImageItem, // the manifest item whose properties list "cover-image"
    MetaCover,      // the manifest item that <meta name="cover"> names
    FirstPicture,   // the first picture of the first document of the reading order
};

struct CoverEntry
{
    QString entry;     // the picture's archive entry, as stored
    QString mediaType; // the manifest's media type of the picture; empty when it declares none
    CoverSource source = CoverSource::CoverImageItem;
};

// Names the cover picture of a book that ReadBookPackage opened. Tried in turn: the manifest item
// marked "cover-image"; the item that <meta name="cover"> names by its id (or, as some books
// write it, by its href) when that item is a picture; the first <img> or SVG <image> of the
// first document of the reading order (a cover document of the guide comes first there), or that
// document itself when it is a picture. A candidate whose address leads out of the book or names
// no entry of the archive is passed over; nothing on the disk is ever read.
class CoverFinder final
{
public:
    // Documents searched for their first picture are not even inflated past this size.
    static constexpr qint64 MaxDocumentSize = 16 * 1024 * 1024;

    explicit CoverFinder(const TBook &book);

    // The cover picture, or nullopt when the book names none that the archive holds. Reading the
    // first document counts against the archive's read budget; a failure to read it (damaged,
    // too large, budget spent) is reported by problem(), as any candidate that was passed over.
    std::optional<CoverEntry> find();

    // Why the first candidate that was passed over could not be used, in words for the reader
    // ("the cover picture images/c.jpg is not in the book"); empty when there was none.
    const QString &problem() const { return m_problem; }

private:
    std::optional<CoverEntry> fromCoverImageItem();
    std::optional<CoverEntry> fromMetaCover();
    std::optional<CoverEntry> fromFirstDocument();
    // The entry that href, written in a document of the folder baseDir, names in the archive.
    std::optional<CoverEntry> entryFor(const QString &baseDir, const QString &href,
                                       CoverSource source);
    QString mediaTypeOf(const QString &archivePath) const;
    bool isPicture(const QString &archivePath) const;
    void notice(const QString &problem);

    const TBook &m_book;
    QString m_problem;
};

} // namespace vornelle
