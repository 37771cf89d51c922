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
#include <QImage>
#include <QLineEdit>
#include <QScopeGuard>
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
    void nonLinearItemOfTheW3cTests();
    void rightToLeftBooksTurnLeftwards();
    void fixedLayoutPagesFitTheView();
    void fixedLayoutPagesFaceEachOther_data();
    void fixedLayoutPagesFaceEachOther();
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

    // What the view shows at a quarter, half and three quarters of its width, halfway down:
    // the digit of the page colour found there (see spreadBook), '.' for none of them.
    QString shownColours() const;

    std::unique_ptr<MainWindow> m_window;
};

namespace {
// The colours of the pages of spreadBook, page n in kPageColours[n - 1].
const QRgb kPageColours[] = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffff00,
                             0xffff00ff, 0xff00ffff, 0xff800000};

// Seven pages of fixed size, 600 x 800, each with a background of its own colour (which
// must fill the page and no more): page 1 asks for the right-hand side, page 4 is never
// paired, page 6 asks for the left-hand side.
QString spreadBook(EpubFixture &epub, const QByteArray &direction)
{
    QByteArray items, spine;
    for (int n = 1; n <= 7; ++n) {
        const QByteArray name = "p" + QByteArray::number(n);
        epub.add(u"OEBPS/"_qs + QString::fromLatin1(name) + u".xhtml"_qs,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>" + name +
                     "</title><meta name=\"viewport\" content=\"width=600, height=800\"/></head>"
                     "<body style=\"margin: 0; background: #" +
                     QByteArray::number(kPageColours[n - 1] & 0xffffff, 16).rightJustified(6, '0') +
                     "\"><p>Page " + QByteArray::number(n) + "</p></body></html>");
        items += Item(name, name + ".xhtml");
        const QByteArray properties = n == 1   ? " properties=\"page-spread-right\""
                                      : n == 4 ? " properties=\"rendition:spread-none\""
                                      : n == 6 ? " properties=\"rendition:page-spread-left\""
                                               : "";
        spine += "<itemref idref=\"" + name + "\"" + properties + "/>";
    }
    epub.add(u"OEBPS/content.opf"_qs,
             Opf("<dc:title>Spreads</dc:title><meta property=\"rendition:layout\">pre-paginated</meta>"
                 "<meta property=\"rendition:spread\">landscape</meta>",
                 items, "<spine page-progression-direction=\"" + direction + "\">" + spine + "</spine>"));
    return epub.save(u"spreads-"_qs + QString::fromLatin1(direction) + u".epub"_qs);
}
} // namespace

QString TestBookDesign::shownColours() const
{
    QWidget *view = m_window->browser()->view();
    const QImage window = m_window->grab().toImage();
    const qreal ratio = window.devicePixelRatio();
    const QPoint origin = view->mapTo(m_window.get(), QPoint(0, 0));
    QString colours;
    for (double at : {0.25, 0.5, 0.75}) {
        const QPoint point = origin + QPoint(int(view->width() * at), view->height() / 2);
        const QRgb pixel = window.pixel(point * ratio);
        QChar digit = u'.';
        for (int n = 0; n < 7; ++n) {
            const QRgb c = kPageColours[n];
            if (qAbs(qRed(pixel) - qRed(c)) < 16 && qAbs(qGreen(pixel) - qGreen(c)) < 16 &&
                qAbs(qBlue(pixel) - qBlue(c)) < 16)
                digit = QChar(u'1' + n);
        }
        colours += digit;
    }
    return colours;
}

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

// The W3C test pkg-spine-nonlinear-activation: a link leads to the spine's non-linear item,
// which is no page of the book.
void TestBookDesign::nonLinearItemOfTheW3cTests()
{
    const QString path =
        CorpusDir().isEmpty()
            ? QString()
            : CorpusDir() + u"/books/w3c-epub-tests__pkg-spine-nonlinear-activation.epub"_qs;
    if (path.isEmpty() || !QFile::exists(path))
        QSKIP("the corpus is not here");
    m_window->openBook(path);
    QVERIFY(m_window->waitForPages());
    QCOMPARE(book().FPageCount, 1);
    m_window->showPage(1);
    QTRY_VERIFY(session().isSettled());
    click(u"a[href]"_qs);
    QTRY_COMPARE(shownDocument(), u"content_002.xhtml"_qs);
    QTRY_VERIFY(session().outsideReadingOrder());
    QVERIFY(eval(u"document.body.textContent"_qs).toString().contains(u"Test passes if following the link opens this page"_qs));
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
    // A view taller than it is wide shows each page on its own.
    const QSize size = m_window->size();
    m_window->resize(560, 760);
    const auto restore = qScopeGuard([this, size] { m_window->resize(size); });
    const QByteArray fixed =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>p</title>"
        "<meta name=\"viewport\" content=\"width=1200, height=1600\"/>"
        "<style>body { margin: 0; height: 100%; } #corner { position: absolute; left: 1100px; top: 1500px; "
        "width: 100px; height: 100px; background: red; } #full { height: 100%; } "
        "#beyond { position: absolute; left: 1150px; top: 0; width: 600px; height: 1600px; "
        "background: #00ff00; }</style></head>"
        "<body><div id=\"full\"><p>A page of fixed size.</p></div><div id=\"corner\"></div>"
        "<div id=\"beyond\"></div></body></html>";
    EpubFixture epub;
    epub.add(u"OEBPS/p1.xhtml"_qs, fixed);
    // A right-to-left body must not move the page to the view's other side.
    epub.add(u"OEBPS/p2.xhtml"_qs, QByteArray(fixed).replace("<body>", "<body dir=\"rtl\">"));
    // No viewport of its own: the package alone makes it a page of fixed size, the view's.
    epub.add(u"OEBPS/p3.xhtml"_qs, page("Three", paragraphs("three", 80)));
    // An SVG document is a page too.
    epub.add(u"OEBPS/p4.svg"_qs, "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 900 600\">"
                                  "<rect width=\"900\" height=\"600\" fill=\"blue\"/></svg>");
    // The package makes the chapter reflowable: a viewport of fixed size does not make it a
    // page of fixed size then.
    epub.add(u"OEBPS/text.xhtml"_qs,
             page("Text", paragraphs("text", 80))
                 .replace("</title>", "</title><meta name=\"viewport\" content=\"width=1200, height=1600\"/>"));
    epub.add(u"OEBPS/content.opf"_qs,
             Opf("<dc:title>Fixed</dc:title><meta property=\"rendition:layout\">pre-paginated</meta>",
                 Item("p1", "p1.xhtml") + Item("p2", "p2.xhtml") + Item("p3", "p3.xhtml") +
                     Item("p4", "p4.svg", "image/svg+xml") + Item("text", "text.xhtml"),
                 "<spine><itemref idref=\"p1\"/><itemref idref=\"p2\"/><itemref idref=\"p3\"/>"
                 "<itemref idref=\"p4\"/>"
                 "<itemref idref=\"text\" properties=\"rendition:layout-reflowable\"/></spine>"));
    m_window->openBook(epub.save(u"fixed.epub"_qs));
    QVERIFY(m_window->waitForPages());
    // One page each for the pages of fixed size, several for the chapter.
    QVERIFY2(book().FPageCount >= 6, qPrintable(QString::number(book().FPageCount)));
    for (int i = 0; i < 4; ++i)
        QCOMPARE(book().FPages[size_t(i)].RelPage, 1);
    QVERIFY(book().FPages[3].href.endsWith(u"p4.svg"));
    QVERIFY(book().FPages[4].href.endsWith(u"text.xhtml"));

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
        // What lies beyond the page's right edge (the green box) is cut off: just right of the
        // page the view shows its grey ground, just left of the edge the box.
        QTest::qWait(300);
        const QImage picture = m_window->grab().toImage();
        const QPoint origin = view->mapTo(m_window.get(), QPoint(0, 0));
        const auto pixel = [&](double x, double y) {
            return picture.pixel((origin + QPointF(x, y).toPoint()) * picture.devicePixelRatio());
        };
        const int middle = int(pageBox.center().y());
        QCOMPARE(qGreen(pixel(pageBox.right() - 4, middle)), 255);
        const auto grey = [](QRgb c) {
            return qAbs(qRed(c) - 0xe8) < 6 && qAbs(qGreen(c) - 0xe8) < 6 && qAbs(qBlue(c) - 0xe8) < 6;
        };
        const QRgb outside = pixel(pageBox.right() + 4, middle);
        QVERIFY2(grey(outside), qPrintable(QString::number(outside, 16)));
        // The page itself, where it paints nothing, is white; around it the ground is grey.
        QCOMPARE(pixel(pageBox.left() + 4, middle), qRgb(255, 255, 255));
        const QRgb before = pixel(pageBox.left() - 4, middle);
        QVERIFY2(grey(before), qPrintable(QString::number(before, 16)));
    }
    // The page without a viewport of its own is the view's size, its overflow cut off.
    m_window->showPage(3);
    QTRY_VERIFY(session().isSettled());
    const QRectF third = rectOf(u"document.documentElement"_qs);
    QVERIFY2(qAbs(third.width() - shown.width()) < 1.5 && qAbs(third.height() - shown.height()) < 1.5,
             qPrintable(u"%1 x %2"_qs.arg(third.width()).arg(third.height())));
    // The SVG page fills the view's width, scaled.
    m_window->showPage(4);
    QTRY_VERIFY(session().isSettled());
    const QRectF picture = rectOf(u"document.documentElement"_qs);
    QVERIFY2(qAbs(picture.width() - shown.width()) < 1.5, qPrintable(QString::number(picture.width())));
    // The reflowable chapter turns page by page, from its top.
    m_window->showPage(6);
    QTRY_VERIFY(session().isSettled());
    QVERIFY(eval(u"window.scrollY"_qs).toInt() > 0);
    QCOMPARE(eval(u"document.documentElement.getAttribute('data-vornelle-layout')"_qs).toString(),
             u"flow"_qs);
}

// In a view wider than it is tall, pages of fixed size face each other as the package pairs
// them, and turn two by two. Each row: the page shown after each press of Next from page 1,
// with what shows at a quarter, half and three quarters of the view's width ('?': either).
void TestBookDesign::fixedLayoutPagesFaceEachOther_data()
{
    QTest::addColumn<QByteArray>("direction");
    QTest::addColumn<QStringList>("forwards");
    QTest::addColumn<QStringList>("backwards");
    // Left to right: page 1 alone on the right, 2|3, 4 alone (never paired), 5 alone (page 6
    // starts a spread of its own on the left), 6|7.
    QTest::newRow("left to right")
        << QByteArray("ltr") << QStringList{u"1 .?1"_qs, u"2 2?3"_qs, u"4 .4."_qs, u"5 .5."_qs, u"6 6?7"_qs}
        << QStringList{u"5 .5."_qs, u"4 .4."_qs, u"3 2?3"_qs, u"1 .?1"_qs};
    // Right to left: the first page of a spread is on the right. 2|1, 3 alone (page 4 is never
    // paired), 4 alone, 6|5 (page 6 asks for the left: the second side), 7 alone.
    QTest::newRow("right to left")
        << QByteArray("rtl") << QStringList{u"1 2?1"_qs, u"3 .3."_qs, u"4 .4."_qs, u"5 6?5"_qs, u"7 .7."_qs}
        << QStringList{u"6 6?5"_qs, u"4 .4."_qs, u"3 .3."_qs, u"2 2?1"_qs};
}

void TestBookDesign::fixedLayoutPagesFaceEachOther()
{
    QFETCH(QByteArray, direction);
    QFETCH(QStringList, forwards);
    QFETCH(QStringList, backwards);
    const QSize size = m_window->size();
    m_window->resize(1000, 600);
    const auto restore = qScopeGuard([this, size] { m_window->resize(size); });
    EpubFixture epub;
    m_window->openBook(spreadBook(epub, direction));
    QVERIFY(m_window->waitForPages());
    QCOMPARE(book().FPageCount, 7);
    const QWidget *view = m_window->browser()->view();
    QVERIFY2(view->width() > view->height(), "the view must be wider than it is tall");
    const auto expect = [this](const QString &step) {
        const int page = step.section(u' ', 0, 0).toInt();
        const QString colours = step.section(u' ', 1, 1);
        QTRY_VERIFY(session().isSettled());
        QCOMPARE(book().FCurrPage, page);
        const auto matches = [this, &colours] {
            const QString shown = shownColours();
            for (int i = 0; i < 3; ++i) {
                if (colours[i] != u'?' && colours[i] != shown[i])
                    return false;
            }
            return true;
        };
        // The facing page is a frame of its own, which loads after the page.
        QTRY_VERIFY2_WITH_TIMEOUT(matches(), qPrintable(step + u" shows "_qs + shownColours()), 15000);
    };
    m_window->showPage(1);
    expect(forwards.first());
    if (QTest::currentTestFailed())
        return;
    for (qsizetype i = 1; i < forwards.size(); ++i) {
        QTest::keyClick(documentWidget(), Qt::Key_PageDown);
        expect(forwards[i]);
        if (QTest::currentTestFailed())
            return;
    }
    // Past the end nothing turns.
    QTest::keyClick(documentWidget(), Qt::Key_PageDown);
    expect(forwards.last());
    for (const QString &step : backwards) {
        QTest::keyClick(documentWidget(), Qt::Key_PageUp);
        expect(step);
        if (QTest::currentTestFailed())
            return;
    }
    // A view taller than it is wide shows the page alone, across the view.
    m_window->resize(520, 800);
    QVERIFY(m_window->waitForPages());
    m_window->showPage(2);
    expect(u"2 222"_qs);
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

    // In a view wider than it is tall, the blank left-hand page 2 faces page 3 (the package
    // puts them left and right): both whole, each in its half, meeting in the middle.
    const QSize size = m_window->size();
    m_window->resize(1100, 640);
    const auto restore = qScopeGuard([this, size] { m_window->resize(size); });
    QVERIFY(m_window->waitForPages());
    m_window->showPage(3);
    QTRY_VERIFY(session().isSettled());
    const auto box = [this](const QString &what) {
        const QVariantList b =
            eval(u"(function () { var e = %1; if (!e) return null; var r = e.getBoundingClientRect();"
                 " return [r.left, r.top, r.width, r.height]; })()"_qs.arg(what))
                .toList();
        return QRectF(b.value(0).toDouble(), b.value(1).toDouble(), b.value(2).toDouble(),
                      b.value(3).toDouble());
    };
    const QRectF right = box(u"document.querySelector('img')"_qs);
    const QRectF left = box(u"document.getElementById('vornelle-spread-partner')"_qs);
    const double middle = view->width() / 2.0;
    QVERIFY2(left.isValid() && right.isValid(), "both pages of the spread must show");
    QVERIFY2(qAbs(left.right() - middle) < 2 && qAbs(right.left() - middle) < 2 && left.left() >= -1 &&
                 right.right() <= view->width() + 1 && right.bottom() <= view->height() + 1,
             qPrintable(u"left %1,%2 %3x%4; right %5,%6 %7x%8"_qs.arg(left.x()).arg(left.y())
                            .arg(left.width()).arg(left.height()).arg(right.x()).arg(right.y())
                            .arg(right.width()).arg(right.height())));
    QVERIFY(right.height() > view->height() * 0.9);
    QTRY_COMPARE(eval(u"document.getElementById('vornelle-spread-partner').contentDocument.readyState"_qs)
                     .toString(),
                 u"complete"_qs);
}

QTEST_MAIN(TestBookDesign)
#include "tst_bookdesign.moc"
