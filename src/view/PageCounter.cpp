#include "PageCounter.h"

#include "Browser.h"
#include "LoadHooks.h"
#include "PageMath.h"
#include "StringUtils.h"

#include <algorithm>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QStringDecoder>
#include <QUrl>
#include <QVariantMap>
#include <QWebEngineView>
#include <QWidget>

namespace vornelle {

Q_LOGGING_CATEGORY(lcCounter, "vornelle.view.counter", QtWarningMsg)

namespace {

// A document that neither loads nor answers within this time is given up (no pages), so
// that one bad document cannot stop the count.
constexpr int kDocumentTimeoutMs = 60000;
// A document put in the place of the last one that has not answered in this time is loaded
// instead (see MeasuringView::swapTo); it answers in milliseconds.
constexpr int kSwapTimeoutMs = 5000;

} // namespace

// One hidden browser that loads and measures one document at a time.
//
// The browser is never shown. A shown one, even far outside the window, would have every
// frame of every document it loads drawn and handed to the window's graphics (on a real
// display, pictures of the view's whole size, several a document) for no one to see: under
// X this grew the reader's memory by half a megabyte for each document counted, without
// bound, and cost time.
// Hidden, the engine lays documents out at the view's size all the same, and draws nothing.
// A hidden view does not take up a new size, though: a browser is made for one view size,
// and a count for another size gets a new one.
class MeasuringView final : public QObject
{
public:
    MeasuringView(QWebEngineProfile *profile, const float *zoom, const QString *userStyle,
                  const QString *themeStyle,
                  const std::function<PackageLayout(const QString &)> *packageLayout,
                  const PageCounter::DocumentSource *source, const bool *swap,
                  QWidget *hostParent)
        : m_profile(profile), m_zoom(zoom), m_userStyle(userStyle), m_themeStyle(themeStyle),
          m_packageLayout(packageLayout), m_source(source), m_swap(swap),
          m_hostParent(hostParent)
    {
        m_timeout.setSingleShot(true);
        connect(&m_timeout, &QTimer::timeout, this, [this] { finish(MeasuredDocument()); });
        // A document put in place whose pictures or style sheets never tell that they are
        // there is loaded instead.
        m_swapTimeout.setSingleShot(true);
        connect(&m_swapTimeout, &QTimer::timeout, this, [this] {
            if (!m_busy || m_timing.loaded)
                return;
            qCDebug(lcCounter) << "put in place without an answer; loaded instead:" << m_url;
            m_hasDocument = false;
            load(m_url);
        });
    }
    ~MeasuringView() override { discardBrowser(); }

    bool busy() const { return m_busy; }

    // Measures the document at url for a view of size; done gets its pages.
    void
    measure(const QString &url, QSize size,
            std::function<void(const MeasuredDocument &, const PageCounter::DocumentTiming &)> done)
    {
        m_done = std::move(done);
        m_busy = true;
        m_timing = {};
        // (Also when the window the browser lived in has gone, and took it along.)
        if (!m_host || m_browserSize != size)
            makeBrowser(size);
        m_clock.start();
        m_timeout.start(kDocumentTimeoutMs);
        m_url = url;
        if (!swapTo(url))
            load(url);
    }

    // Forgets the document being measured: its answer will find nobody.
    void drop()
    {
        m_done = nullptr;
        m_busy = false;
        m_timeout.stop();
        m_swapTimeout.stop();
        ++m_ticket;
    }

private:
    void load(const QString &url)
    {
        m_swapTimeout.stop();
        m_timing.loaded = true;
        m_browser->Navigate2(QUrl(url));
    }

    // The document's text when it may take the place of the document on show instead of being
    // loaded (see SwapDocumentScript): an XHTML document of the book in UTF-8, not a page of
    // fixed size, in a view that shows a document of the book.
    std::optional<QString> swappableText(const QString &url) const
    {
        if (!m_hasDocument || !m_swap || !*m_swap || !m_source || !*m_source)
            return std::nullopt;
        if (*m_packageLayout && (*m_packageLayout)(url) == PackageLayout::PrePaginated)
            return std::nullopt;
        const std::optional<TProtocolStream> served = (*m_source)(url);
        if (!served)
            return std::nullopt;
        const QByteArray type = served->contentType.toLower();
        const qsizetype semicolon = type.indexOf(';');
        if (type.left(semicolon < 0 ? type.size() : semicolon).trimmed() != "application/xhtml+xml")
            return std::nullopt;
        if (semicolon >= 0) {
            const QByteArray parameters = type.mid(semicolon + 1);
            if (parameters.contains("charset") && !parameters.contains("utf-8") &&
                !parameters.contains("utf8"))
                return std::nullopt;
        }
        // Larger documents are few, and a load costs them little beside their layout.
        constexpr qsizetype kLargestSwapped = 4 * 1024 * 1024;
        if (served->data.size() > kLargestSwapped)
            return std::nullopt;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(served->data);
        if (decoder.hasError())
            return std::nullopt;
        if (text.startsWith(QChar(0xfeff)))
            text.remove(0, 1);
        return text;
    }

    bool swapTo(const QString &url)
    {
        const std::optional<QString> text = swappableText(url);
        if (!text)
            return false;
        m_timing.loaded = false;
        const QString preparation =
            DocumentPreparationScript(*m_themeStyle, QString(), *m_zoom, *m_userStyle,
                                      *m_packageLayout ? (*m_packageLayout)(url)
                                                       : PackageLayout::Unstated);
        m_browser->RunScriptAsync(SwapDocumentScript(m_browser->pageMessageToken(), m_ticket, url,
                                                     *text, preparation, MeasurePageScript()));
        m_swapTimeout.start(kSwapTimeoutMs);
        return true;
    }

    void onSwapAnswer(const QString &message)
    {
        const QVariantMap answer = QJsonDocument::fromJson(message.toUtf8()).toVariant().toMap();
        if (!m_busy || answer.value(QStringLiteral("id")).toULongLong() != m_ticket ||
            m_timing.loaded)
            return;
        m_swapTimeout.stop();
        m_timing.loadMs = double(m_clock.nsecsElapsed()) / 1e6;
        m_clock.restart();
        if (!answer.contains(QStringLiteral("measured"))) {
            // Loaded as a view loads it after all; the view's document may be one the next
            // document cannot take the place of.
            m_hasDocument = false;
            load(m_url);
            return;
        }
        findTextStarts(PagesFromMeasurement(answer.value(QStringLiteral("measured"))));
    }

    // A new browser for views of size, in place of the one there was.
    void makeBrowser(QSize size)
    {
        discardBrowser();
        // In the reader's window, so that it has no window of its own for the window manager
        // to show, to focus or to wait for; without one, a window that is never put on the
        // screen and never keeps the program alive.
        m_host = new QWidget(m_hostParent);
        m_host->setObjectName(QStringLiteral("measuringHost"));
        m_host->setAttribute(Qt::WA_DontShowOnScreen);
        m_host->setAttribute(Qt::WA_QuitOnClose, false);
        // Hidden for good: also when the window it lives in is shown later, or shown again.
        m_host->hide();
        m_host->setFocusPolicy(Qt::NoFocus);
        // Nothing in it takes focus: the browser's inner widget would, and Tab in the reader's
        // window would then land in a view no one sees, where no key does anything.
        m_host->setEnabled(false);
        m_host->resize(size);
        m_browser = new TBrowser(m_host, m_profile);
        m_browserSize = size;
        // Sized before it loads anything: the engine takes the size when its page is made.
        m_browser->view()->setGeometry(QRect(QPoint(0, 0), size));
        m_browser->view()->setFocusPolicy(Qt::NoFocus);
        m_hooks = std::make_unique<TLoadHooks>(
            *m_browser, [] { return QString(); }, [zoom = m_zoom] { return *zoom; },
            [userStyle = m_userStyle] { return *userStyle; });
        m_hooks->setThemeStyle([themeStyle = m_themeStyle] { return *themeStyle; });
        m_hooks->setPackageLayout([packageLayout = m_packageLayout](const QString &url) {
            return *packageLayout ? (*packageLayout)(url) : PackageLayout::Unstated;
        });
        m_hasDocument = false;
        m_browser->setPageMessageReceiver([this](const QString &text) { onSwapAnswer(text); });
        connect(m_browser, &TBrowser::documentComplete, this, [this](bool ok) { onLoaded(ok); });
        // A document that takes its render process down gets no pages, at once rather than
        // at the timeout; the next document loads into a new process.
        connect(m_browser, &TBrowser::renderProcessEnded, this, [this] {
            const quint64 ticket = m_ticket;
            QMetaObject::invokeMethod(
                this,
                [this, ticket] {
                    m_hasDocument = false;
                    if (ticket != m_ticket || !m_busy)
                        return;
                    qCWarning(lcCounter) << "the render process ended while counting";
                    finish(MeasuredDocument());
                },
                Qt::QueuedConnection);
        });
    }

    void discardBrowser()
    {
        m_hooks.reset();
        delete m_host.data(); // unless the window it lived in took it along already
        m_browser = nullptr;
    }

    void onLoaded(bool ok)
    {
        // A document of the book the next ones may take the place of (the swap itself makes
        // sure it is one).
        m_hasDocument = ok;
        if (!m_busy || !m_timing.loaded)
            return;
        m_timing.loadMs = double(m_clock.nsecsElapsed()) / 1e6;
        m_clock.restart();
        const quint64 ticket = m_ticket;
        m_browser->RunScriptAsync(MeasurePageScript(), [this, ticket](const QVariant &value) {
            // Handled from the event loop, not inside the engine's callback: whoever gets
            // the result may show a page and wait for it.
            QMetaObject::invokeMethod(
                this,
                [this, ticket, value] {
                    if (ticket == m_ticket)
                        findTextStarts(PagesFromMeasurement(value));
                },
                Qt::QueuedConnection);
        });
    }

    // Each page's first character in the document's text, from the same layout: what a search
    // match's page is found by. A one-page document needs no look.
    void findTextStarts(MeasuredDocument measured)
    {
        if (measured.pages.size() < 2) {
            if (!measured.pages.empty())
                measured.textStarts = {0};
            finish(measured);
            return;
        }
        std::vector<qint64> offsets;
        offsets.reserve(measured.pages.size() - 1);
        for (size_t i = 1; i < measured.pages.size(); ++i)
            offsets.push_back(measured.pages[i].start);
        const quint64 ticket = m_ticket;
        m_browser->RunScriptAsync(
            PageTextStartsScript(offsets),
            [this, ticket, measured = std::move(measured)](const QVariant &value) mutable {
                measured.textStarts = TextStartsFromAnswer(value, measured.pages);
                QMetaObject::invokeMethod(
                    this,
                    [this, ticket, measured = std::move(measured)] {
                        if (ticket == m_ticket)
                            finish(measured);
                    },
                    Qt::QueuedConnection);
            });
    }

    void finish(const MeasuredDocument &measured)
    {
        if (!m_busy)
            return;
        m_timing.breakMs = double(m_clock.nsecsElapsed()) / 1e6;
        m_timeout.stop();
        m_swapTimeout.stop();
        m_busy = false;
        ++m_ticket;
        auto done = std::move(m_done);
        m_done = nullptr;
        if (done)
            done(measured, m_timing);
    }

    QWebEngineProfile *m_profile = nullptr;
    const float *m_zoom = nullptr;
    const QString *m_userStyle = nullptr;
    const QString *m_themeStyle = nullptr;
    const std::function<PackageLayout(const QString &)> *m_packageLayout = nullptr;
    const PageCounter::DocumentSource *m_source = nullptr;
    const bool *m_swap = nullptr;
    QPointer<QWidget> m_hostParent;
    QString m_url;             // the document being measured
    bool m_hasDocument = false; // the browser shows a document it loaded
    QPointer<QWidget> m_host;
    TBrowser *m_browser = nullptr;
    QSize m_browserSize;
    std::unique_ptr<TLoadHooks> m_hooks;
    std::function<void(const MeasuredDocument &, const PageCounter::DocumentTiming &)> m_done;
    PageCounter::DocumentTiming m_timing;
    QElapsedTimer m_clock;
    QTimer m_timeout;
    QTimer m_swapTimeout;
    quint64 m_ticket = 0;
    bool m_busy = false;
};

PageCounter::PageCounter(QWebEngineProfile *profile, QObject *parent)
    : QObject(parent), m_profile(profile)
{}

PageCounter::~PageCounter() = default;

void PageCounter::setWorkers(int workers)
{
    m_workers = workers;
}

int PageCounter::workers() const
{
    if (m_workers > 0)
        return m_workers;
    return std::clamp(QThread::idealThreadCount(), 2, 4);
}

void PageCounter::start(const QStringList &urls)
{
    cancel();
    ++m_generation;
    m_urls.clear();
    m_indexOf.clear();
    for (const QString &url : urls) {
        const QString key = AsciiLower(url);
        if (m_indexOf.contains(key))
            continue;
        m_indexOf.insert(key, int(m_urls.size()));
        m_urls.append(url);
    }
    const size_t n = size_t(m_urls.size());
    m_queue.clear();
    for (int i = int(n) - 1; i >= 0; --i)
        m_queue.push_back(i); // the back is next
    m_taken.assign(n, false);
    m_results.clear();
    m_results.resize(n);
    m_measuredCount = 0;
    m_prefix = 0;
    m_pages.clear();
    m_timings.clear();
    m_counting = n > 0;
    while (int(m_views.size()) < workers())
        m_views.push_back(std::make_unique<MeasuringView>(
            m_profile, &m_zoom, &m_userStyle, &m_themeStyle, &m_packageLayout, &m_source,
            &m_swapDocuments, m_hostParent));
    if (!m_counting) {
        Q_EMIT finished();
        return;
    }
    for (const auto &view : m_views)
        feed(view.get());
}

void PageCounter::cancel()
{
    ++m_generation;
    m_counting = false;
    for (const auto &view : m_views)
        view->drop();
}

void PageCounter::prioritize(const QString &url)
{
    const auto it = m_indexOf.constFind(AsciiLower(url));
    if (it == m_indexOf.cend())
        return;
    // The document itself first, then the one after it (where reading goes on), then the one
    // before: the next turns either way are exact at once.
    const int index = *it;
    for (const int next : {index - 1, index + 1, index}) {
        if (next < 0 || next >= int(m_urls.size()) || m_taken[size_t(next)])
            continue;
        m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), next), m_queue.end());
        m_queue.push_back(next);
    }
}

void PageCounter::feed(MeasuringView *view)
{
    if (!m_counting || view->busy())
        return;
    while (!m_queue.empty() && m_taken[size_t(m_queue.back())])
        m_queue.pop_back();
    if (m_queue.empty())
        return;
    const int index = m_queue.back();
    m_queue.pop_back();
    m_taken[size_t(index)] = true;
    const quint64 generation = m_generation;
    view->measure(m_urls.at(index), m_viewSize,
                  [this, view, generation, index](const MeasuredDocument &measured,
                                                  const DocumentTiming &timing) {
                      documentDone(view, generation, index, measured, timing);
                  });
}

void PageCounter::documentDone(MeasuringView *view, quint64 generation, int index,
                               const MeasuredDocument &measured, const DocumentTiming &timing)
{
    if (generation != m_generation)
        return;
    m_results[size_t(index)] = std::make_unique<MeasuredDocument>(measured);
    m_timings.push_back(timing);
    ++m_measuredCount;
    qCDebug(lcCounter) << "counted" << m_urls.at(index) << measured.pages.size() << "pages in"
                       << timing.loadMs << "+" << timing.breakMs << "ms"
                       << (timing.loaded ? "(loaded)" : "(in place of the last)");
    extendKnownPages();
    Q_EMIT progress(m_measuredCount, int(m_urls.size()));
    if (generation != m_generation)
        return; // a slot started another count
    if (isComplete()) {
        m_counting = false;
        Q_EMIT finished();
        return;
    }
    feed(view);
}

void PageCounter::extendKnownPages()
{
    const size_t before = m_pages.size();
    while (m_prefix < m_urls.size() && m_results[size_t(m_prefix)]) {
        const MeasuredDocument &measured = *m_results[size_t(m_prefix)];
        AppendPages(m_pages, measured.pages, measured.axis, m_urls.at(m_prefix),
                    measured.textStarts);
        ++m_prefix;
    }
    if (m_pages.size() != before || m_prefix == m_urls.size())
        Q_EMIT pagesKnown(int(m_pages.size()));
}

const MeasuredDocument *PageCounter::measured(const QString &url) const
{
    const auto it = m_indexOf.constFind(AsciiLower(url));
    return it == m_indexOf.cend() ? nullptr : m_results[size_t(*it)].get();
}

int PageCounter::estimatedTotal() const
{
    if (isComplete() || m_measuredCount == 0)
        return int(m_pages.size());
    qint64 counted = 0;
    for (const auto &result : m_results) {
        if (result)
            counted += qint64(result->pages.size());
    }
    const qint64 estimate = counted * m_urls.size() / m_measuredCount;
    return int(std::max<qint64>(estimate, qint64(m_pages.size())));
}

} // namespace vornelle
