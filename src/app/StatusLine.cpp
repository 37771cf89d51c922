/*
 * Keeps three labels in step with the reading session: chapter, percentage and time left. Opening
 * a book starts a worker that measures its text, and the watcher's finished signal stores the
 * resulting map in m_map. A page turn first feeds the reading speed in pageShown and then calls
 * refresh, which works out all three labels again from the session, the map and the speed. Closing
 * or replacing the book raises the shared cancel flag and drops the map and the last page.
 */
#include "StatusLine.h"

#include "BookModel.h"
#include "ReadingSession.h"
#include "Settings.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPromise>
#include <QSettings>
#include <QThreadPool>

namespace vornelle {

namespace {

const QString kSpeedKey = QStringLiteral("Reading/CharactersPerMinute");

// Milliseconds since the first call, which starts the timer. The origin does not matter, because
// only the difference between two readings is used.
qint64 steadyNow()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

} // namespace

StatusLine::StatusLine(ReadingSession &session, QWidget *parent)
    : QWidget(parent), m_session(session),
      m_speed(IntSetting(kSpeedKey, 0, int(ReadingSpeed::kSlowest), int(ReadingSpeed::kFastest))),
      m_clock(steadyNow)
{
    setObjectName(QStringLiteral("statusLine"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 2, 8, 2);
    row->setSpacing(16);
    const auto label = [this, row](const char *name, int stretch, Qt::Alignment align) {
        auto *l = new QLabel(this);
        l->setObjectName(QLatin1String(name));
        l->setAlignment(align | Qt::AlignVCenter);
        row->addWidget(l, stretch);
        return l;
    };
    m_chapterLabel = label("lblChapter", 1, Qt::AlignLeft);
    // A long title gives way: it is cut short rather than widening the window.
    m_chapterLabel->setMinimumWidth(0);
    // Ignored makes the layout disregard the width the text would like, so the label takes what
    // the stretch of 1 leaves over and showChapter cuts the title to that.
    m_chapterLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_percentLabel = label("lblPercent", 0, Qt::AlignRight);
    m_timeLabel = label("lblTimeLeft", 0, Qt::AlignRight);
    // Nor does the time left widen the window: the window's size makes the pages.
    m_timeLabel->setMinimumWidth(1);
    m_percentLabel->setMinimumWidth(1);

    connect(&m_measuring, &QFutureWatcher<BookTextMap>::finished, this, [this] {
        // A future can finish without a result, and asking for one then is not allowed.
        if (m_measuring.future().resultCount() > 0)
            m_map = m_measuring.result();
        refresh();
    });
    const auto forget = [this] {
        if (m_cancel)
            *m_cancel = true;
        m_map = {};
        m_lastPage = 0;
        refresh();
    };
    connect(&session, &ReadingSession::aboutToOpen, this, forget);
    connect(&session, &ReadingSession::bookClosed, this, forget);
    connect(&session, &ReadingSession::bookOpened, this, &StatusLine::measureBook);
    connect(&session, &ReadingSession::pageShown, this, &StatusLine::pageShown);
    connect(&session, &ReadingSession::pageChanged, this, &StatusLine::refresh);
    connect(&session, &ReadingSession::pagesKnown, this, &StatusLine::refresh);
    refresh();
}

StatusLine::~StatusLine()
{
    if (m_cancel)
        *m_cancel = true;
}

void StatusLine::measureBook()
{
    if (m_cancel)
        *m_cancel = true;
    m_map = {};
    m_lastPage = 0;
    refresh();
    if (!m_session.book().IsBookOpen())
        return;
    // The flag is shared with the worker, so it is still there if the worker runs on after the
    // destructor has raised it. Each measurement has its own flag, so cancelling an old one does
    // not stop the new one.
    auto cancel = std::make_shared<std::atomic_bool>(false);
    m_cancel = cancel;
    auto promise = std::make_shared<QPromise<BookTextMap>>();
    // A new future: whatever an earlier measurement still hands over goes nowhere.
    m_measuring.setFuture(promise->future());
    // The measurer is built here, on the calling thread, and travels inside the task. The task
    // touches no member of this widget; its result comes back only through the future.
    QThreadPool::globalInstance()->start(
        [promise, cancel, measure = BookTextMeasurer(m_session.book())] {
            promise->start();
            promise->addResult(measure(*cancel));
            promise->finish();
        });
}

// Counts from the page's start to the next page's start in the same document, or else to the
// document's end. If page 3 starts at 4000 and page 4 at 5800, page 3 has 1800 characters; a last
// page starting at 9300 in a document of 10000 has 700, which needs m_map.
qint64 StatusLine::charactersOfPage(int page) const
{
    const std::vector<TPageInfo> &pages = m_session.book().FPages;
    if (page < 1 || size_t(page) > pages.size())
        return -1;
    const TPageInfo &info = pages[size_t(page - 1)];
    if (info.textStart < 0)
        return -1;
    if (size_t(page) < pages.size()) {
        const TPageInfo &next = pages[size_t(page)];
        if (next.href == info.href)
            return next.textStart >= 0 ? next.textStart - info.textStart : -1;
    }
    // The last page of its document runs to the document's end.
    const int document = m_session.readingOrderIndex(info.href);
    if (document < 0 || size_t(document) >= m_map.documentLengths.size())
        return -1;
    return qMax<qint64>(0, m_map.documentLengths[size_t(document)] - info.textStart);
}

void StatusLine::pageShown(int page)
{
    const qint64 now = m_clock();
    // Only a turn to the next page says how long the page took to read: a jump, a turn back
    // or the same page shown again (a new layout) does not.
    if (page > 0 && m_lastPage > 0 && page == m_lastPage + 1 && !m_session.outsideReadingOrder()) {
        // m_lastPage and m_lastShownAt still describe the page being left, so this must run before
        // they are updated below. Page 12 shown at 60000 ms and page 13 at 105000 ms give page 12
        // a time of 45000 ms.
        const qint64 characters = charactersOfPage(m_lastPage);
        if (characters >= 0 && m_speed.addPage(characters, now - m_lastShownAt))
            OpenUserSettings()->setValue(kSpeedKey, qRound(m_speed.charactersPerMinute()));
    }
    if (page != m_lastPage) {
        m_lastPage = page;
        m_lastShownAt = now;
    }
    refresh();
}

QString StatusLine::percentText() const
{
    return m_percentLabel->text();
}

QString StatusLine::timeLeftText() const
{
    return m_timeLabel->text();
}

void StatusLine::refresh()
{
    const TBook &book = m_session.book();
    std::optional<PlaceProgress> progress;
    std::optional<int> percent;
    const int page = m_session.currentPage();
    if (book.IsBookOpen() && !m_session.outsideReadingOrder()) {
        const std::vector<TPageInfo> &pages = book.FPages;
        if (page > 0 && size_t(page) <= pages.size()) {
            const TPageInfo &info = pages[size_t(page - 1)];
            const int document = m_session.readingOrderIndex(info.href);
            qint64 end = -1;
            if (size_t(page) < pages.size() && pages[size_t(page)].href == info.href)
                end = pages[size_t(page)].textStart;
            if (info.textStart >= 0)
                progress = ProgressOfPage(m_map, document, info.textStart, end);
        } else if (m_session.placePending()) {
            // The reader's place shows before its page is counted.
            const ReadingPlace place = m_session.currentPlace();
            const qint64 at = qMax<qint64>(0, place.textOffset);
            progress = ProgressOfPage(m_map, m_session.readingOrderIndex(place.href), at, at);
        }
        // When the text gives no progress, the share comes from the page numbers, rounded down:
        // page 37 of an estimated 250 gives 3700 / 250 = 14. The bound holds it at 100 when the
        // estimate is too low.
        if (progress)
            percent = progress->percent;
        else if (page > 0 && m_session.estimatedTotal() > 0)
            percent = qBound(0, int(qint64(page) * 100 / m_session.estimatedTotal()), 100);
    }
    m_chapter = progress ? progress->chapter : QString();
    showChapter();
    m_percentLabel->setText(percent ? QStringLiteral("%1%").arg(*percent) : QString());
    QString time;
    if (progress && m_speed.isKnown()) {
        const std::optional<double> chapter = progress->chapter.isEmpty()
                                                  ? std::nullopt
                                                  : m_speed.minutesFor(progress->leftInChapter);
        time = TimeLeftText(chapter, *m_speed.minutesFor(progress->leftInBook));
    }
    m_timeLabel->setText(time);
}

void StatusLine::showChapter()
{
    m_chapterLabel->setText(m_chapterLabel->fontMetrics().elidedText(
        m_chapter, Qt::ElideRight, qMax(0, m_chapterLabel->width())));
    m_chapterLabel->setToolTip(m_chapter);
}

// The cut depends on the label's width, so it is made again here from the full title in m_chapter,
// not from the text already cut.
void StatusLine::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    showChapter();
}

} // namespace vornelle
