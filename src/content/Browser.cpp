#include "Browser.h"

#include "EpubScheme.h"
#include "LoadHooks.h"

#include <memory>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPalette>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <QVariantList>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

namespace vornelle {

Q_LOGGING_CATEGORY(lcBrowser, "vornelle.content.browser", QtWarningMsg)

QString ScriptString(const QString &text)
{
    const QByteArray quoted = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(quoted.mid(1, quoted.size() - 2));
}

bool IsBookRequestAllowed(const QUrl &url)
{
    const QString scheme = url.scheme();
    return scheme == QLatin1String(kEpubScheme) || scheme == u"data" || scheme == u"blob" ||
           (scheme == u"about" && url.path() == u"blank");
}

namespace {

class TBookRequestInterceptor final : public QWebEngineUrlRequestInterceptor
{
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        if (!IsBookRequestAllowed(info.requestUrl())) {
            qCDebug(lcBrowser) << "blocked" << info.requestUrl();
            info.block(true);
        }
    }
};

} // namespace

// Keeps navigation inside the book: a link that leaves it is handed to the user's browser.
namespace {
// No storage name: off the record, nothing of a book is kept on disk.
QWebEngineProfile *makeBookProfile(QObject *owner)
{
    auto *profile = new QWebEngineProfile(owner);
    profile->setUrlRequestInterceptor(new TBookRequestInterceptor(profile));
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    QWebEngineSettings *settings = profile->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    // Documents that say nothing of their encoding are read as UTF-8.
    settings->setDefaultTextEncoding(QStringLiteral("UTF-8"));
    return profile;
}
} // namespace

class TBookPage final : public QWebEnginePage
{
public:
    TBookPage(QWebEngineProfile *profile, QObject *parent) : QWebEnginePage(profile, parent) {}

    std::function<void(const QUrl &)> beforeNavigate;
    std::function<void(const QUrl &)> linkFollower;
    std::function<void(const QUrl &)> externalOpener = [](const QUrl &url) {
        QDesktopServices::openUrl(url);
    };
    QString messageToken;
    std::function<void(const QString &)> messageReceiver;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message,
                                  int line, const QString &source) override
    {
        if (messageReceiver && !messageToken.isEmpty() && message.startsWith(messageToken)) {
            // Not from inside the engine's report: whoever hears it may load documents.
            QMetaObject::invokeMethod(
                this,
                [receive = messageReceiver, text = message.mid(messageToken.size())] {
                    receive(text);
                },
                Qt::QueuedConnection);
            return;
        }
        QWebEnginePage::javaScriptConsoleMessage(level, message, line, source);
    }

    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        if (IsBookRequestAllowed(url)) {
            if (type == NavigationTypeLinkClicked && linkFollower) {
                // Queued: the follower loads documents, which must not start from inside the
                // engine's own decision on this one. A link in a frame (the facing page of a
                // spread) leads the reader there too, not the frame alone.
                QMetaObject::invokeMethod(
                    this, [follow = linkFollower, url] { follow(url); }, Qt::QueuedConnection);
                return false;
            }
            // Only the page's own document decides when loading is over; a frame that loads
            // later must not make a finished page look unfinished.
            if (isMainFrame && beforeNavigate)
                beforeNavigate(url);
            return true;
        }
        const QString scheme = url.scheme();
        if (type == NavigationTypeLinkClicked && isMainFrame &&
            (scheme == u"http" || scheme == u"https" || scheme == u"mailto"))
            externalOpener(url);
        return false;
    }

    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }
};

TBrowser::TBrowser(QWidget *parentWidget, QWebEngineProfile *profile)
    : QObject(parentWidget), m_profile(profile)
{
    if (!m_profile)
        m_profile = makeBookProfile(this);

    m_view = new QWebEngineView(parentWidget);
    m_page = new TBookPage(m_profile, m_view);
    m_messageToken = QStringLiteral("vornelle-%1:")
                         .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    m_page->messageToken = m_messageToken;
    m_view->setPage(m_page);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    m_page->beforeNavigate = [this](const QUrl &url) {
        m_loaded = false;
        m_preparing = false;
        ++m_loadSerial;
        const QString address = url.toString();
        if (RewriteAboutAddress(address) != address)
            qCDebug(lcBrowser) << "about address" << address << "would be"
                               << RewriteAboutAddress(address);
    };

    connect(m_page, &QWebEnginePage::loadStarted, this, &TBrowser::onLoadStarted);
    connect(m_page, &QWebEnginePage::loadFinished, this, &TBrowser::onLoadFinished);
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                qCWarning(lcBrowser) << "render process ended" << status << code;
                m_renderProcessGone = true;
                m_loading = false;
                answerWaiters(false);
                Q_EMIT renderProcessEnded(status == QWebEnginePage::NormalTerminationStatus);
            });
    // A document that never finishes (or finishes as another address) must not leave a
    // waiter waiting for ever.
    m_waitGuard = new QTimer(this);
    m_waitGuard->setSingleShot(true);
    m_waitGuard->setInterval(kLoadTimeoutMs);
    connect(m_waitGuard, &QTimer::timeout, this, [this] { answerWaiters(false); });
    m_loadWatch = new QTimer(this);
    m_loadWatch->setInterval(100);
    connect(m_loadWatch, &QTimer::timeout, this, &TBrowser::onLoadWatch);

    m_cover = new QWidget(m_view);
    m_cover->setObjectName(QStringLiteral("viewCover"));
    m_cover->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_cover->setAutoFillBackground(true);
    m_cover->hide();
    m_view->installEventFilter(this);
    m_coverGuard = new QTimer(this);
    m_coverGuard->setSingleShot(true);
    m_coverGuard->setInterval(3000);
    connect(m_coverGuard, &QTimer::timeout, this, &TBrowser::uncover);
}

bool TBrowser::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view && event->type() == QEvent::Resize && m_cover->isVisible())
        m_cover->setGeometry(m_view->rect());
    return QObject::eventFilter(watched, event);
}

void TBrowser::cover()
{
    ++m_coverSerial;
    QPalette palette = m_cover->palette();
    palette.setColor(QPalette::Window, m_page->backgroundColor());
    m_cover->setPalette(palette);
    m_cover->setGeometry(m_view->rect());
    m_cover->raise();
    m_cover->show();
    m_coverGuard->start();
}

void TBrowser::uncover()
{
    ++m_coverSerial;
    m_coverGuard->stop();
    m_cover->hide();
}

bool TBrowser::isCovered() const
{
    return m_cover->isVisible();
}

void TBrowser::uncoverWhenPainted()
{
    if (!m_cover->isVisible())
        return;
    // The page sets its mark two animation frames after it was shown, when the frame that
    // shows it has been drawn; the cover goes a moment after that frame has come to the view.
    const quint64 serial = m_coverSerial;
    auto check = std::make_shared<std::function<void()>>();
    *check = [this, serial, check, alive = m_alive] {
        if (!*alive || serial != m_coverSerial)
            return;
        RunScriptAsync(QStringLiteral("window.__vornellePainted === true"),
                       [this, serial, check, alive](const QVariant &painted) {
                           if (!*alive || serial != m_coverSerial)
                               return;
                           if (painted.toBool()) {
                               QTimer::singleShot(20, this, [this, serial] {
                                   if (serial == m_coverSerial)
                                       uncover();
                               });
                               return;
                           }
                           QTimer::singleShot(10, this, [check] { (*check)(); });
                       });
    };
    (*check)();
}

TBrowser::~TBrowser()
{
    *m_alive = false;
    m_waiters.clear();
    // The page must go before the profile it was made on.
    delete m_view.data();
}

void TBrowser::setExternalOpener(std::function<void(const QUrl &)> opener)
{
    m_page->externalOpener = std::move(opener);
}

void TBrowser::setLinkFollower(std::function<void(const QUrl &)> follower)
{
    m_page->linkFollower = std::move(follower);
}

void TBrowser::setDocumentScript(const QString &name, const QString &source, bool atCreation)
{
    QWebEngineScriptCollection &scripts = m_page->scripts();
    for (const QWebEngineScript &old : scripts.find(name))
        scripts.remove(old);
    if (source.isEmpty())
        return;
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setInjectionPoint(atCreation ? QWebEngineScript::DocumentCreation
                                        : QWebEngineScript::DocumentReady);
    script.setRunsOnSubFrames(false);
    scripts.insert(script);
}

void TBrowser::setPageMessageReceiver(std::function<void(const QString &)> receiver)
{
    m_page->messageReceiver = std::move(receiver);
}

void TBrowser::Navigate2(const QUrl &url)
{
    m_requested = url.adjusted(QUrl::RemoveFragment);
    m_navigated = true;
    m_loaded = false;
    m_preparing = false;
    ++m_loadSerial;
    m_renderProcessGone = false;
    // (The same address without a fragment loads the document again, and that load is
    // waited for as any other.)
    const bool sameDocument =
        m_hasDocument && !m_loading && url.hasFragment() &&
        url.adjusted(QUrl::RemoveFragment) == m_page->url().adjusted(QUrl::RemoveFragment);
    if (m_coversNewDocuments && !sameDocument && url.scheme() == QLatin1String("epub"))
        cover();
    m_page->load(url);
    watchLoad();
    if (sameDocument) {
        // Moving to a place in the document on show loads nothing, so no load will finish:
        // the document counts as complete once the browser has moved there.
        QTimer::singleShot(0, this, [this] {
            if (!m_loading && !m_loaded)
                onLoadFinished(true);
        });
    }
}

void TBrowser::ShowPage(const QByteArray &html)
{
    m_requested.clear();
    m_navigated = true;
    m_loaded = false;
    m_preparing = false;
    ++m_loadSerial;
    m_renderProcessGone = false;
    uncover(); // a page of the program's own, shown as it is
    m_page->setHtml(QString::fromUtf8(html));
}

QString TBrowser::LocationURL() const
{
    return m_page->url().toString();
}

int TBrowser::Height() const
{
    return m_view->height();
}

void TBrowser::onLoadStarted()
{
    m_loading = true;
    m_loaded = false;
    m_preparing = false;
    ++m_loadSerial;
    Q_EMIT navigationStarted();
}

void TBrowser::onLoadFinished(bool ok)
{
    m_loading = false;
    // The end of a load that a newer navigation replaced: the document asked for is still on
    // its way. The engine may report it with no load of its own (one start and one finish for
    // both), so it is watched for.
    if (!showsRequested()) {
        qCDebug(lcBrowser) << "a load ended that was replaced:" << m_page->url() << "asked for"
                           << m_requested;
        ++m_loadSerial;
        m_preparing = false;
        m_loaded = false;
        watchLoad();
        return;
    }
    finishLoad(ok);
}

void TBrowser::watchLoad()
{
    m_unreported.start();
    m_loadWatch->start();
}

void TBrowser::onLoadWatch()
{
    if (!m_navigated || m_loaded || m_requested.isEmpty() || m_renderProcessGone) {
        m_loadWatch->stop();
        return;
    }
    if (m_loading || m_preparing) {
        m_unreported.restart(); // the engine has it in hand
        return;
    }
    // A moment without any word of the load before looking: a load that starts normally
    // reports its start within it.
    if (m_unreported.elapsed() < 300)
        return;
    if (m_unreported.elapsed() > kLoadTimeoutMs) {
        qCWarning(lcBrowser) << "no word of the load of" << m_requested << "; given up";
        m_loadWatch->stop();
        finishLoad(false);
        return;
    }
    const quint64 serial = m_loadSerial;
    RunScriptAsync(QStringLiteral("[location.href, document.readyState]"),
                   [this, serial, alive = m_alive](const QVariant &answer) {
                       if (!*alive || serial != m_loadSerial || m_loading || m_loaded ||
                           m_preparing)
                           return;
                       const QVariantList state = answer.toList();
                       if (state.size() != 2 ||
                           QUrl(state.at(0).toString()).adjusted(QUrl::RemoveFragment) !=
                               m_requested ||
                           state.at(1).toString() != u"complete")
                           return;
                       qCDebug(lcBrowser) << "loaded without a word of its own:" << m_requested;
                       m_loadWatch->stop();
                       finishLoad(true);
                   });
}

void TBrowser::finishLoad(bool ok)
{
    if (!ok)
        uncover(); // what the engine shows for a failed load is said as it is
    if (ok)
        m_hasDocument = true;
    const quint64 serial = ++m_loadSerial;
    m_preparing = true;
    // The preparation has a wait of its own for those waiting for the document.
    if (!m_waiters.empty())
        m_waitGuard->start(kPreparationTimeoutMs);
    auto ready = [this, serial, ok, alive = m_alive, once = std::make_shared<bool>(false)] {
        if (*alive && serial == m_loadSerial && !*once) {
            *once = true;
            onDocumentPrepared(ok);
        }
    };
    if (m_preparer)
        m_preparer(ok, std::move(ready));
    else
        ready();
}

void TBrowser::onDocumentPrepared(bool ok)
{
    m_loadWatch->stop();
    m_preparing = false;
    m_loaded = true;
    Q_EMIT documentComplete(ok);
    if (settled())
        answerWaiters(ok);
}

bool TBrowser::showsRequested() const
{
    return m_requested.isEmpty() || m_page->url().adjusted(QUrl::RemoveFragment) == m_requested;
}

bool TBrowser::settled() const
{
    if (!m_navigated || m_renderProcessGone)
        return true;
    if (m_loading || !m_loaded)
        return false;
    // An answer about an earlier document that came late is not the one asked for.
    return showsRequested();
}

void TBrowser::whenLoaded(std::function<void(bool ok)> done)
{
    if (!done)
        return;
    if (settled()) {
        done(!m_renderProcessGone);
        return;
    }
    m_waiters.push_back(std::move(done));
    m_waitGuard->start(m_preparing ? kPreparationTimeoutMs : kLoadTimeoutMs);
}

void TBrowser::answerWaiters(bool ok)
{
    m_waitGuard->stop();
    // A waiter may navigate again and add waiters of its own: those wait for that document.
    std::vector<std::function<void(bool)>> waiters;
    waiters.swap(m_waiters);
    for (const auto &done : waiters)
        done(ok);
}

void TBrowser::WaitForBrowser()
{
    QPointer<TBrowser> self(this);
    // However the engine behaves, the wait ends: once nothing has moved for longer than a load
    // and its preparation may take.
    QElapsedTimer still;
    still.start();
    quint64 serial = m_loadSerial;
    while (self && m_navigated && !m_renderProcessGone && (m_loading || !m_loaded)) {
        if (m_loadSerial != serial) {
            serial = m_loadSerial;
            still.restart();
        } else if (still.elapsed() > kLoadTimeoutMs + kPreparationTimeoutMs) {
            qCWarning(lcBrowser) << "gave up waiting for" << m_requested;
            break;
        }
        // A finished document ends the wait at once; the short timer is only a backstop,
        // so that a long run of documents (pagination) pays no idle time per document.
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        connect(this, &TBrowser::documentComplete, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // The address the browser shows must be the one asked for: an answer about an earlier
    // document that came late does not end the wait.
    QElapsedTimer settle;
    settle.start();
    while (self && m_navigated && !m_renderProcessGone && !showsRequested() &&
           settle.elapsed() < 5000) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        connect(this, &TBrowser::documentComplete, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

void TBrowser::RunScriptAsync(const QString &script, std::function<void(const QVariant &)> result)
{
    if (!result) {
        m_page->runJavaScript(script, QWebEngineScript::ApplicationWorld);
        return;
    }
    // The page can go away before it answers (a crashed or closed page): the answer is then
    // given once, as nothing. A browser that is being destroyed answers no more: those who
    // asked may be gone already.
    const auto answered = std::make_shared<bool>(false);
    const auto once = [answered, result, alive = m_alive](const QVariant &value) {
        if (*answered || !*alive)
            return;
        *answered = true;
        result(value);
    };
    m_page->runJavaScript(script, QWebEngineScript::ApplicationWorld, once);
    const auto gone = std::make_shared<QMetaObject::Connection>();
    *gone = connect(m_page, &QWebEnginePage::renderProcessTerminated, this, [once, gone] {
        QObject::disconnect(*gone);
        once(QVariant());
    });
}

QVariant TBrowser::RunScript(const QString &script)
{
    // The answer may come after this wait has given up (the page died): it must then find
    // nothing of this stack frame.
    struct Pending
    {
        bool done = false;
        QVariant result;
        QEventLoop *loop = nullptr;
    };
    const auto pending = std::make_shared<Pending>();
    QEventLoop loop;
    pending->loop = &loop;
    m_page->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                          [pending](const QVariant &value) {
                              pending->result = value;
                              pending->done = true;
                              if (pending->loop)
                                  pending->loop->quit();
                          });
    connect(m_page, &QWebEnginePage::renderProcessTerminated, &loop, &QEventLoop::quit);
    if (!pending->done)
        loop.exec();
    pending->loop = nullptr;
    return pending->done ? pending->result : QVariant();
}

} // namespace vornelle
