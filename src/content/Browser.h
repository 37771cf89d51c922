#pragma once

#include <functional>
#include <memory>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QWebEngineView>
#include <vector>

class QWebEngineProfile;
class QTimer;
class QWidget;

namespace vornelle {

Q_DECLARE_LOGGING_CATEGORY(lcBrowser)

class TBookPage;

// The embedded browser that shows the book, with the few operations the reader needs of it.
// Pages live on an off-the-record profile of the application's own: book scripts are off,
// and every request that is not for the book itself is refused, so a book never reaches the
// network. Links out of the book open in the user's browser.
class TBrowser final : public QObject
{
    Q_OBJECT

public:
    // profile: the profile to show pages on (shared with another browser); a private
    // off-the-record one of its own when none is given.
    explicit TBrowser(QWidget *parentWidget, QWebEngineProfile *profile = nullptr);
    ~TBrowser() override;

    QWebEngineView *view() const { return m_view; }
    QWebEngineProfile *profile() const { return m_profile; }

    // Starts loading url and returns at once.
    void Navigate2(const QUrl &url);
    // Shows a page given as text. The book's scheme takes only "epub://host/path" addresses,
    // so the built-in blank page ("epub:blank") is shown this way.
    void ShowPage(const QByteArray &html);
    // The document the latest navigation asked for, without its fragment (empty after ShowPage).
    QUrl requestedUrl() const { return m_requested; }
    // The address of the current document, as text.
    QString LocationURL() const;
    // Whether a document has finished loading since the browser was made.
    bool HasDocument() const { return m_hasDocument; }
    // The render process ended and nothing was loaded since: the view is blank.
    bool isRenderProcessGone() const { return m_renderProcessGone; }
    // Whether a navigation is under way.
    bool Busy() const { return m_loading; }
    // True once the latest navigation's document is complete and prepared.
    bool Loaded() const { return m_loaded; }

    // Processes events until the browser is idle and the document complete and prepared.
    // It also ends when the page's render process dies, so a crashed page never hangs the
    // reader.
    void WaitForBrowser();

    // Calls done once the document asked for last is complete and prepared: at once when it
    // is, else from the event loop (ok false when the page's render process died or no
    // answer came in time). Nothing waits; a caller that moved on drops the call itself.
    void whenLoaded(std::function<void(bool ok)> done);

    // Runs script in the application's own script world (unseen by the book's scripts, and
    // working while they are off) and waits for its value. An invalid QVariant when the page
    // went away meanwhile.
    QVariant RunScript(const QString &script);

    // Runs script in the application's script world without waiting: result gets its value
    // later (an invalid QVariant when the page went away first). Scripts run in the order
    // they were started, also mixed with RunScript.
    void RunScriptAsync(const QString &script, std::function<void(const QVariant &)> result = {});

    // The browser's height in pixels.
    int Height() const;

    // How long those waiting for a document wait for it to load, and then for its
    // preparation.
    static constexpr int kLoadTimeoutMs = 10000;
    static constexpr int kPreparationTimeoutMs = 30000;

    // Called when a document has finished loading, before it counts as loaded: the place to
    // prepare it for display. The document counts as loaded once the preparer calls ready
    // (at once, or later from the event loop, within kPreparationTimeoutMs: waiters stop
    // waiting then);
    // a ready that comes after another navigation started is ignored. Failures inside are
    // the preparer's business.
    using DocumentPreparer = std::function<void(bool ok, std::function<void()> ready)>;
    void setDocumentPreparer(DocumentPreparer preparer) { m_preparer = std::move(preparer); }

    // Links the reader follows inside the book go here instead of loading in the view (the
    // view follows them itself when no follower is set).
    void setLinkFollower(std::function<void(const QUrl &)> follower);

    // Addresses that leave the book go here instead of the browser (the user's web browser by
    // default).
    void setExternalOpener(std::function<void(const QUrl &)> opener);

    // Runs source in the application's script world in every document the view loads (not in
    // its frames): as soon as the document exists (atCreation), before anything of it is
    // drawn, or else once it is parsed. It takes the place of the script set before under
    // name; an empty source removes that one. Documents loaded already are not touched.
    void setDocumentScript(const QString &name, const QString &source, bool atCreation);

    // What the page's scripts in the application world say to the program: a console message
    // that begins with pageMessageToken() goes to receiver (from the event loop), without the
    // token. The token is made anew for each browser, and the book's own scripts (in another
    // world) never see it, so they cannot speak for the program.
    QString pageMessageToken() const { return m_messageToken; }
    void setPageMessageReceiver(std::function<void(const QString &)> receiver);

    // While another document of the book comes into the view, the view is covered by its own
    // background colour, until the page on show there is cut and painted (uncoverWhenPainted)
    // or at the latest after a few seconds: nothing of a document that is not laid out yet
    // reaches the screen, whatever the engine draws before the document's scripts have run.
    void setCoversNewDocuments(bool cover) { m_coversNewDocuments = cover; }
    void uncoverWhenPainted();
    bool isCovered() const;

Q_SIGNALS:
    void navigationStarted();
    void documentComplete(bool ok);
    // The page's render process ended (normal: it exited rather than crashed or was killed);
    // the page shows nothing until something is loaded again.
    void renderProcessEnded(bool normal);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void cover();
    void uncover();
    void onLoadStarted();
    void onLoadFinished(bool ok);
    // The load of the document asked for is over (ok: it loaded): it is prepared.
    void finishLoad(bool ok);
    // Looks, while the document asked for has not been reported, whether it is there anyway.
    void watchLoad();
    void onLoadWatch();
    void onDocumentPrepared(bool ok);
    // Whether the page shows the document asked for last (any, after ShowPage).
    bool showsRequested() const;
    bool settled() const;
    void answerWaiters(bool ok);

    QWebEngineProfile *m_profile = nullptr;
    TBookPage *m_page = nullptr;
    QPointer<QWebEngineView> m_view;
    DocumentPreparer m_preparer;
    quint64 m_loadSerial = 0; // a new navigation drops the ready of an earlier preparation
    bool m_preparing = false;
    bool m_loading = false;
    bool m_loaded = false;
    bool m_hasDocument = false;
    bool m_renderProcessGone = false;
    bool m_navigated = false;
    QUrl m_requested; // the document of the latest navigation, without its fragment
    std::vector<std::function<void(bool)>> m_waiters;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    QTimer *m_waitGuard = nullptr;
    QTimer *m_loadWatch = nullptr;
    QElapsedTimer m_unreported; // since the load asked for was last reported on
    bool m_coversNewDocuments = false;
    QWidget *m_cover = nullptr;
    QTimer *m_coverGuard = nullptr;
    quint64 m_coverSerial = 0; // a new cover drops the checks for the one before
    QString m_messageToken;
};

// Text as a script string literal (JSON quoting): text from a book or a person enters a script
// as data, never as code.
QString ScriptString(const QString &text);

// Whether a request for url may leave the browser's engine: only the book's own scheme and
// inline data do.
bool IsBookRequestAllowed(const QUrl &url);

} // namespace vornelle
