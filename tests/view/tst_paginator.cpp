#include "BookModel.h"
#include "Corpus.h"
#include "Browser.h"
#include "EpubFixture.h"
#include "EpubScheme.h"
#include "InternetProtocol.h"
#include "LoadHooks.h"
#include "PackageReader.h"
#include "PageCounter.h"
#include "PageScripts.h"
#include "ResourceServer.h"
#include "ShownPage.h"

#include <algorithm>
#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

using namespace vornelle;
using namespace vornelle::test;

namespace {

const bool kSchemeRegistered = (RegisterEpubScheme(), true);
constexpr int kViewWidth = 500;
constexpr int kViewHeight = 400;

// A book of the given documents (name, body), in that order in the spine.
// extraManifest: items for the other files the test adds (only listed files are served).
QString bookOf(EpubFixture &epub, const QList<std::pair<QByteArray, QByteArray>> &documents,
               const QByteArray &htmlAttributes = {}, const QByteArray &extraManifest = {})
{
    QByteArray manifest = extraManifest;
    QByteArray spine = "<spine>";
    int i = 0;
    for (const auto &[name, body] : documents) {
        const QByteArray id = "d" + QByteArray::number(++i);
        manifest += Item(id, name);
        spine += "<itemref idref=\"" + id + "\"/>";
        epub.add(u"OEBPS/"_qs + QString::fromUtf8(name),
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html "
                 "xmlns=\"http://www.w3.org/1999/xhtml\" " +
                     htmlAttributes +
                     "><head><title>t</title><style>body { margin: 0; font: 16px 'DejaVu "
                     "Sans'; }</style></head><body>" +
                     body + "</body></html>");
    }
    epub.add(u"OEBPS/content.opf"_qs, Opf("<dc:title>T</dc:title>", manifest, spine + "</spine>"));
    return epub.save();
}

QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// Cutting fixture documents into pages in a real browser, and showing those pages in the
// reader's kind of view: the pages hold whole lines, pictures and rows.
class TestPaginator : public QObject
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
        m_hooks = std::make_unique<TLoadHooks>(
            *m_browser, [] { return QString(); }, [this] { return m_zoom; });
        TInternetProtocol::setProfile(m_browser->profile());
        m_protocol = std::make_unique<TInternetProtocol>();
        m_protocol->setProtocol(QStringLiteral("epub"));
        m_protocol->setOnRequestStream([this](TInternetProtocol *, const QString &request,
                                              std::optional<TProtocolStream> &stream) {
            stream = m_server->ProtocolRequestStream(request);
        });
        m_protocol->setActive(true);
        m_host->show();
        m_counter = std::make_unique<PageCounter>(m_browser->profile());
        m_zoom = 1.0f;
    }
    void cleanup()
    {
        m_counter.reset();
        m_protocol.reset();
        m_host.reset();
        m_hooks.reset();
        m_server.reset();
        m_book.reset();
    }

    void linesAtAKnownHeight();
    void picturesFitOnePage_data();
    void picturesFitOnePage();
    void tableRowsBreakBetweenRows();
    void emptyDocumentsHaveNoPages();
    void textHiddenBeyondTheBodyIsNotPaged();
    void pagesFollowTheWritingMode_data();
    void pagesFollowTheWritingMode();
    void zoomedPagesHoldWholeLines();
    void headingsGoOnWithTheirText();
    void countingInParallelGivesTheSameTable();
    void aNewCountDropsTheOldOne();
    void thePlacesDocumentAndItsNeighboursComeFirst();
    void aNewViewSizeCutsNewPages();
    void documentsPutInPlaceAreCutAsLoadedOnes_data();
    void documentsPutInPlaceAreCutAsLoadedOnes();

private:
    std::vector<TPageInfo> paginate(const QString &path)
    {
        [&] {
            QCOMPARE(ReadBookPackage(*m_book, path), TOpenOutcome::Ok);
        }();
        return count(urlsOf(*m_book));
    }
    static QStringList urlsOf(const TBook &book)
    {
        QStringList urls;
        for (const THRef *entry : book.FReadingOrder)
            urls.append(u"epub://local/"_qs + entry->href);
        return urls;
    }
    std::vector<TPageInfo> count(const QStringList &urls, QSize viewSize = {})
    {
        m_counter->setViewSize(viewSize.isValid() ? viewSize : m_browser->view()->size());
        m_counter->setZoom(m_zoom);
        QSignalSpy finished(m_counter.get(), &PageCounter::finished);
        m_counter->start(urls);
        [&] {
            QVERIFY(!finished.isEmpty() || finished.wait(120000));
        }();
        return m_counter->pages();
    }
    // Shows page in the view as the reader does, and reads back what the view shows.
    ShownPage show(const TPageInfo &page)
    {
        if (m_browser->LocationURL() != page.href) {
            m_browser->Navigate2(QUrl(page.href));
            m_browser->WaitForBrowser();
        }
        m_browser->RunScript(ShowPageScript(page));
        return ToShownPage(m_browser->RunScript(ShownPageScript()));
    }
    QVariant eval(const QString &script) { return m_browser->RunScript(script); }
    // Every page in turn: nothing cut, and each page goes on with the line after the last
    // line of the page before.
    void checkPagesFollowOn(const std::vector<TPageInfo> &pages)
    {
        ShownPage before;
        for (const TPageInfo &page : pages) {
            const ShownPage now = show(page);
            const QString where = QStringLiteral("page %1").arg(page.Page);
            QVERIFY2(now.cutLines.isEmpty(),
                     qPrintable(where + u": "_qs + now.cutLines.join(u", "_qs)));
            QVERIFY2(now.cutBoxes.isEmpty(),
                     qPrintable(where + u": "_qs + now.cutBoxes.join(u", "_qs)));
            QVERIFY2(now.showsSomething(), qPrintable(where));
            if (page.RelPage == 1)
                QCOMPARE(now.firstLine, 0);
            else
                QCOMPARE(now.firstLine, before.lastLine + 1);
            before = now;
        }
        QCOMPARE(before.lastLine + 1, before.totalLines); // the last page shows the last line
    }

    std::unique_ptr<QWidget> m_host;
    TBrowser *m_browser = nullptr;
    std::unique_ptr<TBook> m_book;
    std::unique_ptr<TResourceServer> m_server;
    std::unique_ptr<TLoadHooks> m_hooks;
    std::unique_ptr<TInternetProtocol> m_protocol;
    std::unique_ptr<PageCounter> m_counter;
    float m_zoom = 1.0f;
};

void TestPaginator::linesAtAKnownHeight()
{
    constexpr int kLines = 40;
    constexpr int kLineHeight = 25;
    QByteArray body;
    for (int i = 0; i < kLines; ++i)
        body += "<div style=\"height: 25px; line-height: 25px\">Line " + QByteArray::number(i) +
                "</div>";
    EpubFixture epub;
    const std::vector<TPageInfo> pages = paginate(bookOf(epub, {{"lines.xhtml", body}}));
    // Where a line's text sits inside its 25 pixels, as the view lays it out.
    m_browser->Navigate2(QUrl(pages.front().href));
    m_browser->WaitForBrowser();
    const QVariantList box = eval(u"(function () { var r = document.createRange(); "
                                  "r.selectNodeContents(document.body.firstChild.firstChild); "
                                  "var b = r.getBoundingClientRect(); return [b.top + scrollY, "
                                  "b.height]; })()"_qs)
                                 .toList();
    const double inset = box.value(0).toDouble();
    const double text = box.value(1).toDouble();
    QVERIFY(text > 10 && inset >= 0 && inset + text <= kLineHeight);
    // A page holds the lines whose text ends within it; the next starts at the next line.
    QList<int> expected{0};
    for (int line = 0; line < kLines; ++line) {
        const double top = line * kLineHeight + inset;
        if (top + text > expected.last() + kViewHeight + 0.5)
            expected.append(qRound(top));
    }
    QList<int> starts;
    for (const TPageInfo &page : pages) {
        starts.append(page.PageDocStart);
        QCOMPARE(page.axis, PageAxis::Down);
    }
    QCOMPARE(starts, expected);
    QCOMPARE(pages.size(), size_t(3)); // 16 lines a page at most: not the 1000 / 400 slices
    checkPagesFollowOn(pages);
}

void TestPaginator::headingsGoOnWithTheirText()
{
    // Lines 25 pixels apart: 16 to a page of the view. Sections of different lengths put their
    // headings (of one line and of two) at every place of a page, the end of one among them.
    const QByteArray line = "<div style=\"line-height: 25px\">";
    QByteArray body;
    for (int i = 0; i < 15; ++i)
        body += line + "Opening line " + QByteArray::number(i) + "</div>";
    for (int section = 0; section < 12; ++section) {
        QByteArray title = "SECTION " + QByteArray::number(section);
        if (section % 3 == 2)
            title.prepend("A HEADING LONG ENOUGH TO TAKE TWO LINES OF THIS PAGE, ");
        body += "<h4 style=\"margin: 0; font-size: 16px; line-height: 25px\">" + title + "</h4>" +
                line + "BY ITS AUTHOR</div>";
        for (int i = 0; i < 9 + section % 7; ++i)
            body += line + "Text of section " + QByteArray::number(section) + ", line " +
                    QByteArray::number(i) + "</div>";
    }
    EpubFixture epub;
    const std::vector<TPageInfo> pages = paginate(bookOf(epub, {{"sections.xhtml", body}}));
    QVERIFY(pages.size() > 8);
    // What the view shows of each page: every line whole, one page after the other...
    checkPagesFollowOn(pages);
    // ...and no page but the last ends with a heading: it shows with the line after it.
    const QString lastLine = uR"JS((function () {
  var mask = document.getElementById('vornelle-page-mask');
  var bottom = mask && mask.isConnected && mask.offsetHeight > 0 ?
    mask.getBoundingClientRect().top : document.documentElement.clientHeight;
  var walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  var range = document.createRange(), last = null, lastBottom = -1;
  for (var n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!/\S/.test(n.data)) continue;
    range.selectNodeContents(n);
    var rects = range.getClientRects();
    for (var i = 0; i < rects.length; ++i) {
      if (rects[i].top >= -1 && rects[i].bottom <= bottom + 1 && rects[i].bottom > lastBottom) {
        last = n;
        lastBottom = rects[i].bottom;
      }
    }
  }
  return last ? [last.data, !!last.parentElement.closest('h4')] : null;
})())JS"_qs;
    for (const TPageInfo &page : pages) {
        show(page);
        const QVariantList last = eval(lastLine).toList();
        QCOMPARE(last.size(), 2);
        if (&page != &pages.back())
            QVERIFY2(!last.at(1).toBool(),
                     qPrintable(u"page %1 ends with the heading \"%2\""_qs.arg(page.Page).arg(
                         last.at(0).toString())));
    }
}

void TestPaginator::picturesFitOnePage_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<double>("aspect"); // width / height of the picture as drawn
    // As wide as the page, the picture would be 625 pixels high.
    QTest::newRow("picture at full width")
        << QByteArray("<img src=\"wide.png\" alt=\"\" style=\"width: 100%\"/>") << 400.0 / 500;
    QTest::newRow("picture taller than the view")
        << QByteArray("<p>Before</p><img src=\"tall.png\" alt=\"\"/>") << 60.0 / 1200;
    QTest::newRow("svg taller than the view")
        << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\"1500\" "
                      "viewBox=\"0 0 300 1500\"><rect width=\"300\" height=\"1500\" "
                      "fill=\"navy\"/></svg>")
        << 300.0 / 1500;
}

void TestPaginator::picturesFitOnePage()
{
    QFETCH(QByteArray, body);
    QFETCH(double, aspect);
    EpubFixture epub;
    epub.add(u"OEBPS/wide.png"_qs, png(400, 500), ZipWriter::Method::Stored);
    epub.add(u"OEBPS/tall.png"_qs, png(60, 1200), ZipWriter::Method::Stored);
    const std::vector<TPageInfo> pages = paginate(
        bookOf(epub, {{"picture.xhtml", body}}, {},
               Item("wide", "wide.png", "image/png") + Item("tall", "tall.png", "image/png")));
    QVERIFY(!pages.empty());
    const ShownPage last = show(pages.back());
    QCOMPARE(last.cutBoxes, QStringList());
    QCOMPARE(last.boxes, 1);
    // The picture is drawn whole on its page, no taller than the view, its shape kept.
    const QVariantList drawn =
        eval(u"(function () { var e = document.querySelector('img, svg'); "
             "var r = e.getBoundingClientRect(); var w = r.width, h = r.height; "
             "if (e.localName === 'img') { var s = Math.min(w / e.naturalWidth, "
             "h / e.naturalHeight); w = e.naturalWidth * s; h = e.naturalHeight * s; } "
             "else { var d = e.querySelector('rect').getBoundingClientRect(); w = d.width; "
             "h = d.height; } "
             "return [r.top, r.height, w, h]; })()"_qs)
            .toList();
    QVERIFY(drawn.value(0).toDouble() >= 0);
    QVERIFY(drawn.value(1).toDouble() <= kViewHeight);
    QVERIFY(drawn.value(1).toDouble() > kViewHeight / 2);
    QVERIFY(qAbs(drawn.value(2).toDouble() / drawn.value(3).toDouble() - aspect) < 0.02);
    QVERIFY(pages.size() <= 2); // the picture's page, and the text before it if any
}

void TestPaginator::tableRowsBreakBetweenRows()
{
    QByteArray rows;
    for (int i = 0; i < 10; ++i)
        rows += "<tr style=\"height: 90px\"><td>Row " + QByteArray::number(i) +
                "</td><td>second cell</td></tr>";
    EpubFixture epub;
    const std::vector<TPageInfo> pages = paginate(bookOf(
        epub, {{"table.xhtml", "<table style=\"border-spacing: 0; border-collapse: collapse\">" +
                                   rows + "</table>"}}));
    QCOMPARE(pages.size(), size_t(3));
    checkPagesFollowOn(pages);
    // Every page starts at the top of a row, and no row crosses a page's end.
    const QVariantList tops =
        eval(u"Array.prototype.map.call(document.querySelectorAll('tr'), function (r) { "
             "return r.getBoundingClientRect().top + scrollY; })"_qs)
            .toList();
    for (const TPageInfo &page : pages) {
        bool atRow = false;
        for (const QVariant &top : tops) {
            const double rowTop = top.toDouble();
            atRow = atRow || qAbs(rowTop - page.PageDocStart) < 1;
            QVERIFY(!(rowTop < page.PageDocEnd - 1 && rowTop + 90 > page.PageDocEnd + 1));
        }
        QVERIFY2(atRow, qPrintable(QString::number(page.PageDocStart)));
    }
}

void TestPaginator::emptyDocumentsHaveNoPages()
{
    EpubFixture epub;
    const std::vector<TPageInfo> pages =
        paginate(bookOf(epub, {{"empty.xhtml", ""},
                               {"blank.xhtml", "<div> </div>\n<p></p>"},
                               {"text.xhtml", "<p>Some text.</p>"},
                               {"empty-row.xhtml", "<table><tr><td></td></tr></table>"}}));
    QCOMPARE(pages.size(), size_t(1));
    QCOMPARE(pages[0].href, u"epub://local/text.xhtml"_qs);
    QCOMPARE(pages[0].Page, 1);
}

void TestPaginator::textHiddenBeyondTheBodyIsNotPaged()
{
    // The body's overflow is hidden for paged display: a body kept short by the book's own
    // style shows only what fits in it, and no page is made for the rest.
    QByteArray body;
    for (int i = 0; i < 60; ++i)
        body += "<p>Paragraph " + QByteArray::number(i) + "</p>";
    EpubFixture epub;
    const std::vector<TPageInfo> pages =
        paginate(bookOf(epub, {{"short.xhtml", "<style>body { max-height: 300px; }</style>" + body},
                               {"long.xhtml", body}}));
    QVERIFY(pages.size() > 2);
    QCOMPARE(pages[0].href, u"epub://local/short.xhtml"_qs);
    QCOMPARE(pages[1].href, u"epub://local/long.xhtml"_qs);
    QCOMPARE(show(pages[0]).cutLines, QStringList());
}

void TestPaginator::pagesFollowTheWritingMode_data()
{
    QTest::addColumn<QByteArray>("htmlAttributes");
    QTest::addColumn<QByteArray>("words");
    QTest::addColumn<int>("axis");
    QTest::newRow("vertical, right to left")
        << QByteArray("style=\"writing-mode: vertical-rl\"")
        << QByteArray("\xe5\x90\xbe\xe8\xbc\xa9\xe3\x81\xaf\xe7\x8c\xab\xe3\x81\xa7\xe3\x81\x82"
                      "\xe3\x82\x8b\xe3\x80\x82")
        << int(PageAxis::Left);
    QTest::newRow("vertical, left to right")
        << QByteArray("style=\"writing-mode: vertical-lr\"") << QByteArray("Words in columns ")
        << int(PageAxis::Right);
    QTest::newRow("right to left text")
        << QByteArray("dir=\"rtl\" lang=\"he\"")
        << QByteArray("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d ")
        << int(PageAxis::Down);
}

void TestPaginator::pagesFollowTheWritingMode()
{
    QFETCH(QByteArray, htmlAttributes);
    QFETCH(QByteArray, words);
    QFETCH(int, axis);
    QByteArray body;
    for (int i = 0; i < 40; ++i)
        body += "<p>" + QByteArray::number(i) + ' ' + words.repeated(6) + "</p>";
    EpubFixture epub;
    const std::vector<TPageInfo> pages =
        paginate(bookOf(epub, {{"text.xhtml", body}}, htmlAttributes));
    QVERIFY(pages.size() > 2);
    for (const TPageInfo &page : pages)
        QCOMPARE(int(page.axis), axis);
    checkPagesFollowOn(pages);
}

void TestPaginator::zoomedPagesHoldWholeLines()
{
    QByteArray body;
    for (int i = 0; i < 60; ++i)
        body += "<p>Paragraph " + QByteArray::number(i) +
                " with enough words to wrap over more than one line of the view.</p>";
    EpubFixture epub;
    const QString path = bookOf(epub, {{"text.xhtml", body}});
    const size_t plain = paginate(path).size();
    m_zoom = 1.748f;
    const std::vector<TPageInfo> zoomed = paginate(path);
    QVERIFY(zoomed.size() > plain);
    m_browser->Navigate2(QUrl(zoomed.front().href));
    m_browser->WaitForBrowser();
    QCOMPARE(eval(u"document.body.style.zoom"_qs).toDouble(), 1.748);
    checkPagesFollowOn(zoomed);
}

namespace {

QByteArray chapters(EpubFixture &epub, QString &path, int count)
{
    QList<std::pair<QByteArray, QByteArray>> documents;
    for (int d = 0; d < count; ++d) {
        QByteArray body;
        for (int i = 0; i < 10 + 7 * (d % 5); ++i)
            body += "<p>Chapter " + QByteArray::number(d) + ", paragraph " + QByteArray::number(i) +
                    " with words enough to fill a line or two of the page.</p>";
        documents.append({"c" + QByteArray::number(d) + ".xhtml", body});
    }
    path = bookOf(epub, documents);
    return {};
}

QList<QList<int>> spansOf(const std::vector<TPageInfo> &pages)
{
    QList<QList<int>> spans;
    for (const TPageInfo &page : pages)
        spans.append(
            {page.Page, page.RelPage, page.PageDocStart, page.PageDocEnd, int(page.href.size())});
    return spans;
}

} // namespace

void TestPaginator::countingInParallelGivesTheSameTable()
{
    EpubFixture epub;
    QString path;
    chapters(epub, path, 12);
    QCOMPARE(ReadBookPackage(*m_book, path), TOpenOutcome::Ok);
    const QStringList urls = urlsOf(*m_book);
    // One document at a time, in order...
    m_counter->setWorkers(1);
    const std::vector<TPageInfo> one = count(urls);
    QCOMPARE(m_counter->documentsMeasured(), 12);
    // ...and three at a time, delivered in pieces as documents finish: the same table, and
    // every piece extends the last one without renumbering it.
    m_counter->setWorkers(3);
    std::vector<TPageInfo> seen;
    int pieces = 0;
    connect(m_counter.get(), &PageCounter::pagesKnown, this, [&](int known) {
        const std::vector<TPageInfo> &now = m_counter->pages();
        QCOMPARE(int(now.size()), known);
        for (size_t i = 0; i < seen.size(); ++i)
            QCOMPARE(now[i].PageDocStart, seen[i].PageDocStart);
        seen = now;
        ++pieces;
    });
    const std::vector<TPageInfo> three = count(urls);
    QCOMPARE(spansOf(three), spansOf(one));
    QVERIFY(pieces > 1);
    QVERIFY(one.size() > 12);
}

void TestPaginator::aNewCountDropsTheOldOne()
{
    EpubFixture first;
    QString firstPath;
    chapters(first, firstPath, 10);
    QCOMPARE(ReadBookPackage(*m_book, firstPath), TOpenOutcome::Ok);
    const QStringList firstUrls = urlsOf(*m_book);
    m_counter->setViewSize(m_browser->view()->size());
    QSignalSpy known(m_counter.get(), &PageCounter::pagesKnown);
    m_counter->start(firstUrls);
    QVERIFY(known.wait(60000)); // the first book is partly counted...
    QVERIFY(m_counter->isCounting());
    // ...when a book of one short document replaces it.
    EpubFixture second;
    const QString secondPath = bookOf(second, {{"only.xhtml", "<p>One line.</p>"}});
    QCOMPARE(ReadBookPackage(*m_book, secondPath), TOpenOutcome::Ok);
    const std::vector<TPageInfo> pages = count(urlsOf(*m_book));
    QCOMPARE(pages.size(), size_t(1));
    QCOMPARE(pages[0].href, u"epub://local/only.xhtml"_qs);
    QCOMPARE(m_counter->documentsMeasured(), 1);
    // Late answers of the first count change nothing.
    QTest::qWait(300);
    QCOMPARE(m_counter->pages().size(), size_t(1));
    QVERIFY(m_counter->isComplete());
}

void TestPaginator::thePlacesDocumentAndItsNeighboursComeFirst()
{
    EpubFixture epub;
    QString path;
    chapters(epub, path, 12);
    QCOMPARE(ReadBookPackage(*m_book, path), TOpenOutcome::Ok);
    const QStringList urls = urlsOf(*m_book);
    m_counter->setWorkers(1);
    m_counter->setViewSize(m_browser->view()->size());
    // The order documents are measured in, as each one comes.
    QList<int> order;
    connect(m_counter.get(), &PageCounter::progress, this, [&] {
        for (int i = 0; i < urls.size(); ++i) {
            if (!order.contains(i) && m_counter->measured(urls[i]))
                order.append(i);
        }
    });
    QSignalSpy finished(m_counter.get(), &PageCounter::finished);
    m_counter->start(urls);
    // The reader's place is in the eighth: it comes right after the one already under way,
    // then the ninth (where reading goes on), then the seventh, then the rest in order.
    m_counter->prioritize(urls[7]);
    QVERIFY(finished.wait(120000));
    QCOMPARE(order.mid(0, 4), (QList<int>{0, 7, 8, 6}));
    QCOMPARE(order.mid(4), (QList<int>{1, 2, 3, 4, 5, 9, 10, 11}));
}

void TestPaginator::aNewViewSizeCutsNewPages()
{
    // The reader's window changes size between counts: the measuring views made for the first
    // count must cut the next one for the new size, exactly as views made for it would.
    EpubFixture epub;
    QString path;
    chapters(epub, path, 6);
    QCOMPARE(ReadBookPackage(*m_book, path), TOpenOutcome::Ok);
    const QStringList urls = urlsOf(*m_book);
    QList<QList<int>> before;
    for (const QSize size : {QSize(kViewWidth, kViewHeight), QSize(kViewWidth, 250),
                             QSize(300, 250), QSize(kViewWidth, kViewHeight)}) {
        const std::vector<TPageInfo> reused = count(urls, size);
        PageCounter fresh(m_browser->profile());
        fresh.setViewSize(size);
        QSignalSpy finished(&fresh, &PageCounter::finished);
        fresh.start(urls);
        QVERIFY(finished.wait(120000));
        QCOMPARE(spansOf(reused), spansOf(fresh.pages()));
        QVERIFY2(spansOf(reused) != before,
                 qPrintable(u"%1 x %2"_qs.arg(size.width()).arg(size.height())));
        before = spansOf(reused);
    }
}

QTEST_MAIN(TestPaginator)
#include "tst_paginator.moc"

namespace {

// A book whose documents differ in every way the layout of a document put in the place of
// another could: style sheets that import others, documents in another folder with pictures
// beside them, verse, vertical and right-to-left text, a table; and documents that must be
// loaded (a script that writes text, formulas, one that does not parse) between them.
QString mixedBook(EpubFixture &epub)
{
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<html xmlns=\"http://www.w3.org/1999/xhtml\"";
    const auto document = [&](const QByteArray &attributes, const QByteArray &links,
                              const QByteArray &body) -> QByteArray {
        return head + attributes + "><head><title>t</title>" + links + "</head><body>" + body +
               "</body></html>";
    };
    QByteArray prose;
    for (int i = 0; i < 40; ++i)
        prose += "<p>Paragraph " + QByteArray::number(i) +
                 " of running prose, with words enough to fill a line or two of the page.</p>";
    QByteArray verse;
    for (int i = 0; i < 30; ++i)
        verse += "<p class=\"stanza\">The line " + QByteArray::number(i) +
                 " of a stanza,<br/>and its second, longer, indented line<br/>and a third.</p>";
    QByteArray table = "<h2>A table</h2><table>";
    for (int i = 0; i < 40; ++i)
        table += "<tr><td>Row " + QByteArray::number(i) + "</td><td>a cell of text</td></tr>";
    table += "</table>";
    epub.add(u"OEBPS/css/book.css"_qs,
             "@import url(\"type.css\");\nbody { margin: 0 1em; }\n.stanza { margin: 0 0 1em 2em; "
             "text-indent: -1em; }\n");
    epub.add(u"OEBPS/css/type.css"_qs, "body { font: 17px/1.6 'DejaVu Serif'; }\n");
    epub.add(u"OEBPS/part/img/tall.png"_qs, png(120, 900));
    epub.add(u"OEBPS/part/img/wide.png"_qs, png(800, 90));
    // (A style sheet of another type than CSS loads nothing, and tells nothing.)
    const QByteArray sheet = "<link rel=\"stylesheet\" type=\"text/css\" href=\"css/book.css\"/>"
                             "<link rel=\"stylesheet\" type=\"application/adobe-page-template+xml\" "
                             "href=\"css/page.xpgt\"/>";
    const QByteArray sheetAbove =
        "<link rel=\"stylesheet\" type=\"text/css\" href=\"../css/book.css\"/>";
    QList<std::pair<QByteArray, QByteArray>> documents = {
        {"prose.xhtml", document("", sheet, "<h1>Prose</h1>" + prose)},
        {"part/pictures.xhtml",
         document("", sheetAbove,
                  "<p>Before.</p><p><img src=\"img/tall.png\" alt=\"\"/></p><p>Between.</p>"
                  "<img src=\"img/wide.png\" alt=\"\"/>" +
                      prose.left(1200))},
        {"verse.xhtml", document("", sheet, "<h1>Verse</h1>" + verse)},
        {"script.xhtml",
         document("", sheet,
                  "<p id=\"x\">A script adds text here.</p><script>var p = document.getElementById('x');"
                  " for (var i = 0; i &lt; 60; ++i) p.appendChild(document.createTextNode("
                  "' and more words written by the script'));</script>")},
        {"vertical.xhtml", document(" style=\"writing-mode: vertical-rl\"", sheet, prose)},
        {"broken.xhtml", QByteArray(head + "><head><title>t</title></head><body><p>Not closed</body></html>")},
        {"rtl.xhtml", document(" dir=\"rtl\"", sheet, prose)},
        {"math.xhtml",
         document("", sheet,
                  "<p>A formula:</p><math xmlns=\"http://www.w3.org/1998/Math/MathML\" "
                  "display=\"block\"><mfrac><mi>a</mi><mi>b</mi></mfrac></math>" +
                      prose.left(2000))},
        {"table.xhtml", document("", sheet, table)},
        {"last.xhtml", document("", sheet, prose.left(3000))},
    };
    QByteArray manifest = Item("css1", "css/book.css", "text/css") +
                          Item("css2", "css/type.css", "text/css") +
                          Item("img1", "part/img/tall.png", "image/png") +
                          Item("img2", "part/img/wide.png", "image/png");
    QByteArray spine = "<spine>";
    int i = 0;
    for (const auto &[name, content] : documents) {
        const QByteArray id = "d" + QByteArray::number(++i);
        const QByteArray properties = name == "script.xhtml" ? "properties=\"scripted\"" : "";
        manifest += Item(id, name, "application/xhtml+xml", properties);
        spine += "<itemref idref=\"" + id + "\"/>";
        epub.add(u"OEBPS/"_qs + QString::fromUtf8(name), content);
    }
    epub.add(u"OEBPS/content.opf"_qs, Opf("<dc:title>T</dc:title>", manifest, spine + "</spine>"));
    return epub.save();
}

} // namespace

void TestPaginator::documentsPutInPlaceAreCutAsLoadedOnes_data()
{
    QTest::addColumn<QString>("book");
    QTest::newRow("documents of every kind") << QString();
    // Prose with fonts of its own, pictures, vertical and right-to-left text, formulas, pages
    // of fixed size and pictures in the spine.
    for (const char *name :
         {"idpf-samples__moby-dick.epub", "idpf-samples__accessible_epub_3.epub",
          "idpf-samples__mymedia_lite.epub", "idpf-samples__israelsailing.epub",
          "w3c-epub-tests__cnt-mathml-support.epub", "idpf-samples__sous-le-vent.epub",
          "se__arthur-conan-doyle_the-adventures-of-sherlock-holmes.epub",
          "readium-viewer__cyclones.epub"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// Most documents are counted by putting them in the place of the last one measured, without a
// load: the table must be the very one that loading each document gives, page by page.
void TestPaginator::documentsPutInPlaceAreCutAsLoadedOnes()
{
    QFETCH(QString, book);
    EpubFixture epub;
    QString path;
    if (book.isEmpty()) {
        path = mixedBook(epub);
    } else {
        if (CorpusDir().isEmpty())
            QSKIP("the corpus is not beside the project");
        path = CorpusDir() + u"/books/"_qs + book;
        if (!QFileInfo::exists(path))
            QSKIP("the corpus has not got this book");
    }
    QCOMPARE(ReadBookPackage(*m_book, path), TOpenOutcome::Ok);
    const QStringList urls = urlsOf(*m_book);
    m_counter->setDocumentSource([this](const QString &url) {
        return m_server->ProtocolRequestStream(url.mid(url.indexOf(u':') + 1));
    });
    const auto table = [](const std::vector<TPageInfo> &pages) {
        QStringList rows;
        for (const TPageInfo &page : pages)
            rows.append(u"%1 %2 %3-%4 %5 %6"_qs.arg(page.Page)
                            .arg(page.RelPage)
                            .arg(page.PageDocStart)
                            .arg(page.PageDocEnd)
                            .arg(page.textStart)
                            .arg(page.href));
        return rows;
    };

    m_counter->setSwapDocuments(false);
    const QStringList loaded = table(count(urls));
    QVERIFY(!loaded.isEmpty());
    for (const PageCounter::DocumentTiming &timing : m_counter->timings())
        QVERIFY(timing.loaded);

    m_counter->setSwapDocuments(true);
    const QStringList inPlace = table(count(urls));
    const auto swapped = std::count_if(m_counter->timings().cbegin(), m_counter->timings().cend(),
                                       [](const auto &timing) { return !timing.loaded; });
    qInfo("%d of %d documents put in place of the last", int(swapped), int(urls.size()));
    for (int i = 0; i < std::min(loaded.size(), inPlace.size()); ++i)
        QCOMPARE(inPlace.at(i), loaded.at(i));
    QCOMPARE(inPlace.size(), loaded.size());
    if (book.isEmpty()) {
        // The script, the formula and the document that does not parse were loaded.
        QVERIFY(swapped > 0);
        QVERIFY(swapped <= urls.size() - 3);
    } else if (urls.size() > 20) {
        QVERIFY(swapped > urls.size() / 2);
    }
}
