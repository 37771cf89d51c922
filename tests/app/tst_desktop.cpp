#include "EpubScheme.h"
#include "MainWindow.h"
#include "MessageBoxes.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QWindow>

using namespace vornelle;

namespace {
const bool kSchemeRegistered = (RegisterEpubScheme(), true);
const QString kSample = QStringLiteral(VORNELLE_SAMPLE_BOOK);
} // namespace

// The reader on a real X display (the xcb platform under Xvfb): the hidden browsers that count
// pages never show as windows of their own, and closing the reading window ends the program.
class TestDesktop : public QObject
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
            QSKIP("needs an X display (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
    }

    void onlyTheReadingWindowShows()
    {
        auto *window = new MainWindow;
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->setPageCacheEnabled(false);
        window->openBook(kSample);
        QVERIFY(window->waitForPages());
        QVERIFY(window->book().FPageCount > 1);
        // Every window the display knows of, apart from the reading window itself.
        QStringList others;
        for (QWindow *w : QGuiApplication::topLevelWindows()) {
            if (w->isVisible() && w != window->windowHandle())
                others.append(w->objectName() + u' ' + w->title());
        }
        QVERIFY2(others.isEmpty(), qPrintable(others.join(u", "_qs)));
        // The hidden browsers never take the keyboard focus.
        for (QWidget *w = QApplication::focusWidget(); w; w = w->parentWidget())
            QVERIFY(w->objectName() != u"measuringHost");

        // Closing the reading window ends the program's event loop: nothing hidden keeps it
        // running.
        QTimer::singleShot(0, window, [window] { window->close(); });
        QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(2); });
        QCOMPARE(QCoreApplication::exec(), 0);
    }
};

QTEST_MAIN(TestDesktop)
#include "tst_desktop.moc"
