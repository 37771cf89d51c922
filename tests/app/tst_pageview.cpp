#include "Browser.h"
#include "EpubFixture.h"
#include "EpubScheme.h"
#include "MainWindow.h"
#include "MessageBoxes.h"
#include "PageMath.h"
#include "PageTableCache.h"
#include "ReadingSession.h"
#include "ShownPage.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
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
           "</title><style>body { margin: 0 12px; font: 16px 'DejaVu Sans'; "
           "}</style></head><body>" +
           body + "</body></html>";
}

// Paragraphs of two or three lines; every linkEvery-th holds a link (to target) in its middle.
QByteArray paragraphs(const QByteArray &name, int count, int linkEvery, const QByteArray &target)
{
    QByteArray body;
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        const QByteArray link = linkEvery && i % linkEvery == 0
                                    ? " <a id=\"" + name + "-link" + n + "\" href=\"" + target +
                                          "\">link " + n + "</a> "
                                    : QByteArray(" ");
        body += "<p id=\"" + name + n + "\">" + name + ", paragraph " + n +
                ": words enough to fill a line of the page," + link +
                "and more words after it so that the paragraph runs on to a second line.</p>";
    }
    return body;
}

// Two chapters with links on many pages, and contents entries for both and for a place in
// the middle of the second.
QString linkedBook(EpubFixture &epub)
{
    epub.add(u"OEBPS/ch1.xhtml"_qs, page("One", paragraphs("one", 60, 4, "ch2.xhtml#two30")));
    epub.add(u"OEBPS/ch2.xhtml"_qs, page("Two", paragraphs("two", 60, 5, "ch1.xhtml#one20")));
    epub.add(u"OEBPS/toc.ncx"_qs, Ncx(NavPoint("One", "ch1.xhtml") + NavPoint("Two", "ch2.xhtml") +
                                      NavPoint("Two, middle", "ch2.xhtml#two30")));
    epub.add(u"OEBPS/content.opf"_qs,
             Opf("<dc:title>Links</dc:title>",
                 Item("ch1", "ch1.xhtml") + Item("ch2", "ch2.xhtml") +
                     Item("ncx", "toc.ncx", "application/x-dtbncx+xml"),
                 "<spine toc=\"ncx\"><itemref idref=\"ch1\"/><itemref idref=\"ch2\"/></spine>"));
    return epub.save();
}

// The focused element of the page: its id, and its first line box in the view.
const QString kFocusedScript = QStringLiteral(R"JS((function () {
  var e = document.activeElement;
  if (!e || e === document.body || e === document.documentElement) return null;
  var r = e.getClientRects()[0] || e.getBoundingClientRect();
  var z = document.body.contains(e) && parseFloat(document.body.style.zoom) > 0 ?
    parseFloat(document.body.style.zoom) : 1;
  return { id: e.id, top: r.top * z, bottom: r.bottom * z };
})())JS");
} // namespace

// What the view shows while focus moves through the page and while another document comes:
// whole pages, in the reader's colours, in every frame.
class TestPageView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        Q_UNUSED(kSchemeRegistered);
        QStandardPaths::setTestModeEnabled(true);
        SetBoxInterceptor(
            [this](TBoxKind, const QString &, const QString &text) { m_boxes.append(text); });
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
        m_path = linkedBook(m_epub);
        QVERIFY(!m_path.isEmpty());
    }
    void init()
    {
        action("actThemeBook")->trigger();
        m_window->openBook(m_path);
        QVERIFY(m_window->waitForPages());
        QVERIFY(book().FPageCount >= 8);
    }
    void cleanupTestCase()
    {
        m_window.reset();
        QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join(u" | ")));
    }

    void tabTurnsToThePageOfTheFocusedLink();
    void tabFromTheCounterKeepsThePageAndItsKeys();
    void noFrameShowsAnUncutOrUnthemedDocument_data();
    void noFrameShowsAnUncutOrUnthemedDocument();

private:
    const TBook &book() const { return m_window->book(); }
    ReadingSession &session() const { return *m_window->session(); }
    QAction *action(const char *name) const
    {
        return m_window->findChild<QAction *>(QLatin1String(name));
    }
    QVariant eval(const QString &script) { return m_window->browser()->RunScript(script); }
    QWidget *documentWidget() const { return m_window->browser()->view()->focusProxy(); }
    QString shownDocument() const
    {
        return m_window->browser()->LocationURL().section(u'#', 0, 0).section(u'/', -1);
    }
    ShownPage shown() { return ToShownPage(eval(ShownPageScript())); }
    // The page the counter names is on show from its start, its lines whole.
    void verifyWholePageOnShow(const QString &when);
    // Waits until focus in the page rests on an element the view shows.
    bool focusedShown();
    QString focusedId() { return eval(kFocusedScript).toMap().value(u"id"_qs).toString(); }
    QImage frame() const { return m_window->browser()->view()->grab().toImage(); }

    std::unique_ptr<MainWindow> m_window;
    EpubFixture m_epub;
    QString m_path;
    QStringList m_boxes;
};

void TestPageView::verifyWholePageOnShow(const QString &when)
{
    QVERIFY2(session().isSettled(), qPrintable(when));
    const int current = book().FCurrPage;
    QVERIFY2(current > 0, qPrintable(when));
    const TPageInfo &info = book().FPages[size_t(current - 1)];
    QCOMPARE(m_window->counterText(), CounterText(current, book().FPageCount));
    QVERIFY2(info.href.endsWith(shownDocument()), qPrintable(when + u": "_qs + info.href));
    // The view is at the page's start and shows whole lines only, up to the page's end.
    QVERIFY2(eval(u"window.scrollY"_qs).toInt() == info.PageDocStart,
             qPrintable(when + u": the view is at %1, page %2 starts at %3"_qs
                                   .arg(eval(u"window.scrollY"_qs).toInt())
                                   .arg(current)
                                   .arg(info.PageDocStart)));
    const ShownPage seen = shown();
    QVERIFY2(seen.lineCount > 0, qPrintable(when));
    QVERIFY2(seen.cutLines.isEmpty(), qPrintable(when + u": "_qs + seen.cutLines.join(u" | ")));
    QVERIFY2(qAbs(seen.visible - double(info.PageDocEnd - info.PageDocStart)) <= 1,
             qPrintable(when + u": %1 shown of a page of %2"_qs.arg(seen.visible)
                                   .arg(info.PageDocEnd - info.PageDocStart)));
}

bool TestPageView::focusedShown()
{
    const QVariantMap focused = eval(kFocusedScript).toMap();
    if (focused.isEmpty() || !session().isSettled())
        return false;
    const double visible = shown().visible;
    return focused.value(u"top"_qs).toDouble() >= -1 &&
           focused.value(u"bottom"_qs).toDouble() <= visible + 1 &&
           eval(u"window.scrollY"_qs).toInt() ==
               book().FPages[size_t(book().FCurrPage - 1)].PageDocStart;
}

void TestPageView::tabTurnsToThePageOfTheFocusedLink()
{
    // Focus goes into the page as a click on its text puts it there.
    QWidget *document = documentWidget();
    QTest::mouseClick(document, Qt::LeftButton, {}, QPoint(40, 20));
    QTRY_VERIFY(document->hasFocus());
    verifyWholePageOnShow(u"before"_qs);
    QSet<int> pages;
    int previousPage = book().FCurrPage;
    // Each link of the chapter in turn, shown on the page that holds it, and the counter
    // names that page.
    int link = 0;
    const auto press = [&](Qt::KeyboardModifiers modifiers, int next) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
        const QString when = u"Tab to link %1"_qs.arg(next * 4);
        QTRY_COMPARE(focusedId(), u"one-link%1"_qs.arg(next * 4));
        QTRY_VERIFY2(focusedShown(), qPrintable(when));
        verifyWholePageOnShow(when);
        link = next;
    };
    for (int next = 0; next < 15; ++next) {
        press({}, next);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(book().FCurrPage >= previousPage);
        previousPage = book().FCurrPage;
        pages.insert(book().FCurrPage);
    }
    QVERIFY2(pages.size() >= 4, qPrintable(QString::number(pages.size())));
    // Backwards too, on to the page before.
    const int last = book().FCurrPage;
    while (book().FCurrPage == last && link > 0) {
        press(Qt::ShiftModifier, link - 1);
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(book().FCurrPage, last - 1);
}

void TestPageView::tabFromTheCounterKeepsThePageAndItsKeys()
{
    // On a loaded machine the page may hear of the focused link before it hears that the
    // window got focus: the page on show must stay all the same.
    m_window->showPage(3);
    QVERIFY(m_window->waitForPages());
    auto *counter = m_window->findChild<QLineEdit *>(u"mmoPage"_qs);
    QVERIFY(counter);
    counter->setFocus();
    QTRY_VERIFY(counter->hasFocus());
    // Tab: from the counter into the page, which stays the page on show.
    QTest::keyClick(counter, Qt::Key_Tab);
    QTRY_VERIFY2(documentWidget()->hasFocus(),
                 qPrintable(QApplication::focusWidget()
                                ? QString::fromLatin1(
                                      QApplication::focusWidget()->metaObject()->className()) +
                                      u' ' + QApplication::focusWidget()->objectName()
                                : u"nothing"_qs));
    QTest::qWait(300); // whatever the page does with the focus it got
    QTRY_VERIFY(session().isSettled());
    QCOMPARE(book().FCurrPage, 3);
    verifyWholePageOnShow(u"after Tab from the counter"_qs);
    // The page keys work in the page then.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTRY_COMPARE(book().FCurrPage, 4);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
    QTRY_COMPARE(book().FCurrPage, 5);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QTRY_COMPARE(book().FCurrPage, 4);
    QVERIFY(m_window->waitForPages());
    verifyWholePageOnShow(u"after the page keys"_qs);
}

void TestPageView::noFrameShowsAnUncutOrUnthemedDocument_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("contents entry") << u"contents"_qs;
    QTest::newRow("link") << u"link"_qs;
    QTest::newRow("page turn") << u"turn"_qs;
}

void TestPageView::noFrameShowsAnUncutOrUnthemedDocument()
{
    QFETCH(QString, how);
    action("actThemeNight")->trigger();
    QVERIFY(m_window->waitForPages());
    const QColor ground(0x1c, 0x1d, 0x21); // the night page's colour
    // Ready to jump: the page before it, as it shows.
    if (how == u"turn") {
        int last = 1;
        while (last < book().FPageCount && book().FPages[size_t(last)].href.endsWith(u"ch1.xhtml"))
            ++last;
        m_window->showPage(last); // the last page of the first chapter
    } else if (how == u"link") {
        // The link is focused (on the page on show) and followed with Enter.
        m_window->showPage(2);
        QVERIFY(m_window->waitForPages());
        QTest::mouseClick(documentWidget(), Qt::LeftButton, {}, QPoint(40, 20));
        QTRY_VERIFY(documentWidget()->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_VERIFY(focusedShown());
    } else {
        m_window->showPage(2);
    }
    QVERIFY(m_window->waitForPages());
    QTest::qWait(300);
    QCOMPARE(shownDocument(), u"ch1.xhtml"_qs);
    const QImage before = frame();

    // Every frame while the next document comes, grabbed as often as the event loop allows.
    QList<QImage> frames;
    QTimer grabber;
    grabber.setInterval(0);
    connect(&grabber, &QTimer::timeout, this, [&] { frames.append(frame()); });
    grabber.start();
    if (how == u"contents") {
        QTreeWidget *tree = m_window->tocTree();
        QTreeWidgetItem *middle = nullptr;
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            if ((*it)->text(0) == u"Two, middle")
                middle = *it;
        }
        QVERIFY(middle);
        tree->setCurrentItem(middle);
    } else if (how == u"link") {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    } else {
        QTest::keyClick(documentWidget(), Qt::Key_PageDown);
    }
    QTRY_COMPARE(shownDocument(), u"ch2.xhtml"_qs);
    QVERIFY(m_window->waitForPages());
    QTest::qWait(500);
    grabber.stop();
    verifyWholePageOnShow(u"after the jump"_qs);
    const QImage after = frame();
    QVERIFY2(frames.size() >= 10, qPrintable(QString::number(frames.size())));

    // Each frame is the page before, the page after, or the view's ground alone.
    const auto differs = [](const QImage &a, const QImage &b) {
        if (a.size() != b.size())
            return 1.0;
        qint64 all = 0, other = 0;
        for (int y = 0; y < a.height(); y += 2) {
            for (int x = 0; x < a.width(); x += 2) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                other += qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) +
                             qAbs(qBlue(p) - qBlue(q)) >
                         24;
                ++all;
            }
        }
        return double(other) / double(all);
    };
    const auto ground_ = [&ground](const QImage &a) {
        qint64 all = 0, same = 0;
        for (int y = 0; y < a.height(); y += 2) {
            for (int x = 0; x < a.width(); x += 2) {
                const QColor c = a.pixelColor(x, y);
                same += qAbs(c.red() - ground.red()) + qAbs(c.green() - ground.green()) +
                            qAbs(c.blue() - ground.blue()) <=
                        24;
                ++all;
            }
        }
        return double(same) / double(all) > 0.999;
    };
    const QString dir = QDir::temp().filePath(u"vornelle-pageview-frames"_qs);
    int odd = 0;
    for (int i = 0; i < frames.size(); ++i) {
        const QImage &f = frames[i];
        if (differs(f, before) < 0.002 || differs(f, after) < 0.002 || ground_(f))
            continue;
        if (odd++ == 0)
            QDir().mkpath(dir);
        f.save(dir + u"/%1-%2.png"_qs.arg(how).arg(i));
    }
    QVERIFY2(odd == 0, qPrintable(u"%1 of %2 frames were neither page (saved in %3)"_qs.arg(odd)
                                      .arg(frames.size())
                                      .arg(dir)));
}

QTEST_MAIN(TestPageView)
#include "tst_pageview.moc"
