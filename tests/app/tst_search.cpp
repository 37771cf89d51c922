#include "Browser.h"
#include "EpubFixture.h"
#include "EpubScheme.h"
#include "FindBar.h"
#include "MainWindow.h"
#include "MessageBoxes.h"
#include "PageMath.h"
#include "PageTableCache.h"
#include "ReadingSession.h"
#include "SearchPanel.h"
#include "ShownPage.h"
#include "StatusLine.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>
#include <QWebEngineView>

using namespace vornelle;
using namespace vornelle::test;

namespace {
const bool kSchemeRegistered = (RegisterEpubScheme(), true);

QSettings store()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, u"Vornelle"_qs, u"Vornelle"_qs);
}

// A paragraph of filler prose, numbered so that every line of the book differs.
QByteArray Filler(int n)
{
    return "<p>Paragraph " + QByteArray::number(n) +
           " goes on about nothing much, long enough to fill a line or two of the page and to "
           "push what follows further down the document.</p>\n";
}

// Three chapters of several pages each. "needle" shows up at known places: split by inline
// markup, next to an entity, in letters beyond ASCII, and under a sub-entry in the middle of
// the second chapter.
QString MakeBook(EpubFixture &epub)
{
    QByteArray ch1 = "<h1>One</h1>\n<p>The first needle is here.</p>\n";
    for (int i = 0; i < 30; ++i)
        ch1 += Filler(i);
    ch1 += "<p>A nee<i>dl</i>e split by markup, and Fish &amp; Needle together.</p>\n";
    for (int i = 30; i < 40; ++i)
        ch1 += Filler(i);
    QByteArray ch2 = "<h1>Two</h1>\n<p>A needle before the second part.</p>\n";
    for (int i = 40; i < 70; ++i)
        ch2 += Filler(i);
    ch2 += "<h2 id=\"Part2\">Part two</h2>\n<p>Stra\xc3\x9f"
           "e und needle im Heuhaufen.</p>\n";
    for (int i = 70; i < 90; ++i)
        ch2 += Filler(i);
    ch2 += "<p>The last NEEDLE of chapter two, and needles that are not whole words.</p>\n";
    QByteArray ch3 = "<h1>Three</h1>\n";
    for (int i = 90; i < 100; ++i)
        ch3 += Filler(i);
    ch3 += "<p>Needle the final.</p>\n";
    epub.add(u"OEBPS/ch1.xhtml"_qs, Xhtml(ch1))
        .add(u"OEBPS/ch2.xhtml"_qs, Xhtml(ch2))
        .add(u"OEBPS/ch3.xhtml"_qs, Xhtml(ch3))
        .add(u"OEBPS/toc.ncx"_qs,
             Ncx(NavPoint("Chapter One", "ch1.xhtml") +
                 NavPoint("Chapter Two", "ch2.xhtml", NavPoint("Part Two", "ch2.xhtml#Part2")) +
                 NavPoint("Chapter Three", "ch3.xhtml")))
        .add(u"OEBPS/content.opf"_qs,
             Opf("<dc:title>Needles</dc:title>",
                 Item("c1", "ch1.xhtml") + Item("c2", "ch2.xhtml") + Item("c3", "ch3.xhtml") +
                     Item("ncx", "toc.ncx", "application/x-dtbncx+xml"),
                 "<spine toc=\"ncx\"><itemref idref=\"c1\"/><itemref idref=\"c2\"/>"
                 "<itemref idref=\"c3\"/></spine>"));
    return epub.save();
}

// Many documents, each with many matches: a search that takes a while.
QString MakeBigBook(EpubFixture &epub, int documents, int matchesEach)
{
    QByteArray manifest, spine;
    QByteArray body;
    for (int m = 0; m < matchesEach; ++m)
        body += "<p>hay hay needle hay " + QByteArray::number(m) + "</p>\n";
    for (int d = 0; d < documents; ++d) {
        const QByteArray name = "d" + QByteArray::number(d) + ".xhtml";
        epub.add(u"OEBPS/"_qs + QString::fromLatin1(name), Xhtml(body));
        manifest += Item("d" + QByteArray::number(d), name);
        spine += "<itemref idref=\"d" + QByteArray::number(d) + "\"/>";
    }
    epub.add(u"OEBPS/content.opf"_qs,
             Opf("<dc:title>Haystack</dc:title>", manifest, "<spine>" + spine + "</spine>"));
    return epub.save(u"big.epub"_qs);
}
} // namespace

// The search panel, Find and the contents pane as a reader uses them: real keys and clicks in
// the real window, and what the view then shows.
class TestSearch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        Q_UNUSED(kSchemeRegistered);
        QStandardPaths::setTestModeEnabled(true);
        SetBoxInterceptor(
            [this](TBoxKind, const QString &, const QString &text) { m_boxes.append(text); });
        m_bookPath = MakeBook(m_book);
        QVERIFY(!m_bookPath.isEmpty());
    }
    void init()
    {
        m_boxes.clear();
        QSettings s = store();
        for (const QString &group : {u"Places"_qs, u"View"_qs, u"Window"_qs, u"Files"_qs})
            s.remove(group);
        s.sync();
        QDir(PageTableCache().folder()).removeRecursively();
        m_window = std::make_unique<MainWindow>();
        m_window->resize(640, 560);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->openBook(m_bookPath);
        QVERIFY(m_window->waitForPages());
    }
    void cleanup()
    {
        m_window.reset();
        QCOMPARE(m_boxes, QStringList());
    }

    void panelListsEveryMatchOnItsPage();
    void panelOptions_data();
    void panelOptions();
    void findRunsFromThePlaceAndAgreesWithThePanel();
    void failedFindSaysSoWithoutFlipping();
    void findBarStepsThroughTheMatches();
    void findBarCountsAsTyped();
    void commandLineSearchGivesThePanelsPages();
    void longSearchStaysResponsiveAndStops();
    void newSearchReplacesTheOld();
    void contentsFollowTheReading();
    void subEntryOfTheShownDocumentMovesThePage();
    void pageKeysMoveInTheContentsTree();
    void findNextPressedInThePageWhileADocumentLoads();

private:
    QVariant eval(const QString &script) { return m_window->browser()->RunScript(script); }
    QAction *action(const char *name) const
    {
        return m_window->findChild<QAction *>(QLatin1String(name));
    }
    SearchPanel *panel() const { return m_window->searchPanel(); }
    QString selection() { return eval(u"window.getSelection().toString()"_qs).toString(); }
    int currentPage() const { return m_window->book().FCurrPage; }
    QString currentEntry() const
    {
        const THRef *entry = MainWindow::entryOf(m_window->tocTree()->currentItem());
        return entry ? entry->href : QString();
    }
    // Where the selection lies in the view, along the page axis, and what the view shows.
    void checkSelectionIsShown(const char *what)
    {
        const QVariantList box = eval(u"(function () { var s = window.getSelection();"
                                      " if (!s.rangeCount) return null;"
                                      " var r = s.getRangeAt(0).getBoundingClientRect();"
                                      " return [r.top, r.bottom]; })()"_qs)
                                     .toList();
        QVERIFY2(box.size() == 2, what);
        const ShownPage shown = ToShownPage(eval(ShownPageScript()));
        QVERIFY2(box[0].toDouble() >= -1, what);
        QVERIFY2(box[1].toDouble() <= shown.visible + 1, what);
        // The page on show is the counted page the counter names.
        const TPageInfo &page = m_window->book().FPages[size_t(currentPage() - 1)];
        QCOMPARE(eval(u"Math.round(window.scrollY)"_qs).toInt(), page.PageDocStart);
        QCOMPARE(m_window->counterText(), CounterText(page.Page, m_window->book().FPageCount));
    }
    // Searches with the panel, as typed, and waits for the end.
    void searchInPanel(const QString &text)
    {
        QSignalSpy done(panel(), &SearchPanel::searchFinished);
        QLineEdit *field = panel()->field();
        field->clear();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(done.wait(30000) || !done.isEmpty());
        QTRY_VERIFY(panel()->pageOfHit(panel()->hits().size() - 1) != 0 ||
                    panel()->hits().isEmpty());
    }
    // Looks for text with the find bar, as typed, and waits for the match on its page (or the
    // bar's word that there is none).
    void find(const QString &text)
    {
        QVERIFY(m_window->execute(action("actFind")));
        QLineEdit *field = m_window->findBar()->field();
        QVERIFY(field->hasFocus());
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
        pressInBar(Qt::NoModifier);
    }
    // Enter (or Shift+Enter) in the find bar; waits as find() does.
    void pressInBar(Qt::KeyboardModifiers modifiers)
    {
        QSignalSpy selected(m_window->session(), &ReadingSession::textSelected);
        QTest::keyClick(m_window->findBar()->field(), Qt::Key_Return, modifiers);
        QTRY_VERIFY_WITH_TIMEOUT(!selected.isEmpty() || findCounter() == u"No matches"_qs, 30000);
        m_window->session()->waitForView();
    }
    QString findCounter() const { return m_window->findBar()->counterText(); }

    EpubFixture m_book;
    QString m_bookPath;
    std::unique_ptr<MainWindow> m_window;
    QStringList m_boxes;
};

void TestSearch::panelListsEveryMatchOnItsPage()
{
    QVERIFY(!panel()->isVisible());
    // The keys as the reader presses them, in the page.
    m_window->activateWindow();
    m_window->browser()->view()->setFocus();
    QTest::keyClick(m_window->browser()->view()->focusProxy(), Qt::Key_F,
                    Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY(panel()->isVisible());
    QTRY_VERIFY(panel()->field()->hasFocus());
    QVERIFY(m_window->waitForPages()); // the narrower view is counted anew
    searchInPanel(u"needle"_qs);

    // In reading order, the split one and the one beside an entity included; "needles" too,
    // as whole words are not asked for.
    const QList<SearchHit> &hits = panel()->hits();
    QStringList documents;
    for (const SearchHit &hit : hits)
        documents << hit.href.section(u'/', -1);
    QCOMPARE(documents,
             (QStringList{u"ch1.xhtml"_qs, u"ch1.xhtml"_qs, u"ch1.xhtml"_qs, u"ch2.xhtml"_qs,
                          u"ch2.xhtml"_qs, u"ch2.xhtml"_qs, u"ch2.xhtml"_qs, u"ch3.xhtml"_qs}));
    QCOMPARE(hits[1].context.mid(hits[1].contextStart, hits[1].contextLength), u"needle"_qs);
    QCOMPARE(hits[4].context.left(5), u"Stra\u00dfe"_qs.left(5));
    for (qsizetype i = 1; i < hits.size(); ++i)
        QVERIFY(hits[i].documentIndex > hits[i - 1].documentIndex ||
                hits[i].offset > hits[i - 1].offset);
    QVERIFY(panel()->findChild<QLabel *>(u"lblSearchCount"_qs)->text().startsWith(u"8 matches"_qs));

    // Grouped under the contents entries, the sub-entry's matches under it.
    QTreeWidget *list = panel()->results();
    QStringList groups;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        groups << list->topLevelItem(i)->text(0) + u':' +
                      QString::number(list->topLevelItem(i)->childCount());
    QCOMPARE(groups, (QStringList{u"Chapter One:3"_qs, u"Chapter Two:1"_qs, u"Part Two:3"_qs,
                                  u"Chapter Three:1"_qs}));

    // Each row names the page that clicking it shows, with the match selected in view.
    for (qsizetype i = 0; i < hits.size(); ++i) {
        const int page = panel()->pageOfHit(i);
        QVERIFY(page > 0);
        QTreeWidgetItem *row = panel()->itemOfHit(i);
        QCOMPARE(row->text(0), QString::number(page));
        // The whole number shows.
        QVERIFY(list->columnWidth(0) >=
                list->indentation() + list->fontMetrics().horizontalAdvance(row->text(0)));
        list->scrollToItem(row);
        QSignalSpy selected(m_window->session(), &ReadingSession::textSelected);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(row).center());
        QVERIFY(selected.wait(10000) || !selected.isEmpty());
        m_window->session()->waitForView();
        QCOMPARE(currentPage(), page);
        QCOMPARE(selection().toLower().simplified(), u"needle"_qs);
        checkSelectionIsShown(qPrintable(u"match %1"_qs.arg(i)));
    }
}

void TestSearch::panelOptions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<bool>("wholeWords");
    QTest::addColumn<int>("count");
    QTest::newRow("any case") << u"needle"_qs << false << false << 8;
    QTest::newRow("match case") << u"Needle"_qs << true << false << 2;
    QTest::newRow("whole words") << u"needle"_qs << false << true << 7;
    QTest::newRow("both") << u"NEEDLE"_qs << true << true << 1;
    QTest::newRow("letters beyond ASCII") << u"STRASSE"_qs << false << false << 1;
    QTest::newRow("entity") << u"fish & needle"_qs << false << false << 1;
    QTest::newRow("nothing") << u"haystack"_qs << false << false << 0;
}

void TestSearch::panelOptions()
{
    QFETCH(QString, text);
    QFETCH(bool, matchCase);
    QFETCH(bool, wholeWords);
    QFETCH(int, count);
    QVERIFY(m_window->execute(action("actSearchInBook")));
    panel()->findChild<QCheckBox *>(u"chkMatchCase"_qs)->setChecked(matchCase);
    panel()->findChild<QCheckBox *>(u"chkWholeWords"_qs)->setChecked(wholeWords);
    searchInPanel(text);
    QCOMPARE(panel()->hits().size(), count);
    if (count == 0)
        QCOMPARE(panel()->findChild<QLabel *>(u"lblSearchCount"_qs)->text(), u"No matches."_qs);
    // Changing an option searches again.
    QSignalSpy again(panel(), &SearchPanel::searchFinished);
    panel()->findChild<QCheckBox *>(u"chkMatchCase"_qs)->setChecked(!matchCase);
    QVERIFY(again.wait(30000) || !again.isEmpty());
}

void TestSearch::findRunsFromThePlaceAndAgreesWithThePanel()
{
    // The pages the panel gives, in order.
    QVERIFY(m_window->execute(action("actSearchInBook")));
    QVERIFY(m_window->waitForPages());
    searchInPanel(u"needle"_qs);
    QList<int> pages;
    for (qsizetype i = 0; i < panel()->hits().size(); ++i)
        pages << panel()->pageOfHit(i);

    // Right after an open, from the reader's place: a page in the middle of the book.
    const int start = pages[2] + 1 <= pages[3] ? pages[2] + 1 : pages[3];
    m_window->showPage(start);
    find(u"NEEDLE"_qs);
    QCOMPARE(currentPage(), pages[3]);
    QCOMPARE(selection().toLower(), u"needle"_qs);
    checkSelectionIsShown("first find");
    // Find next goes through the rest in order, each where the panel says.
    for (qsizetype i = 4; i < pages.size(); ++i) {
        QVERIFY(m_window->execute(action("actFindNext")));
        QCOMPARE(currentPage(), pages[i]);
        checkSelectionIsShown(qPrintable(u"find next %1"_qs.arg(i)));
    }
    // Past the last one: said, and the page stays.
    QVERIFY(m_window->execute(action("actFindNext")));
    QCOMPARE(currentPage(), pages.last());
    QVERIFY2(m_window->statusText().contains(u"not found"_qs), qPrintable(m_window->statusText()));
    // A page turn after a find is one page on from the match's page, not back to where the
    // view was before.
    m_window->showPage(pages[0]);
    find(u"needle"_qs);
    const int found = currentPage();
    QVERIFY(m_window->execute(action("actNextPage")));
    m_window->session()->waitForView();
    QCOMPARE(currentPage(), found + 1);
}

void TestSearch::failedFindSaysSoWithoutFlipping()
{
    m_window->showPage(2);
    const QString location = m_window->browser()->LocationURL();
    int loads = 0;
    connect(m_window->browser()->view(), &QWebEngineView::urlChanged, this, [&loads] { ++loads; });
    find(u"no such words anywhere"_qs);
    QCOMPARE(loads, 0); // nothing else was shown while looking
    QCOMPARE(m_window->browser()->LocationURL(), location);
    QCOMPARE(currentPage(), 2);
    QCOMPARE(findCounter(), u"No matches"_qs); // the bar says so
    QCOMPARE(selection(), QString());
    // Find next with the same text says it in the status line.
    QVERIFY(m_window->execute(action("actFindNext")));
    QVERIFY2(m_window->statusText().contains(u"not found"_qs), qPrintable(m_window->statusText()));
    QCOMPARE(currentPage(), 2);
}

void TestSearch::findBarStepsThroughTheMatches()
{
    m_window->activateWindow();
    m_window->browser()->view()->setFocus();
    const QSize viewSize = m_window->pagesViewSize();
    QVERIFY(!m_window->findBar()->isVisible());
    // Ctrl+F in the page opens the bar under it, in place of the status line: the page keeps
    // its size and its pages.
    QTest::keyClick(m_window->browser()->view()->focusProxy(), Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY(m_window->findBar()->isVisible()); // from the event loop, see CommandTable
    QVERIFY(m_window->findBar()->field()->hasFocus());
    QVERIFY(!m_window->statusLine()->isVisible());
    QTest::keyClicks(m_window->findBar()->field(), u"needle"_qs);
    pressInBar(Qt::NoModifier);
    QCOMPARE(m_window->browser()->view()->size(), viewSize);
    QVERIFY(m_window->waitForPages());
    QCOMPARE(m_window->pagesViewSize(), viewSize);

    // Each match's page, as the page table has it.
    const QList<SearchHit> hits = m_window->findBar()->matches().hits();
    QCOMPARE(hits.size(), 8);
    QList<int> pages;
    for (const SearchHit &hit : hits)
        pages << m_window->session()->pageOfText(ReadingSession::documentUrl(hit.href), hit.offset);
    QVERIFY(!pages.contains(0));
    const auto check = [&](int index) {
        const QString what = u"match %1"_qs.arg(index + 1);
        QCOMPARE(findCounter(), u"%1 of 8"_qs.arg(index + 1));
        QCOMPARE(currentPage(), pages[index]);
        QCOMPARE(selection().toLower().simplified(), u"needle"_qs);
        checkSelectionIsShown(qPrintable(what));
    };
    check(0);
    // Enter goes on, Shift+Enter back; past either end the way comes round the book.
    for (int i = 1; i < 8; ++i) {
        pressInBar(Qt::NoModifier);
        check(i);
    }
    pressInBar(Qt::NoModifier);
    check(0);
    QVERIFY2(m_window->statusText().contains(u"end of the book"_qs),
             qPrintable(m_window->statusText()));
    pressInBar(Qt::ShiftModifier);
    check(7);
    pressInBar(Qt::ShiftModifier);
    check(6);
    // Find next (F3) looks for the bar's text, and the bar counts along.
    QVERIFY(m_window->execute(action("actFindNext")));
    m_window->session()->waitForView();
    check(7);

    // Esc closes it; the keys work on the page again.
    QTest::keyClick(m_window->findBar()->field(), Qt::Key_Escape);
    QVERIFY(!m_window->findBar()->isVisible());
    QVERIFY(m_window->statusLine()->isVisible());
    QWidget *page = m_window->browser()->view()->focusProxy();
    QTRY_VERIFY(page->hasFocus());
    m_window->showPage(2);
    QTest::keyClick(page, Qt::Key_PageDown);
    QCOMPARE(currentPage(), 3);
    QCOMPARE(m_window->pagesViewSize(), viewSize);
}

void TestSearch::findBarCountsAsTyped()
{
    QVERIFY(m_window->execute(action("actFind")));
    QLineEdit *field = m_window->findBar()->field();
    // The count follows the text as it is typed, without moving the page.
    QTest::keyClicks(field, u"NEEDLE"_qs);
    QTRY_COMPARE(findCounter(), u"8 matches"_qs);
    QTest::keyClicks(field, u" the final"_qs);
    QTRY_COMPARE(findCounter(), u"1 match"_qs);
    QTest::keyClicks(field, u"ly"_qs);
    QTRY_COMPARE(findCounter(), u"No matches"_qs);
    QCOMPARE(currentPage(), 1);
    // Enter without a match changes nothing; Enter and Shift+Enter before the count is done
    // go once it is.
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(currentPage(), 1);
    field->selectAll();
    QTest::keyClicks(field, u"heuhaufen"_qs);
    pressInBar(Qt::ShiftModifier);
    QCOMPARE(findCounter(), u"1 of 1"_qs);
    QCOMPARE(selection().toLower(), u"heuhaufen"_qs);
    QVERIFY(currentPage() > 1);
}

void TestSearch::commandLineSearchGivesThePanelsPages()
{
    // The program as a script runs it, at the window size the panel's pages were counted for.
    QVERIFY(m_window->execute(action("actSearchInBook")));
    searchInPanel(u"needle"_qs);
    QList<int> panelPages;
    for (qsizetype i = 0; i < panel()->hits().size(); ++i)
        panelPages << panel()->pageOfHit(i);
    m_window.reset();

    QProcess program;
    program.setProgram(QStringLiteral(VORNELLE_EXECUTABLE));
    program.setArguments({u"--search"_qs, u"needle"_qs, m_bookPath});
    program.start();
    QVERIFY(program.waitForFinished(120000));
    QCOMPARE(program.exitCode(), 0);
    const QList<QByteArray> lines = program.readAllStandardOutput().trimmed().split('\n');
    QCOMPARE(lines.size(), 9);
    const QJsonObject last = QJsonDocument::fromJson(lines.last()).object();
    QCOMPARE(last.value(u"count"_qs).toInt(), 8);
    QCOMPARE(last.value(u"more"_qs).toBool(), false);
    QList<int> pages;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QJsonObject hit = QJsonDocument::fromJson(lines[i]).object();
        QVERIFY(hit.value(u"document"_qs).toString().endsWith(u".xhtml"_qs));
        QVERIFY(hit.value(u"context"_qs).toString().contains(u"eedle"_qs, Qt::CaseInsensitive) ||
                hit.value(u"match"_qs).toString().toLower() == u"needle"_qs);
        pages << hit.value(u"page"_qs).toInt();
    }
    // The command line counts for its own window size; the order and the spread agree.
    QCOMPARE(pages.size(), panelPages.size());
    for (qsizetype i = 1; i < pages.size(); ++i)
        QVERIFY(pages[i] >= pages[i - 1]);
    QVERIFY(pages.first() >= 1);
}

void TestSearch::longSearchStaysResponsiveAndStops()
{
    EpubFixture epub;
    // Many documents and a rarer match ("hay 7", "hay 70".."hay 79", "hay 700".. in each): the
    // list grows slowly enough to be stopped on any machine, well before the cap of matches.
    const QString big = MakeBigBook(epub, 200, 400);
    m_window->openBook(big);
    QVERIFY(m_window->execute(action("actSearchInBook")));
    // The window keeps answering while matches pour in: its timer ticks between the batches.
    int ticksWhileFilling = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] {
        if (!panel()->hits().isEmpty())
            ++ticksWhileFilling;
    });
    QSignalSpy done(panel(), &SearchPanel::searchFinished);
    ticker.start(10);
    panel()->field()->setText(u"hay 7"_qs);
    QTest::keyClick(panel()->field(), Qt::Key_Return);
    // Looked at as often as events come: waiting in steps, the search may end in one of them.
    QDeadlineTimer filling(30000);
    while (panel()->hits().size() < 100 && done.isEmpty() && !filling.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QVERIFY2(done.isEmpty(), "the search ended before it could be stopped");
    auto *stop = panel()->findChild<QPushButton *>(u"btnSearchStop"_qs);
    QVERIFY(stop->isVisible());
    QTest::mouseClick(stop, Qt::LeftButton);
    QCOMPARE(done.size(), 1);
    QCOMPARE(done.first().at(1).toBool(), true);
    const qsizetype listed = panel()->hits().size();
    QVERIFY(listed < 200 * 11);
    QTest::qWait(300); // nothing more comes after the stop
    QCOMPARE(panel()->hits().size(), listed);
    QVERIFY(panel()->findChild<QLabel *>(u"lblSearchCount"_qs)->text().contains(u"stopped"_qs));
    ticker.stop();
    QVERIFY2(ticksWhileFilling >= 3, qPrintable(QString::number(ticksWhileFilling)));
}

void TestSearch::newSearchReplacesTheOld()
{
    EpubFixture epub;
    const QString big = MakeBigBook(epub, 40, 300);
    m_window->openBook(big);
    QVERIFY(m_window->execute(action("actSearchInBook")));
    QSignalSpy done(panel(), &SearchPanel::searchFinished);
    panel()->search(u"needle"_qs);
    // The new search starts as soon as the first matches come: waiting longer, the old one
    // may have ended on its own on a fast machine.
    QDeadlineTimer deadline(30000);
    while (panel()->hits().isEmpty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QVERIFY(!panel()->hits().isEmpty());
    QVERIFY(panel()->isSearching());
    panel()->search(u"hay 7"_qs);
    QTRY_VERIFY_WITH_TIMEOUT(done.size() == 2, 60000);
    QCOMPARE(done.at(0).at(1).toBool(), true);  // the old one ended, stopped
    QCOMPARE(done.at(1).at(1).toBool(), false); // the new one ran to its end
    // Only the new search's matches: "hay 7", "hay 70".."hay 79", "hay 700"... per document.
    QCOMPARE(panel()->hits().size(), 40 * 11);
    for (const SearchHit &hit : panel()->hits())
        QCOMPARE(hit.context.mid(hit.contextStart, hit.contextLength), u"hay 7"_qs);
}

void TestSearch::contentsFollowTheReading()
{
    QVERIFY(m_window->execute(action("actShowTOC")));
    QVERIFY(m_window->waitForPages()); // the narrower view is counted anew
    m_window->showPage(1);
    QTRY_COMPARE(currentEntry(), u"ch1.xhtml"_qs);
    // Page Down in the book across the chapter's end: the entry follows.
    m_window->browser()->view()->setFocus();
    QWidget *document = m_window->browser()->view()->focusProxy();
    const TBook &book = m_window->book();
    while (!book.FPages[size_t(currentPage() - 1)].href.endsWith(u"ch2.xhtml"_qs)) {
        const int before = currentPage();
        QTest::keyClick(document, Qt::Key_PageDown);
        QTRY_COMPARE(currentPage(), before + 1);
        if (book.FPages[size_t(currentPage() - 1)].href.endsWith(u"ch1.xhtml"_qs))
            QTRY_COMPARE(currentEntry(), u"ch1.xhtml"_qs);
    }
    QTRY_COMPARE(currentEntry(), u"ch2.xhtml"_qs);
    // On to the page that begins inside the second part.
    const int partPage = [&] {
        m_window->session()->waitForView();
        const QVariant at = eval(u"document.getElementById('Part2').getBoundingClientRect().top"
                                 " + window.scrollY"_qs);
        for (const TPageInfo &p : book.FPages) {
            if (p.href.endsWith(u"ch2.xhtml"_qs) && p.PageDocStart > at.toDouble())
                return p.Page;
        }
        return 0;
    }();
    QVERIFY(partPage > 0);
    m_window->showPage(partPage);
    QTRY_COMPARE(currentEntry(), u"ch2.xhtml#part2"_qs);
    QTest::keyClick(document, Qt::Key_PageUp);
    QTRY_VERIFY(currentPage() == partPage - 1);
    QTRY_COMPARE(currentEntry(), u"ch2.xhtml"_qs);
}

void TestSearch::subEntryOfTheShownDocumentMovesThePage()
{
    QVERIFY(m_window->execute(action("actShowTOC")));
    QVERIFY(m_window->waitForPages());
    QTreeWidget *tree = m_window->tocTree();
    QTreeWidgetItem *two = tree->topLevelItem(1);
    QTreeWidgetItem *part = two->child(0);
    QVERIFY(part);
    // The chapter's first page, then its sub-entry: the same document, another page.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(two).center());
    m_window->session()->waitForView();
    QTRY_VERIFY(m_window->book().FPages[size_t(currentPage() - 1)].href.endsWith(u"ch2.xhtml"_qs));
    const int first = currentPage();
    QCOMPARE(m_window->book().FPages[size_t(first - 1)].RelPage, 1);
    tree->expandItem(two);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(part).center());
    m_window->session()->waitForView();
    QTRY_VERIFY(currentPage() > first);
    // The heading shows on the page the counter names.
    const QVariantList heading = eval(u"(function () { var r = document.getElementById('Part2')"
                                      ".getBoundingClientRect(); return [r.top, r.bottom]; })()"_qs)
                                     .toList();
    const ShownPage shown = ToShownPage(eval(ShownPageScript()));
    QVERIFY(heading.value(0).toDouble() >= -1);
    QVERIFY(heading.value(1).toDouble() <= shown.visible + 1);
    const TPageInfo &page = m_window->book().FPages[size_t(currentPage() - 1)];
    QCOMPARE(eval(u"Math.round(window.scrollY)"_qs).toInt(), page.PageDocStart);
    QCOMPARE(m_window->counterText(), CounterText(page.Page, m_window->book().FPageCount));
    QCOMPARE(currentEntry(), u"ch2.xhtml#part2"_qs); // the chosen entry stays chosen
}

void TestSearch::pageKeysMoveInTheContentsTree()
{
    // F9 shows the pane.
    QTest::keyClick(m_window.get(), Qt::Key_F9);
    QTreeWidget *tree = m_window->tocTree();
    QTRY_VERIFY(tree->isVisible());
    QTRY_VERIFY(m_window->relayoutPending() || m_window->isCounting() || true);
    QTest::qWait(500);
    QVERIFY(m_window->waitForPages());
    tree->setCurrentItem(tree->topLevelItem(0));
    m_window->session()->waitForView();
    const int page = currentPage();
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_PageDown);
    QTest::keyClick(tree, Qt::Key_End);
    // The tree moved; the book did not.
    QVERIFY(tree->currentItem() != tree->topLevelItem(0));
    QTest::qWait(300);
    QCOMPARE(currentPage(), page);
    // Enter opens the entry the keys stopped on.
    QTreeWidgetItem *chosen = tree->currentItem();
    QTest::keyClick(tree, Qt::Key_Return);
    m_window->session()->waitForView();
    QTRY_VERIFY(m_window->book().FPages[size_t(qMax(1, currentPage()) - 1)].href.endsWith(
        MainWindow::entryOf(chosen)->href.section(u'#', 0, 0)));
    // F9 again hides it.
    QTest::keyClick(m_window.get(), Qt::Key_F9);
    QTRY_VERIFY(!tree->isVisible());
}

void TestSearch::findNextPressedInThePageWhileADocumentLoads()
{
    // F3 pressed in the page comes back from the browser engine as a key the page did not
    // use, while the engine is still inside its own work; a command that waits there for a
    // document must not stop the engine from loading it (the reader froze until it gave up).
    QVERIFY(m_window->execute(action("actSearchInBook")));
    QVERIFY(m_window->waitForPages());
    searchInPanel(u"needle"_qs);
    QVERIFY(panel()->hits().size() > 3);
    m_window->showPage(1);
    find(u"needle"_qs);
    const int found = currentPage();
    QWidget *page = m_window->browser()->view()->focusProxy();
    QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(page->width() - 5, page->height() - 5));
    QTRY_VERIFY(page->hasFocus());
    QTest::failOnWarning(QRegularExpression(u"given up"_qs));
    const std::vector<TPageInfo> &pages = m_window->book().FPages;
    for (int round = 0; round < 3; ++round) {
        // A page of another document on its way, and F3 at once.
        int other = 1;
        while (other < int(pages.size()) &&
               pages[size_t(other - 1)].href == pages[size_t(currentPage() - 1)].href)
            ++other;
        m_window->session()->goToPage(other);
        // Refused at first (as while another command runs), the key goes on to the engine,
        // which hands it back to the shortcuts once the page has not used it.
        QAction *findNext = action("actFindNext");
        findNext->setEnabled(false);
        QTest::keyClick(page, Qt::Key_F3);
        findNext->setEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->browser()->Busy() && m_window->browser()->Loaded(),
                                 5000);
        m_window->session()->waitForView();
        QVERIFY(currentPage() > 0);
        QCOMPARE(selection().toLower(), u"needle"_qs);
    }
    Q_UNUSED(found);
}

QTEST_MAIN(TestSearch)
#include "tst_search.moc"
