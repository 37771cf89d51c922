#include "BookModel.h"
#include "Browser.h"
#include "EpubFixture.h"
#include "EpubScheme.h"
#include "InternetProtocol.h"
#include "LoadHooks.h"
#include "MathLayout.h"
#include "PackageReader.h"
#include "PageCounter.h"
#include "PageScripts.h"
#include "ResourceServer.h"

#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

using namespace vornelle;
using namespace vornelle::test;

namespace {

const bool kSchemeRegistered = (RegisterEpubScheme(), true);
constexpr int kViewWidth = 500;
constexpr int kViewHeight = 400;
const QByteArray kMathNs = "http://www.w3.org/1998/Math/MathML";

// (a + b + more) / (c + d). Formulas laid out once are put in place again without MathJax:
// more makes one that no other test lays out.
QByteArray fraction(const QByteArray &attributes = "display=\"block\"", const QByteArray &more = {})
{
    return "<math xmlns=\"" + kMathNs + "\" " + attributes +
           "><mfrac><mrow><mi>a</mi><mo>+</mo><mi>b</mi>" + more +
           "</mrow><mrow><mi>c</mi><mo>+</mo><mi>d</mi></mrow></mfrac></math>";
}

// A square matrix in parentheses, n rows of n numbers.
QByteArray matrix(int n, const QByteArray &prefix = {})
{
    const QByteArray p = prefix.isEmpty() ? QByteArray() : prefix + ':';
    QByteArray rows;
    for (int r = 0; r < n; ++r) {
        rows += '<' + p + "mtr>";
        for (int c = 0; c < n; ++c)
            rows += '<' + p + "mtd><" + p + "mn>" + QByteArray::number(r * n + c + 1) + "</" + p +
                    "mn></" + p + "mtd>";
        rows += "</" + p + "mtr>";
    }
    const QByteArray declaration = prefix.isEmpty()
                                       ? QByteArray("xmlns=\"" + kMathNs + '"')
                                       : QByteArray("xmlns:" + prefix + "=\"" + kMathNs + '"');
    return '<' + p + "math " + declaration + " display=\"block\"><" + p + "mrow><" + p + "mo>(</" +
           p + "mo><" + p + "mtable>" + rows + "</" + p + "mtable><" + p + "mo>)</" + p + "mo></" +
           p + "mrow></" + p + "math>";
}

QByteArray xhtmlDocument(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html "
           "xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title><style>body { margin: "
           "0; font: 16px/20px 'DejaVu Sans'; }</style></head><body>" +
           body + "</body></html>";
}

QByteArray htmlDocument(const QByteArray &body)
{
    return "<!DOCTYPE html>\n<html><head><title>t</title><style>body { margin: 0; font: "
           "16px/20px 'DejaVu Sans'; }</style></head><body>" +
           body + "</body></html>";
}

// A book of the given documents (name, text, media type), in that order in the spine.
QString bookOf(EpubFixture &epub, const QList<std::tuple<QByteArray, QByteArray, QByteArray>> &docs)
{
    QByteArray manifest;
    QByteArray spine = "<spine>";
    int i = 0;
    for (const auto &[name, text, type] : docs) {
        const QByteArray id = "d" + QByteArray::number(++i);
        manifest += Item(id, name, type);
        spine += "<itemref idref=\"" + id + "\"/>";
        epub.add(u"OEBPS/"_qs + QString::fromUtf8(name), text);
    }
    epub.add(u"OEBPS/content.opf"_qs, Opf("<dc:title>T</dc:title>", manifest, spine + "</spine>"));
    return epub.save();
}

// Where the shown document's laid-out formulas and lines of text are, along the page, in
// the view's coordinates: what the reader sees, read from the view and from nothing the page
// table says.
const QString kShownScript = uR"JS((function () {
  var mask = document.getElementById('vornelle-page-mask');
  var mr = mask && mask.isConnected ? mask.getBoundingClientRect() : null;
  var visible = mr && mr.height > 0 ? mr.top : document.documentElement.clientHeight;
  var formulas = [], lines = [];
  var hosts = document.querySelectorAll('vornelle-math');
  for (var i = 0; i < hosts.length; ++i) {
    var r = hosts[i].getBoundingClientRect();
    formulas.push([r.top, r.bottom]);
  }
  var walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  var range = document.createRange();
  for (var n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!/\S/.test(n.data)) continue;
    range.selectNodeContents(n);
    var rects = range.getClientRects();
    for (var k = 0; k < rects.length; ++k) lines.push([rects[k].top, rects[k].bottom]);
  }
  return { visible: visible, formulas: formulas, lines: lines };
})())JS"_qs;

} // namespace

// Formulas in a real view: laid out as mathematics by the bundled MathJax where the engine
// does not do it, counted into pages after their layout, and keeping the document's text
// offsets as they are.
class TestMathLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        Q_UNUSED(kSchemeRegistered);
        m_host = std::make_unique<QWidget>();
        m_host->resize(kViewWidth, kViewHeight);
        m_browser = new TBrowser(m_host.get());
        m_browser->view()->setGeometry(0, 0, kViewWidth, kViewHeight);
        m_book = std::make_unique<TBook>();
        m_server =
            std::make_unique<TResourceServer>(*m_book, [this] { return m_browser->Height(); });
        m_hooks = std::make_unique<TLoadHooks>(*m_browser, [] { return QString(); });
        TInternetProtocol::setProfile(m_browser->profile());
        m_protocol = std::make_unique<TInternetProtocol>();
        m_protocol->setProtocol(QStringLiteral("epub"));
        m_protocol->setOnRequestStream([this](TInternetProtocol *, const QString &request,
                                              std::optional<TProtocolStream> &stream) {
            stream = m_server->ProtocolRequestStream(request);
        });
        m_protocol->setActive(true);
        m_host->show();
    }
    void cleanup()
    {
        m_protocol.reset();
        m_host.reset();
        m_hooks.reset();
        m_server.reset();
        m_book.reset();
    }

    void formulasAreLaidOut_data();
    void formulasAreLaidOut();
    void documentsWithoutFormulasLoadNoMathJax();
    void aFormulaMathJaxCannotReadStaysAsItIs();
    void aSlowDocumentIsShownAsFarAsItGot();
    void picturesAreMadeOncePerLayout();
    void searchPlacesInAndAfterFormulas();
    void pagesAreCountedAfterTheLayout();

private:
    void open(const QString &path) { QCOMPARE(ReadBookPackage(*m_book, path), TOpenOutcome::Ok); }
    void load(const QString &href)
    {
        m_browser->Navigate2(QUrl(u"epub://local/"_qs + href));
        m_browser->WaitForBrowser();
        QVERIFY(m_browser->Loaded());
    }
    QVariant eval(const QString &script) { return m_browser->RunScript(script); }
    // The text of every Text node under the body, in tree order: what text offsets count.
    QString bodyText()
    {
        return eval(u"(function () { var w = document.createTreeWalker(document.body, "
                    "NodeFilter.SHOW_TEXT), s = ''; for (var n = w.nextNode(); n; n = "
                    "w.nextNode()) s += n.data; return s; })()"_qs)
            .toString();
    }
    std::vector<TPageInfo> count(const QString &path)
    {
        [&] {
            open(path);
        }();
        QStringList urls;
        for (const THRef *entry : m_book->FReadingOrder)
            urls.append(u"epub://local/"_qs + entry->href);
        // Made anew: the measuring views take the formula setting when they are made.
        PageCounter counter(m_browser->profile());
        counter.setViewSize(m_browser->view()->size());
        QSignalSpy finished(&counter, &PageCounter::finished);
        counter.start(urls);
        [&] {
            QVERIFY(!finished.isEmpty() || finished.wait(120000));
        }();
        return counter.pages();
    }

    std::unique_ptr<QWidget> m_host;
    TBrowser *m_browser = nullptr;
    std::unique_ptr<TBook> m_book;
    std::unique_ptr<TResourceServer> m_server;
    std::unique_ptr<TLoadHooks> m_hooks;
    std::unique_ptr<TInternetProtocol> m_protocol;
};

void TestMathLayout::formulasAreLaidOut_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QByteArray>("mediaType");
    const QByteArray body = "<p id=\"line\">A line of text.</p>" + fraction() +
                            "<p>Between <i>them</i>.</p>" + matrix(3) + "<p>After.</p>";
    QTest::newRow("XHTML") << xhtmlDocument(body) << QByteArray("application/xhtml+xml");
    // The engine's HTML parser puts <math> in the MathML namespace too; its markup is read
    // back as HTML (&nbsp; and all).
    QTest::newRow("HTML") << htmlDocument("<p id=\"line\">A line&nbsp;of text.</p>" + fraction() +
                                          "<p>Between <i>them</i>.</p>" + matrix(3) +
                                          "<p>After.</p>")
                          << QByteArray("text/html");
    QTest::newRow("XHTML, MathML with a prefix")
        << xhtmlDocument("<p id=\"line\">A line of text.</p>" + fraction() +
                         "<p>Between <i>them</i>.</p>" + matrix(3, "m") + "<p>After.</p>")
        << QByteArray("application/xhtml+xml");
}

void TestMathLayout::formulasAreLaidOut()
{
    QFETCH(QByteArray, document);
    QFETCH(QByteArray, mediaType);
    EpubFixture epub;
    const QString extension = mediaType == "text/html" ? u"html"_qs : u"xhtml"_qs;
    open(bookOf(epub, {{"math." + extension.toUtf8(), document, mediaType}}));
    load(u"math."_qs + extension);

    const QVariantMap shown = eval(uR"JS((function () {
  var range = document.createRange();
  range.selectNodeContents(document.getElementById('line').firstChild);
  var line = range.getBoundingClientRect().height;
  var hosts = document.querySelectorAll('vornelle-math');
  var out = { line: line, formulas: hosts.length, heights: [], rows: [], sources: 0 };
  for (var i = 0; i < hosts.length; ++i) {
    out.heights.push(hosts[i].getBoundingClientRect().height);
    // The formula's source stays where it was, inside the laid-out one, and shows nothing.
    var source = hosts[i].firstElementChild;
    if (source && source.localName === 'math' && source.getClientRects().length === 0) ++out.sources;
  }
  var rows = hosts.length > 1 ? hosts[1].shadowRoot.querySelectorAll('[data-mml-node="mtr"]') : [];
  for (var r = 0; r < rows.length; ++r) out.rows.push(rows[r].getBoundingClientRect().top);
  return out;
})())JS"_qs)
                                  .toMap();
    const double line = shown.value(u"line"_qs).toDouble();
    QVERIFY(line > 10);
    QCOMPARE(shown.value(u"formulas"_qs).toInt(), 2);
    QCOMPARE(shown.value(u"sources"_qs).toInt(), 2);
    const QVariantList heights = shown.value(u"heights"_qs).toList();
    // A fraction is two lines of symbols over each other; a matrix three rows.
    QVERIFY2(heights.value(0).toDouble() > 1.5 * line, qPrintable(heights.value(0).toString()));
    QVERIFY2(heights.value(1).toDouble() > 2.5 * line, qPrintable(heights.value(1).toString()));
    const QVariantList rows = shown.value(u"rows"_qs).toList();
    QCOMPARE(rows.size(), 3);
    QVERIFY(rows.first().toDouble() + line < rows.last().toDouble());
    // The picture adds no text: the document's text is the source's, formulas and all.
    QCOMPARE(bodyText().simplified().remove(u' '),
             u"Alineoftext.a+bc+dBetweenthem.(123456789)After."_qs);
}

void TestMathLayout::documentsWithoutFormulasLoadNoMathJax()
{
    // Book scripts stay off: MathJax runs in the program's own script world only.
    const QByteArray script = "<script>document.body.setAttribute('data-ran', 'yes');</script>";
    EpubFixture epub;
    open(bookOf(epub,
                {{"plain.xhtml", xhtmlDocument("<p>No formulas here.</p>" + script),
                  "application/xhtml+xml"},
                 {"math.xhtml",
                  xhtmlDocument("<p>One:</p>" +
                                fraction("display=\"block\"", "<mo>+</mo><mn>1001</mn>") + script),
                  "application/xhtml+xml"}}));
    QVERIFY(!m_browser->view()->page()->settings()->testAttribute(
        QWebEngineSettings::JavascriptEnabled));

    load(u"plain.xhtml"_qs);
    QCOMPARE(eval(u"typeof window.MathJax"_qs).toString(), u"undefined"_qs);
    load(u"math.xhtml"_qs);
    QCOMPARE(eval(u"typeof window.MathJax"_qs).toString(), u"object"_qs);
    QCOMPARE(eval(u"document.querySelectorAll('vornelle-math').length"_qs).toInt(), 1);
    QCOMPARE(eval(u"document.body.getAttribute('data-ran')"_qs), QVariant());
    // Each document starts without it again.
    load(u"plain.xhtml"_qs);
    QCOMPARE(eval(u"typeof window.MathJax"_qs).toString(), u"undefined"_qs);
}

void TestMathLayout::aFormulaMathJaxCannotReadStaysAsItIs()
{
    // An element MathML does not know: MathJax would show an error in the formula's place.
    const QByteArray bad = "<math xmlns=\"" + kMathNs + "\"><mi>x</mi><mfoo>y</mfoo></math>";
    EpubFixture epub;
    open(bookOf(epub, {{"bad.xhtml",
                        xhtmlDocument("<p>Bad " + bad + " and good " +
                                      fraction("display=\"inline\"") + " formulas.</p>"),
                        "application/xhtml+xml"}}));
    load(u"bad.xhtml"_qs);
    QCOMPARE(eval(u"document.querySelectorAll('vornelle-math').length"_qs).toInt(), 1);
    // The bad one shows its text, as before.
    QVERIFY(eval(u"document.getElementsByTagNameNS('"_qs + QString::fromUtf8(kMathNs) +
                 u"', 'math')[0].getClientRects().length"_qs)
                .toInt() > 0);
    QCOMPARE(bodyText(), u"Bad xy and good a+bc+d formulas."_qs);
}

void TestMathLayout::aSlowDocumentIsShownAsFarAsItGot()
{
    QByteArray body;
    for (int i = 0; i < 400; ++i)
        body += "<p>Formula " + QByteArray::number(i) + ": " +
                fraction("display=\"inline\"", "<mo>+</mo><mn>" + QByteArray::number(i) + "</mn>") +
                "</p>";
    EpubFixture epub;
    open(bookOf(epub, {{"many.xhtml", xhtmlDocument(body), "application/xhtml+xml"}}));
    // A deadline that passes before the formulas are all done: the document is ready
    // anyway, as far as it was laid out, and stays so.
    m_hooks.reset();
    m_browser->setDocumentPreparer({});
    load(u"many.xhtml"_qs);
    MathLayout layout(*m_browser);
    layout.setDeadline(400);
    std::optional<MathLayout::Outcome> outcome;
    layout.run([&outcome](MathLayout::Outcome o) { outcome = o; });
    QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 10000);
    QCOMPARE(*outcome, MathLayout::Outcome::TimedOut);
    const int laidOut = eval(u"document.querySelectorAll('vornelle-math').length"_qs).toInt();
    QVERIFY(laidOut < 400);
    QTest::qWait(300);
    QCOMPARE(eval(u"document.querySelectorAll('vornelle-math').length"_qs).toInt(), laidOut);

    // Shown again in the same layout (the reader's view after the counting view), it is as
    // it was counted, even with time enough...
    load(u"many.xhtml"_qs);
    outcome.reset();
    layout.setDeadline(MathLayout::kDeadlineMs);
    layout.run([&outcome](MathLayout::Outcome o) { outcome = o; });
    QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 10000);
    QCOMPARE(*outcome, MathLayout::Outcome::TimedOut);
    QCOMPARE(eval(u"document.querySelectorAll('vornelle-math').length"_qs).toInt(), laidOut);

    // ...while another layout (another width) gets time enough for all of them.
    m_host->resize(kViewWidth - 100, kViewHeight);
    m_browser->view()->setGeometry(0, 0, kViewWidth - 100, kViewHeight);
    load(u"many.xhtml"_qs);
    outcome.reset();
    layout.setDeadline(MathLayout::kDeadlineMs);
    layout.run([&outcome](MathLayout::Outcome o) { outcome = o; });
    QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 20000);
    QCOMPARE(*outcome, MathLayout::Outcome::Done);
    QCOMPARE(eval(u"document.querySelectorAll('vornelle-math').length"_qs).toInt(), 400);
}

void TestMathLayout::picturesAreMadeOncePerLayout()
{
    EpubFixture epub;
    open(bookOf(epub, {{"again.xhtml",
                        xhtmlDocument("<p>Twice:</p>" +
                                      fraction("display=\"block\"", "<mo>+</mo><mn>2002</mn>") +
                                      matrix(4) + "<p>End.</p>"),
                        "application/xhtml+xml"}}));
    const QString boxes = u"Array.prototype.map.call(document.querySelectorAll('vornelle-math'), "
                          "function (e) { var r = e.getBoundingClientRect(); "
                          "return [r.width, r.height]; })"_qs;
    load(u"again.xhtml"_qs);
    QCOMPARE(eval(u"typeof window.MathJax"_qs).toString(), u"object"_qs);
    const QVariantList first = eval(boxes).toList();
    QCOMPARE(first.size(), 2);
    const QString text = bodyText();

    // Another view of the same size shows the same pictures, without MathJax...
    QWidget host;
    host.resize(kViewWidth, kViewHeight);
    auto *browser = new TBrowser(&host, m_browser->profile());
    browser->view()->setGeometry(0, 0, kViewWidth, kViewHeight);
    TLoadHooks hooks(*browser, [] { return QString(); });
    host.show();
    browser->Navigate2(QUrl(u"epub://local/again.xhtml"_qs));
    browser->WaitForBrowser();
    QCOMPARE(browser->RunScript(u"typeof window.MathJax"_qs).toString(), u"undefined"_qs);
    QCOMPARE(browser->RunScript(boxes).toList(), first);
    QCOMPARE(browser->RunScript(u"document.body.textContent"_qs).toString(),
             eval(u"document.body.textContent"_qs).toString());
    QCOMPARE(bodyText(), text);

    // ...and one of another width lays them out for itself.
    host.resize(kViewWidth - 150, kViewHeight);
    browser->view()->setGeometry(0, 0, kViewWidth - 150, kViewHeight);
    browser->Navigate2(QUrl(u"epub://local/again.xhtml"_qs));
    browser->WaitForBrowser();
    QCOMPARE(browser->RunScript(u"typeof window.MathJax"_qs).toString(), u"object"_qs);
    QCOMPARE(browser->RunScript(u"document.querySelectorAll('vornelle-math').length"_qs).toInt(),
             2);
}

void TestMathLayout::searchPlacesInAndAfterFormulas()
{
    EpubFixture epub;
    open(bookOf(epub,
                {{"find.xhtml",
                  xhtmlDocument("<p>Start " + fraction("display=\"inline\"") +
                                " then the word zebra.</p>" + matrix(3) + "<p>Another zebra.</p>"),
                  "application/xhtml+xml"}}));
    load(u"find.xhtml"_qs);
    const QString text = bodyText();
    // A match after a formula: the text offsets count the formula's source, and select the
    // words themselves.
    for (qsizetype at = text.indexOf(u"zebra"_qs); at >= 0;
         at = text.indexOf(u"zebra"_qs, at + 1)) {
        QVERIFY(eval(SelectTextScript(at, 5)).toBool());
        QCOMPARE(eval(u"window.getSelection().toString()"_qs).toString(), u"zebra"_qs);
        QCOMPARE(eval(SelectionPlaceScript()).toList().value(1).toLongLong(), qint64(at));
    }
    // A match inside a formula selects the formula as a whole.
    const qsizetype inside = text.indexOf(u'5');
    QVERIFY(inside > 0);
    QVERIFY(eval(SelectTextScript(inside, 1)).toBool());
    QVERIFY(eval(u"window.getSelection().getRangeAt(0).intersectsNode("
                 "document.querySelectorAll('vornelle-math')[1])"_qs)
                .toBool());
}

void TestMathLayout::pagesAreCountedAfterTheLayout()
{
    // Ten matrices of five rows and some text: on one page as bare numbers, on several laid
    // out.
    QByteArray body = "<p>Ten matrices.</p>";
    for (int i = 0; i < 10; ++i)
        body += matrix(5) + "<p>Text after matrix " + QByteArray::number(i) + ".</p>";
    EpubFixture epub;
    const QString path =
        bookOf(epub, {{"matrices.xhtml", xhtmlDocument(body), "application/xhtml+xml"}});

    qputenv("VORNELLE_MATH_LAYOUT", "0");
    const std::vector<TPageInfo> flat = count(path);
    qunsetenv("VORNELLE_MATH_LAYOUT");
    const std::vector<TPageInfo> pages = count(path);
    QVERIFY2(pages.size() > flat.size() + 1,
             qPrintable(QStringLiteral("%1 / %2").arg(pages.size()).arg(flat.size())));

    // Each page as the reader's view shows it: every formula whole on exactly one page, no
    // line cut, and every line on a page.
    load(u"matrices.xhtml"_qs);
    QList<int> formulasSeen(10, 0);
    int linesSeen = 0;
    int totalLines = 0;
    for (const TPageInfo &page : pages) {
        m_browser->RunScript(ShowPageScript(page));
        const QVariantMap shown = eval(kShownScript).toMap();
        const double visible = shown.value(u"visible"_qs).toDouble();
        const QVariantList formulas = shown.value(u"formulas"_qs).toList();
        QCOMPARE(formulas.size(), 10);
        for (int i = 0; i < formulas.size(); ++i) {
            const double top = formulas[i].toList().value(0).toDouble();
            const double bottom = formulas[i].toList().value(1).toDouble();
            if (bottom <= 1 || top >= visible - 1)
                continue;
            QVERIFY2(top >= -1 && bottom <= visible + 1,
                     qPrintable(QStringLiteral("page %1: formula %2 at %3..%4 of %5")
                                    .arg(page.Page)
                                    .arg(i)
                                    .arg(top)
                                    .arg(bottom)
                                    .arg(visible)));
            ++formulasSeen[i];
        }
        const QVariantList lines = shown.value(u"lines"_qs).toList();
        totalLines = int(lines.size());
        for (const QVariant &line : lines) {
            const double top = line.toList().value(0).toDouble();
            const double bottom = line.toList().value(1).toDouble();
            if (bottom <= 1 || top >= visible - 1)
                continue;
            QVERIFY2(top >= -1 && bottom <= visible + 1,
                     qPrintable(QStringLiteral("page %1: line cut").arg(page.Page)));
            ++linesSeen;
        }
    }
    QCOMPARE(formulasSeen, QList<int>(10, 1));
    QCOMPARE(linesSeen, totalLines);
}

QTEST_MAIN(TestMathLayout)
#include "tst_mathlayout.moc"
