#include "Browser.h"
#include "Corpus.h"
#include "EpubFixture.h"
#include "EpubScheme.h"
#include "PageCounter.h"
#include "PageTableCache.h"
#include "ReadingSession.h"
#include "ShownPage.h"

#include <algorithm>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QWebEngineView>
#include <QWidget>
#include <tuple>

using namespace vornelle;
using namespace vornelle::test;

namespace {

// The book's scheme must be known to the engine before the application object exists.
const bool kSchemeRegistered = (RegisterEpubScheme(), true);
constexpr int kViewWidth = 500;
constexpr int kViewHeight = 600;

// A book of documents prefix0.xhtml, prefix1.xhtml, ... in spine order. Each holds paragraphs
// of a line or two, some documents more than others, so that every document is a few pages
// long and no two documents cut alike.
QString writeBook(EpubFixture &epub, const QByteArray &prefix, int documents, int paragraphs)
{
    QByteArray manifest;
    QByteArray spine = "<spine>";
    for (int d = 0; d < documents; ++d) {
        const QByteArray name = prefix + QByteArray::number(d);
        manifest += Item("i" + name, name + ".xhtml");
        spine += "<itemref idref=\"i" + name + "\"/>";
        QByteArray body;
        for (int i = 0; i < paragraphs + 7 * (d % 5); ++i)
            body += "<p>" + name + ", paragraph " + QByteArray::number(i) +
                    ": words enough to fill a line or two of the page.</p>";
        epub.add(u"OEBPS/"_qs + QString::fromLatin1(name) + u".xhtml"_qs,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>" +
                     name +
                     "</title><style>body { margin: 0; font: 16px 'DejaVu Sans'; }</style>"
                     "</head><body>" +
                     body + "</body></html>");
    }
    epub.add(u"OEBPS/content.opf"_qs,
             Opf("<dc:title>" + prefix + "</dc:title>", manifest, spine + "</spine>"));
    return epub.save(QString::fromLatin1(prefix) + u".epub"_qs);
}

QString corpusBook(const char *name)
{
    const QString corpus = CorpusDir();
    const QString path = corpus.isEmpty() ? QString() : corpus + u"/books/"_qs + QLatin1String(name);
    return !path.isEmpty() && QFile::exists(path) ? path : QString();
}

QString documentOf(const QString &url)
{
    return url.section(u'#', 0, 0);
}

QString readingOrderUrl(const TBook &book, size_t index)
{
    return QUrl(u"epub://local/"_qs + book.FReadingOrder.at(index)->href).toString();
}

// Everything a page is, as one comparable row.
using PageRow = std::tuple<int, int, int, int, QString, int>;

PageRow rowOf(const TPageInfo &page)
{
    return {page.Page, page.RelPage, page.PageDocStart, page.PageDocEnd, page.href,
            int(page.axis)};
}

QList<PageRow> rowsOf(const std::vector<TPageInfo> &pages)
{
    QList<PageRow> rows;
    for (const TPageInfo &page : pages)
        rows.append(rowOf(page));
    return rows;
}

QString describe(const PageRow &row)
{
    return QStringLiteral("page %1 (%2 of %5) %3..%4")
        .arg(std::get<0>(row))
        .arg(std::get<1>(row))
        .arg(std::get<2>(row))
        .arg(std::get<3>(row))
        .arg(std::get<4>(row).section(u'/', -1));
}

// A table the reader can page through: numbered 1..N without gaps, each document's pages
// together, numbered within it from 1 and following one another, documents in reading order.
void checkWellFormed(const TBook &book)
{
    const std::vector<TPageInfo> &pages = book.FPages;
    QCOMPARE(book.FPageCount, int(pages.size()));
    QStringList order;
    for (size_t i = 0; i < book.FReadingOrder.size(); ++i)
        order.append(readingOrderUrl(book, i));
    qsizetype lastDocument = -1;
    for (size_t i = 0; i < pages.size(); ++i) {
        const TPageInfo &page = pages[i];
        const QString where = describe(rowOf(page));
        QVERIFY2(page.Page == int(i) + 1, qPrintable(where));
        const bool sameDocument = i > 0 && pages[i - 1].href == page.href;
        if (sameDocument) {
            QVERIFY2(page.RelPage == pages[i - 1].RelPage + 1, qPrintable(where));
            QVERIFY2(page.PageDocStart >= pages[i - 1].PageDocEnd - 1, qPrintable(where));
        } else {
            QVERIFY2(page.RelPage == 1, qPrintable(where));
            const qsizetype document = order.indexOf(QUrl(page.href).toString());
            QVERIFY2(document > lastDocument, qPrintable(where)); // forward, each once
            lastDocument = document;
        }
        QVERIFY2(page.PageDocEnd > page.PageDocStart, qPrintable(where));
    }
}

} // namespace

// The open book as the reader's session drives it, without the window: a real view shows the
// pages while hidden views count them, and what the view shows is checked along with the
// numbers the session keeps.
class TestReadingSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        Q_UNUSED(kSchemeRegistered);
        QStandardPaths::setTestModeEnabled(true);
        // Long enough to take several seconds to count, yet quick to build.
        m_bigPath = writeBook(m_bigBook, "chapter", 60, 40);
        m_smallPath = writeBook(m_smallBook, "note", 3, 30);
        QVERIFY(!m_bigPath.isEmpty() && !m_smallPath.isEmpty());
    }

    void init()
    {
        // Tables and places of earlier tests (or runs) would make opens cache hits and move
        // the first page shown.
        QDir(PageTableCache().folder()).removeRecursively();
        QSettings(QSettings::NativeFormat, QSettings::UserScope, u"Vornelle"_qs, u"Vornelle"_qs)
            .remove(u"Places"_qs);
        startSession();
    }

    void cleanup() { endSession(); }

    void pagesArriveInPiecesThatAddUpToOneCount();
    void firstPageShowsWhileCounting_data();
    void firstPageShowsWhileCounting();
    void anotherBookDropsTheOldCount();
    void goingToPages_data();
    void goingToPages();
    void latestCallWins_data();
    void latestCallWins();
    void placeIsFoundAgain_data();
    void placeIsFoundAgain();
    void newLayoutCutsThePageAtOnce_data();
    void newLayoutCutsThePageAtOnce();

private:
    void startSession()
    {
        m_host = std::make_unique<QWidget>();
        m_host->resize(kViewWidth, kViewHeight);
        m_browser = new TBrowser(m_host.get());
        m_browser->view()->setGeometry(0, 0, kViewWidth, kViewHeight);
        m_session = std::make_unique<ReadingSession>(*m_browser);
        m_session->setMeasuringHost(m_host.get());
        m_session->serveBook([] { return QString(); });
        m_host->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_host.get()));
    }
    void endSession()
    {
        m_session.reset();
        m_host.reset();
        m_browser = nullptr;
    }

    const TBook &book() const { return m_session->book(); }
    QVariant eval(const QString &script) { return m_browser->RunScript(script); }
    QString shownDocument() const { return documentOf(m_browser->LocationURL()); }

    // Waits until the first page is on show, as it is once the first document is counted.
    void waitForFirstPage()
    {
        QTRY_COMPARE_WITH_TIMEOUT(m_session->currentPage(), 1, 60000);
        m_session->waitForView();
    }

    // The view shows page n: its document, scrolled to the page's start, with what lies
    // beyond the page's end masked.
    void checkShows(int n)
    {
        QVERIFY2(n >= 1 && n <= int(book().FPages.size()), qPrintable(QString::number(n)));
        // A copy: the scripts below let counting go on, and the table grow, meanwhile.
        const TPageInfo page = book().FPages[size_t(n - 1)];
        QCOMPARE(shownDocument(), QUrl(page.href).toString());
        QCOMPARE(eval(u"window.scrollY"_qs).toInt(), page.PageDocStart);
        const ShownPage shown = ToShownPage(eval(ShownPageScript()));
        QVERIFY(shown.showsSomething());
        QCOMPARE(shown.cutLines, QStringList());
        const int length = page.PageDocEnd - page.PageDocStart;
        QVERIFY2(qAbs(shown.visible - qMin(length, m_browser->view()->height())) <= 1,
                 qPrintable(QStringLiteral("%1 visible of page %2, %3 long")
                                .arg(shown.visible)
                                .arg(n)
                                .arg(length)));
    }

    // The same book counted one document at a time by a counter of its own (served by this
    // session), for the view's size.
    std::vector<TPageInfo> countAlone()
    {
        PageCounter counter(m_browser->profile());
        counter.setHostParent(m_host.get());
        counter.setWorkers(1);
        counter.setViewSize(m_browser->view()->size());
        counter.setZoom(m_session->zoom());
        QStringList urls;
        for (const THRef *entry : book().FReadingOrder)
            urls.append(u"epub://local/"_qs + entry->href);
        QSignalSpy finished(&counter, &PageCounter::finished);
        counter.start(urls);
        [&] {
            QVERIFY(finished.wait(240000));
        }();
        return counter.pages();
    }

    EpubFixture m_bigBook;
    EpubFixture m_smallBook;
    QString m_bigPath;
    QString m_smallPath;
    std::unique_ptr<QWidget> m_host;
    TBrowser *m_browser = nullptr;
    std::unique_ptr<ReadingSession> m_session;
};

void TestReadingSession::pagesArriveInPiecesThatAddUpToOneCount()
{
    EpubFixture epub;
    const QString path = writeBook(epub, "section", 14, 30);
    // Every state of the table the session reports while counting goes on.
    QList<QList<PageRow>> seen;
    QList<int> reported;
    connect(m_session.get(), &ReadingSession::pagesKnown, this, [&](int count) {
        reported.append(count);
        seen.append(rowsOf(book().FPages));
    });
    QCOMPARE(m_session->open(path), TOpenOutcome::Ok);
    QVERIFY(m_session->isCounting());
    QVERIFY(!m_session->pagesFromCache());
    QVERIFY(m_session->countingWorkers() > 1);
    QVERIFY(m_session->waitForPages());
    const QList<PageRow> final = rowsOf(book().FPages);
    checkWellFormed(book());
    QVERIFY(final.size() > 14 * 2);

    // Each report names the table as it is, and every table reported is the start of the
    // final one: a page keeps its number, its document and its bounds once it is known.
    QVERIFY(!seen.isEmpty());
    qsizetype before = 0;
    QSet<qsizetype> sizes;
    for (qsizetype i = 0; i < seen.size(); ++i) {
        const QList<PageRow> &table = seen[i];
        QCOMPARE(reported[i], int(table.size()));
        QVERIFY2(table.size() >= before, "the table shrank while counting");
        before = table.size();
        sizes.insert(table.size());
        QVERIFY(table.size() <= final.size());
        for (qsizetype p = 0; p < table.size(); ++p)
            QVERIFY2(table[p] == final[p], qPrintable(QStringLiteral("report %1: %2, later %3")
                                                          .arg(i)
                                                          .arg(describe(table[p]))
                                                          .arg(describe(final[p]))));
    }
    QCOMPARE(seen.last(), final);
    // Delivered in pieces indeed: some tables in between were neither empty nor complete.
    sizes.remove(0);
    sizes.remove(final.size());
    QVERIFY2(!sizes.isEmpty(), "the pages arrived in one piece");

    // Counting one document after the other cuts exactly the same pages.
    QCOMPARE(rowsOf(countAlone()), final);

    // The table was kept for this layout: the book opened again has it at once, whole.
    checkShows(1);
    QCOMPARE(m_session->open(path), TOpenOutcome::Ok);
    QVERIFY(m_session->pagesFromCache());
    QVERIFY(!m_session->isCounting());
    QCOMPARE(rowsOf(book().FPages), final);
    QVERIFY(m_session->waitForPages());
    QCOMPARE(m_session->currentPage(), 1);
    checkShows(1);
}

void TestReadingSession::firstPageShowsWhileCounting_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("sixty documents") << m_bigPath;
    if (const QString moby = corpusBook("idpf-samples__moby-dick.epub"); !moby.isEmpty())
        QTest::newRow("moby-dick") << moby;
}

void TestReadingSession::firstPageShowsWhileCounting()
{
    QFETCH(QString, path);
    m_session->setPageCacheEnabled(false);
    struct Shown
    {
        int page;
        bool counting;
        int known;
        QString document;
    };
    QList<Shown> shown;
    connect(m_session.get(), &ReadingSession::pageShown, this, [&](int page) {
        shown.append({page, m_session->isCounting(), m_session->pageCount(), shownDocument()});
    });
    QCOMPARE(m_session->open(path), TOpenOutcome::Ok);
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 60000);
    // The first page is on show while most of the book is still to be counted...
    QCOMPARE(shown.first().page, 1);
    QVERIFY2(shown.first().counting, "the first page waited for the whole count");
    QCOMPARE(m_session->currentPage(), 1);
    QVERIFY(m_session->isCounting());
    // ...and it is the first page the reader gets: the book's first document, at its start.
    const QString first = QUrl(book().FPages.front().href).toString();
    QCOMPARE(first, readingOrderUrl(book(), 0));
    QCOMPARE(shown.first().document, first);
    checkShows(1);
    QVERIFY(m_session->estimatedTotal() >= m_session->pageCount());
    QVERIFY(m_session->counterText().startsWith(u"1 / ~"_qs));

    // Counting on to the end does not move the reader.
    QVERIFY(m_session->waitForPages());
    QVERIFY(shown.first().known < m_session->pageCount());
    QCOMPARE(m_session->currentPage(), 1);
    checkShows(1);
    checkWellFormed(book());
    for (const Shown &s : std::as_const(shown))
        QCOMPARE(s.page, 1);
    QCOMPARE(m_session->counterText(), u"1 / %1"_qs.arg(m_session->pageCount()));
}

void TestReadingSession::anotherBookDropsTheOldCount()
{
    // The big book is partly counted...
    QSignalSpy known(m_session.get(), &ReadingSession::pagesKnown);
    QCOMPARE(m_session->open(m_bigPath), TOpenOutcome::Ok);
    QTRY_VERIFY_WITH_TIMEOUT(m_session->pageCount() > 0, 60000);
    QVERIFY(m_session->isCounting());
    const QString bigFirst = QUrl(book().FPages.front().href).toString();
    // ...when a small book of other documents replaces it.
    QCOMPARE(m_session->open(m_smallPath), TOpenOutcome::Ok);
    QVERIFY(m_session->waitForPages());
    checkWellFormed(book());
    const QList<PageRow> pages = rowsOf(book().FPages);
    QVERIFY(pages.size() > 3);
    for (const PageRow &page : pages)
        QVERIFY2(std::get<4>(page).contains(u"/note"_qs), qPrintable(describe(page)));
    // Exactly the pages of the small book: none of the big one's late answers got in.
    QCOMPARE(rowsOf(countAlone()), pages);
    // The reader sees the small book's first page.
    QCOMPARE(m_session->currentPage(), 1);
    checkShows(1);
    QVERIFY(shownDocument() != bigFirst);

    // Answers of the dropped count still on their way change nothing later.
    known.clear();
    QTest::qWait(1500);
    QCOMPARE(rowsOf(book().FPages), pages);
    QCOMPARE(m_session->pageCount(), int(pages.size()));
    for (const QList<QVariant> &signal : std::as_const(known))
        QCOMPARE(signal.at(0).toInt(), int(pages.size()));
    QVERIFY(!m_session->isCounting());
    QCOMPARE(m_session->currentPage(), 1);
    checkShows(1);

    // Nor was the big book's broken-off count kept as if it were its table.
    QCOMPARE(m_session->open(m_bigPath), TOpenOutcome::Ok);
    QVERIFY(!m_session->pagesFromCache());
    QVERIFY(m_session->isCounting());
}

namespace {

// Pages named by what they are, resolved once the book is open.
enum Page : int {
    Unchanged = -1000,       // the page shown before the call
    Asked = -1001,           // the page the call asked for
    EndOfFirstDocument = -1002,
    LastPage = -1003,        // the book's last page, known once counting ended
    NothingShown = -1004,    // right after opening, before any page is on show
};

} // namespace

void TestReadingSession::goingToPages_data()
{
    QTest::addColumn<QString>("call");     // goToPage, turnPages or goToLastPage
    QTest::addColumn<bool>("counting");    // made while the book is counted, or after
    QTest::addColumn<int>("from");         // the page on show before
    QTest::addColumn<int>("argument");
    QTest::addColumn<bool>("pastKnown");   // the argument counts from the pages known
    QTest::addColumn<bool>("waits");       // the page is waited for
    QTest::addColumn<int>("immediately");  // currentPage() right after the call
    QTest::addColumn<int>("finally");      // currentPage() once all is settled

    const QString go = u"goToPage"_qs;
    const QString turn = u"turnPages"_qs;
    const QString last = u"goToLastPage"_qs;
    QTest::newRow("page 0 is ignored") << go << true << 2 << 0 << false << false << int(Unchanged)
                                       << int(Unchanged);
    QTest::newRow("a negative page is ignored")
        << go << true << 2 << -1 << false << false << int(Unchanged) << int(Unchanged);
    QTest::newRow("page 1") << go << true << 3 << 1 << false << false << int(Asked) << int(Asked);
    QTest::newRow("a page counted already")
        << go << true << 1 << 3 << false << false << int(Asked) << int(Asked);
    QTest::newRow("a page not counted yet")
        << go << true << 2 << 40 << true << true << int(Unchanged) << int(Asked);
    QTest::newRow("a page not counted yet, asked for at once")
        << go << true << int(NothingShown) << 40 << false << true << 0 << int(Asked);
    QTest::newRow("a page past the end while counting")
        << go << true << 2 << 100000 << false << true << int(Unchanged) << int(Unchanged);
    QTest::newRow("the last page after counting")
        << go << false << 2 << 0 << true << false << int(Asked) << int(Asked);
    QTest::newRow("one past the last page after counting")
        << go << false << 2 << 1 << true << false << int(Unchanged) << int(Unchanged);
    QTest::newRow("next page") << turn << true << 2 << 1 << false << false << int(Asked)
                               << int(Asked);
    QTest::newRow("previous page") << turn << true << 2 << -1 << false << false << int(Asked)
                                   << int(Asked);
    QTest::newRow("back from page 1") << turn << true << 1 << -1 << false << false
                                      << int(Unchanged) << int(Unchanged);
    QTest::newRow("next page in the next document")
        << turn << true << int(EndOfFirstDocument) << 1 << false << false << int(Asked)
        << int(Asked);
    QTest::newRow("on from the last page") << turn << false << int(LastPage) << 1 << false
                                           << false << int(Unchanged) << int(Unchanged);
    // While counting, the last page has no number yet: none is current until it has.
    QTest::newRow("the last page while counting")
        << last << true << 2 << 0 << false << false << 0 << int(LastPage);
    QTest::newRow("the last page after counting, by its command")
        << last << false << 2 << 0 << false << false << int(LastPage) << int(LastPage);
}

void TestReadingSession::goingToPages()
{
    QFETCH(QString, call);
    QFETCH(bool, counting);
    QFETCH(int, from);
    QFETCH(int, argument);
    QFETCH(bool, pastKnown);
    QFETCH(bool, waits);
    QFETCH(int, immediately);
    QFETCH(int, finally);

    m_session->setPageCacheEnabled(false);
    QCOMPARE(m_session->open(m_bigPath), TOpenOutcome::Ok);
    if (from != NothingShown)
        waitForFirstPage();
    if (!counting)
        QVERIFY(m_session->waitForPages());
    if (from == NothingShown) {
        from = 0;
    } else if (from == EndOfFirstDocument) {
        // The next document's pages must be known too.
        QTRY_VERIFY_WITH_TIMEOUT(book().FPages.back().href != book().FPages.front().href, 60000);
        from = 1;
        while (from < m_session->pageCount() &&
               book().FPages[size_t(from)].href == book().FPages.front().href)
            ++from;
        QVERIFY(from > 1 && from < m_session->pageCount());
    } else if (from == LastPage) {
        from = m_session->pageCount();
    }
    if (from > 0) {
        m_session->goToPage(from);
        m_session->waitForView();
        QCOMPARE(m_session->currentPage(), from);
        checkShows(from);
    }
    QVERIFY2(m_session->isCounting() == counting, "the book was counted too fast for this case");

    if (pastKnown)
        argument += m_session->pageCount();
    const int asked = call == u"turnPages"_qs ? from + argument : argument;
    const auto resolve = [&](int page) {
        switch (page) {
        case Unchanged: return from;
        case Asked: return asked;
        case LastPage: return m_session->pageCount();
        default: return page;
        }
    };
    QSignalSpy busy(m_session.get(), &ReadingSession::busyChanged);
    struct Shown
    {
        int page;
        bool counting;
        QString document;
    };
    QList<Shown> shown;
    connect(m_session.get(), &ReadingSession::pageShown, this, [&](int page) {
        shown.append({page, m_session->isCounting(), shownDocument()});
    });
    if (call == u"goToPage"_qs)
        m_session->goToPage(argument);
    else if (call == u"turnPages"_qs)
        m_session->turnPages(argument);
    else
        m_session->goToLastPage();
    const int lastDocumentPages = int(std::count_if(
        book().FPages.begin(), book().FPages.end(), [this](const TPageInfo &page) {
            return QUrl(page.href).toString() ==
                   readingOrderUrl(book(), book().FReadingOrder.size() - 1);
        }));
    QCOMPARE(m_session->currentPage(), resolve(immediately));
    QCOMPARE(m_session->waitingForPage(), waits);
    if (waits) {
        QVERIFY(asked > m_session->pageCount());
        QCOMPARE(busy.size(), 1);
        QCOMPARE(busy.first().at(0).toBool(), true);
    }

    QVERIFY(m_session->waitForPages());
    QVERIFY(!m_session->waitingForPage());
    if (waits) {
        QCOMPARE(busy.size(), 2);
        QCOMPARE(busy.last().at(0).toBool(), false); // the wait ended, also for a page never counted
    }
    const int expected = resolve(finally);
    QCOMPARE(m_session->currentPage(), expected);
    checkShows(expected);
    if (call == u"goToLastPage"_qs && counting) {
        // The end of the last document showed before its page number was known.
        QVERIFY(lastDocumentPages == 0);
        QVERIFY(!shown.isEmpty());
        QCOMPARE(shown.first().page, 0);
        QVERIFY(shown.first().counting);
        QCOMPARE(shown.first().document, readingOrderUrl(book(), book().FReadingOrder.size() - 1));
        QCOMPARE(shown.last().page, m_session->pageCount());
    }
    if (resolve(finally) == from && !waits)
        QVERIFY(shown.isEmpty()); // nothing was shown anew
    // Counting on does not move the page shown.
    QTest::qWait(200);
    QCOMPARE(m_session->currentPage(), expected);
    checkShows(expected);
}

void TestReadingSession::latestCallWins_data()
{
    QTest::addColumn<bool>("counting");
    QTest::addColumn<int>("far");  // a document loaded first, then given up
    QTest::addColumn<int>("near"); // the document the calls end in
    QTest::newRow("after counting") << false << 30 << 3;
    QTest::newRow("while counting") << true << 2 << 1;
}

void TestReadingSession::latestCallWins()
{
    QFETCH(bool, counting);
    QFETCH(int, far);
    QFETCH(int, near);
    m_session->setPageCacheEnabled(false);
    QCOMPARE(m_session->open(m_bigPath), TOpenOutcome::Ok);
    waitForFirstPage();
    const auto secondPageOf = [this](int document) {
        const QString url = readingOrderUrl(book(), size_t(document));
        for (const TPageInfo &page : book().FPages) {
            if (QUrl(page.href).toString() == url && page.RelPage == 2)
                return page.Page;
        }
        return 0;
    };
    if (counting)
        QTRY_VERIFY_WITH_TIMEOUT(secondPageOf(far + 1) > 0, 60000);
    else
        QVERIFY(m_session->waitForPages());
    const int farPage = secondPageOf(far);
    const int nearPage = secondPageOf(near);
    QVERIFY(farPage > 0 && nearPage > 0);
    QList<int> shown;
    connect(m_session.get(), &ReadingSession::pageShown, this,
            [&](int page) { shown.append(page); });
    // Calls quicker than the view loads: each display overtakes the one before.
    m_session->goToPage(farPage);
    m_session->goToPage(nearPage);
    m_session->turnPages(1);
    m_session->goToPage(farPage + 1);
    m_session->turnPages(-1);
    m_session->goToPage(nearPage + 1);
    m_session->turnPages(1);
    QVERIFY2(m_session->isCounting() == counting, "the book was counted too fast for this case");
    QCOMPARE(m_session->currentPage(), nearPage + 2);
    m_session->waitForView();
    QVERIFY(m_session->waitForPages());
    // Only the last one reaches the reader; none of the overtaken ones shows late.
    QCOMPARE(m_session->currentPage(), nearPage + 2);
    checkShows(nearPage + 2);
    QCOMPARE(shown, QList<int>{nearPage + 2});
}

void TestReadingSession::placeIsFoundAgain_data()
{
    QTest::addColumn<QString>("how"); // how the book is left and opened again
    QTest::addColumn<bool>("cache");
    QTest::addColumn<int>("document"); // the document of the place, in reading order
    QTest::addColumn<int>("turns");    // pages turned as soon as the place shows
    QTest::newRow("kept, opened by a new session") << u"savePlace"_qs << true << 1 << 0;
    QTest::newRow("kept when another book opens") << u"another book"_qs << true << 2 << 0;
    // Its number is known only once the documents before it are counted again.
    QTest::newRow("counted late on the next open") << u"savePlace"_qs << false << 45 << 0;
    QTest::newRow("turned from before its number is known")
        << u"savePlace"_qs << false << 45 << 2;
}

void TestReadingSession::placeIsFoundAgain()
{
    QFETCH(QString, how);
    QFETCH(bool, cache);
    QFETCH(int, document);
    QFETCH(int, turns);
    m_session->setPageCacheEnabled(cache);
    QCOMPARE(m_session->open(m_bigPath), TOpenOutcome::Ok);
    QVERIFY(m_session->waitForPages());
    // The document's second page: the place is not where the document starts.
    const QString url = readingOrderUrl(book(), size_t(document));
    int place = 0;
    for (const TPageInfo &page : book().FPages) {
        if (QUrl(page.href).toString() == url && page.RelPage == 2)
            place = page.Page;
    }
    QVERIFY(place > 1);
    m_session->goToPage(place);
    m_session->waitForView();
    checkShows(place);
    const int pages = m_session->pageCount();

    if (how == u"savePlace"_qs) {
        m_session->savePlace();
        // As if the program were closed and started again.
        endSession();
        startSession();
        m_session->setPageCacheEnabled(cache);
    } else {
        QCOMPARE(m_session->open(m_smallPath), TOpenOutcome::Ok);
        QVERIFY(m_session->waitForPages());
        QCOMPARE(m_session->currentPage(), 1);
    }
    struct Shown
    {
        int page;
        bool counting;
        QString document;
    };
    QList<Shown> shown;
    connect(m_session.get(), &ReadingSession::pageShown, this, [&](int page) {
        shown.append({page, m_session->isCounting(), shownDocument()});
    });
    QCOMPARE(m_session->open(m_bigPath), TOpenOutcome::Ok);
    QCOMPARE(m_session->pagesFromCache(), cache);
    if (turns != 0) {
        // The reader turns on from the place as it shows, before its page number is known.
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 60000);
        QVERIFY(m_session->placePending());
        for (int i = 0; i < turns; ++i)
            m_session->turnPages(1);
        QCOMPARE(m_session->currentPage(), 0);
    }
    const int expected = place + turns;
    QVERIFY(m_session->waitForPages());
    QCOMPARE(m_session->pageCount(), pages);
    QCOMPARE(m_session->currentPage(), expected);
    checkShows(expected);
    QVERIFY(!shown.isEmpty());
    QCOMPARE(shown.last().page, expected);
    for (const Shown &s : std::as_const(shown))
        QVERIFY2(s.page == 0 || s.page == expected,
                 qPrintable(QStringLiteral("page %1 showed on the way").arg(s.page)));
    if (!cache) {
        // The place showed at once, before the pages leading to it were counted.
        QCOMPARE(shown.first().page, 0);
        QVERIFY(shown.first().counting);
        QCOMPARE(shown.first().document, url);
    }
}

void TestReadingSession::newLayoutCutsThePageAtOnce_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("change");
    QTest::newRow("resize") << m_bigPath << u"resize"_qs;
    QTest::newRow("zoom") << m_bigPath << u"zoom"_qs;
    QTest::newRow("type") << m_bigPath << u"type"_qs;
    if (const QString moby = corpusBook("idpf-samples__moby-dick.epub"); !moby.isEmpty())
        QTest::newRow("moby-dick, resize") << moby << u"resize"_qs;
}

void TestReadingSession::newLayoutCutsThePageAtOnce()
{
    QFETCH(QString, path);
    QFETCH(QString, change);
    m_session->setPageCacheEnabled(false);
    QCOMPARE(m_session->open(path), TOpenOutcome::Ok);
    waitForFirstPage();
    // A place far into the book, shown before the documents before it are counted.
    const size_t document = book().FReadingOrder.size() * 3 / 4;
    const QString url = readingOrderUrl(book(), document);
    QList<int> shown;
    connect(m_session.get(), &ReadingSession::pageShown, this,
            [&](int page) { shown.append(page); });
    m_session->goToPlace(url, 2000);
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 60000);
    m_session->waitForView();
    // What the view shows now, read from its own line boxes: whole lines of the place's
    // document.
    ShownPage page;
    const auto check = [&](const char *when) {
        QCOMPARE(shownDocument(), url);
        page = ToShownPage(eval(ShownPageScript()));
        QVERIFY2(page.showsSomething(), when);
        QVERIFY2(page.cutLines.isEmpty(),
                 qPrintable(QString::fromLatin1(when) + u": "_qs + page.cutLines.join(u" | "_qs)));
    };
    check("the place shown early");
    if (QTest::currentTestFailed())
        return;

    shown.clear();
    if (change == u"resize"_qs) {
        m_host->resize(kViewWidth + 70, kViewHeight - 130);
        m_browser->view()->setGeometry(0, 0, kViewWidth + 70, kViewHeight - 130);
        // Right after the resize, once the new layout is painted (before the session heard of
        // it), the page shows whole lines already.
        QTRY_VERIFY_WITH_TIMEOUT(
            eval(u"document.documentElement.clientHeight === %1"_qs.arg(kViewHeight - 130))
                .toBool(),
            10000);
        eval(u"window.__painted = false; requestAnimationFrame(function () {"
             " requestAnimationFrame(function () { window.__painted = true; }); })"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(eval(u"window.__painted"_qs).toBool(), 10000);
        check("right after the resize");
        if (QTest::currentTestFailed())
            return;
    } else if (change == u"zoom"_qs) {
        m_session->setZoom(1.3f);
    } else {
        m_session->setUserStyle(u"body { line-height: 1.9 !important; }"_qs);
    }
    // The page on show is cut anew from its document's pages in the new layout, long before
    // the documents before it are counted: it is on show without its number yet.
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 60000);
    QVERIFY2(shown.first() == 0, "the page was cut anew only once it had its number");
    QVERIFY2(m_session->isCounting() && m_session->placePending(),
             "the book was counted too fast for this case");
    QCOMPARE(m_session->currentPage(), 0);
    check("after the new layout");
    if (QTest::currentTestFailed())
        return;
    const ShownPage cut = page;

    // Its document's pages turn before they have numbers: the next page goes on with the line
    // after this one's last, and back again.
    shown.clear();
    m_session->turnPages(1);
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 10000);
    QVERIFY2(m_session->placePending(), "the book was counted too fast for this case");
    check("the next page");
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(page.firstLine, cut.lastLine + 1);
    shown.clear();
    m_session->turnPages(-1);
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 10000);
    QVERIFY2(m_session->placePending(), "the book was counted too fast for this case");
    check("back again");
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(page.firstLine, cut.firstLine);

    // Counted, the page has its number and stays as it was cut.
    QVERIFY(m_session->waitForPages());
    QVERIFY(m_session->currentPage() > 0);
    checkShows(m_session->currentPage());
    check("with its number");
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(page.firstLine, cut.firstLine);
}

QTEST_MAIN(TestReadingSession)
#include "tst_readingsession.moc"
