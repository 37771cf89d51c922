/*
 * Drives a real TBrowser with pages served from memory and checks what a book's page may load,
 * where its links lead and when a load counts as finished. init() builds a new browser for each
 * test and installs a TPageServer for the epub scheme. A test then fills the server's page map,
 * calls Navigate2 and WaitForBrowser, and reads the outcome through RunScript or the browser's
 * state. Pages must be in the map before the navigation that asks for them, because a path not
 * found there fails at once.
 */
#include "Browser.h"
#include "EpubScheme.h"
#include "WebServerProbe.h"

#include <csignal>
#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <sys/types.h>

using namespace vornelle;

namespace {

// The scheme must be known before the application object exists.
const bool kSchemeRegistered = (RegisterEpubScheme(), true);

// Serves fixed pages for "epub" requests; "epub://local/hold" is never answered.
class TPageServer final : public QWebEngineUrlSchemeHandler
{
public:
    QHash<QString, QByteArray> pages;
    // Plain pointers to jobs the engine owns. Tests only ask whether the list is empty, because a
    // job may be gone once its page is.
    QList<QWebEngineUrlRequestJob *> held;

    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        const QString path = job->requestUrl().path();
        if (path == u"/hold") {
            // With neither reply() nor fail() the request stays pending, which keeps the page
            // loading for as long as a test needs.
            held.append(job);
            return;
        }
        if (!pages.contains(path)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // The engine reads from the buffer after this function has returned. As a child of the job
        // it lives exactly as long as the request.
        auto *buffer = new QBuffer(job);
        buffer->setData(pages.value(path));
        job->reply(path.endsWith(u".png") ? "image/png" : "text/html", buffer);
    }
};

} // namespace

class TestBrowser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        Q_UNUSED(kSchemeRegistered);
        m_host = std::make_unique<QWidget>();
        m_host->resize(400, 300);
        m_browser = new TBrowser(m_host.get());
        m_browser->view()->resize(400, 300);
        m_server = new TPageServer;
        // Installing a handler does not give the profile ownership of it, so the browser is made
        // its parent.
        m_server->setParent(m_browser);
        m_browser->profile()->installUrlSchemeHandler(kEpubScheme, m_server);
        m_host->show();
    }
    // m_browser and m_server are not cleared here; init() sets them again before the next test
    // uses them.
    void cleanup() { m_host.reset(); }

    void requestsAllowed_data();
    void requestsAllowed();
    void loadsAndRunsScriptsWithBookScriptsOff();
    void bookNeverReachesTheNetwork();
    void linksOutOfTheBookGoToTheUserBrowser();
    void bookPagesCannotReadLocalFiles();
    void waitEndsWhenThePageDies();
    void replacedLoadIsNotTakenForTheNewDocument_data();
    void replacedLoadIsNotTakenForTheNewDocument();

private:
    std::unique_ptr<QWidget> m_host;
    TBrowser *m_browser = nullptr;
    TPageServer *m_server = nullptr;
};

void TestBrowser::requestsAllowed_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("book document") << u"epub://local/text/ch1.xhtml#s2"_qs << true;
    QTest::newRow("inline picture") << u"data:image/png;base64,AAAA"_qs << true;
    QTest::newRow("empty page") << u"about:blank"_qs << true;
    QTest::newRow("web page") << u"https://example.org/"_qs << false;
    // A loopback address gets no exception from the rule against web requests.
    QTest::newRow("plain http") << u"http://127.0.0.1:8080/x.png"_qs << false;
    QTest::newRow("local file") << u"file:///etc/passwd"_qs << false;
    QTest::newRow("web socket") << u"ws://127.0.0.1/"_qs << false;
    // about:blank is allowed and this is not, so the decision cannot rest on the scheme alone.
    QTest::newRow("other about page") << u"about:config"_qs << false;
}

void TestBrowser::requestsAllowed()
{
    QFETCH(QString, url);
    QFETCH(bool, allowed);
    QCOMPARE(IsBookRequestAllowed(QUrl(url)), allowed);
}

void TestBrowser::loadsAndRunsScriptsWithBookScriptsOff()
{
    // The page's script would change the title. That lets the test tell scripts of the book, which
    // must not run, from those passed to RunScript, which must.
    m_server->pages.insert(u"/page.html"_qs,
                           "<html><body><p id='p'>Hello</p>"
                           "<script>document.title = 'book script ran';</script></body></html>");
    QVERIFY(!m_browser->HasDocument());
    m_browser->Navigate2(QUrl(u"epub://local/page.html"_qs));
    m_browser->WaitForBrowser();
    QVERIFY(m_browser->Loaded());
    QVERIFY(!m_browser->Busy());
    QVERIFY(m_browser->HasDocument());
    QCOMPARE(m_browser->LocationURL(), u"epub://local/page.html"_qs);
    QCOMPARE(m_browser->RunScript(u"document.getElementById('p').textContent"_qs).toString(),
             u"Hello"_qs);
    QCOMPARE(m_browser->RunScript(u"6 * 7"_qs).toInt(), 42);
    QVERIFY(m_browser->RunScript(u"document.title"_qs).toString() != u"book script ran"_qs);
    // The height given to the view in init().
    QCOMPARE(m_browser->Height(), 300);
}

void TestBrowser::bookNeverReachesTheNetwork()
{
    test::WebServerProbe web;
    // If the probe were not listening, a count of zero connections would prove nothing.
    QVERIFY(web.listening());
    const QByteArray origin = web.origin();
    // Take away the engine's own guard against remote content, so that what is left to stop
    // the requests is the profile's interceptor.
    m_browser->profile()->settings()->setAttribute(
        QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    // A stylesheet, a picture and a frame are different kinds of request, so a rule that covered
    // only some of them would show up in the count.
    m_server->pages.insert(u"/page.html"_qs, "<html><head><link rel='stylesheet' href='" + origin +
                                                 "/style.css'></head><body><img src='" + origin +
                                                 "/picture.png'><iframe src='" + origin +
                                                 "/frame.html'></iframe></body></html>");
    m_browser->Navigate2(QUrl(u"epub://local/page.html"_qs));
    m_browser->WaitForBrowser();
    QTest::qWait(500); // time enough for any request to arrive
    QCOMPARE(web.connections(), 0);
}

void TestBrowser::linksOutOfTheBookGoToTheUserBrowser()
{
    QList<QUrl> opened;
    // The opener keeps a reference to the local list, so no link out of the book may be followed
    // once this function has returned.
    m_browser->setExternalOpener([&opened](const QUrl &url) { opened.append(url); });
    m_server->pages.insert(u"/page.html"_qs,
                           "<html><body><a id='out' href='https://example.org/more'>more</a>"
                           "<a id='in' href='other.html'>in</a></body></html>");
    m_server->pages.insert(u"/other.html"_qs, "<html><body>other</body></html>");
    m_browser->Navigate2(QUrl(u"epub://local/page.html"_qs));
    m_browser->WaitForBrowser();

    m_browser->RunScript(u"document.getElementById('out').click()"_qs);
    // The click only starts a navigation, and the opener is called later from the event loop, so
    // the check has to be retried.
    QTRY_COMPARE(opened.size(), 1);
    QCOMPARE(opened.first(), QUrl(u"https://example.org/more"_qs));
    QCOMPARE(m_browser->LocationURL(), u"epub://local/page.html"_qs);

    // A link inside the book is followed by the browser itself.
    m_browser->RunScript(u"document.getElementById('in').click()"_qs);
    QTRY_COMPARE(m_browser->LocationURL(), u"epub://local/other.html"_qs);
    // Still one: the link inside the book was not handed to the opener as well.
    QCOMPARE(opened.size(), 1);
}

void TestBrowser::bookPagesCannotReadLocalFiles()
{
    QTemporaryDir dir;
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QString file = dir.filePath(u"local.png"_qs);
    // The same picture goes to disk and into the server's map. The own copy showing its width of
    // 40 proves that it can be decoded, so a width of 0 for the other means it was not loaded.
    QVERIFY(picture.save(file));
    // Take away the interceptor, so that what is left to keep a book from the user's files is
    // the engine's own rule for pages of the book's scheme.
    m_browser->profile()->setUrlRequestInterceptor(nullptr);
    const QByteArray local = QUrl::fromLocalFile(file).toEncoded();
    m_server->pages.insert(u"/page.html"_qs, "<html><body><img id='file' src='" + local +
                                                 "'><img id='own' src='own.png'></body></html>");
    QByteArray own;
    QBuffer buffer(&own);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(picture.save(&buffer, "PNG"));
    m_server->pages.insert(u"/own.png"_qs, own);
    m_browser->Navigate2(QUrl(u"epub://local/page.html"_qs));
    m_browser->WaitForBrowser();
    // The book's own picture shows, so the page had time enough to load the other one.
    QTRY_COMPARE(m_browser->RunScript(u"document.getElementById('own').naturalWidth"_qs).toInt(),
                 40);
    QTest::qWait(300);
    // naturalWidth is 0 for an image that has no data.
    QCOMPARE(m_browser->RunScript(u"document.getElementById('file').naturalWidth"_qs).toInt(), 0);
}

void TestBrowser::waitEndsWhenThePageDies()
{
    m_server->pages.insert(u"/page.html"_qs, "<html><body>first</body></html>");
    // A first page has to load so that there is a render process whose id can be read.
    m_browser->Navigate2(QUrl(u"epub://local/page.html"_qs));
    m_browser->WaitForBrowser();
    const qint64 pid = m_browser->view()->page()->renderProcessPid();
    // The check matters for kill() below: 0 or a negative id would signal a whole group of
    // processes, the test's own among them, instead of one.
    QVERIFY(pid > 0);

    // A document that never arrives, then the page's process dies.
    m_browser->Navigate2(QUrl(u"epub://local/hold"_qs));
    // Waits until the request has reached the server, so the process dies in the middle of a load
    // and not before it.
    QTRY_VERIFY(!m_server->held.isEmpty());
    // The timer can fire only while events are processed, which happens inside WaitForBrowser, so
    // the wait is already under way when the process is killed.
    QTimer::singleShot(200, this, [pid] { ::kill(pid_t(pid), SIGKILL); });
    m_browser->WaitForBrowser(); // returns instead of waiting for ever
    QVERIFY(!m_browser->Loaded());
}

void TestBrowser::replacedLoadIsNotTakenForTheNewDocument_data()
{
    QTest::addColumn<int>("afterMs");
    // With 0 the second navigation follows without a return to the event loop. The longer delays
    // let the first load get further before it is replaced.
    for (const int ms : {0, 1, 3, 8, 15, 30})
        QTest::addRow("%d ms", ms) << ms;
}

void TestBrowser::replacedLoadIsNotTakenForTheNewDocument()
{
    // The next document is asked for while the one before is still loading (a count that
    // starts again, a reader turning fast): the end of the earlier load must never count as
    // the new document's, and the new one must count as loaded even when the engine reports
    // both with one start and one finish.
    QFETCH(int, afterMs);
    QString words;
    // The 3000 paragraphs keep the first page loading for longer. If it were short, it could
    // finish by itself within the longest delay of 30 ms, and its completion would fail the
    // address check below.
    for (int i = 0; i < 3000; ++i)
        words += QStringLiteral("<p>line %1 of the first document</p>").arg(i);
    m_server->pages.insert(u"/first.html"_qs, u"<html><body>"_qs.toUtf8() + words.toUtf8() +
                                                  "</body></html>");
    m_server->pages.insert(u"/second.html"_qs, "<html><body><p id='second'>second</p></body></html>");
    const QUrl second(u"epub://local/second.html"_qs);
    QStringList completeAt;
    // Records the address at the moment of each signal, so the end of the first load taken for the
    // second would show up as a wrong entry.
    connect(m_browser, &TBrowser::documentComplete, this,
            [&] { completeAt.append(m_browser->LocationURL()); });
    // The timing differs from run to run, so each delay is tried four times. From the second round
    // on, the browser starts with second.html already loaded, so a state left over from the round
    // before could be mistaken for the new load.
    for (int round = 0; round < 4; ++round) {
        completeAt.clear();
        m_browser->Navigate2(QUrl(u"epub://local/first.html"_qs));
        if (afterMs > 0)
            QTest::qWait(afterMs);
        m_browser->Navigate2(second);
        bool answered = false;
        QString answeredAt;
        // The callback writes to variables of this round by reference. It must have run before the
        // round ends, which the QTRY_VERIFY on answered waits for.
        m_browser->whenLoaded([&](bool) {
            answered = true;
            answeredAt = m_browser->LocationURL();
        });
        m_browser->WaitForBrowser();
        QVERIFY(m_browser->Loaded());
        QCOMPARE(m_browser->LocationURL(), second.toString());
        QTRY_VERIFY(answered);
        QCOMPARE(answeredAt, second.toString());
        QVERIFY2(!completeAt.isEmpty(), "the second document was never reported");
        for (const QString &at : std::as_const(completeAt))
            QCOMPARE(at, second.toString());
        // The address alone could be right while the old content still shows, so the document
        // itself is asked. The double negation turns the element into a plain boolean that can be
        // passed back.
        QCOMPARE(m_browser->RunScript(u"!!document.getElementById('second')"_qs).toBool(), true);
    }
}

// The browser needs widgets, so this main creates a full application and not just a core one.
QTEST_MAIN(TestBrowser)
#include "tst_browser.moc"
