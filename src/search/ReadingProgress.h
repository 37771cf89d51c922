#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <QString>
#include <vector>

namespace vornelle {

class TBook;

// How much text the book holds and where its contents entries start, in the units the reader
// keeps places in (the UTF-16 code units of each document's text, see DocumentText). With it a
// place in the book becomes a share of the whole, and the text left in its chapter and in the
// book a number of characters.
struct BookTextMap
{
    struct Entry
    {
        QString caption;
        int document = -1; // its position in the reading order
        qint64 offset = 0; // where it starts in that document's text
    };
    // The text length of each document of the reading order (0 for one without text).
    std::vector<qint64> documentLengths;
    // The contents entries that name a document, in the order the contents list them.
    std::vector<Entry> entries;

    bool isEmpty() const { return documentLengths.empty(); }
    qint64 total() const;
    // The characters of the book before the place at offset in document (offset bounded to the
    // document's text).
    qint64 before(int document, qint64 offset) const;
    // The contents entry the place is in: of those starting at or before it in reading order,
    // the last (the deeper one where several start at the same place); -1 before the first.
    int entryAt(int document, qint64 offset) const;
    // Where the text of entry ends, counted as before() does: where the next entry to start
    // after it starts, or the book's end.
    qint64 entryEnd(int entry) const;
};

// Where a place is in the book.
struct PlaceProgress
{
    int percent = 0;          // 0..100; 100 only at the book's end
    QString chapter;          // the caption of the contents entry it is in; empty before one
    qint64 leftInChapter = 0; // characters from the place to the chapter's end
    qint64 leftInBook = 0;    // characters from the place to the book's end
};

// The progress of the page of document whose text runs from start to end (end: where the next
// page starts; -1 for the document's end). Nothing when the map does not know the document.
std::optional<PlaceProgress> ProgressOfPage(const BookTextMap &map, int document, qint64 start,
                                            qint64 end);

// Reads the text of every document of book's reading order, as a worker may: the book's
// file is opened anew. What is needed of book is taken at once; the returned function does the
// reading (anywhere) and gives up, with an empty map, once cancel is set.
std::function<BookTextMap(const std::atomic_bool &cancel)> BookTextMeasurer(const TBook &book);

// The reader's reading speed in characters a minute, measured from the time spent on pages and
// smoothed over them. Pages turned too fast to have been read (skimming, a page turned past) and
// pages left for long (the reader was away) say nothing of the speed and are left out, as are
// pages with too little text for their time to mean anything.
class ReadingSpeed final
{
public:
    static constexpr qint64 kShortestMs = 2000;          // quicker: skimming
    static constexpr qint64 kLongestMs = 10 * 60 * 1000; // longer: away
    static constexpr qint64 kFewestCharacters = 100;
    static constexpr double kFastest = 6000; // characters a minute; faster: skimming
    static constexpr double kSlowest = 60;   // slower: the reader did something else
    // How much a new page moves the kept speed.
    static constexpr double kWeight = 0.25;

    // known: a speed kept from before (0 or less: none yet).
    explicit ReadingSpeed(double known = 0) : m_speed(known > 0 ? known : 0) {}

    // A page of characters was on show for milliseconds before the reader turned to the next;
    // whether it counted.
    bool addPage(qint64 characters, qint64 milliseconds);
    bool isKnown() const { return m_speed > 0; }
    double charactersPerMinute() const { return m_speed; }
    // The minutes characters take at this speed; nothing while the speed is not known.
    std::optional<double> minutesFor(qint64 characters) const;

private:
    double m_speed = 0;
};

// A duration to read, as the status line says it: "< 1 min", "12 min", "3 h 5 min", "2 h".
QString DurationText(double minutes);
// "12 min left in chapter · 3 h 5 min left in book"; without a chapter, the book's part only.
QString TimeLeftText(std::optional<double> chapterMinutes, double bookMinutes);

} // namespace vornelle
