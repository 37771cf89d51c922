#pragma once

#include "SearchHit.h"

#include <memory>
#include <vector>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QString>

namespace vornelle {

Q_DECLARE_LOGGING_CATEGORY(lcSearch)

class TBook;
class SearchJob;

// Searches a book's documents in reading order for a text, on a worker thread, and hands the
// matches back in batches as they are found. The worker opens the book's file on its own: the
// archive the window reads from is never shared with it.
//
// Every start() is answered by exactly one finished(), and nothing of a search comes after its
// finished(): a search that is stopped, or replaced by a new start(), says finished(..., true,
// ...) at once, and whatever its worker still sends is dropped. Destroying the object mid-search
// is safe; the worker notices and ends on its own.
class BookSearch final : public QObject
{
    Q_OBJECT

public:
    // An entry of the book's contents, in the order the contents tree lists them.
    struct ContentsEntry
    {
        QString caption;
        int depth = 0;          // 0 for a top-level entry
        int documentIndex = -1; // its document's position in the reading order, -1 for none
        QString anchor;         // the place in the document it names, lower-case; empty: its start
    };
    // The entries of book's contents (TBook::FToc), depth first.
    static std::vector<ContentsEntry> contentsEntries(const TBook &book);

    explicit BookSearch(QObject *parent = nullptr);
    ~BookSearch() override;

    // Searches the open book's documents (TBook::FReadingOrder) for query.
    void start(const TBook &book, const QString &query, const SearchOptions &options = {});
    // The same for the book at bookPath, whose package the worker reads first.
    void start(const QString &bookPath, const QString &query, const SearchOptions &options = {});
    // Ends the search under way, if any: finished(hitCount(), true, false) comes before this
    // returns. The worker stops within a document.
    void stop();

    bool isRunning() const { return m_running; }
    // The matches the current or last search has handed over.
    int hitCount() const { return m_hitCount; }

Q_SIGNALS:
    // Matches in reading order, continuing the ones before.
    void hitsFound(const QList<vornelle::SearchHit> &hits);
    // How far the search is: documents searched out of all it will search.
    void progress(int documentsSearched, int documentCount);
    // A document whose text could not be searched, and why in words for the reader; an empty
    // href when the book itself could not be read.
    void documentSkipped(const QString &href, const QString &reason);
    // The search is over. total: the matches found; limitReached: it ended at
    // SearchOptions::maxHits, so the book holds more than total.
    void finished(int total, bool stopped, bool limitReached);

private:
    struct Plan;
    void run(std::shared_ptr<Plan> plan);
    void cancelJob();

    // Told by the worker; each checks that generation is still the current search.
    void takeHits(quint64 generation, const QList<SearchHit> &hits);
    void takeProgress(quint64 generation, int searched, int count);
    void takeSkipped(quint64 generation, const QString &href, const QString &reason);
    void takeEnd(quint64 generation, bool limitReached);

    std::shared_ptr<SearchJob> m_job;
    quint64 m_generation = 0;
    bool m_running = false;
    int m_hitCount = 0;

    friend class SearchJob;
};

} // namespace vornelle
