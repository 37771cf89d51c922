/*
 * Measures how much text a book holds and turns a page into a percentage, a chapter and the
 * characters left, which a smoothed reading speed turns into minutes and display text. The
 * measurer copies what it needs from the book, then fills a BookTextMap from the file;
 * ProgressOfPage reads that map. Document indices are positions in the reading order throughout,
 * so the list of lengths keeps a slot even for a document that yields no text.
 */
#include "ReadingProgress.h"

#include "BookModel.h"
#include "BookSearch.h"
#include "DocumentText.h"
#include "EpubArchive.h"
#include "Errors.h"

#include <cmath>
#include <new>

namespace vornelle {

qint64 BookTextMap::total() const
{
    qint64 sum = 0;
    for (const qint64 length : documentLengths)
        sum += length;
    return sum;
}

qint64 BookTextMap::before(int document, qint64 offset) const
{
    if (document < 0)
        return 0;
    // A document past the end counts the whole book. With lengths 100, 0 and 50, offset 20 in
    // document 2 gives 120, and document 5 gives 150.
    const size_t end = qMin(size_t(document), documentLengths.size());
    qint64 sum = 0;
    for (size_t i = 0; i < end; ++i)
        sum += documentLengths[i];
    if (size_t(document) < documentLengths.size())
        sum += qBound<qint64>(0, offset, documentLengths[size_t(document)]);
    return sum;
}

namespace {

// Places in reading order: a document without text still comes between its neighbours.
bool notAfter(int document, qint64 offset, int otherDocument, qint64 otherOffset)
{
    return document < otherDocument || (document == otherDocument && offset <= otherOffset);
}

} // namespace

int BookTextMap::entryAt(int document, qint64 offset) const
{
    int best = -1;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry &e = entries[i];
        // The contents may list entries out of reading order: the one that starts last before
        // the place wins, and of those at the same place the one listed later.
        if (e.document >= 0 && notAfter(e.document, e.offset, document, offset) &&
            (best < 0 || notAfter(entries[size_t(best)].document, entries[size_t(best)].offset,
                                  e.document, e.offset)))
            best = int(i);
    }
    return best;
}

// Only entries that start strictly later can end this one, so entries sharing a place share an
// end: with starts at 0, 0 and 40 in one document, the first two both end at 40. An index that
// names no entry gives the book's end.
qint64 BookTextMap::entryEnd(int entry) const
{
    if (entry < 0 || size_t(entry) >= entries.size())
        return total();
    const Entry &start = entries[size_t(entry)];
    const Entry *next = nullptr;
    for (const Entry &other : entries) {
        if (other.document >= 0 &&
            !notAfter(other.document, other.offset, start.document, start.offset) &&
            (!next || !notAfter(next->document, next->offset, other.document, other.offset)))
            next = &other;
    }
    return next ? before(next->document, next->offset) : total();
}

std::optional<PlaceProgress> ProgressOfPage(const BookTextMap &map, int document, qint64 start,
                                            qint64 end)
{
    if (document < 0 || size_t(document) >= map.documentLengths.size())
        return std::nullopt;
    const qint64 total = map.total();
    const qint64 place = map.before(document, start);
    // The percentage is taken from the page's end but the remaining text from its start. In a book
    // of 150 characters, the page from 120 to 150 shows 100 percent with 30 characters left.
    const qint64 pageEnd =
        map.before(document, end < 0 ? map.documentLengths[size_t(document)] : end);
    PlaceProgress progress;
    // How far the reader is once this page is read: the last page says 100, and no page
    // before it does.
    progress.percent = total > 0 ? int(qBound<qint64>(0, pageEnd * 100 / total, qint64(100))) : 100;
    if (pageEnd < total && progress.percent == 100)
        progress.percent = 99;
    const int entry = map.entryAt(document, start);
    if (entry >= 0) {
        progress.chapter = map.entries[size_t(entry)].caption;
        progress.leftInChapter = qMax<qint64>(0, map.entryEnd(entry) - place);
    } else {
        // Before the first entry there is no chapter end to use, so this equals what is left in
        // the book.
        progress.leftInChapter = qMax<qint64>(0, map.entryEnd(-1) - place);
    }
    progress.leftInBook = qMax<qint64>(0, total - place);
    return progress;
}

// Works in two stages: everything that needs the book is gathered here, and the returned function
// captures only copies, so it does not touch the book when it runs.
std::function<BookTextMap(const std::atomic_bool &cancel)> BookTextMeasurer(const TBook &book)
{
    struct Document
    {
        QString entry;
        std::optional<DocumentText::Syntax> syntax;
        std::vector<std::pair<size_t, QString>> anchors; // entry index, anchor
    };
    std::vector<Document> documents;
    for (const THRef *ref : book.FReadingOrder)
        documents.push_back({ref->filename, DocumentSyntaxOf(book, ref->filename), {}});
    BookTextMap map;
    map.documentLengths.assign(documents.size(), 0);
    for (const BookSearch::ContentsEntry &entry : BookSearch::contentsEntries(book)) {
        if (entry.documentIndex < 0 || size_t(entry.documentIndex) >= documents.size())
            continue;
        // The size before the push below is the index the new entry will get. It can differ from
        // the index in the contents list, since entries without a known document are skipped.
        if (!entry.anchor.isEmpty())
            documents[size_t(entry.documentIndex)].anchors.emplace_back(map.entries.size(),
                                                                        entry.anchor);
        map.entries.push_back({entry.caption.simplified(), entry.documentIndex, 0});
    }
    const QString path = book.IsBookOpen() ? book.FEpub->FileName() : QString();
    return [path, documents = std::move(documents),
            entries = std::move(map)](const std::atomic_bool &cancel) {
        if (path.isEmpty())
            return BookTextMap();
        // Each call measures afresh: the measurer may be asked again.
        BookTextMap map = entries;
        EpubArchive archive;
        try {
            archive.SetFileName(path);
        } catch (const EError &) {
            return BookTextMap(); // the book's file went away: nothing to measure
        }
        for (size_t i = 0; i < documents.size(); ++i) {
            if (cancel)
                return BookTextMap();
            const Document &document = documents[i];
            if (!document.syntax)
                continue;
            // A document that cannot be read shows no text either: it counts as none.
            try {
                const std::optional<QByteArray> bytes =
                    archive.readEntry(document.entry, DocumentText::kMaxBytes);
                if (!bytes)
                    continue;
                const DocumentText text = DocumentText::read(*bytes, *document.syntax, &cancel);
                // Entries without an anchor keep offset 0, and a negative anchor offset is raised
                // to 0, so both start with their document.
                map.documentLengths[i] = text.text().size();
                for (const auto &[entry, anchor] : document.anchors)
                    map.entries[entry].offset = qMax<qint64>(0, text.anchorOffset(anchor));
            } catch (const EError &) {
            } catch (const std::bad_alloc &) {
            }
        }
        // A cancellation during the last document is caught here, so a partly measured map is not
        // handed out.
        return cancel ? BookTextMap() : map;
    };
}

bool ReadingSpeed::addPage(qint64 characters, qint64 milliseconds)
{
    if (characters < kFewestCharacters || milliseconds < kShortestMs || milliseconds > kLongestMs)
        return false;
    // Characters per millisecond times 60000 gives characters a minute. The time check above has
    // already ruled out a zero divisor.
    const double speed = double(characters) * 60000.0 / double(milliseconds);
    if (speed > kFastest || speed < kSlowest)
        return false;
    // The first counted page sets the speed outright; later ones pull it a quarter of the way.
    // From 1200, a page read at 1600 gives 1300.
    m_speed = m_speed > 0 ? m_speed + kWeight * (speed - m_speed) : speed;
    return true;
}

std::optional<double> ReadingSpeed::minutesFor(qint64 characters) const
{
    if (m_speed <= 0)
        return std::nullopt;
    return double(qMax<qint64>(0, characters)) / m_speed;
}

QString DurationText(double minutes)
{
    // Rounding comes before the choice of unit, so 59.5 minutes becomes 60 and reads "1 h", not
    // "60 min". 0.4 reads "< 1 min", and 125 reads "2 h 5 min".
    const qint64 whole = std::llround(minutes);
    if (whole < 1)
        return QStringLiteral("< 1 min");
    if (whole < 60)
        return QStringLiteral("%1 min").arg(whole);
    const qint64 hours = whole / 60;
    const qint64 rest = whole % 60;
    return rest == 0 ? QStringLiteral("%1 h").arg(hours)
                     : QStringLiteral("%1 h %2 min").arg(hours).arg(rest);
}

QString TimeLeftText(std::optional<double> chapterMinutes, double bookMinutes)
{
    const QString book = DurationText(bookMinutes) + QStringLiteral(" left in book");
    if (!chapterMinutes)
        return book;
    return DurationText(*chapterMinutes) + QStringLiteral(" left in chapter \u00b7 ") + book;
}

} // namespace vornelle
