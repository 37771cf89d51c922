#include "Browser.h"
#include "EpubFixture.h"
#include "EpubScheme.h"
#include "MainWindow.h"
#include "MessageBoxes.h"
#include "PageTableCache.h"
#include "ReadingSession.h"
#include "StatusLine.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QWebEngineView>

using namespace vornelle;
using namespace vornelle::test;

namespace {
const bool kSchemeRegistered = (RegisterEpubScheme(), true);

QSettings store()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, u"Vornelle"_qs, u"Vornelle"_qs);
}

QByteArray Prose(int first, int count)
{
    QByteArray text;
    for (int n = first; n < first + count; ++n)
        text += "<p>Paragraph " + QByteArray::number(n) +
                " tells of nothing in particular, at a length that fills a few lines of the "
                "page, so that each page holds a fair amount of text to read.</p>\n";
    return text;
}

// Two chapters of several pages each; the second has a part that starts in its middle.
QString MakeBook(EpubFixture &epub)
{
    epub.add(u"OEBPS/ch1.xhtml"_qs, Xhtml("<h1>One</h1>\n" + Prose(0, 40)))
        .add(u"OEBPS/ch2.xhtml"_qs, Xhtml("<h1>Two</h1>\n" + Prose(40, 30) +
                                          "<h2 id=\"later\">Later</h2>\n" + Prose(70, 30)))
        .add(u"OEBPS/toc.ncx"_qs,
             Ncx(NavPoint("Chapter One", "ch1.xhtml") +
                 NavPoint("Chapter Two", "ch2.xhtml", NavPoint("Part Two", "ch2.xhtml#later"))))
        .add(u"OEBPS/content.opf"_qs,
             Opf("<dc:title>Progress</dc:title>",
                 Item("c1", "ch1.xhtml") + Item("c2", "ch2.xhtml") +
                     Item("ncx", "toc.ncx", "application/x-dtbncx+xml"),
                 "<spine toc=\"ncx\"><itemref idref=\"c1\"/><itemref idref=\"c2\"/></spine>"));
    return epub.save();
}
} // namespace

// The status line under the page as the reader sees it: the chapter, the share read and the
// time left after real page turns, and whether it shows, kept across runs.
class TestStatusLine : public QObject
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
        for (const QString &group : {u"Places"_qs, u"View"_qs, u"Window"_qs, u"Reading"_qs})
            s.remove(group);
        s.sync();
        QDir(PageTableCache().folder()).removeRecursively();
        openWindow();
    }
    void cleanup()
    {
        m_window.reset();
        QCOMPARE(m_boxes, QStringList());
    }

    void chapterShareAndTimeLeftAfterPageTurns();
    void hidingIsKeptAcrossARestart();

private:
    void openWindow()
    {
        m_window = std::make_unique<MainWindow>();
        m_window->resize(640, 560);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->statusLine()->setClock([this] { return m_now; });
        m_window->openBook(m_bookPath);
        QVERIFY(m_window->waitForPages());
        m_window->activateWindow();
        m_window->browser()->view()->setFocus();
    }
    QString label(const char *name) const
    {
        return m_window->statusLine()->findChild<QLabel *>(QLatin1String(name))->text();
    }
    int currentPage() const { return m_window->book().FCurrPage; }
    // The characters of page (from 1) as the page table gives them, the next page in its
    // document being counted.
    qint64 charactersOf(int page) const
    {
        const auto &pages = m_window->book().FPages;
        return pages[size_t(page)].textStart - pages[size_t(page - 1)].textStart;
    }
    void turnAfter(qint64 milliseconds)
    {
        m_now += milliseconds;
        const int from = currentPage();
        QTest::keyClick(m_window->browser()->view()->focusProxy(), Qt::Key_PageDown);
        m_window->session()->waitForView();
        QCOMPARE(currentPage(), from + 1);
    }

    EpubFixture m_book;
    QString m_bookPath;
    std::unique_ptr<MainWindow> m_window;
    QStringList m_boxes;
    qint64 m_now = 1000000;
};

void TestStatusLine::chapterShareAndTimeLeftAfterPageTurns()
{
    StatusLine *line = m_window->statusLine();
    QVERIFY(line->isVisible());
    QCOMPARE(line->objectName(), u"statusLine"_qs);
    QTRY_VERIFY_WITH_TIMEOUT(line->textMeasured(), 30000);
    const int pageCount = m_window->book().FPageCount;
    QVERIFY2(pageCount >= 8, qPrintable(QString::number(pageCount)));
    QCOMPARE(currentPage(), 1);
    QCOMPARE(label("lblChapter"), u"Chapter One"_qs);
    const QRegularExpression percent(u"^(\\d+)%$"_qs);
    const auto share = [&] {
        const auto match = percent.match(label("lblPercent"));
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    QVERIFY2(share() > 0 && share() < 30, qPrintable(label("lblPercent")));
    // No speed measured yet: no time is guessed.
    QCOMPARE(label("lblTimeLeft"), QString());

    // A minute on each of two pages, turned with the keys: the speed is the reader's.
    turnAfter(60000);
    turnAfter(60000);
    const double first = double(charactersOf(1));
    const double expected = first + ReadingSpeed::kWeight * (double(charactersOf(2)) - first);
    QVERIFY(qFuzzyCompare(line->charactersPerMinute(), expected));
    const QRegularExpression time(
        u"^(< 1 min|\\d+ min|\\d+ h|\\d+ h \\d+ min) left in chapter \u00b7 "
        "(\\d+ min|\\d+ h|\\d+ h \\d+ min) left in book$"_qs);
    QVERIFY2(time.match(label("lblTimeLeft")).hasMatch(), qPrintable(label("lblTimeLeft")));
    const int before = share();
    QVERIFY(before > 0);
    // A page turned at once was skimmed, and one left for an hour the reader was away from:
    // neither moves the speed.
    turnAfter(300);
    turnAfter(60 * 60000);
    QVERIFY(qFuzzyCompare(line->charactersPerMinute(), expected));
    QVERIFY(share() > before);
    // The speed is kept for the reader, not for the book.
    QCOMPARE(store().value(u"Reading/CharactersPerMinute"_qs).toInt(), qRound(expected));

    // The chapter follows the page: the part of the second chapter at the end, all read.
    QTest::keyClick(m_window->browser()->view()->focusProxy(), Qt::Key_End);
    m_window->session()->waitForView();
    QCOMPARE(currentPage(), pageCount);
    QCOMPARE(label("lblChapter"), u"Part Two"_qs);
    QCOMPARE(label("lblPercent"), u"100%"_qs);
    QVERIFY2(label("lblTimeLeft").endsWith(u"min left in book"_qs),
             qPrintable(label("lblTimeLeft")));
    // The first page of the second chapter names it.
    const int second = m_window->session()->pageOfText(
        ReadingSession::documentUrl(m_window->book().FReadingOrder[1]->href), 0);
    QVERIFY(second > 1);
    m_window->showPage(second);
    QCOMPARE(label("lblChapter"), u"Chapter Two"_qs);
    QVERIFY(share() > 30 && share() < 100);
}

void TestStatusLine::hidingIsKeptAcrossARestart()
{
    QAction *item = m_window->findChild<QAction *>(u"actStatusLine"_qs);
    QVERIFY(item && item->isCheckable() && item->isChecked());
    QVERIFY(m_window->statusLine()->isVisible());
    const int shownHeight = m_window->browser()->view()->height();
    QCOMPARE(m_window->pagesViewSize().height(), shownHeight);
    // Hidden from the View menu: the page grows, and its pages are cut anew for it.
    item->trigger();
    QVERIFY(!m_window->statusLine()->isVisible());
    QVERIFY(!item->isChecked());
    QTRY_VERIFY(m_window->browser()->view()->height() > shownHeight);
    QTRY_VERIFY(m_window->relayoutPending() || m_window->isCounting() ||
                m_window->pagesViewSize().height() > shownHeight);
    QVERIFY(m_window->waitForPages());
    QCOMPARE(m_window->pagesViewSize(), m_window->browser()->view()->size());

    // The next run starts without it.
    m_window.reset();
    openWindow();
    item = m_window->findChild<QAction *>(u"actStatusLine"_qs);
    QVERIFY(!item->isChecked());
    QVERIFY(!m_window->statusLine()->isVisible());
    QVERIFY(m_window->browser()->view()->height() > shownHeight);
    // And shows it again when asked.
    item->trigger();
    QVERIFY(m_window->statusLine()->isVisible());
    QTRY_COMPARE(m_window->browser()->view()->height(), shownHeight);
    QCOMPARE(store().value(u"View/StatusLine"_qs).toInt(), 1);
}

QTEST_MAIN(TestStatusLine)
#include "tst_statusline.moc"
