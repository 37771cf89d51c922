#include "Browser.h"
#include "Corpus.h"
#include "EpubFixture.h"
#include "EpubScheme.h"
#include "MainWindow.h"
#include "PageTableCache.h"
#include "ReadingSession.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QToolBar>
#include <QWebEngineView>

using namespace vornelle;
using namespace vornelle::test;

namespace {
const bool kSchemeRegistered = (RegisterEpubScheme(), true);

QByteArray page(const QByteArray &title, const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>" +
           title +
           "</title><style>body { margin: 0; font: 16px 'DejaVu Sans'; }</style></head><body>" +
           body + "</body></html>";
}

QByteArray paragraphs(const QByteArray &name, int count, int idEvery = 0)
{
    QByteArray body;
    for (int i = 0; i < count; ++i) {
        QByteArray id;
        if (idEvery && i % idEvery == 0)
            id = " id=\"" + name + QByteArray::number(i) + "\"";
        body += "<p" + id + ">" + name + ", paragraph " + QByteArray::number(i) +
                ": words enough to fill a line or two of the page.</p>";
    }
    return body;
}
} // namespace

// How the reader follows what the book's package says of its reading: which documents are its
// pages, the way its pages turn.
class TestBookDesign : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        Q_UNUSED(kSchemeRegistered);
        QStandardPaths::setTestModeEnabled(true);
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, u"Vornelle"_qs,
                           u"Vornelle"_qs);
        settings.remove(u"Places"_qs);
        settings.remove(u"View"_qs);
        settings.sync();
        QDir(PageTableCache().folder()).removeRecursively();
        m_window = std::make_unique<MainWindow>();
        m_window->resize(700, 600);
        m_window->show();
        QApplication::setActiveWindow(m_window.get());
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void cleanupTestCase() { m_window.reset(); }

    void linksLeadOutsideTheReadingOrderAndBack();
    void rightToLeftBooksTurnLeftwards();
    void fixedLayoutPagesFitTheView();
    void fixedLayoutCorpusBook();

private:
    QVariant eval(const QString &script) { return m_window->browser()->RunScript(script); }
    const TBook &book() const { return m_window->book(); }
    ReadingSession &session() const { return *m_window->session(); }
    QWidget *documentWidget() const { return m_window->browser()->view()->focusProxy(); }
    QString shownDocument() const
    {
        return m_window->browser()->LocationURL().section(u'#', 0, 0).section(u'/', -1);
    }
    QAction *action(const char *name) const
    {
        return m_window->findChild<QAction *>(QLatin1String(name));
    }
    // Clicks, with the mouse, the centre of the first element that selector finds in the page.
    void click(const QString &selector)
    {
        const QVariantList r =
            eval(u"(function () { var e = document.querySelector('%1');"
                 " if (!e) return null; var r = e.getClientRects()[0];"
                 " return [r.left + r.width / 2, r.top + r.height / 2]; })()"_qs.arg(selector))
                .toList();
        QVERIFY2(r.size() == 2, qPrintable(selector));
        const QPoint at(qRound(r[0].toDouble()), qRound(r[1].toDouble()));
        QTest::mouseClick(documentWidget(), Qt::LeftButton, {}, at);
    }

    std::unique_ptr<MainWindow> m_window;
};

void TestBookDesign::linksLeadOutsideTheReadingOrderAndBack()
{
    // Three pages of notes the spine marks as not part of the reading, a document the spine
    // does not list, and two chapters; the first chapter links to both, the notes to a place
    // far down.
    EpubFixture epub;
    epub.add(u"OEBPS/ch1.xhtml"_qs,
             page("One", "<p><a id=\"to-notes\" href=\"notes.xhtml#n40\">a note</a> and "
                         "<a id=\"to-stray\" href=\"stray.xhtml\">a stray page</a></p>" +
                             paragraphs("one", 40)));
    epub.add(u"OEBPS/notes.xhtml"_qs, page("Notes", paragraphs("n", 60, 10)));
    epub.add(u"OEBPS/stray.xhtml"_qs, page("Stray", "<p id=\"stray\">Not in the spine.</p>"));
    epub.add(u"OEBPS/ch2.xhtml"_qs, page("Two", paragraphs("two", 40)));
    epub.add(u"OEBPS/content.opf"_qs,
             Opf("<dc:title>Links</dc:title>",
                 Item("ch1", "ch1.xhtml") + Item("notes", "notes.xhtml") +
                     Item("stray", "stray.xhtml") + Item("ch2", "ch2.xhtml"),
                 "<spine><itemref idref=\"ch1\"/><itemref idref=\"notes\" linear=\"no\"/>"
                 "<itemref idref=\"ch2\"/></spine>"));
    m_window->openBook(epub.save());
    QVERIFY(m_window->waitForPages());

    // The book's pages are the two chapters' only.
    QVERIFY(book().FPageCount >= 4);
    for (const TPageInfo &p : book().FPages)
        QVERIFY2(p.href.endsWith(u"ch1.xhtml") || p.href.endsWith(u"ch2.xhtml"), qPrintable(p.href));
    const int pages = book().FPageCount;
    QCOMPARE(m_window->counterText(), u"1 / %1"_qs.arg(pages));

    // A link into the notes: the notes show at the place it names, outside the book's pages.
    click(u"#to-notes"_qs);
    QTRY_COMPARE(shownDocument(), u"notes.xhtml"_qs);
    QTRY_VERIFY(session().outsideReadingOrder() && session().isSettled());
    QCOMPARE(m_window->counterText(), u"\u2013 / %1"_qs.arg(pages));
    const auto top = [this](const char *id) {
        return eval(u"document.getElementById('%1').getBoundingClientRect().top"_qs.arg(
                        QLatin1String(id)))
            .toDouble();
    };
    const double viewHeight = m_window->browser()->view()->height();
    QVERIFY2(top("n40") >= 0 && top("n40") < viewHeight, qPrintable(QString::number(top("n40"))));
    const QPair<int, int> at = session().outsidePage();
    QVERIFY2(at.first > 1 && at.first <= at.second, qPrintable(u"%1 of %2"_qs.arg(at.first).arg(at.second)));

    // Its own pages turn, with the keys; past its end the reader is back where the link was.
    const double before = eval(u"window.scrollY"_qs).toDouble();
    QTest::keyClick(documentWidget(), Qt::Key_PageUp);
    QTRY_VERIFY(session().isSettled());
    QCOMPARE(session().outsidePage().first, at.first - 1);
    QVERIFY(eval(u"window.scrollY"_qs).toDouble() < before);
    for (int i = session().outsidePage().first; i <= at.second; ++i) {
        QTest::keyClick(documentWidget(), Qt::Key_PageDown);
        QTRY_VERIFY(session().isSettled());
    }
    QVERIFY(!session().outsideReadingOrder());
    QTRY_COMPARE(shownDocument(), u"ch1.xhtml"_qs);
    QCOMPARE(book().FCurrPage, 1);
    QCOMPARE(m_window->counterText(), u"1 / %1"_qs.arg(pages));

    // A document the spine does not list shows the same way; a page number leaves it.
    click(u"#to-stray"_qs);
    QTRY_COMPARE(shownDocument(), u"stray.xhtml"_qs);
    QTRY_VERIFY(session().outsideReadingOrder() && session().isSettled());
    QVERIFY(eval(u"document.getElementById('stray').getBoundingClientRect().top"_qs).toDouble() < viewHeight);
    m_window->showPage(pages);
    QTRY_COMPARE(shownDocument(), u"ch2.xhtml"_qs);
    QVERIFY(!session().outsideReadingOrder());
    QCOMPARE(m_window->counterText(), u"%1 / %1"_qs.arg(pages));
}

void TestBookDesign::rightToLeftBooksTurnLeftwards()
{
    const auto open = [this](const QByteArray &direction) {
        EpubFixture epub;
        epub.add(u"OEBPS/ch1.xhtml"_qs, page("One", paragraphs("one", 80)));
        epub.add(u"OEBPS/content.opf"_qs,
                 Opf("<dc:title>Direction</dc:title>", Item("ch1", "ch1.xhtml"),
                     "<spine page-progression-direction=\"" + direction +
                         "\"><itemref idref=\"ch1\"/></spine>"));
        m_window->openBook(epub.save(QString::fromLatin1(direction) + u".epub"_qs));
        QVERIFY(m_window->waitForPages());
        QVERIFY(book().FPageCount >= 3);
    };
    QToolBar *bar = m_window->findChild<QToolBar *>(u"tlbTop"_qs);
    QScrollBar *pageBar = m_window->findChild<QScrollBar *>(u"scbViewer"_qs);
    QVERIFY(bar && pageBar);
    const auto buttonX = [bar](QAction *a) { return bar->widgetForAction(a)->geometry().x(); };
    const QIcon leftArrow = action("actPrevPage")->icon();
    const qint64 rightArrowKey = action("actNextPage")->icon().cacheKey();

    open("rtl");
    QVERIFY(book().FPackage.rightToLeft());
    // Left turns forward, Right back.
    QTest::keyClick(documentWidget(), Qt::Key_Left);
    QTRY_COMPARE(book().FCurrPage, 2);
    QTest::keyClick(documentWidget(), Qt::Key_Left);
    QTRY_COMPARE(book().FCurrPage, 3);
    QTest::keyClick(documentWidget(), Qt::Key_Right);
    QTRY_COMPARE(book().FCurrPage, 2);
    // The left button points left and turns forward; the page bar sits on the left.
    QApplication::processEvents();
    QVERIFY(buttonX(action("actNextPage")) < buttonX(action("actPrevPage")));
    QCOMPARE(action("actNextPage")->icon().cacheKey(), leftArrow.cacheKey());
    QCOMPARE(action("actPrevPage")->icon().cacheKey(), rightArrowKey);
    QVERIFY(pageBar->geometry().x() < m_window->browser()->view()->geometry().x());
    bar->widgetForAction(action("actNextPage"))->setFocus();
    QTest::mouseClick(bar->widgetForAction(action("actNextPage")), Qt::LeftButton);
    QTRY_COMPARE(book().FCurrPage, 3);

    // A book read from left to right puts everything back.
    open("ltr");
    QTest::keyClick(documentWidget(), Qt::Key_Right);
    QTRY_COMPARE(book().FCurrPage, 2);
    QTest::keyClick(documentWidget(), Qt::Key_Left);
    QTRY_COMPARE(book().FCurrPage, 1);
    QApplication::processEvents();
    QVERIFY(buttonX(action("actPrevPage")) < buttonX(action("actNextPage")));
    QCOMPARE(action("actPrevPage")->icon().cacheKey(), leftArrow.cacheKey());
    QVERIFY(pageBar->geometry().x() > m_window->browser()->view()->geometry().x());
}

// A pre-paginated document of 1200 x 1600: its own corner box must show, the page whole in the
// view, centred; a reflowable chapter of the same book is paged as usual.
void TestBookDesign::fixedLayoutPagesFitTheView()
{
    const QByteArray fixed =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>p</title>"
        "<meta name=\"viewport\" content=\"width=1200, height=1600\"/>"
        "<style>body { margin: 0; height: 100%; } #corner { position: absolute; left: 1100px; top: 1500px; "
        "width: 100px; height: 100px; background: red; } #full { height: 100%; }</style></head>"
        "<body><div id=\"full\"><p>A page of fixed size.</p></div><div id=\"corner\"></div>"
        "</body></html>";
    EpubFixture epub;
    epub.add(u"OEBPS/p1.xhtml"_qs, fixed);
    epub.add(u"OEBPS/p2.xhtml"_qs, fixed);
    // No viewport of its own: the package alone makes it a page of fixed size, the view's.
    epub.add(u"OEBPS/p3.xhtml"_qs, page("Three", paragraphs("three", 80)));
    epub.add(u"OEBPS/text.xhtml"_qs, page("Text", paragraphs("text", 80)));
    epub.add(u"OEBPS/content.opf"_qs,
             Opf("<dc:title>Fixed</dc:title><meta property=\"rendition:layout\">pre-paginated</meta>",
                 Item("p1", "p1.xhtml") + Item("p2", "p2.xhtml") + Item("p3", "p3.xhtml") +
                     Item("text", "text.xhtml"),
                 "<spine><itemref idref=\"p1\"/><itemref idref=\"p2\"/><itemref idref=\"p3\"/>"
                 "<itemref idref=\"text\" properties=\"rendition:layout-reflowable\"/></spine>"));
    m_window->openBook(epub.save(u"fixed.epub"_qs));
    QVERIFY(m_window->waitForPages());
    // One page each for the pages of fixed size, several for the chapter.
    QVERIFY2(book().FPageCount >= 5, qPrintable(QString::number(book().FPageCount)));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(book().FPages[size_t(i)].RelPage, 1);
    QVERIFY(book().FPages[3].href.endsWith(u"text.xhtml"));

    const QWidget *view = m_window->browser()->view();
    const QRectF shown(0, 0, view->width(), view->height());
    const auto rectOf = [this](const QString &what) {
        const QVariantList r =
            eval(u"(function () { var r = %1.getBoundingClientRect();"
                 " return [r.left, r.top, r.width, r.height]; })()"_qs.arg(what))
                .toList();
        return QRectF(r.value(0).toDouble(), r.value(1).toDouble(), r.value(2).toDouble(),
                      r.value(3).toDouble());
    };
    for (int n : {1, 2}) {
        m_window->showPage(n);
        QTRY_VERIFY(session().isSettled());
        QCOMPARE(book().FCurrPage, n);
        const QRectF pageBox = rectOf(u"document.documentElement"_qs);
        const double scale = qMin(shown.width() / 1200, shown.height() / 1600);
        QVERIFY2(qAbs(pageBox.width() - 1200 * scale) < 1.5 && qAbs(pageBox.height() - 1600 * scale) < 1.5,
                 qPrintable(u"%1 x %2"_qs.arg(pageBox.width()).arg(pageBox.height())));
        // Whole in the view and centred.
        QVERIFY(shown.adjusted(-1, -1, 1, 1).contains(pageBox));
        QVERIFY(qAbs(pageBox.center().x() - shown.center().x()) < 1.5);
        QVERIFY(qAbs(pageBox.center().y() - shown.center().y()) < 1.5);
        // Laid out at its own size: the corner box sits in the page's corner, and a height of
        // 100% is the page's.
        const QRectF corner = rectOf(u"document.getElementById('corner')"_qs);
        QVERIFY(qAbs(corner.right() - pageBox.right()) < 1.5);
        QVERIFY(qAbs(corner.bottom() - pageBox.bottom()) < 1.5);
        QVERIFY(qAbs(rectOf(u"document.getElementById('full')"_qs).height() - pageBox.height()) < 1.5);
        QCOMPARE(eval(u"window.scrollY"_qs).toInt(), 0);
    }
    // The page without a viewport of its own is the view's size, its overflow cut off.
    m_window->showPage(3);
    QTRY_VERIFY(session().isSettled());
    const QRectF third = rectOf(u"document.documentElement"_qs);
    QVERIFY2(qAbs(third.width() - shown.width()) < 1.5 && qAbs(third.height() - shown.height()) < 1.5,
             qPrintable(u"%1 x %2"_qs.arg(third.width()).arg(third.height())));
    // The reflowable chapter turns page by page, from its top.
    m_window->showPage(5);
    QTRY_VERIFY(session().isSettled());
    QVERIFY(eval(u"window.scrollY"_qs).toInt() > 0);
    QCOMPARE(eval(u"document.documentElement.getAttribute('data-vornelle-layout')"_qs).toString(),
             u"flow"_qs);
}

void TestBookDesign::fixedLayoutCorpusBook()
{
    const QString path = CorpusDir().isEmpty()
                             ? QString()
                             : CorpusDir() + u"/books/idpf-samples__page-blanche.epub"_qs;
    if (path.isEmpty() || !QFile::exists(path))
        QSKIP("the corpus is not here");
    m_window->openBook(path);
    QVERIFY(m_window->waitForPages());
    // One page per document of the spine.
    QCOMPARE(book().FPageCount, int(book().FReadingOrder.size()));
    QVERIFY(book().FPageCount >= 10);
    m_window->showPage(4);
    QTRY_VERIFY(session().isSettled());
    // The picture of the page is whole in the view.
    const QVariantList r =
        eval(u"(function () { var r = document.querySelector('img').getBoundingClientRect();"
             " return [r.left, r.top, r.right, r.bottom, document.querySelector('img').complete]; })()"_qs)
            .toList();
    const QWidget *view = m_window->browser()->view();
    QVERIFY2(r.size() == 5 && r[0].toDouble() >= -1 && r[1].toDouble() >= -1 &&
                 r[2].toDouble() <= view->width() + 1 && r[3].toDouble() <= view->height() + 1,
             qPrintable(QVariant(r).toStringList().join(u' ')));
    QVERIFY(r[3].toDouble() - r[1].toDouble() > view->height() / 2.0);
}

QTEST_MAIN(TestBookDesign)
#include "tst_bookdesign.moc"
