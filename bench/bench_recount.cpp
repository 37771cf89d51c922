// Times how soon the page on show has its exact number again after the layout changes: the
// window resized (a new count), and full screen left (the table of the window's layout again).
//   bench_recount [--runs N] [BOOK.epub ...]
// For each book: counted once in an 800x700 window; then, with the reader on a page at 10 %,
// 50 % and 95 % of the book, the window is given a width it has not had (wider and narrower in
// turn, by 20 px more each time), and the
// time from the resize until the counter shows an exact number ("412 / ~850" rather than
// "~412 / ~850"), and until the whole book is counted again, are measured; medians of the runs.
// Then full screen: entered, counted, left; the time until the number is exact again.
// Runs offscreen unless a platform is chosen; with a throwaway cache, settings and data folder.
#include "Browser.h"
#include "EpubScheme.h"
#include "MainWindow.h"
#include "Median.h"
#include "MessageBoxes.h"
#include "ReadingSession.h"

#include <algorithm>
#include <cstdio>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <vector>

using namespace vornelle;
using vornelle::bench::Median;

namespace {

// The counter's number is exact once the session knows the page on show.
bool exact(const MainWindow &window)
{
    return !window.session()->relayoutPending() && window.session()->currentPage() > 0;
}

// Milliseconds until done() holds, from clock's start; -1 after timeoutMs.
template <typename Done> double waitFor(const QElapsedTimer &clock, Done done, int timeoutMs)
{
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return -1;
        QTest::qWait(5);
    }
    return clock.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Nothing of the user's: a cache, settings and data of its own.
    QTemporaryDir home;
    for (const char *name : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        qputenv(name, (home.path() + u'/' + QLatin1String(name)).toLocal8Bit());
    RegisterEpubScheme();
    QApplication app(argc, argv);
    SetBoxInterceptor([](TBoxKind, const QString &, const QString &text) {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
    });

    QStringList args = QCoreApplication::arguments().mid(1);
    int runs = 3;
    const qsizetype at = args.indexOf(QStringLiteral("--runs"));
    if (at >= 0) {
        runs = std::max(1, args.value(at + 1).toInt());
        args.remove(at, 2);
    }
    if (args.isEmpty())
        args.append(QStringLiteral(VORNELLE_CORPUS_DIR "/books/idpf-samples__moby-dick.epub"));

    MainWindow window;
    window.resize(800, 700);
    window.show();
    std::printf("window %dx%d; times in ms from the change, medians of %d\n\n", window.width(),
                window.height(), runs);
    std::printf("%-36s %6s %8s %10s %10s\n", "book", "place", "pages", "exact", "counted");
    for (const QString &book : args) {
        const QString name = QFileInfo(book).fileName().left(36);
        if (!window.openBook(book) || !window.waitForPages()) {
            std::printf("%-36s not opened or not counted\n", qPrintable(name));
            continue;
        }
        // A width not counted before for each run: a layout counted before comes from the cache.
        int step = 0;
        const int baseWidth = window.width();
        for (const double where : {0.10, 0.50, 0.95}) {
            std::vector<double> toExact;
            std::vector<double> toCounted;
            for (int run = 0; run < runs; ++run) {
                const int total = window.session()->pageCount();
                window.showPage(std::clamp(int(total * where), 1, std::max(1, total)));
                QElapsedTimer clock;
                clock.start();
                ++step;
                window.resize(baseWidth + (step % 2 ? 1 : -1) * 20 * ((step + 1) / 2),
                              window.height());
                // The view takes its new size, and the count starts, a moment after.
                QTest::qWait(50);
                toExact.push_back(waitFor(clock, [&] { return exact(window); }, 600000));
                toCounted.push_back(waitFor(
                    clock, [&] { return exact(window) && !window.isCounting(); }, 600000));
            }
            std::printf("%-36s %5.0f%% %8d %10.0f %10.0f\n", qPrintable(name), where * 100,
                        window.session()->pageCount(), Median(toExact), Median(toCounted));
        }
        // Full screen and back: the window's own table is there at once.
        QAction *fullScreen = window.findChild<QAction *>(QStringLiteral("actFullScreen"));
        if (!fullScreen)
            continue;
        std::vector<double> back;
        for (int run = 0; run < runs; ++run) {
            fullScreen->trigger();
            QTest::qWait(50);
            window.waitForPages();
            QElapsedTimer clock;
            clock.start();
            fullScreen->trigger();
            QTest::qWait(50);
            back.push_back(waitFor(clock, [&] { return exact(window); }, 600000));
            window.waitForPages();
        }
        std::printf("%-36s %6s %8d %10.0f %10s\n", qPrintable(name), "full",
                    window.session()->pageCount(), Median(back), "(left)");
    }
    return 0;
}
