#include "BookModel.h"
#include "Browser.h"
#include "Corpus.h"
#include "EpubFixture.h"
#include "EpubScheme.h"
#include "InternetProtocol.h"
#include "LoadHooks.h"
#include "PackageReader.h"
#include "ResourceServer.h"
#include "WebServerProbe.h"

#include <QFile>
#include <QTcpServer>
#include <QTest>
#include <QWebEngineView>

using namespace vornelle;
using namespace vornelle::test;

namespace {

const bool kSchemeRegistered = (RegisterEpubScheme(), true);

} // namespace

// The book's documents reach a real browser through the scheme component and the server,
// and are prepared by the load hooks, as in the reader's window.
class TestDelivery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        Q_UNUSED(kSchemeRegistered);
        m_host = std::make_unique<QWidget>();
        m_host->resize(600, 420);
        m_browser = new TBrowser(m_host.get());
        m_browser->view()->resize(600, 420);
        m_book = std::make_unique<TBook>();
        m_server =
            std::make_unique<TResourceServer>(*m_book, [this] { return m_browser->Height(); });
        m_hooks = std::make_unique<TLoadHooks>(*m_browser, [this] { return m_anchor; });
        TInternetProtocol::setProfile(m_browser->profile());
        m_protocol = std::make_unique<TInternetProtocol>();
        m_protocol->setProtocol(QStringLiteral("epub"));
        m_protocol->setOnRequestStream([this](TInternetProtocol *, const QString &request,
                                              std::optional<TProtocolStream> &stream) {
            m_requests.append(request);
            stream = m_server->ProtocolRequestStream(request);
        });
        m_protocol->setActive(true);
        m_host->show();
        m_anchor.clear();
        m_requests.clear();
    }
    void cleanup()
    {
        m_protocol.reset();
        m_host.reset();
        m_hooks.reset();
        m_server.reset();
        m_book.reset();
    }

    void corpusChapterWithStyleAndPictures();
    void hooksPrepareEveryDocument();
    void bookNeverReachesTheNetwork();
    void aboutAddresses_data();
    void aboutAddresses();
    void hostileAnchorStaysData();
    void bookResourcesAndRefusedDocuments();
    void corpusObfuscatedFontsLoad_data();
    void corpusObfuscatedFontsLoad();
    void epubPropertiesInTheView_data();
    void epubPropertiesInTheView();

private:
    void open(const QString &path) { QCOMPARE(ReadBookPackage(*m_book, path), TOpenOutcome::Ok); }
    QVariant eval(const QString &script) { return m_browser->RunScript(script); }
    void load(const QString &href)
    {
        m_browser->Navigate2(QUrl(u"epub://local/"_qs + href));
        m_browser->WaitForBrowser();
        QVERIFY(m_browser->Loaded());
    }

    std::unique_ptr<QWidget> m_host;
    TBrowser *m_browser = nullptr;
    std::unique_ptr<TBook> m_book;
    std::unique_ptr<TResourceServer> m_server;
    std::unique_ptr<TLoadHooks> m_hooks;
    std::unique_ptr<TInternetProtocol> m_protocol;
    QString m_anchor;
    QStringList m_requests;
};

void TestDelivery::corpusChapterWithStyleAndPictures()
{
    if (CorpusDir().isEmpty())
        QSKIP("the corpus folder is not there");
    open(CorpusDir() + u"/books/idpf-samples__moby-dick.epub"_qs);
    load(u"cover.xhtml"_qs);
    // The style sheet and its font came from the archive, and the picture decoded, scaled
    // to the view's height less the margin.
    QVERIFY(m_requests.contains(u"//local/css/stylesheet.css"_qs));
    QVERIFY(eval(u"getComputedStyle(document.body).fontFamily"_qs).toString().contains(u"Stix"_qs));
    QCOMPARE(eval(u"document.images.length"_qs).toInt(), 1);
    QVERIFY(eval(u"document.images[0].complete"_qs).toBool());
    QVERIFY(eval(u"document.images[0].naturalWidth"_qs).toInt() > 0);
    QCOMPARE(eval(u"document.images[0].naturalHeight"_qs).toInt(), 420 - 20);

    load(u"chapter_001.xhtml"_qs);
    QVERIFY(eval(u"document.body.textContent"_qs).toString().contains(u"Call me Ishmael"_qs));
    QCOMPARE(eval(u"getComputedStyle(document.documentElement).overflow"_qs).toString(),
             u"hidden"_qs);
}

void TestDelivery::hooksPrepareEveryDocument()
{
    EpubFixture epub;
    epub.add(u"OEBPS/content.opf"_qs, Opf("<dc:title>T</dc:title>",
                                          Item("ch1", "ch1.xhtml") + Item("latin", "latin.xhtml") +
                                              Item("svg", "plain.svg", "image/svg+xml"),
                                          "<spine><itemref idref=\"ch1\"/></spine>"));
    QByteArray filler;
    for (int i = 0; i < 80; ++i)
        filler += "<p>Line " + QByteArray::number(i) + "</p>";
    epub.add(
        u"OEBPS/ch1.xhtml"_qs,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
        "style=\"overflow: scroll\"><head><title>t</title></head><body style=\"border: 3px solid "
        "red; "
        "overflow: scroll\">" +
            filler + "<h2 id=\"Note3\">Note three</h2>" + filler + "</body></html>");
    epub.add(u"OEBPS/latin.xhtml"_qs,
             "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<html "
             "xmlns=\"http://www.w3.org/1999/xhtml\">"
             "<head><title>t</title></head><body><p id=\"p\">caf\xe9 cr\xe8me</p></body></html>");
    epub.add(u"OEBPS/plain.svg"_qs, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" "
                                    "height=\"10\"><rect width=\"10\" height=\"10\"/></svg>");
    open(epub.save());

    load(u"ch1.xhtml"_qs);
    QCOMPARE(eval(u"document.body.getAttribute('scroll')"_qs).toString(), u"no"_qs);
    QCOMPARE(eval(u"document.documentElement.style.overflow"_qs).toString(), u"hidden"_qs);
    QCOMPARE(eval(u"getComputedStyle(document.body).overflowY"_qs).toString(), u"hidden"_qs);
    QCOMPARE(eval(u"getComputedStyle(document.body).borderTopStyle"_qs).toString(), u"none"_qs);
    QCOMPARE(eval(u"window.scrollY"_qs).toInt(), 0); // no anchor selected

    // With an entry selected whose anchor is note3 (anchors are kept in lower case), the
    // element comes to the top.
    m_anchor = u"note3"_qs;
    load(u"ch1.xhtml#note3"_qs);
    QVERIFY(eval(u"window.scrollY"_qs).toInt() > 0);
    // At the top, give or take the rounding of a fractional line position.
    const double top =
        eval(u"document.getElementById('Note3').getBoundingClientRect().top"_qs).toDouble();
    QVERIFY2(qAbs(top) < 1.5, qPrintable(QString::number(top)));
    // A document without that element stays where the browser put it.
    load(u"latin.xhtml"_qs);
    QCOMPARE(eval(u"window.scrollY"_qs).toInt(), 0);
    // Declared in Latin-1: the accented letters survive the blanked declaration.
    QCOMPARE(eval(u"document.getElementById('p').textContent"_qs).toString(), u"café crème"_qs);

    // A document without a body still counts as loaded.
    m_anchor.clear();
    load(u"plain.svg"_qs);
    QVERIFY(m_browser->Loaded());
    QCOMPARE(eval(u"document.body === null"_qs).toBool(), true);

    // A request without answer ends in a failed load, and the wait still ends.
    m_browser->Navigate2(QUrl(u"epub://local/missing.xhtml"_qs));
    m_browser->WaitForBrowser();
    QVERIFY(m_browser->Loaded());
    QVERIFY(m_requests.contains(u"//local/missing.xhtml"_qs));
}

void TestDelivery::bookNeverReachesTheNetwork()
{
    test::WebServerProbe web;
    QVERIFY(web.listening());
    const QByteArray origin = web.origin();
    EpubFixture epub;
    epub.add(u"OEBPS/content.opf"_qs, Opf("<dc:title>T</dc:title>", Item("ch1", "ch1.xhtml"),
                                          "<spine><itemref idref=\"ch1\"/></spine>"));
    epub.add(u"OEBPS/ch1.xhtml"_qs,
             "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title>"
             "<link rel=\"stylesheet\" href=\"" +
                 origin +
                 "/style.css\"/>"
                 "<script src=\"" +
                 origin +
                 "/script.js\"></script></head><body>"
                 "<img src=\"" +
                 origin +
                 "/picture.png\"/>"
                 "<iframe src=\"" +
                 origin +
                 "/frame.html\"></iframe>"
                 "<p style=\"background: url(" +
                 origin + "/bg.png)\">text</p></body></html>");
    open(epub.save());
    load(u"ch1.xhtml"_qs);
    QTest::qWait(500); // time enough for any request to arrive
    QCOMPARE(web.connections(), 0);
}

void TestDelivery::aboutAddresses_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("rewritten");
    QTest::newRow("epub:blank") << u"epub:blank"_qs << u"epub:blank"_qs;
    QTest::newRow("about:blank") << u"about:blank"_qs << u"about://blank"_qs;
    QTest::newRow("about: alone") << u"about:"_qs << u"about:"_qs;
    QTest::newRow("about:/x") << u"about:/x"_qs << u"about:/x"_qs;
    QTest::newRow("About:blank") << u"About:blank"_qs << u"About:blank"_qs;
}

void TestDelivery::aboutAddresses()
{
    QFETCH(QString, url);
    QFETCH(QString, rewritten);
    QCOMPARE(RewriteAboutAddress(url), rewritten);
}

void TestDelivery::hostileAnchorStaysData()
{
    EpubFixture epub;
    epub.add(u"OEBPS/content.opf"_qs, Opf("<dc:title>T</dc:title>", Item("ch1", "ch1.xhtml"),
                                          "<spine><itemref idref=\"ch1\"/></spine>"));
    epub.add(u"OEBPS/ch1.xhtml"_qs, Xhtml("<p>text</p>"));
    open(epub.save());
    // An anchor written to break out of the script it is put in.
    m_anchor = u"x'); document.title = 'broken'; ('\"</script>"_qs;
    load(u"ch1.xhtml"_qs);
    QVERIFY(eval(u"document.title"_qs).toString() != u"broken"_qs);
    QCOMPARE(eval(u"document.documentElement.style.overflow"_qs).toString(), u"hidden"_qs);
}

void TestDelivery::bookResourcesAndRefusedDocuments()
{
    QFile font(u"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"_qs);
    if (!font.open(QIODevice::ReadOnly))
        QSKIP("no DejaVu font to embed");
    EpubFixture epub;
    epub.add(u"OEBPS/content.opf"_qs,
             Opf("<dc:title>T</dc:title>",
                 Item("ch1", "ch1.xhtml") + Item("deep", "deep.xhtml") +
                     Item("font", "book.ttf", "font/ttf"),
                 "<spine><itemref idref=\"ch1\"/><itemref idref=\"deep\"/></spine>"));
    epub.add(u"OEBPS/book.ttf"_qs, font.readAll());
    epub.add(u"OEBPS/ch1.xhtml"_qs,
             Xhtml("<style>@font-face { font-family: BookFont; src: url(book.ttf); }"
                   " p { font-family: BookFont; }</style><p>Embedded</p>"));
    const int depth = 100000;
    epub.add(u"OEBPS/deep.xhtml"_qs, Xhtml(QByteArray("<div>").repeated(depth) + "x" +
                                           QByteArray("</div>").repeated(depth)));
    open(epub.save());

    // The book's scheme has no local access: its own fonts still load from it.
    load(u"ch1.xhtml"_qs);
    QTRY_COMPARE(eval(u"(function () { var s = []; document.fonts.forEach(function (f) {"
                      " s.push(f.status); }); return s.join(); })()"_qs)
                     .toString(),
                 u"loaded"_qs);

    // A document the engine cannot lay out comes as a page that says so, at once.
    load(u"deep.xhtml"_qs);
    const QString text = eval(u"document.body.innerText"_qs).toString();
    QVERIFY2(text.contains(u"This document cannot be shown"_qs) &&
                 text.contains(u"OEBPS/deep.xhtml"_qs),
             qPrintable(text));
}

void TestDelivery::corpusObfuscatedFontsLoad_data()
{
    QTest::addColumn<QString>("book");
    QTest::addColumn<QString>("document");
    QTest::addColumn<int>("fonts");
    QTest::newRow("OpenType, IDPF")
        << u"idpf-samples__wasteland-otf-obf.epub"_qs << u"wasteland-content.xhtml"_qs << 3;
    QTest::newRow("WOFF, IDPF") << u"idpf-samples__wasteland-woff-obf.epub"_qs
                                << u"wasteland-content.xhtml"_qs << 3;
}

void TestDelivery::corpusObfuscatedFontsLoad()
{
    QFETCH(QString, book);
    QFETCH(QString, document);
    QFETCH(int, fonts);
    const QString path = CorpusDir() + u"/books/"_qs + book;
    if (CorpusDir().isEmpty() || !QFile::exists(path))
        QSKIP("the book is not in the corpus");
    open(path);
    load(document);
    // Every face the book declares is asked for; an obfuscated one would fail to decode.
    eval(u"document.fonts.forEach(function (f) { f.load().catch(function () {}); })"_qs);
    const QString statuses = u"(function () { var s = []; document.fonts.forEach(function (f) {"
                             " s.push(f.status); }); return s.join(); })()"_qs;
    QTRY_COMPARE(eval(statuses).toString(), QStringList(fonts, u"loaded"_qs).join(u','));
    QVERIFY(eval(u"document.fonts.check('16px OldStandard')"_qs).toBool());
}

void TestDelivery::epubPropertiesInTheView_data()
{
    QTest::addColumn<QByteArray>("declaration");
    QTest::addColumn<bool>("inAttribute"); // else in a linked style sheet
    QTest::addColumn<QString>("property"); // as getComputedStyle names it
    QTest::addColumn<QString>("computed");

    // The engine knows a few of the prefixed names itself (writing mode, text-combine, the
    // emphasis style and color, word break, orientation); the others only reach it mapped.
    QTest::newRow("writing mode") << QByteArray("-epub-writing-mode: vertical-rl") << false
                                  << u"writingMode"_qs << u"vertical-rl"_qs;
    QTest::newRow("writing mode in a style attribute")
        << QByteArray("-epub-writing-mode: vertical-lr") << true << u"writingMode"_qs
        << u"vertical-lr"_qs;
    QTest::newRow("text-combine horizontal") << QByteArray("-epub-text-combine: horizontal")
                                             << false << u"textCombineUpright"_qs << u"all"_qs;
    QTest::newRow("text-combine-horizontal") << QByteArray("-epub-text-combine-horizontal: all")
                                             << true << u"textCombineUpright"_qs << u"all"_qs;
    QTest::newRow("emphasis style") << QByteArray("-epub-text-emphasis-style: open sesame") << false
                                    << u"textEmphasisStyle"_qs << u"open sesame"_qs;
    QTest::newRow("emphasis color") << QByteArray("-epub-text-emphasis-color: rgb(1, 2, 3)")
                                    << false << u"textEmphasisColor"_qs << u"rgb(1, 2, 3)"_qs;
    QTest::newRow("emphasis position") << QByteArray("-epub-text-emphasis-position: under left")
                                       << false << u"textEmphasisPosition"_qs << u"under left"_qs;
    QTest::newRow("hyphens") << QByteArray("-epub-hyphens: auto") << false << u"hyphens"_qs
                             << u"auto"_qs;
    QTest::newRow("word break") << QByteArray("-epub-word-break: break-all") << false
                                << u"wordBreak"_qs << u"break-all"_qs;
    QTest::newRow("line break") << QByteArray("-epub-line-break: strict") << false
                                << u"lineBreak"_qs << u"strict"_qs;
    QTest::newRow("text-align-last") << QByteArray("-epub-text-align-last: center") << true
                                     << u"textAlignLast"_qs << u"center"_qs;
    QTest::newRow("text orientation") << QByteArray("-epub-text-orientation: upright") << false
                                      << u"textOrientation"_qs << u"upright"_qs;
    QTest::newRow("underline position") << QByteArray("-epub-text-underline-position: under")
                                        << false << u"textUnderlinePosition"_qs << u"under"_qs;
    QTest::newRow("ruby position")
        << QByteArray("-epub-ruby-position: under") << false << u"rubyPosition"_qs << u"under"_qs;
}

void TestDelivery::epubPropertiesInTheView()
{
    QFETCH(QByteArray, declaration);
    QFETCH(bool, inAttribute);
    QFETCH(QString, property);
    QFETCH(QString, computed);
    EpubFixture epub;
    epub.add(u"OEBPS/content.opf"_qs,
             Opf("<dc:title>T</dc:title>",
                 Item("ch1", "ch1.xhtml") + Item("css", "book.css", "text/css"),
                 "<spine><itemref idref=\"ch1\"/></spine>"));
    epub.add(u"OEBPS/book.css"_qs, inAttribute ? QByteArray() : "#t { " + declaration + "; }");
    epub.add(u"OEBPS/ch1.xhtml"_qs,
             Xhtml("<link rel=\"stylesheet\" type=\"text/css\" href=\"book.css\"/><p id=\"t\"" +
                   (inAttribute ? " style=\"" + declaration + "\"" : QByteArray()) +
                   ">\u65E5\u672C 12</p>"));
    open(epub.save());
    load(u"ch1.xhtml"_qs);
    QCOMPARE(eval(u"getComputedStyle(document.getElementById('t')).%1"_qs.arg(property)).toString(),
             computed);
}

QTEST_MAIN(TestDelivery)
#include "tst_delivery.moc"
