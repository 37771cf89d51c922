#include "BookSearch.h"

#include "BookModel.h"
#include "DocumentText.h"
#include "EpubArchive.h"
#include "Errors.h"
#include "Href.h"
#include "PackageReader.h"
#include "StringUtils.h"
#include "TocBuilder.h"

#include <atomic>
#include <functional>
#include <new>
#include <optional>
#include <QElapsedTimer>
#include <QMutex>
#include <QThreadPool>
#include <utility>
#include <vector>

namespace vornelle {

Q_LOGGING_CATEGORY(lcSearch, "vornelle.search", QtWarningMsg)

namespace {

// Matches go out when this many are waiting, or this long after the last batch; the first
// one goes out at once, so that the list starts filling while the search goes on.
constexpr qsizetype kBatchHits = 200;
constexpr qint64 kBatchMilliseconds = 50;

struct PlannedDocument
{
    QString href;
    QString entry; // full archive path
    int index = 0; // in the reading order
    DocumentText::Syntax syntax = DocumentText::Syntax::Xml;
    // The contents entries that point into the document (anchor, entry index), and the entry
    // in force where it begins (the last one of the documents before it).
    std::vector<std::pair<QString, int>> sections;
    int sectionBefore = -1;
};

} // namespace

std::optional<DocumentText::Syntax> DocumentSyntaxOf(const TBook &book, const QString &entry)
{
    QString type = book.FMediaTypes.value(TEntryIndex::keyFor(NormalizePath(entry), nullptr))
                       .trimmed()
                       .toLower();
    if (type.isEmpty() || type.contains(u';')) {
        const QString extension = AsciiLower(entry.section(u'.', -1));
        if (extension == u"html" || extension == u"htm")
            type = QStringLiteral("text/html");
        else if (extension == u"xhtml" || extension == u"xht" || extension == u"xml" ||
                 extension == u"svg")
            type = QStringLiteral("application/xml");
    }
    if (type == u"text/html")
        return DocumentText::Syntax::Html;
    if (type.endsWith(u"+xml") || type == u"application/xml" || type == u"text/xml")
        return DocumentText::Syntax::Xml;
    return std::nullopt;
}

namespace {

void flattenContents(const TBook &book, const std::vector<TTocNode> &nodes, int depth,
                     std::vector<BookSearch::ContentsEntry> &out)
{
    for (const TTocNode &node : nodes) {
        BookSearch::ContentsEntry entry;
        entry.caption = node.caption;
        entry.depth = depth;
        if (node.ref) {
            entry.anchor = node.ref->anchor;
            for (size_t i = 0; i < book.FReadingOrder.size(); ++i) {
                if (AsciiEqualsIgnoreCase(book.FReadingOrder[i]->filename, node.ref->filename)) {
                    entry.documentIndex = int(i);
                    break;
                }
            }
        }
        out.push_back(entry);
        flattenContents(book, node.children, depth + 1, out);
    }
}

std::vector<PlannedDocument> documentsOf(const TBook &book)
{
    const std::vector<BookSearch::ContentsEntry> contents = BookSearch::contentsEntries(book);
    // For each document, its entries, and the last entry of a document before it.
    std::vector<std::vector<std::pair<QString, int>>> sections(book.FReadingOrder.size());
    for (size_t e = 0; e < contents.size(); ++e) {
        if (contents[e].documentIndex >= 0)
            sections[size_t(contents[e].documentIndex)].emplace_back(contents[e].anchor, int(e));
    }
    std::vector<PlannedDocument> documents;
    int before = -1;
    for (size_t i = 0; i < book.FReadingOrder.size(); ++i) {
        const THRef &ref = *book.FReadingOrder[i];
        if (const auto syntax = DocumentSyntaxOf(book, ref.filename))
            documents.push_back({ref.href, ref.filename, int(i), *syntax, sections[i], before});
        if (!sections[i].empty())
            before = sections[i].back().second;
    }
    return documents;
}

} // namespace

// What the worker and the object share: the stop flag, and the way back to the object for as
// long as it wants to hear from this search.
class SearchJob final
{
public:
    SearchJob(BookSearch *owner, quint64 generation) : m_owner(owner), m_generation(generation) {}

    std::atomic_bool cancelled{false};

    void postHits(QList<SearchHit> hits)
    {
        post([hits = std::move(hits)](BookSearch &search, quint64 generation) {
            search.takeHits(generation, hits);
        });
    }
    void postProgress(int searched, int count)
    {
        post([searched, count](BookSearch &search, quint64 generation) {
            search.takeProgress(generation, searched, count);
        });
    }
    void postSkipped(const QString &href, const QString &reason)
    {
        post([href, reason](BookSearch &search, quint64 generation) {
            search.takeSkipped(generation, href, reason);
        });
    }
    void postEnd(bool limitReached)
    {
        post([limitReached](BookSearch &search, quint64 generation) {
            search.takeEnd(generation, limitReached);
        });
    }

    // The object wants nothing more of this search: the worker stops, and what it still
    // sends goes nowhere.
    void disown()
    {
        cancelled = true;
        const QMutexLocker lock(&m_mutex);
        m_owner = nullptr;
    }

private:
    // Runs call on the object's thread, unless the object has let go of this search by then.
    void post(std::function<void(BookSearch &, quint64)> call)
    {
        const QMutexLocker lock(&m_mutex);
        if (!m_owner)
            return;
        // Posted under the lock: the object cannot be destroyed meanwhile, and if it is before
        // the call runs, Qt drops the call with it.
        QMetaObject::invokeMethod(
            m_owner,
            [owner = m_owner, generation = m_generation, call = std::move(call)] {
                call(*owner, generation);
            },
            Qt::QueuedConnection);
    }

    QMutex m_mutex;
    BookSearch *m_owner = nullptr;
    const quint64 m_generation;
};

struct BookSearch::Plan
{
    QString bookPath;
    bool readPackage = false; // the document list comes from the package, read by the worker
    std::vector<PlannedDocument> documents;
    QString query;
    SearchOptions options;
    std::shared_ptr<SearchJob> job;
};

namespace {

// The worker: everything here runs off the GUI thread and touches only what it owns.
class SearchWorker
{
public:
    explicit SearchWorker(std::shared_ptr<SearchJob> job) : m_job(std::move(job)) {}

    void run(const QString &bookPath, bool readPackage, std::vector<PlannedDocument> documents,
             const QString &query, const SearchOptions &options)
    {
        m_clock.start();
        m_progressClock.start();
        TBook book; // only when the package is read here
        EpubArchive ownArchive;
        const EpubArchive *archive = &ownArchive;
        try {
            if (readPackage) {
                QString unknown;
                if (ReadBookPackage(book, bookPath, &unknown) != TOpenOutcome::Ok)
                    throw EError(UnknownFormatMessage(bookPath, unknown));
                documents = documentsOf(book);
                // The open's read budget is spent; the search reads each document once.
                book.FEpub->setReadBudget(-1);
                archive = book.FEpub.get();
            } else if (!bookPath.isEmpty()) {
                ownArchive.SetFileName(bookPath);
            } else {
                documents.clear();
            }
        } catch (const EError &error) {
            report({}, error.message());
            end(false);
            return;
        }
        if (query.trimmed().isEmpty())
            documents.clear();
        std::erase_if(documents, [&options](const PlannedDocument &document) {
            return document.index < options.fromDocument;
        });

        const int count = int(documents.size());
        bool limitReached = false;
        for (int i = 0; i < count && !limitReached; ++i) {
            if (m_job->cancelled)
                return;
            limitReached = searchDocument(*archive, documents[size_t(i)], query, options);
            if (m_job->cancelled)
                return;
            flush(false);
            if (m_progressClock.elapsed() >= kBatchMilliseconds || i + 1 == count) {
                m_job->postProgress(i + 1, count);
                m_progressClock.restart();
            }
        }
        flush(true);
        end(limitReached);
    }

private:
    // True when the matches reached the limit.
    bool searchDocument(const EpubArchive &archive, const PlannedDocument &document,
                        const QString &query, const SearchOptions &options)
    {
        const qsizetype remaining = qMax(0, options.maxHits - m_total);
        try {
            const std::optional<QByteArray> bytes =
                archive.readEntry(document.entry, DocumentText::kMaxBytes);
            if (!bytes)
                return false;
            const DocumentText text =
                DocumentText::read(*bytes, document.syntax, &m_job->cancelled);
            // One more than may be kept, to know whether there are more; where the search
            // starts inside the document, the matches before that place do not count.
            const bool partly = document.index == options.fromDocument && options.fromOffset > 0;
            QList<SearchHit> hits =
                text.find(query, options, partly ? -1 : remaining + 1, &m_job->cancelled);
            if (partly) {
                hits.removeIf(
                    [&options](const SearchHit &hit) { return hit.offset < options.fromOffset; });
            }
            const bool limitReached = hits.size() > remaining;
            if (limitReached)
                hits.resize(remaining);
            // Each match falls under the last contents entry that starts before it.
            std::vector<std::pair<qint64, int>> starts;
            for (const auto &[anchor, entry] : document.sections) {
                const qint64 at = anchor.isEmpty() ? 0 : text.anchorOffset(anchor);
                starts.emplace_back(qMax<qint64>(0, at), entry);
            }
            std::stable_sort(starts.begin(), starts.end(),
                             [](const auto &a, const auto &b) { return a.first < b.first; });
            for (SearchHit &hit : hits) {
                hit.href = document.href;
                hit.documentIndex = document.index;
                hit.section = document.sectionBefore;
                for (const auto &[at, entry] : starts) {
                    if (at > hit.offset)
                        break;
                    hit.section = entry;
                }
            }
            m_total += int(hits.size());
            m_pending += hits;
            return limitReached;
        } catch (const EError &error) {
            qCDebug(lcSearch) << "not searched:" << document.entry << error.message();
            report(document.href, error.message());
        } catch (const std::bad_alloc &) {
            report(document.href, QStringLiteral("There is not enough memory to search it."));
        }
        return false;
    }

    void flush(bool force)
    {
        if (m_pending.isEmpty())
            return;
        if (!force && m_sentAny && m_pending.size() < kBatchHits &&
            m_clock.elapsed() - m_lastSent < kBatchMilliseconds)
            return;
        m_job->postHits(std::exchange(m_pending, {}));
        m_sentAny = true;
        m_lastSent = m_clock.elapsed();
    }

    void report(const QString &href, const QString &reason) { m_job->postSkipped(href, reason); }

    void end(bool limitReached) { m_job->postEnd(limitReached); }

    std::shared_ptr<SearchJob> m_job;
    QElapsedTimer m_clock;
    QElapsedTimer m_progressClock;
    QList<SearchHit> m_pending;
    bool m_sentAny = false;
    qint64 m_lastSent = 0;
    int m_total = 0;
};

} // namespace

BookSearch::BookSearch(QObject *parent) : QObject(parent) {}

std::vector<BookSearch::ContentsEntry> BookSearch::contentsEntries(const TBook &book)
{
    std::vector<ContentsEntry> entries;
    flattenContents(book, book.FToc, 0, entries);
    return entries;
}

BookSearch::~BookSearch()
{
    if (m_job)
        m_job->disown();
}

void BookSearch::start(const TBook &book, const QString &query, const SearchOptions &options)
{
    auto plan = std::make_shared<Plan>();
    if (book.IsBookOpen())
        plan->bookPath = book.FEpub->FileName();
    plan->documents = documentsOf(book);
    plan->query = query;
    plan->options = options;
    run(std::move(plan));
}

void BookSearch::start(const QString &bookPath, const QString &query, const SearchOptions &options)
{
    auto plan = std::make_shared<Plan>();
    plan->bookPath = bookPath;
    plan->readPackage = true;
    plan->query = query;
    plan->options = options;
    run(std::move(plan));
}

void BookSearch::run(std::shared_ptr<Plan> plan)
{
    stop();
    ++m_generation;
    m_hitCount = 0;
    m_running = true;
    m_job = std::make_shared<SearchJob>(this, m_generation);
    plan->job = m_job;
    QThreadPool::globalInstance()->start([plan] {
        SearchWorker(plan->job).run(plan->bookPath, plan->readPackage, std::move(plan->documents),
                                    plan->query, plan->options);
    });
}

void BookSearch::cancelJob()
{
    if (m_job)
        m_job->disown();
    m_job.reset();
    ++m_generation; // whatever is on its way from the old worker is dropped
    m_running = false;
}

void BookSearch::stop()
{
    if (!m_running)
        return;
    cancelJob();
    Q_EMIT finished(m_hitCount, true, false);
}

void BookSearch::takeHits(quint64 generation, const QList<SearchHit> &hits)
{
    if (generation != m_generation || !m_running)
        return;
    m_hitCount += int(hits.size());
    Q_EMIT hitsFound(hits);
}

void BookSearch::takeProgress(quint64 generation, int searched, int count)
{
    if (generation == m_generation && m_running)
        Q_EMIT progress(searched, count);
}

void BookSearch::takeSkipped(quint64 generation, const QString &href, const QString &reason)
{
    if (generation == m_generation && m_running)
        Q_EMIT documentSkipped(href, reason);
}

void BookSearch::takeEnd(quint64 generation, bool limitReached)
{
    if (generation != m_generation || !m_running)
        return;
    m_job.reset();
    m_running = false;
    Q_EMIT finished(m_hitCount, false, limitReached);
}

} // namespace vornelle
