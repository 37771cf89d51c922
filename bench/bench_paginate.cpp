// Times opening and paginating books in the real window, and turning pages.
//   bench_paginate [--turns N] [BOOK.epub ...]
// Runs offscreen unless a platform is chosen; as root the browser engine's sandbox must be
// off (QTWEBENGINE_DISABLE_SANDBOX=1), as in the test scripts.
#include "Browser.h"
#include "EpubScheme.h"
#include "MainWindow.h"
#include "Median.h"
#include "MessageBoxes.h"
#include "PageCounter.h"

#include <algorithm>
#include <cstdio>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>
#include <vector>

using namespace vornelle;
using vornelle::bench::Median;

namespace {

// A page turn that only scrolls, and one that loads the next document.
struct Turns
{
    std::vector<double> within;
    std::vector<double> across;
};

// Walks the neighbouring pages from the start of the book and times up to count turns of each
// kind, in milliseconds. A short book may give fewer, and a count of 0 gives none.
Turns turnPages(MainWindow &window, int count)
{
    Turns turns;
    const std::vector<TPageInfo> &pages = window.book().FPages;
    // Written as i + 1 < size() because size() - 1 would wrap round to a huge number for an empty
    // list.
    for (size_t i = 0; i + 1 < pages.size(); ++i) {
        const bool across = pages[i + 1].href != pages[i].href;
        std::vector<double> &bucket = across ? turns.across : turns.within;
        // Once one kind has enough turns, its pairs are skipped without showing a page, while the
        // walk goes on looking for the other kind.
        if (int(bucket.size()) >= count)
            continue;
        // Moves to the starting page before the clock starts, so only the single step forward is
        // timed. Indexes count from 0 and showPage from 1: for i = 4, page 5 is shown and the turn
        // to page 6 is measured.
        window.showPage(int(i) + 1);
        QElapsedTimer timer;
        timer.start();
        window.showPage(int(i) + 2);
        bucket.push_back(timer.nsecsElapsed() / 1e6);
        if (int(turns.within.size()) >= count && int(turns.across.size()) >= count)
            break;
    }
    return turns;
}

} // namespace

int main(int argc, char *argv[])
{
    // Has to be set before the QApplication is made, which is when Qt chooses its platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Stands before the QApplication, since Qt WebEngine wants custom URL schemes registered by
    // then.
    RegisterEpubScheme();
    QApplication app(argc, argv);
    // Sends message texts to stderr, so they do not mix with the table on stdout.
    SetBoxInterceptor([](TBoxKind, const QString &, const QString &text) {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
    });

    QStringList args = QCoreApplication::arguments().mid(1);
    int turnsWanted = 20;
    const qsizetype at = args.indexOf(QStringLiteral("--turns"));
    if (at >= 0) {
        // A missing value or one that is not a number gives 0: no turns are timed, and both turn
        // columns show 0.00.
        turnsWanted = args.value(at + 1).toInt();
        args.remove(at, 2);
    }
    if (args.isEmpty()) {
        const QString books = QStringLiteral(VORNELLE_CORPUS_DIR "/books/");
        for (const char *name : {"idpf-samples__moby-dick.epub", "readest__war-peace-noimages.epub",
                                 "idpf-samples__mahabharata.epub"})
            args.append(books + QLatin1String(name));
    }

    MainWindow window;
    // A fixed size, because the number of pages and the work of finding breaks depend on the
    // layout.
    window.resize(800, 700);
    window.show();
    std::printf("window %dx%d, viewer %dx%d; times in ms\n\n", window.width(), window.height(),
                window.browser()->view()->width(), window.browser()->view()->height());
    std::printf("%-36s %6s %7s %12s %10s %10s %7s %14s %14s\n", "book", "docs", "pages",
                "open+paginate", "load/doc", "breaks/doc", "ratio", "turn (within)",
                "turn (across)");
    for (const QString &book : args) {
        QElapsedTimer timer;
        timer.start();
        window.openBook(book);
        window.waitForPages();
        // Covers both the opening and the wait for the pages.
        const double open = timer.nsecsElapsed() / 1e6;
        // Per document: loading it into the measuring view, and finding its page breaks.
        std::vector<double> load;
        std::vector<double> breaks;
        // If the window has no such child, both lists stay empty and their medians print as 0.
        if (const PageCounter *counter = window.findChild<PageCounter *>()) {
            for (const PageCounter::DocumentTiming &timing : counter->timings()) {
                load.push_back(timing.loadMs);
                breaks.push_back(timing.breakMs);
            }
        }
        // Comes after the wait, because the walk goes by the book's page list.
        const Turns turns = turnPages(window, turnsWanted);
        // Time for finding breaks as a share of loading time: 2 ms against 8 ms gives 0.250. The
        // test avoids dividing by zero when there are no timings.
        const double ratio = Median(load) > 0 ? Median(breaks) / Median(load) : 0;
        std::printf("%-36s %6zu %7d %12.0f %10.2f %10.2f %7.3f %14.2f %14.2f\n",
                    qPrintable(QFileInfo(book).fileName().left(36)),
                    window.book().FReadingOrder.size(), window.book().FPageCount, open,
                    Median(load), Median(breaks), ratio, Median(turns.within),
                    Median(turns.across));
    }
    return 0;
}
