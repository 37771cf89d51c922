#include "Browser.h"
#include "EpubScheme.h"
#include "MainWindow.h"
#include "MessageBoxes.h"
#include "ReadingSession.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>
#include <QWindow>

using namespace vornelle;

namespace {
const bool kSchemeRegistered = (RegisterEpubScheme(), true);
const QString kSample = QStringLiteral(VORNELLE_SAMPLE_BOOK);

QSettings store()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, u"Vornelle"_qs, u"Vornelle"_qs);
}

// A key as the display delivers it: to the window, which hands it to its focus (or to the
// menu that is open), not straight to a widget the test picks.
void press(QWidget *window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(window->windowHandle(), key, modifiers);
}
} // namespace

// The window under a real window manager (openbox on an X display): frames, maximising and
// the keyboard focus as a desktop has them, which the offscreen platform does not.
class TestWindowManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        Q_UNUSED(kSchemeRegistered);
        QStandardPaths::setTestModeEnabled(true);
        SetBoxInterceptor([](TBoxKind, const QString &, const QString &text) {
            qWarning("unexpected box: %s", qPrintable(text));
        });
        if (QGuiApplication::platformName() != u"xcb")
            QSKIP("needs an X display with a window manager (with-window-manager.sh)");
    }
    void init()
    {
        QSettings s = store();
        s.remove(u"Window"_qs);
        s.remove(u"Places"_qs);
        s.sync();
    }

    void keyboardAfterAMenuClosesWithEsc_data();
    void keyboardAfterAMenuClosesWithEsc();
    void placeSurvivesRestarts();
    void maximisedSurvivesARestart();
    void bookReopenedMaximisedIsCountedOnce();
    void fullScreenReturnsToTheStateBefore_data();
    void fullScreenReturnsToTheStateBefore();

private:
    // A window that keeps its state, shown and settled.
    std::unique_ptr<MainWindow> startWindow()
    {
        auto window = std::make_unique<MainWindow>();
        window->rememberWindowState();
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return nullptr;
        settle(window.get());
        return window;
    }
    // The window manager answers a change a while after it is asked: waits until the frame
    // stops moving.
    static void settle(QWidget *window)
    {
        QRect last;
        for (int same = 0, i = 0; same < 3 && i < 100; ++i) {
            QTest::qWait(50);
            const QRect now = window->frameGeometry();
            same = now == last ? same + 1 : 0;
            last = now;
        }
    }
    static QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }
};

void TestWindowManager::keyboardAfterAMenuClosesWithEsc_data()
{
    QTest::addColumn<QList<int>>("keys");
    const int altF = int(Qt::AltModifier) | int(Qt::Key_F);
    QTest::newRow("F10, Esc") << QList<int>{Qt::Key_F10, Qt::Key_Escape};
    QTest::newRow("F10, Esc, Esc") << QList<int>{Qt::Key_F10, Qt::Key_Escape, Qt::Key_Escape};
    QTest::newRow("Alt+F, Esc") << QList<int>{altF, Qt::Key_Escape};
    QTest::newRow("Alt+F, Esc, Esc") << QList<int>{altF, Qt::Key_Escape, Qt::Key_Escape};
    QTest::newRow("F10, Right, Esc") << QList<int>{Qt::Key_F10, Qt::Key_Right, Qt::Key_Escape};
}

void TestWindowManager::keyboardAfterAMenuClosesWithEsc()
{
    QFETCH(QList<int>, keys);
    MainWindow window;
    window.setPageCacheEnabled(false);
    window.resize(700, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.isActiveWindow());
    window.openBook(kSample);
    QVERIFY(window.waitForPages());
    const int pages = window.book().FPageCount;
    QVERIFY(pages > 4);

    // The reader clicks the page, then goes to the menus and back out with Esc.
    QWidget *page = window.browser()->view()->focusProxy();
    QVERIFY(page);
    QTest::mouseClick(page, Qt::LeftButton, {}, page->rect().center());
    QTRY_COMPARE(QApplication::focusWidget(), page);
    for (const int key : keys) {
        const bool opens = key != Qt::Key_Escape;
        press(&window, Qt::Key(key & ~Qt::KeyboardModifierMask),
              Qt::KeyboardModifiers(key & Qt::KeyboardModifierMask));
        if (opens)
            QTRY_VERIFY(QApplication::activePopupWidget());
        else
            QTest::qWait(100);
    }
    QTRY_VERIFY(!QApplication::activePopupWidget());

    // The keys that turn pages reach the page again, without a click.
    QTRY_COMPARE(QApplication::focusWidget(), page);
    press(&window, Qt::Key_PageDown);
    QTRY_COMPARE(window.book().FCurrPage, 2);
    press(&window, Qt::Key_Space);
    QTRY_COMPARE(window.book().FCurrPage, 3);
    press(&window, Qt::Key_End, Qt::ControlModifier);
    QTRY_COMPARE(window.book().FCurrPage, pages);
    QVERIFY(!window.menuBar()->activeAction());
}

void TestWindowManager::placeSurvivesRestarts()
{
    // Placed by its frame's corner, as a person leaves it; three starts in a row keep it there
    // and at its size, the frame neither creeping down nor sideways.
    auto window = std::make_unique<MainWindow>();
    window->rememberWindowState();
    window->resize(640, 520);
    window->move(90, 143);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    settle(window.get());
    const QRect frame = window->frameGeometry();
    const QSize size = window->size();
    QVERIFY2(window->geometry() != frame, "no window manager frames the window");
    for (int start = 1; start <= 3; ++start) {
        window->close();
        window = startWindow();
        QVERIFY(window);
        QCOMPARE(window->frameGeometry(), frame);
        QCOMPARE(window->size(), size);
        QVERIFY(!window->isMaximized());
    }
}

void TestWindowManager::maximisedSurvivesARestart()
{
    auto window = std::make_unique<MainWindow>();
    window->rememberWindowState();
    window->resize(640, 520);
    window->move(120, 60);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    settle(window.get());
    const QRect normalFrame = window->frameGeometry();
    window->showMaximized();
    QTRY_VERIFY(window->isMaximized());
    settle(window.get());
    // Inside its frame: what the frame around a maximised window looks like is the window
    // manager's business.
    const QRect maximised = window->geometry();
    QVERIFY(maximised.width() > normalFrame.width() && maximised.height() > normalFrame.height());

    for (int start = 1; start <= 2; ++start) {
        window->close();
        window = startWindow();
        QVERIFY(window);
        // Maximised again, filling the same room.
        QTRY_VERIFY(window->isMaximized());
        settle(window.get());
        QCOMPARE(window->geometry(), maximised);
    }
    // Restored, it goes back to where it was before it was maximised.
    window->showNormal();
    QTRY_VERIFY(!window->isMaximized());
    settle(window.get());
    QCOMPARE(window->frameGeometry(), normalFrame);
}

void TestWindowManager::bookReopenedMaximisedIsCountedOnce()
{
    // The book's pages counted for the window's normal size, kept in the cache; then the
    // window maximised without a book, and closed so.
    auto window = std::make_unique<MainWindow>();
    window->rememberWindowState();
    window->resize(640, 520);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    settle(window.get());
    QVERIFY(window->openBook(kSample));
    QVERIFY(window->waitForPages());
    const QSize normalPages = window->pagesViewSize();
    window->closeBook();
    window->showMaximized();
    QTRY_VERIFY(window->isMaximized());
    settle(window.get());
    window->close();

    // Started again as the program starts: the book opens once the window is placed, and is
    // counted once, for the maximised page, not first for the normal one (whose pages the
    // cache holds) and again once the window manager has maximised the window.
    window = std::make_unique<MainWindow>();
    window->rememberWindowState();
    QSignalSpy counted(window->session(), &ReadingSession::pagesCounted);
    window->show();
    bool opened = false;
    QTimer::singleShot(0, window.get(),
                       [&] { window->whenPlaced([&] { opened = window->openBook(kSample); }); });
    QTRY_VERIFY_WITH_TIMEOUT(opened, 10000);
    QVERIFY(window->isMaximized());
    QVERIFY(window->waitForPages());
    settle(window.get());
    QTest::qWait(500); // a recount would start after the view's size settled
    QVERIFY(window->waitForPages());
    QCOMPARE(counted.size(), 1);
    QCOMPARE(window->pagesViewSize(), window->browser()->view()->size());
    QVERIFY(window->pagesViewSize() != normalPages);
}

void TestWindowManager::fullScreenReturnsToTheStateBefore_data()
{
    QTest::addColumn<bool>("maximised");
    QTest::newRow("maximised") << true;
    QTest::newRow("normal") << false;
}

void TestWindowManager::fullScreenReturnsToTheStateBefore()
{
    QFETCH(bool, maximised);
    auto window = std::make_unique<MainWindow>();
    window->rememberWindowState();
    window->resize(640, 520);
    window->move(150, 80);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    settle(window.get());
    if (maximised) {
        window->showMaximized();
        QTRY_VERIFY(window->isMaximized());
        settle(window.get());
    }
    // Maximised, inside the frame (see maximisedSurvivesARestart); else the frame's place.
    const auto place = [maximised](QWidget *w) {
        return maximised ? w->geometry() : w->frameGeometry();
    };
    const QRect before = place(window.get());
    // The frame as the window manager has it now: the widget's own figure keeps the margins
    // of its last move or resize, and openbox may change a maximised frame's borders after.
    const auto frame = [&] { return window->windowHandle()->frameGeometry(); };

    // F11 and Esc: back as it was, framed.
    press(window.get(), Qt::Key_F11);
    QVERIFY(window->isFullScreenMode());
    settle(window.get());
    QCOMPARE(window->geometry().size(), window->screen()->geometry().size());
    press(window.get(), Qt::Key_Escape);
    QVERIFY(!window->isFullScreenMode());
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // A loaded machine's window manager may pause between putting the frame back and
    // maximising: the window is given until it is back as before, then checked.
    const auto describe = [&] {
        const auto text = [](const QRect &r) {
            return u"%1,%2 %3x%4"_qs.arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
        };
        return (u"maximised %1, place %2 (before %3), frame %4 on %5"_qs)
            .arg(window->isMaximized())
            .arg(text(place(window.get())), text(before), text(frame()), text(available()))
            .toUtf8();
    };
    QTRY_VERIFY2_WITH_TIMEOUT(window->isMaximized() == maximised &&
                                  place(window.get()) == before &&
                                  available().contains(frame()),
                              describe().constData(), 8000);
    settle(window.get());
    QCOMPARE(window->isMaximized(), maximised);
    QCOMPARE(place(window.get()), before);
    QVERIFY2(available().contains(frame()), describe().constData());

    // Closed in full screen, the next start shows the state before it.
    press(window.get(), Qt::Key_F11);
    QVERIFY(window->isFullScreenMode());
    settle(window.get());
    window->close();
    window = startWindow();
    QVERIFY(window);
    QTRY_COMPARE(window->isMaximized(), maximised);
    QCOMPARE(place(window.get()), before);
}

QTEST_MAIN(TestWindowManager)
#include "tst_windowmanager.moc"
