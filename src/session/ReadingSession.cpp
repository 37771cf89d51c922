#include "ReadingSession.h"

#include "Browser.h"
#include "EpubArchive.h"
#include "Errors.h"
#include "Href.h"
#include "InternetProtocol.h"
#include "LoadHooks.h"
#include "MathLayout.h"
#include "PageCounter.h"
#include "PageMath.h"
#include "PageScripts.h"
#include "PlaceStore.h"
#include "ResourceServer.h"
#include "StringUtils.h"
#include "TocBuilder.h"
#include "ViewScripts.h"
#include "Zoom.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTimer>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>
#include <QUrl>
#include <QWebEngineView>
#include <sys/stat.h>

namespace vornelle {

Q_LOGGING_CATEGORY(lcSession, "vornelle.session", QtWarningMsg)

namespace {

// Where a marked character's line begins, in the whole pixels page starts are counted in: the
// count rounds a line's top (583.97 starts the page at 584), so a place on a page's first line
// is rounded the same way, not cut down onto the page before.
qint64 MarkedPosition(const QVariant &position)
{
    return qRound64(position.toDouble());
}

// A text offset past any document's end: the place is the document's last character.
constexpr qint64 kEndOfDocument = std::numeric_limits<qint32>::max();

QString documentOf(const QString &url)
{
    return url.section(u'#', 0, 0);
}

// What tells one state of a file from another without reading it; empty when it is gone.
QString FileStamp(const QString &path)
{
    struct stat info
    {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return QStringLiteral("%1:%2:%3:%4.%5")
        .arg(info.st_dev)
        .arg(info.st_ino)
        .arg(info.st_size)
        .arg(info.st_mtim.tv_sec)
        .arg(info.st_mtim.tv_nsec);
}

} // namespace

ReadingSession::ReadingSession(TBrowser &browser, QObject *parent)
    : QObject(parent), m_browser(browser)
{
    m_placeSaver.setSingleShot(true);
    m_placeSaver.setInterval(400);
    connect(&m_placeSaver, &QTimer::timeout, this, &ReadingSession::savePlace);
    m_relayout.setSingleShot(true);
    m_relayout.setInterval(300);
    connect(&m_relayout, &QTimer::timeout, this, &ReadingSession::relayoutIfResized);
    // Another view size is another layout: pages are counted anew once the size settles.
    m_browser.view()->installEventFilter(this);
    connect(&m_browser, &TBrowser::renderProcessEnded, this, &ReadingSession::onRenderProcessEnded,
            Qt::QueuedConnection);
    // A link followed in the page is a jump of the reader's, as a contents entry is.
    m_browser.setLinkFollower([this](const QUrl &url) {
        if (m_book.IsBookOpen())
            showEntry(url.toString());
    });
    // What the view shows is whole pages: a document is not drawn before its page is cut, and
    // focus moving inside it (Tab) turns to the page that holds the focused element instead
    // of scrolling the view.
    m_browser.setDocumentScript(QStringLiteral("vornelle-veil"), VeilScript(), true);
    // The veil is drawn by the page itself, once its script has run; the view's cover hides
    // the document until then, whatever the engine draws first.
    m_browser.setCoversNewDocuments(true);
    connect(this, &ReadingSession::pageShown, this, [this] { m_browser.uncoverWhenPainted(); });
    m_browser.setDocumentScript(QStringLiteral("vornelle-focus"),
                                FocusWatchScript(m_browser.pageMessageToken()), false);
    m_browser.setPageMessageReceiver([this](const QString &text) {
        if (const std::optional<FocusReport> report = FocusReportFromMessage(text))
            showFocused(report->url, report->offset);
    });
}

ReadingSession::~ReadingSession()
{
    savePlace();
    // The measuring browsers show pages of the viewer's profile: they go before it does.
    delete m_counter;
    m_counter = nullptr;
    // The scheme handlers withdraw before the book they serve goes.
    qDeleteAll(m_schemeHandlers);
}

void ReadingSession::serveBook(std::function<QString()> selectedAnchor)
{
    if (m_server)
        return;
    m_server = std::make_unique<TResourceServer>(m_book, [this] { return m_browser.Height(); });
    m_server->setOnReadFailure([this](const QString &entry, const QString &message) {
        // Not from inside the engine's request: whoever hears it may ask the reader.
        QMetaObject::invokeMethod(
            this, [this, entry, message] { onEntryUnreadable(entry, message); },
            Qt::QueuedConnection);
    });
    m_loadHooks = std::make_unique<TLoadHooks>(
        m_browser, std::move(selectedAnchor), [this] { return m_zoom; },
        [this] { return m_userStyle; });
    m_loadHooks->setThemeStyle([this] { return m_themeStyle; });
    m_loadHooks->setPackageLayout([this](const QString &url) { return packageLayoutOf(url); });
    m_loadHooks->setSpread([this](const QString &url) { return spreadOf(url); });
    TInternetProtocol::setProfile(m_browser.profile());
    for (const char *scheme : {"about", "http", "epub"}) {
        auto *handler = new TInternetProtocol(this);
        handler->setProtocol(QLatin1String(scheme));
        handler->setOnRequestStream([this](TInternetProtocol *, const QString &request,
                                           std::optional<TProtocolStream> &stream) {
            stream = m_server->ProtocolRequestStream(request);
        });
        handler->setActive(true);
        m_schemeHandlers.append(handler);
    }
}

void ReadingSession::setMeasuringHost(QWidget *host)
{
    m_measuringHost = host;
    if (m_counter)
        m_counter->setHostParent(host);
}

bool ReadingSession::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && watched == m_browser.view())
        m_relayout.start();
    return QObject::eventFilter(watched, event);
}

TOpenOutcome ReadingSession::open(const QString &path, QString *unknownFormatReason)
{
    // The book is read on its own first: a failed open (an error that escapes, or a format
    // that is not known) leaves the open book as it was, pages, contents and place.
    TBook candidate;
    const TOpenOutcome outcome = ReadBookPackage(candidate, path, unknownFormatReason);
    if (outcome == TOpenOutcome::UnknownFormat)
        return outcome;
    // Nothing to show: not a book half open at "0 / 0".
    if (candidate.FReadingOrder.empty())
        throw EBookError(path, NoDocumentsToReadReason());

    leaveBook(candidate);
    m_bookDigest = BookDigest(path);
    m_bookFileStamp = FileStamp(path);
    m_fileChangeReported = false;
    if (m_server)
        m_server->forgetBook();
    Q_EMIT bookOpened();
    // The book opens where it was left, if it was read before and that document is still in
    // its reading order.
    if (const std::optional<ReadingPlace> place = PlaceStore().place(m_bookDigest.toHex())) {
        for (const THRef *entry : m_book.FReadingOrder) {
            const QString url = QStringLiteral("epub://local/") + entry->href;
            if (AsciiEqualsIgnoreCase(QUrl(url).toString(), place->href)) {
                waitForPlace(place->href, place->textOffset);
                break;
            }
        }
    }
    paginate();
    if (m_placeWaiting && !m_placeLocating) {
        m_counter->prioritize(m_placeHref);
        showPlaceEarly();
    }
    return outcome;
}

std::optional<QString> ReadingSession::entryKeyOf(const QString &url) const
{
    const QUrl address(url);
    if (address.scheme() != u"epub" || address.host() != u"local")
        return std::nullopt;
    const std::optional<QString> entry =
        RequestedEntry(m_book, PercentDecode(address.path(QUrl::FullyEncoded).mid(1)));
    if (!entry)
        return std::nullopt;
    return TEntryIndex::keyFor(*entry, nullptr);
}

bool ReadingSession::isPrePaginated(const QString &url) const
{
    if (m_prePaginatedKeys.isEmpty())
        return false;
    const std::optional<QString> key = entryKeyOf(url);
    return key && m_prePaginatedKeys.contains(*key);
}

PackageLayout ReadingSession::packageLayoutOf(const QString &url) const
{
    if (isPrePaginated(url))
        return PackageLayout::PrePaginated;
    return m_declaresLayout ? PackageLayout::Reflowable : PackageLayout::Unstated;
}

FixedPageSpread ReadingSession::spreadOf(const QString &url) const
{
    FixedPageSpread spread;
    // Pages face each other in a view wider than it is tall, and where the book asks for it
    // in one taller than it is wide; a page on its own fills the view.
    const QWidget *view = m_browser.view();
    if (m_spreadPages.empty() || !view)
        return spread;
    const bool portrait = view->width() <= view->height();
    const std::vector<int> &partners = portrait ? m_portraitPartners : m_spreadPartners;
    const std::optional<QString> key = entryKeyOf(url);
    const auto it = key ? m_spreadIndexByKey.constFind(*key) : m_spreadIndexByKey.cend();
    if (it == m_spreadIndexByKey.cend())
        return spread;
    const size_t i = size_t(*it);
    spread.side = ShownSide(m_spreadPages, partners, i, m_book.FPackage.rightToLeft(), portrait);
    const int partner = partners[i];
    if (spread.side == SpreadSide::Centre || partner < 0)
        return spread;
    const THRef *facing = m_book.FReadingOrder[size_t(partner)];
    spread.partnerUrl = documentUrl(facing->href);
    auto size = m_fixedPageSizes.constFind(partner);
    if (size == m_fixedPageSizes.cend()) {
        // The start of a page of fixed size says its size; one that cannot be read is shown
        // at the size of the page it faces.
        constexpr qint64 kMaxBytes = 4 * 1024 * 1024;
        std::optional<QByteArray> document;
        try {
            if (m_book.FEpub)
                document = m_book.FEpub->readEntry(facing->filename, kMaxBytes);
        } catch (const std::exception &) {
            document.reset();
        }
        size = m_fixedPageSizes.insert(partner, document ? FixedPageSize(*document) : QSizeF());
    }
    spread.partnerSize = *size;
    return spread;
}

int ReadingSession::spreadPartnerPage(int page) const
{
    if (page <= 0 || page > m_book.FPageCount)
        return 0;
    const QString &href = m_book.FPages[size_t(page - 1)].href;
    if (!isPrePaginated(href))
        return 0;
    const FixedPageSpread spread = spreadOf(href);
    return spread.partnerUrl.isEmpty() ? 0 : pageOfText(spread.partnerUrl, 0);
}

void ReadingSession::leaveBook(TBook &next)
{
    // The old book's count stops before its pages go, and its place is kept.
    if (m_counter)
        m_counter->cancel();
    savePlace();
    ++m_bookGeneration;
    ++m_showToken;
    m_showing = false;
    m_shownHref.clear();
    m_shownTextOffset = -1;
    m_marksAwaited = 0;
    m_aside.reset();
    waitForPlace({}, -1);
    countingEnded();
    // Nothing may refer to the old book's entries once they go with it.
    Q_EMIT aboutToOpen();
    next.FFindString = m_book.FFindString; // the search text is the reader's
    m_book.swap(next);
    m_prePaginatedKeys = m_book.FPackage.prePaginatedKeys();
    m_declaresLayout = m_book.FPackage.declaresLayout();
    m_spreadPages.clear();
    m_spreadPartners.clear();
    m_portraitPartners.clear();
    m_spreadIndexByKey.clear();
    m_fixedPageSizes.clear();
    if (!m_prePaginatedKeys.isEmpty()) {
        m_spreadPages = SpreadPagesOf(m_book);
        m_spreadPartners = PairSpreads(m_spreadPages, m_book.FPackage.rightToLeft());
        m_portraitPartners = PairSpreads(m_spreadPages, m_book.FPackage.rightToLeft(), true);
        for (size_t i = 0; i < m_book.FReadingOrder.size(); ++i)
            m_spreadIndexByKey.insert(
                TEntryIndex::keyFor(m_book.FReadingOrder[i]->filename, nullptr), int(i));
    }
    m_book.FPages.clear();
    m_placeSearched = 0;
    m_book.FPageCount = 0;
    m_book.FCurrPage = 0;
    m_previousTotal = 0;
}

void ReadingSession::close(const QByteArray &emptyPage)
{
    if (!m_book.IsBookOpen())
        return;
    TBook none;
    leaveBook(none);
    ++m_generation; // answers of the old book's layout are dropped
    m_bookDigest.clear();
    m_bookFileStamp.clear();
    m_fileChangeReported = false;
    if (m_server)
        m_server->forgetBook();
    m_browser.ShowPage(emptyPage);
    Q_EMIT bookClosed();
}

PageTableKey ReadingSession::pageTableKey() const
{
    PageTableKey key;
    key.book = m_bookDigest;
    key.viewSize = m_browser.view()->size();
    key.zoom = m_zoom;
    key.textSettings = m_userStyle;
    key.programVersion = m_programVersion;
    // Formulas laid out by MathJax are part of the engine that lays the pages out.
    key.engineVersion = QString::fromLatin1(qWebEngineChromiumVersion()) + MathLayoutVersion();
    QCryptographicHash documents(QCryptographicHash::Sha256);
    for (const THRef *entry : m_book.FReadingOrder) {
        documents.addData(documentUrl(entry->href).toUtf8());
        documents.addData(QByteArrayView("\n", 1));
    }
    key.documents = documents.result();
    return key;
}

void ReadingSession::paginate()
{
    ++m_generation;
    m_early.reset();         // pages of the old layout
    m_placeLocating = false; // a search for the place in the old layout is dropped
    if (m_book.FPageCount > 0)
        m_previousTotal = estimatedTotal();
    m_book.FPages.clear();
    m_placeSearched = 0;
    m_book.FPageCount = 0;
    m_book.FCurrPage = 0;
    if (!m_counter) {
        m_counter = new PageCounter(m_browser.profile(), this);
        m_counter->setHostParent(m_measuringHost);
        connect(m_counter, &PageCounter::pagesKnown, this, &ReadingSession::onPagesKnown);
        connect(m_counter, &PageCounter::progress, this, [this](int measured, int total) {
            Q_EMIT countingProgress(measured, total);
            Q_EMIT pagesKnown(m_book.FPageCount); // the estimate moved
            onDocumentMeasured();
        });
        connect(m_counter, &PageCounter::finished, this, &ReadingSession::onCountingFinished);
        m_counter->setPackageLayout([this](const QString &url) { return packageLayoutOf(url); });
        // The documents as the browser is served them (the address after the scheme).
        m_counter->setDocumentSource([this](const QString &url) -> std::optional<TProtocolStream> {
            const qsizetype colon = url.indexOf(u':');
            if (!m_server || colon < 0)
                return std::nullopt;
            return m_server->ProtocolRequestStream(url.mid(colon + 1));
        });
        // For benchmarks that compare: VORNELLE_COUNT_SWAP=0 loads every document.
        if (qEnvironmentVariableIsSet("VORNELLE_COUNT_SWAP"))
            m_counter->setSwapDocuments(qEnvironmentVariableIntValue("VORNELLE_COUNT_SWAP") != 0);
        m_counter->setThemeStyle(m_themeStyle);
    }
    m_counter->cancel();
    // What each document weighs (its size in the archive): pages of documents not counted
    // yet are estimated from it.
    m_documentWeights.clear();
    if (m_book.FEpub) {
        for (const THRef *entry : m_book.FReadingOrder)
            m_documentWeights.push_back(m_book.FEpub->entrySize(entry->filename).value_or(0));
    }
    // Cut on the layout the reader shows: the viewer's size as it is now, and its zoom.
    m_countKey = pageTableKey();
    qCDebug(lcSession) << "pages counted for" << m_countKey.viewSize << "zoom" << m_zoom;
    m_pagesFromCache = false;
    if (m_pageCacheEnabled && !m_countKey.book.isEmpty()) {
        // A book counted before for this very layout needs no counting.
        if (std::optional<std::vector<TPageInfo>> cached = PageTableCache().load(m_countKey)) {
            m_pagesFromCache = true;
            m_book.FPages = std::move(*cached);
            countingEnded();
            onPagesKnown(int(m_book.FPages.size()));
            const quint64 generation = m_generation;
            QMetaObject::invokeMethod(
                this,
                [this, generation] {
                    if (generation == m_generation)
                        Q_EMIT pagesCounted();
                },
                Qt::QueuedConnection);
            return;
        }
    }
    m_counter->setViewSize(m_countKey.viewSize);
    m_counter->setZoom(m_zoom);
    m_counter->setUserStyle(m_userStyle);
    QStringList urls;
    for (const THRef *entry : m_book.FReadingOrder)
        urls.append(QStringLiteral("epub://local/") + entry->href);
    m_counter->start(urls);
    Q_EMIT countingChanged(isCounting());
    Q_EMIT countingProgress(0, int(urls.size()));
}

void ReadingSession::onCountingFinished()
{
    countingEnded();
    if (m_pageCacheEnabled && !m_countKey.book.isEmpty())
        PageTableCache().store(m_countKey, m_counter->pages());
    onPagesKnown(int(m_counter->pages().size()));
    Q_EMIT pagesCounted();
}

void ReadingSession::countingEnded()
{
    stopWaitingForPage();
    Q_EMIT countingChanged(false);
}

bool ReadingSession::isCounting() const
{
    return m_counter && m_counter->isCounting();
}

int ReadingSession::countingWorkers() const
{
    return m_counter ? m_counter->workers() : 0;
}

bool ReadingSession::isSettled() const
{
    return !isCounting() && !m_relayout.isActive() && !m_placeWaiting && !m_showing;
}

void ReadingSession::waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs) {
        QEventLoop wait;
        QTimer::singleShot(10, &wait, &QEventLoop::quit);
        connect(this, &ReadingSession::pagesCounted, &wait, &QEventLoop::quit);
        connect(this, &ReadingSession::pageShown, &wait, &QEventLoop::quit);
        wait.exec();
    }
}

bool ReadingSession::waitForPages(int timeoutMs)
{
    waitUntil([this] { return isSettled(); }, timeoutMs);
    return isSettled();
}

void ReadingSession::waitForView(int timeoutMs)
{
    waitUntil([this] { return !m_showing && !m_placeLocating; }, timeoutMs);
}

int ReadingSession::estimatedTotal() const
{
    if (!isCounting())
        return m_book.FPageCount;
    // Cut anew (the viewer's size or the zoom changed), the book has no estimate of its own
    // until a document is counted: the count of the layout before is the best one until then.
    if (const std::optional<PageEstimate> weighed = weighedEstimate(0))
        return qMax(m_book.FPageCount, int(weighed->total + 0.5));
    const int estimate = m_counter->estimatedTotal();
    return qMax(m_book.FPageCount, estimate > 0 ? estimate : m_previousTotal);
}

std::optional<ReadingSession::PageEstimate> ReadingSession::weighedEstimate(int document) const
{
    if (!m_counter || m_documentWeights.size() != m_book.FReadingOrder.size())
        return std::nullopt;
    // Asked for on every document counted, and more than once: the pages each document is
    // thought to hold are worked out once per document counted, as running sums.
    const QPair<quint64, int> state(m_generation, m_counter->documentsMeasured());
    if (m_estimateFor != state) {
        m_estimateFor = state;
        m_estimateSums.clear();
        // Pages per byte of the documents counted so far, applied to the others. A document
        // of one page says little of that (a cover, a title page is one page whatever it
        // weighs): the rate is taken from longer ones.
        std::vector<int> counted(m_documentWeights.size(), -1);
        double countedPages = 0, countedBytes = 0;
        for (size_t i = 0; i < counted.size(); ++i) {
            if (const MeasuredDocument *measured = m_counter->measured(
                    QStringLiteral("epub://local/") + m_book.FReadingOrder[i]->href)) {
                counted[i] = int(measured->pages.size());
                if (counted[i] >= 2) {
                    countedPages += counted[i];
                    countedBytes += double(m_documentWeights[i]);
                }
            }
        }
        if (countedBytes > 0 && countedPages > 0) {
            const double perByte = countedPages / countedBytes;
            m_estimateSums.reserve(counted.size() + 1);
            m_estimateSums.push_back(0);
            for (size_t i = 0; i < counted.size(); ++i) {
                const double pages = counted[i] >= 0
                                         ? counted[i]
                                         : qMax(1.0, double(m_documentWeights[i]) * perByte);
                m_estimateSums.push_back(m_estimateSums.back() + pages);
            }
        }
    }
    if (m_estimateSums.empty())
        return std::nullopt;
    const size_t before = size_t(qBound(0, document, int(m_estimateSums.size()) - 1));
    return PageEstimate{m_estimateSums[before], m_estimateSums.back()};
}

QString ReadingSession::counterText() const
{
    // Outside the reading order the page has no number of the book's.
    if (m_aside)
        return (isCounting() ? QStringLiteral("\u2013 / ~%1") : QStringLiteral("\u2013 / %1"))
            .arg(estimatedTotal());
    if (!isCounting())
        return CounterText(m_book.FCurrPage, m_book.FPageCount);
    // While the book is being counted the total is an estimate, marked as one; so is the
    // number of a place whose page is not counted yet.
    if (m_book.FCurrPage > 0 || !m_placeWaiting)
        return QStringLiteral("%1 / ~%2").arg(m_book.FCurrPage).arg(estimatedTotal());
    const std::optional<int> page = estimatedPlacePage();
    return QStringLiteral("%1 / ~%2")
        .arg(page ? u'~' + QString::number(*page) : QStringLiteral("?"))
        .arg(estimatedTotal());
}

std::optional<int> ReadingSession::estimatedPlacePage() const
{
    const int document = readingOrderIndex(m_placeHref);
    const int total = estimatedTotal();
    if (!m_counter || document < 0 || total <= 0 || m_book.FReadingOrder.empty())
        return std::nullopt;
    // The documents before the place's, as far as they are counted (or as many pages each as
    // the book held on average in the layout before), and the place's page in its own
    // document when the view has cut it.
    // Without a counted document to go by, the layout before gives each document its share
    // of its total; without that either, there is no telling yet.
    const std::optional<PageEstimate> weighed = weighedEstimate(document);
    if (!weighed && m_previousTotal <= 0)
        return std::nullopt;
    double before = weighed
                        ? weighed->before
                        : double(m_previousTotal) * document / double(m_book.FReadingOrder.size());
    if (m_early && m_early->index >= 0 && AsciiEqualsIgnoreCase(m_early->href, m_placeHref))
        before += m_early->index;
    return qBound(1, int(before + 0.5) + 1, total);
}

void ReadingSession::onPagesKnown(int count)
{
    // Pages keep their numbers while counting goes on: the table only grows at its end.
    if (!m_pagesFromCache) {
        const std::vector<TPageInfo> &known = m_counter->pages();
        for (size_t i = m_book.FPages.size(); i < known.size() && i < size_t(count); ++i)
            m_book.FPages.push_back(known[i]);
    }
    m_book.FPageCount = qint32(m_book.FPages.size());
    Q_EMIT pagesKnown(m_book.FPageCount);
    if (m_placeWaiting) {
        restorePlace();
        return;
    }
    if (m_pendingPage > 0 && m_pendingPage <= m_book.FPageCount) {
        const int page = m_pendingPage;
        stopWaitingForPage();
        goToPage(page);
    } else if (m_book.FCurrPage == 0 && m_book.FPageCount > 0 && !m_aside) {
        // The first page shows at once, also while a page further on is waited for.
        m_book.FCurrPage = 1;
        Q_EMIT pageChanged(1);
        showPage(m_book.FPages.front());
    }
}

void ReadingSession::stopWaitingForPage()
{
    if (m_pendingPage > 0) {
        m_pendingPage = 0;
        Q_EMIT busyChanged(false);
    }
}

void ReadingSession::goToPage(int n)
{
    // The reader chose a page: a place still being found gives way to it.
    if (m_placeWaiting)
        waitForPlace({}, -1);
    if (n > m_book.FPageCount && isCounting()) {
        // Not counted yet: shown once counting reaches it, unless the wait is stopped first.
        const bool started = m_pendingPage == 0;
        m_pendingPage = n;
        if (started)
            Q_EMIT busyChanged(true);
        return;
    }
    if (n <= 0 || n > m_book.FPageCount || (n == m_book.FCurrPage && !m_aside))
        return;
    stopWaitingForPage();
    m_aside.reset(); // before the window hears of the page, so the counter numbers it
    m_book.FCurrPage = n;
    Q_EMIT pageChanged(n);
    showPage(m_book.FPages[size_t(n - 1)]);
}

void ReadingSession::turnPages(int delta)
{
    if (m_aside) {
        turnAside(delta);
        return;
    }
    if (m_placeWaiting) {
        // Within the place's document from its pages measured already; else counted from the
        // place once it is found.
        if (!turnEarly(delta))
            m_placeTurns += delta;
        return;
    }
    if (m_book.FCurrPage <= 0)
        return;
    // Facing pages turn as one: forwards from the later of the two, back from the earlier.
    int from = m_book.FCurrPage;
    if (const int partner = spreadPartnerPage(from); partner > 0)
        from = delta > 0 ? std::max(from, partner) : std::min(from, partner);
    goToPage(from + delta);
}

void ReadingSession::goToLastPage()
{
    if (!isCounting() || m_book.FReadingOrder.empty()) {
        goToPage(m_book.FPageCount);
        return;
    }
    stopWaitingForPage();
    const QString href =
        QUrl(QStringLiteral("epub://local/") + m_book.FReadingOrder.back()->href).toString();
    waitForPlace(href, kEndOfDocument);
    m_aside.reset();
    m_book.FCurrPage = 0;
    m_counter->prioritize(href);
    Q_EMIT pageChanged(0);
    showPlaceEarly();
}

bool ReadingSession::showsDocument(const QUrl &url) const
{
    // The document the browser shows or is loading; its fragment does not count, since the
    // page script scrolls anyway.
    const QUrl document = url.adjusted(QUrl::RemoveFragment);
    const QUrl requested = m_browser.requestedUrl();
    if (!requested.isEmpty())
        return AsciiEqualsIgnoreCase(requested.toString(), document.toString());
    return m_browser.HasDocument() &&
           AsciiEqualsIgnoreCase(documentOf(m_browser.LocationURL()), document.toString());
}

void ReadingSession::showPage(const TPageInfo &page)
{
    m_aside.reset();
    const quint64 token = ++m_showToken;
    m_showing = true;
    const QUrl url(page.href);
    if (!showsDocument(url) || m_browser.isRenderProcessGone())
        m_browser.Navigate2(url);
    m_browser.whenLoaded([this, token, page](bool) {
        if (token != m_showToken)
            return;
        // A page of fixed size faces another or fills the view as the view's shape says now
        // (loaded with one shape, it may be shown again after a resize with the other).
        if (isPrePaginated(page.href))
            m_browser.RunScriptAsync(SpreadScript(spreadOf(page.href)) + u";\n"_qs +
                                     LayoutDocumentScript(m_zoom, m_userStyle));
        m_browser.RunScriptAsync(ShowPageScript(page));
        // The page counts as shown once its place is known too (scripts answer in order).
        rememberShownPlace(page, [this, token, page] {
            if (token != m_showToken)
                return;
            m_showing = false;
            selectPendingText(true);
            Q_EMIT pageShown(page.Page);
        });
    });
}

void ReadingSession::onEntryUnreadable(const QString &entry, const QString &message)
{
    if (m_fileChangeReported || m_book.FCurrBook.isEmpty())
        return;
    // A damaged entry of an unchanged file is said by the page that stands in for it.
    const QString stamp = FileStamp(m_book.FCurrBook);
    if (stamp == m_bookFileStamp)
        return;
    m_fileChangeReported = true;
    Q_EMIT bookFileChanged(m_book.FCurrBook, !stamp.isEmpty(), entry, message);
}

void ReadingSession::onRenderProcessEnded()
{
    if (m_book.FCurrPage <= 0 || m_book.FCurrPage > m_book.FPageCount)
        return;
    const TPageInfo &page = m_book.FPages[size_t(m_book.FCurrPage - 1)];
    // A crash now and then (memory, a killed process) deserves another try; a document that
    // takes the process down again at once would do so for ever.
    constexpr qint64 kSameCrashMs = 60000;
    if (!AsciiEqualsIgnoreCase(m_crashedHref, page.href) || !m_sinceCrash.isValid() ||
        m_sinceCrash.elapsed() > kSameCrashMs) {
        m_crashedHref = page.href;
        m_sinceCrash.start();
        showPage(page);
        return;
    }
    m_crashedHref.clear();
    const QString name = QFileInfo(m_book.FCurrBook).fileName();
    const QString entry = QUrl(page.href).path().mid(1);
    // On to the first page of the next document, if there is one.
    int next = m_book.FCurrPage;
    while (next < m_book.FPageCount &&
           AsciiEqualsIgnoreCase(m_book.FPages[size_t(next)].href, page.href))
        ++next;
    Q_EMIT readingProblem(
        tr("\u201c%1\u201d: the part \u201c%2\u201d cannot be shown: the browser engine "
           "stopped on it twice.%3")
            .arg(name, entry,
                 next < m_book.FPageCount ? tr(" Reading goes on after it.") : QString()));
    if (next < m_book.FPageCount)
        goToPage(next + 1);
    else
        m_browser.ShowPage(TResourceServer::BuiltInPage());
}

void ReadingSession::showPageOfView(int n)
{
    // Shown again even when it is the current page: the view may have moved inside it.
    if (n <= 0 || n > m_book.FPageCount)
        return;
    m_aside.reset();
    m_book.FCurrPage = n;
    Q_EMIT pageChanged(n);
    showPage(m_book.FPages[size_t(n - 1)]);
}

void ReadingSession::rememberShownPlace(const TPageInfo &page, std::function<void()> done)
{
    const QString href = QUrl(page.href).toString();
    const bool hold = m_holdPlace;
    m_holdPlace = false;
    // The mark is of the text, not of the layout: only another book makes it stale.
    const quint64 generation = m_bookGeneration;
    ++m_marksAwaited;
    m_browser.RunScriptAsync(hold ? QStringLiteral("null") : MarkPlaceScript(page.PageDocStart),
                             [this, href, generation, hold, done](const QVariant &offset) {
                                 if (generation != m_bookGeneration)
                                     return;
                                 m_marksAwaited = qMax(0, m_marksAwaited - 1);
                                 const auto finish = qScopeGuard([&done] { done(); });
                                 // A place just found again stays the place until the reader turns
                                 // a page: a new layout must not move it to the start of the page
                                 // that holds it.
                                 if (hold || !offset.isValid())
                                     return;
                                 m_shownHref = href;
                                 m_shownTextOffset = qint64(offset.toDouble());
                                 // A new layout that began before this answer keeps this page's
                                 // text, not the one shown before it.
                                 if (m_placeWaiting && m_placeFromLayout && !m_placeLocating) {
                                     m_placeHref = href;
                                     m_placeTextOffset = m_shownTextOffset;
                                 }
                                 m_placeSaver.start();
                             });
}

void ReadingSession::savePlace()
{
    m_placeSaver.stop();
    if (m_bookDigest.isEmpty())
        return;
    // The mark of the page on show, found again where it was; but a book closed right after a
    // turn, before the page answered with its mark, keeps the page turned to, not the one
    // before it.
    ReadingPlace place;
    place.href = m_shownHref;
    place.textOffset = m_shownTextOffset;
    if (m_marksAwaited > 0 && !m_placeWaiting && m_book.FCurrPage > 0)
        place = currentPlace();
    if (place.href.isEmpty())
        return;
    PlaceStore().setPlace(m_bookDigest.toHex(), place);
}

void ReadingSession::waitForPlace(const QString &href, qint64 textOffset, bool fromLayout)
{
    m_placeHref = href;
    m_placeTextOffset = textOffset;
    m_placeWaiting = !href.isEmpty();
    m_placeLocating = false;
    m_placeSearched = 0;
    m_placeFromLayout = fromLayout && m_placeWaiting;
    m_placeTurns = 0;
}

void ReadingSession::showPlaceEarly()
{
    // The place's document shows at once, its page cut from the document's pages in this
    // layout, while the documents before it are still being counted; its page number follows
    // once they are.
    const quint64 generation = m_generation;
    const QString href = m_placeHref;
    const quint64 token = ++m_showToken;
    m_aside.reset();
    if (!showsDocument(QUrl(href)))
        m_browser.Navigate2(QUrl(href));
    const auto current = [=, this] {
        return generation == m_generation && token == m_showToken && m_placeWaiting &&
               !m_placeLocating && m_placeHref == href;
    };
    m_browser.whenLoaded([=, this](bool) {
        if (!current())
            return;
        measurePlaceDocument(href, [=, this] {
            if (current())
                showEarlyPlace(token);
        });
    });
}

void ReadingSession::measurePlaceDocument(const QString &href, std::function<void()> done)
{
    if (m_early && AsciiEqualsIgnoreCase(m_early->href, href)) {
        done();
        return;
    }
    if (const MeasuredDocument *measured = m_counter ? m_counter->measured(href) : nullptr) {
        m_early = EarlyPages{href, *measured, true, -1};
        done();
        return;
    }
    // Not counted yet: measured in the view, which has it laid out already, exactly as a
    // measuring view would.
    const quint64 generation = m_generation;
    const quint64 token = m_showToken;
    const auto current = [=, this] {
        return generation == m_generation && token == m_showToken;
    };
    m_browser.RunScriptAsync(MeasurePageScript(), [=, this](const QVariant &answer) {
        if (!current())
            return;
        MeasuredDocument measured = PagesFromMeasurement(answer);
        std::vector<qint64> offsets;
        for (size_t i = 1; i < measured.pages.size(); ++i)
            offsets.push_back(measured.pages[i].start);
        if (offsets.empty()) {
            if (!measured.pages.empty())
                measured.textStarts = {0};
            m_early = EarlyPages{href, std::move(measured), false, -1};
            done();
            return;
        }
        m_browser.RunScriptAsync(
            PageTextStartsScript(offsets),
            [=, this, measured = std::move(measured)](const QVariant &starts) mutable {
                if (!current())
                    return;
                measured.textStarts = TextStartsFromAnswer(starts, measured.pages);
                // The counter may have got there meanwhile: its pages are the book's.
                if (const MeasuredDocument *counted =
                        m_counter ? m_counter->measured(href) : nullptr)
                    m_early = EarlyPages{href, *counted, true, -1};
                else
                    m_early = EarlyPages{href, std::move(measured), false, -1};
                done();
            });
    });
}

void ReadingSession::showEarlyPlace(quint64 token)
{
    const QString href = m_placeHref;
    const qint64 textOffset = m_placeTextOffset;
    // The end of a document is past its last page's start, wherever its text ends.
    const bool end = textOffset == kEndOfDocument;
    m_browser.RunScriptAsync(MarkTextOffsetScript(end ? -1 : textOffset));
    m_browser.RunScriptAsync(
        end ? QString::number(kEndOfDocument) : MarkedPlaceOffsetScript(),
        [=, this](const QVariant &offset) {
            if (token != m_showToken || !m_placeWaiting || m_placeLocating || !m_early ||
                !AsciiEqualsIgnoreCase(m_early->href, href) || !offset.isValid() || offset.isNull())
                return;
            // The page that holds the place; a document without pages (nothing to measure)
            // simply starts at the place.
            TPageInfo page;
            page.href = href;
            page.PageDocStart =
                qint32(qBound<qint64>(0, qint64(offset.toDouble()), kEndOfDocument));
            page.PageDocEnd = std::numeric_limits<qint32>::max();
            page.axis = m_early->measured.axis;
            const std::vector<PageSpan> &spans = m_early->measured.pages;
            m_early->index = -1;
            for (size_t i = 0; i < spans.size(); ++i) {
                if (spans[i].end > page.PageDocStart || i + 1 == spans.size()) {
                    page.PageDocStart = spans[i].start;
                    page.PageDocEnd = spans[i].end;
                    m_early->index = int(i);
                    break;
                }
            }
            m_browser.RunScriptAsync(ShowPageScript(page), [this, token](const QVariant &) {
                if (token != m_showToken)
                    return;
                selectPendingText(false); // again once the page has its number
                Q_EMIT pageShown(0);
            });
        });
}

bool ReadingSession::turnEarly(int delta)
{
    if (m_placeLocating || !m_early || m_early->index < 0 ||
        !AsciiEqualsIgnoreCase(m_early->href, m_placeHref) ||
        m_early->measured.textStarts.size() != m_early->measured.pages.size())
        return false;
    const int next = m_early->index + delta;
    if (next >= 0 && next < int(m_early->measured.pages.size())) {
        // The page turned to is the place now: its first character is found again once the
        // documents before it are counted, and kept meanwhile.
        m_early->index = next;
        const PageSpan span = m_early->measured.pages[size_t(next)];
        const qint64 textStart = m_early->measured.textStarts[size_t(next)];
        m_placeTextOffset = textStart;
        m_placeTurns = 0;
        m_placeFromLayout = false;
        m_shownHref = m_placeHref;
        m_shownTextOffset = textStart;
        m_placeSaver.start();
        TPageInfo page;
        page.href = m_placeHref;
        page.PageDocStart = span.start;
        page.PageDocEnd = span.end;
        page.axis = m_early->measured.axis;
        const quint64 token = ++m_showToken;
        m_browser.RunScriptAsync(MarkTextOffsetScript(textStart));
        m_browser.RunScriptAsync(ShowPageScript(page), [this, token](const QVariant &) {
            if (token == m_showToken)
                Q_EMIT pageShown(0);
        });
        return true;
    }
    // Past either end of the document: the next one from its start, or the one before from
    // its end.
    const int at = readingOrderIndex(m_placeHref);
    const int other = at < 0 ? -1 : at + (delta > 0 ? 1 : -1);
    if (other < 0 || other >= int(m_book.FReadingOrder.size()))
        return true; // nothing beyond: the page stays
    goToPlace(documentUrl(m_book.FReadingOrder[size_t(other)]->href),
              delta > 0 ? 0 : kEndOfDocument);
    return true;
}

void ReadingSession::onDocumentMeasured()
{
    // The place's page was cut from the view's own measurement: once the counter measured
    // that document, its pages are the ones the book's table will hold, and the page on show
    // is cut on them.
    if (!m_placeWaiting || m_placeLocating || !m_early || m_early->counted || !m_counter)
        return;
    const MeasuredDocument *measured = m_counter->measured(m_early->href);
    if (!measured)
        return;
    const bool same = measured->pages == m_early->measured.pages;
    const bool shown = m_early->index >= 0;
    m_early = EarlyPages{m_early->href, *measured, true, m_early->index};
    if (!same && shown && AsciiEqualsIgnoreCase(m_early->href, m_placeHref))
        showPlaceEarly();
}

bool ReadingSession::restorePlace()
{
    if (!m_placeWaiting)
        return false;
    if (m_placeLocating)
        return true;
    // The table only grows while the place waits: only pages not looked at yet are searched,
    // so that a long count does not search the whole table again for each document.
    const auto known = std::find_if(
        m_book.FPages.begin() + qMin(m_placeSearched, m_book.FPages.size()), m_book.FPages.end(),
        [this](const TPageInfo &page) { return AsciiEqualsIgnoreCase(page.href, m_placeHref); });
    m_placeSearched = m_book.FPages.size();
    if (known == m_book.FPages.end() && isCounting())
        return false; // its pages are not known yet
    if (known == m_book.FPages.end()) {
        // The place's document has no pages: the book's start (or end), then.
        const int page = m_placeTextOffset == kEndOfDocument ? m_book.FPageCount : 1;
        const int turns = m_placeTurns;
        waitForPlace({}, -1);
        m_book.FCurrPage = 0;
        goToPage(qMax(1, page + turns));
        return true;
    }
    if (m_placeTextOffset == kEndOfDocument) {
        // The document's end: its last page, wherever its last text is.
        int last = known->Page;
        while (last < m_book.FPageCount &&
               AsciiEqualsIgnoreCase(m_book.FPages[size_t(last)].href, m_placeHref))
            ++last;
        const int turns = m_placeTurns;
        waitForPlace({}, -1);
        m_book.FCurrPage = 0;
        goToPage(qBound(1, last + turns, m_book.FPageCount));
        return true;
    }
    m_placeLocating = true;
    const int firstPage = known->Page;
    const QString href = m_placeHref;
    const qint64 textOffset = m_placeTextOffset;
    const quint64 generation = m_generation;
    ++m_showToken; // an earlier display must not scroll the view meanwhile
    if (!showsDocument(QUrl(href)))
        m_browser.Navigate2(QUrl(href));
    m_browser.whenLoaded([=, this](bool) {
        if (generation != m_generation || !m_placeLocating)
            return;
        m_browser.RunScriptAsync(MarkTextOffsetScript(textOffset));
        m_browser.RunScriptAsync(MarkedPlaceOffsetScript(), [=, this](const QVariant &offset) {
            if (generation != m_generation || !m_placeLocating)
                return;
            const int page = PageFromView(
                m_book.FPages, href,
                offset.isValid() && !offset.isNull() ? MarkedPosition(offset) : 0, firstPage);
            const int moreTurns = m_placeTurns;
            qCDebug(lcSession) << "place" << href << textOffset << "found at" << offset << "on page"
                               << page << "turns" << moreTurns;
            waitForPlace({}, -1);
            m_book.FCurrPage = 0;
            m_shownHref = href;
            m_shownTextOffset = textOffset;
            m_holdPlace = textOffset >= 0 && moreTurns == 0;
            goToPage(qMax(1, page + moreTurns));
            m_placeSaver.start();
        });
    });
    return true;
}

void ReadingSession::showEntry(const QString &url)
{
    const QString document = documentOf(url);
    if (readingOrderIndex(QUrl(document).toString()) < 0) {
        showAside(url);
        return;
    }
    m_aside.reset();
    if (m_counter)
        m_counter->prioritize(document);
    // A jump is the reader's new place: a place still being found gives way to it.
    waitForPlace({}, -1);
    stopWaitingForPage();
    const quint64 token = ++m_showToken;
    const quint64 generation = m_generation;
    m_showing = true;
    // The start of the document on show needs no new load (which would lose the selection).
    const bool start = !url.contains(u'#');
    if (!start || !showsDocument(QUrl(url)))
        m_browser.Navigate2(QUrl(url));
    m_browser.whenLoaded([=, this](bool) {
        if (token != m_showToken)
            return;
        m_browser.RunScriptAsync(
            start ? QStringLiteral("0") : ViewOffsetScript(), [=, this](const QVariant &value) {
                if (token != m_showToken)
                    return;
                m_showing = false;
                if (!value.isValid() || value.isNull())
                    return;
                const qint64 offset = qint64(value.toDouble());
                const QString href = QUrl(document).toString();
                const bool counted = std::any_of(
                    m_book.FPages.begin(), m_book.FPages.end(),
                    [&href](const TPageInfo &p) { return AsciiEqualsIgnoreCase(p.href, href); });
                if (counted || !isCounting()) {
                    // The page that holds the place the view was moved to, shown as that page. The
                    // browser scrolls to an anchor's top rounded down, while a page that ends right
                    // before it (a heading starts the next page) ends at that top rounded: a pixel
                    // short of a page's end is the next page.
                    showPageOfView(PageFromView(m_book.FPages, href, offset + (start ? 0 : 1),
                                                m_book.FCurrPage));
                    return;
                }
                // Not counted yet: its page is found once it is.
                m_showing = true;
                m_browser.RunScriptAsync(MarkPlaceScript(offset), [=, this](const QVariant &text) {
                    if (token != m_showToken || generation != m_generation)
                        return;
                    m_showing = false;
                    waitForPlace(href, text.isValid() ? qint64(text.toDouble()) : -1);
                    if (!restorePlace()) {
                        // Shown, cut on its page, but without a number until the documents before
                        // it are counted.
                        m_book.FCurrPage = 0;
                        Q_EMIT pageChanged(0);
                        showPlaceEarly();
                    }
                });
            });
    });
}

void ReadingSession::showAside(const QString &url)
{
    // A jump: a place still being found, or a page waited for, gives way to it.
    waitForPlace({}, -1);
    stopWaitingForPage();
    const quint64 token = ++m_showToken;
    m_showing = true;
    m_aside = Aside{QUrl(documentOf(url)).toString(), {}, 0};
    if (m_book.FCurrPage != 0) {
        m_book.FCurrPage = 0;
        Q_EMIT pageChanged(0);
    }
    Q_EMIT pagesKnown(m_book.FPageCount); // the counter says where the reader is
    const bool anchored = url.contains(u'#');
    if (anchored || !showsDocument(QUrl(url)))
        m_browser.Navigate2(QUrl(url));
    m_browser.whenLoaded([=, this](bool) {
        if (token != m_showToken || !m_aside)
            return;
        m_browser.RunScriptAsync(MeasurePageScript(), [=, this](const QVariant &answer) {
            if (token != m_showToken || !m_aside)
                return;
            const MeasuredDocument measured = PagesFromMeasurement(answer);
            std::vector<TPageInfo> pages;
            AppendPages(pages, measured.pages, measured.axis, m_aside->href);
            if (pages.empty()) {
                // Nothing to measure (an empty document): one page of what shows.
                TPageInfo page;
                page.Page = page.RelPage = 1;
                page.href = m_aside->href;
                page.PageDocEnd = std::numeric_limits<qint32>::max();
                page.axis = measured.axis;
                pages.push_back(page);
            }
            m_aside->pages = std::move(pages);
            m_browser.RunScriptAsync(
                anchored ? ViewOffsetScript() : QStringLiteral("0"),
                [=, this](const QVariant &offset) {
                    if (token != m_showToken || !m_aside)
                        return;
                    const qint64 at =
                        offset.isValid() && !offset.isNull() ? qint64(offset.toDouble()) : 0;
                    const int page = PageFromView(m_aside->pages, m_aside->href, at, 1);
                    m_aside->index = qBound(0, page - 1, int(m_aside->pages.size()) - 1);
                    showAsidePage();
                });
        });
    });
}

void ReadingSession::showAsidePage()
{
    const quint64 token = ++m_showToken;
    m_showing = true;
    const TPageInfo page = m_aside->pages[size_t(m_aside->index)];
    if (!showsDocument(QUrl(page.href)) || m_browser.isRenderProcessGone())
        m_browser.Navigate2(QUrl(page.href));
    Q_EMIT pagesKnown(m_book.FPageCount);
    m_browser.whenLoaded([this, token, page](bool) {
        if (token != m_showToken)
            return;
        m_browser.RunScriptAsync(ShowPageScript(page), [this, token](const QVariant &) {
            if (token != m_showToken)
                return;
            m_showing = false;
            Q_EMIT pageShown(0);
        });
    });
}

void ReadingSession::turnAside(int delta)
{
    const int next = m_aside->index + delta;
    if (next >= 0 && next < int(m_aside->pages.size())) {
        m_aside->index = next;
        showAsidePage();
        return;
    }
    // Past either end: back to the book's pages, where the reader left them.
    m_aside.reset();
    if (!m_shownHref.isEmpty())
        goToPlace(m_shownHref, m_shownTextOffset);
    else
        goToPage(1);
    Q_EMIT pagesKnown(m_book.FPageCount);
}

void ReadingSession::showFocused(const QString &url, qint64 offset)
{
    // Focus moved to an element off the page on show (the view was kept where it was): the
    // page that holds it shows, whole, as a turn of the reader's.
    const QString href = QUrl(documentOf(url)).toString();
    if (!m_book.IsBookOpen() || !showsDocument(QUrl(href)))
        return;
    if (m_aside) {
        if (!AsciiEqualsIgnoreCase(m_aside->href, href) || m_aside->pages.empty())
            return;
        const int page = PageFromView(m_aside->pages, href, offset, m_aside->index + 1);
        if (page - 1 != m_aside->index) {
            m_aside->index = page - 1;
            showAsidePage();
        }
        return;
    }
    if (m_placeWaiting || m_book.FCurrPage <= 0)
        return; // the page on show has no number yet
    if (const int page = PageFromView(m_book.FPages, href, offset, 0); page > 0)
        goToPage(page);
}

QPair<int, int> ReadingSession::outsidePage() const
{
    if (!m_aside)
        return {0, 0};
    return {m_aside->index + 1, int(qMax<size_t>(1, m_aside->pages.size()))};
}

QString ReadingSession::documentUrl(const QString &href)
{
    return QUrl(QStringLiteral("epub://local/") + href).toString();
}

void ReadingSession::indexPages() const
{
    if (m_indexedGeneration != m_generation || m_indexedPages > m_book.FPages.size()) {
        m_pagesOfDocument.clear();
        m_indexedPages = 0;
        m_indexedGeneration = m_generation;
    }
    for (; m_indexedPages < m_book.FPages.size(); ++m_indexedPages) {
        const TPageInfo &page = m_book.FPages[m_indexedPages];
        auto &entry = m_pagesOfDocument[AsciiLower(page.href)];
        if (page.RelPage == 1)
            entry = {int(m_indexedPages), 0};
        ++entry.second;
    }
}

int ReadingSession::pageOfText(const QString &url, qint64 textOffset) const
{
    indexPages();
    const auto it = m_pagesOfDocument.constFind(AsciiLower(url));
    if (it == m_pagesOfDocument.cend() || it->second <= 0)
        return 0;
    // The last page of the document whose first character is not past the offset.
    const auto first = m_book.FPages.begin() + it->first;
    const auto last = first + it->second;
    const auto after =
        std::upper_bound(first, last, textOffset, [](qint64 offset, const TPageInfo &page) {
            return page.textStart >= 0 && offset < page.textStart;
        });
    return after == first ? first->Page : std::prev(after)->Page;
}

ReadingPlace ReadingSession::currentPlace() const
{
    ReadingPlace place;
    if (m_placeWaiting) {
        place.href = m_placeHref;
        place.textOffset = m_placeTextOffset;
    } else if (m_book.FCurrPage > 0 && m_book.FCurrPage <= m_book.FPageCount) {
        const TPageInfo &page = m_book.FPages[size_t(m_book.FCurrPage - 1)];
        place.href = QUrl(page.href).toString();
        // The page's own first character, unless the place kept is on this page (a jump to
        // a match keeps the match's place).
        place.textOffset = page.textStart >= 0 ? page.textStart : 0;
        if (AsciiEqualsIgnoreCase(m_shownHref, place.href) && m_shownTextOffset >= 0 &&
            pageOfText(place.href, m_shownTextOffset) == page.Page)
            place.textOffset = m_shownTextOffset;
    } else {
        place.href = m_shownHref;
        place.textOffset = m_shownTextOffset;
    }
    return place;
}

int ReadingSession::readingOrderIndex(const QString &url) const
{
    for (size_t i = 0; i < m_book.FReadingOrder.size(); ++i) {
        if (AsciiEqualsIgnoreCase(documentUrl(m_book.FReadingOrder[i]->href), url))
            return int(i);
    }
    return -1;
}

void ReadingSession::goToPlace(const QString &url, qint64 textOffset)
{
    if (!m_book.IsBookOpen() || url.isEmpty())
        return;
    const QString href = QUrl(url).toString();
    stopWaitingForPage();
    if (const int page = pageOfText(href, textOffset); page > 0) {
        waitForPlace({}, -1);
        m_shownHref = href;
        m_shownTextOffset = textOffset;
        m_holdPlace = textOffset >= 0;
        if (page == m_book.FCurrPage) {
            Q_EMIT pageChanged(page);
            showPage(m_book.FPages[size_t(page - 1)]); // the view may have been moved
        } else {
            goToPage(page);
        }
        m_placeSaver.start();
        return;
    }
    // Not counted yet: shown at once, its number once the documents before it are counted.
    if (m_counter)
        m_counter->prioritize(href);
    waitForPlace(href, textOffset);
    if (!restorePlace()) {
        m_book.FCurrPage = 0;
        Q_EMIT pageChanged(0);
        showPlaceEarly();
    }
}

void ReadingSession::showText(const QString &url, qint64 textOffset, qint64 length)
{
    m_selectUrl = QUrl(url).toString();
    m_selectOffset = textOffset;
    m_selectLength = length;
    goToPlace(url, textOffset);
}

void ReadingSession::selectPendingText(bool final)
{
    if (m_selectOffset < 0 || !showsDocument(QUrl(m_selectUrl)))
        return;
    const qint64 offset = m_selectOffset;
    if (final)
        m_selectOffset = -1;
    m_browser.RunScriptAsync(SelectTextScript(offset, m_selectLength),
                             [this, final](const QVariant &selected) {
                                 if (final)
                                     Q_EMIT textSelected(selected.toBool());
                             });
}

std::optional<ReadingSession::Selection> ReadingSession::selection()
{
    if (!m_browser.HasDocument())
        return std::nullopt;
    m_browser.WaitForBrowser();
    const QVariantList answer = m_browser.RunScript(SelectionPlaceScript()).toList();
    if (answer.size() != 3 || answer.at(0).toString().isEmpty())
        return std::nullopt;
    Selection selection;
    selection.text = answer.at(0).toString();
    selection.url = QUrl(documentOf(m_browser.LocationURL())).toString();
    selection.start = qint64(answer.at(1).toDouble());
    selection.end = qint64(answer.at(2).toDouble());
    return selection;
}

void ReadingSession::applyZoom(float x)
{
    setZoom(NextZoom(m_zoom, x));
}

void ReadingSession::setZoom(float zoom)
{
    zoom = qBound(kZoomMin, zoom, kZoomMax);
    if (!m_book.IsBookOpen()) {
        m_zoom = zoom; // nothing is laid out yet: the next book is, at this factor
        return;
    }
    if (!m_browser.HasDocument())
        return;
    if (zoom == m_zoom)
        return; // the load hooks lay every document out at this factor already
    m_zoom = zoom;
    if (m_book.FPageCount == 0 && !isCounting()) {
        m_browser.RunScriptAsync(LayoutDocumentScript(m_zoom, m_userStyle));
        return;
    }
    repaginateKeepingPlace();
}

void ReadingSession::setUserStyle(const QString &css)
{
    if (css == m_userStyle)
        return;
    m_userStyle = css;
    if (!m_book.IsBookOpen() || !m_browser.HasDocument())
        return; // the next book is laid out with it from its first page
    if (m_book.FPageCount == 0 && !isCounting()) {
        m_browser.RunScriptAsync(LayoutDocumentScript(m_zoom, m_userStyle));
        return;
    }
    repaginateKeepingPlace();
}

void ReadingSession::setThemeStyle(const QString &css)
{
    if (css == m_themeStyle)
        return;
    m_themeStyle = css;
    if (m_counter)
        m_counter->setThemeStyle(css);
    // Colours only: the page on show is coloured anew where it is, and the pages counted (or
    // being counted) stay valid.
    if (m_browser.HasDocument())
        m_browser.RunScriptAsync(ThemeStyleScript(m_themeStyle));
}

void ReadingSession::repaginateKeepingPlace()
{
    // Pages depend on the layout: a new one cuts the book anew. The reader stays with the
    // text the page began with, found again in the new layout once its document is counted.
    // Until the new layout's page is known, the page on show keeps whole lines.
    m_browser.RunScriptAsync(LayoutDocumentScript(m_zoom, m_userStyle) + u";\n"_qs +
                             KeepPageWholeScript());
    if (m_aside) {
        // The document outside the reading order is cut anew in the view, from its start.
        const QString href = m_aside->href;
        paginate();
        showAside(href);
        return;
    }
    if (!m_placeWaiting) // a place still waiting to be found stays the place
        waitForPlace(m_shownHref, m_shownTextOffset, true);
    else
        m_placeLocating = false;
    paginate();
    if (m_placeWaiting) {
        m_counter->prioritize(m_placeHref);
        // The page on show is cut anew at once from its document's pages in the new layout.
        if (!m_placeLocating)
            showPlaceEarly();
    }
}

void ReadingSession::relayoutIfResized()
{
    if (!m_book.IsBookOpen() || m_book.FReadingOrder.empty() ||
        m_browser.view()->size() == m_countKey.viewSize)
        return;
    qCDebug(lcSession) << "the view's size changed from" << m_countKey.viewSize << "to"
                       << m_browser.view()->size();
    repaginateKeepingPlace();
}

void ReadingSession::textAt(const QString &url, qint64 textOffset, int maxChars,
                            std::function<void(const QString &)> done)
{
    if (!done)
        return;
    const QPointer<ReadingSession> self(this);
    const quint64 generation = m_bookGeneration;
    // A document on its way is read once it is there.
    m_browser.whenLoaded(
        [this, self, generation, url, textOffset, maxChars, done = std::move(done)](bool ok) {
            if (!self || !ok || generation != m_bookGeneration || !showsDocument(QUrl(url))) {
                done({});
                return;
            }
            m_browser.RunScriptAsync(TextFromOffsetScript(textOffset, maxChars),
                                     [self, generation, done](const QVariant &text) {
                                         const bool current =
                                             self && generation == self->m_bookGeneration;
                                         done(current ? text.toString() : QString());
                                     });
        });
}

} // namespace vornelle
