// Memory while pages are counted: a book counted from scratch several times in one process (no
// page-table cache), with the resident memory of the reader and of the whole process tree (the
// reader and the browser engine's processes) sampled as the count goes on.
//   bench_countmemory [--counts N] [--interval MS] [--samples] [BOOK.epub]
// Without a book it counts the corpus's mahabharata (2,015 documents). Run it under each
// platform (bench/count-memory.sh runs it on an X display under Xvfb and offscreen): drawing
// goes another way on each.
#include "EpubScheme.h"
#include "MainWindow.h"
#include "Median.h"
#include "MessageBoxes.h"
#include "ReadingSession.h"
#include "TreeMemory.h"

#include <algorithm>
#include <cstdio>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QStringList>
#include <QTimer>
#include <unistd.h>
#include <vector>

using namespace vornelle;
using namespace vornelle::bench;

namespace {

struct Sample
{
    double seconds = 0;
    int measured = 0;
    int total = 0;
    TreeMemory own;
    TreeMemory tree;
};

double mib(qint64 kib)
{
    return double(kib) / 1024.0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    RegisterEpubScheme();
    // The engine as the program starts it: its smaller caches, and no report of its set-up.
    const QByteArray engineFlags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!engineFlags.contains("low-end-device-mode"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", engineFlags + " --enable-low-end-device-mode");
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    SetBoxInterceptor([](TBoxKind, const QString &, const QString &text) {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
    });

    QStringList args = QCoreApplication::arguments().mid(1);
    const auto option = [&args](const QString &name, int fallback) {
        const qsizetype at = args.indexOf(name);
        if (at < 0)
            return fallback;
        const int value = args.value(at + 1).toInt();
        args.remove(at, 2);
        return value;
    };
    const int counts = std::max(1, option(QStringLiteral("--counts"), 3));
    const int interval = std::max(100, option(QStringLiteral("--interval"), 1000));
    const bool everySample = args.removeAll(QStringLiteral("--samples")) > 0;
    QString book = args.value(0);
    if (book.isEmpty()) {
        QString corpus = qEnvironmentVariable("VORNELLE_CORPUS");
        if (corpus.isEmpty())
            corpus = QStringLiteral(VORNELLE_CORPUS_DIR);
        book = corpus + QStringLiteral("/books/idpf-samples__mahabharata.epub");
    }
    if (!QFileInfo::exists(book)) {
        std::fprintf(stderr,
                     "bench_countmemory: no book at %s (name one, or set "
                     "VORNELLE_CORPUS)\n",
                     qPrintable(book));
        return 2;
    }

    // The reader's window at its first size, as `vornelle --timings` counts.
    MainWindow window;
    window.setPageCacheEnabled(false);
    window.show();
    ReadingSession *session = window.session();
    std::printf("%s, platform %s, %d counts, a sample every %d ms; memory in MiB\n\n",
                qPrintable(QFileInfo(book).fileName()), qPrintable(QGuiApplication::platformName()),
                counts, interval);
    std::printf("%-6s %7s %9s %8s %8s %9s %9s %9s %9s %9s %9s\n", "count", "s", "documents",
                "pages", "workers", "own peak", "own end", "tree peak", "tree med", "tree end",
                "processes");

    int measured = 0;
    int total = 0;
    QObject::connect(session, &ReadingSession::countingProgress, &app, [&](int m, int t) {
        measured = m;
        total = t;
    });
    std::vector<double> ownEnds;
    std::vector<double> treeEnds;
    std::vector<double> treeMedians;
    double ownPeakAll = 0;
    double treePeakAll = 0;
    for (int count = 1; count <= counts; ++count) {
        std::vector<Sample> samples;
        QElapsedTimer clock;
        clock.start();
        const auto sample = [&] {
            Sample s;
            s.seconds = double(clock.elapsed()) / 1000.0;
            s.measured = measured;
            s.total = total;
            s.own = ProcessMemory(getpid());
            s.tree = ProcessTreeMemory(getpid());
            samples.push_back(s);
        };
        QTimer sampler;
        sampler.setInterval(interval);
        QObject::connect(&sampler, &QTimer::timeout, &app, sample);
        measured = 0;
        total = 0;
        sampler.start();
        window.openBook(book);
        const bool done = window.waitForPages(3600000);
        sampler.stop();
        const double seconds = double(clock.elapsed()) / 1000.0;
        const int pages = window.book().FPageCount;
        // What stays once the count is over: a quiet moment for the engine to let go.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        sample();
        const Sample &end = samples.back();
        double ownPeak = 0;
        double treePeak = 0;
        std::vector<double> tree;
        for (const Sample &s : samples) {
            ownPeak = std::max(ownPeak, mib(s.own.rssKiB));
            treePeak = std::max(treePeak, mib(s.tree.pssKiB));
            tree.push_back(mib(s.tree.pssKiB));
        }
        // The engine's processes rise and fall by a hundred MiB within a count as their
        // garbage is collected: one sample at the end says little, the median of the count more.
        treeMedians.push_back(Median(tree));
        ownPeakAll = std::max(ownPeakAll, ownPeak);
        treePeakAll = std::max(treePeakAll, treePeak);
        ownEnds.push_back(mib(end.own.rssKiB));
        treeEnds.push_back(mib(end.tree.pssKiB));
        std::printf("%-6d %7.1f %9d %8d %8d %9.1f %9.1f %9.1f %9.1f %9.1f %9d%s\n", count, seconds,
                    int(window.book().FReadingOrder.size()), pages, window.countingWorkers(),
                    ownPeak, mib(end.own.rssKiB), treePeak, treeMedians.back(),
                    mib(end.tree.pssKiB), end.tree.processes, done ? "" : "  (not finished)");
        if (everySample) {
            std::printf("  %7s %11s %9s %9s %9s\n", "s", "documents", "own RSS", "tree PSS",
                        "processes");
            for (const Sample &s : samples)
                std::printf("  %7.1f %5d/%-5d %9.1f %9.1f %9d\n", s.seconds, s.measured, s.total,
                            mib(s.own.rssKiB), mib(s.tree.pssKiB), s.tree.processes);
        }
        std::fflush(stdout);
        if (!done)
            return 1;
    }
    // One line for scripts: the peaks over every count, and the last count against the first
    // (the reader at the end of each, the tree by the median of each).
    std::printf("\n{\"platform\": \"%s\", \"counts\": %d, \"ownPeakMiB\": %.1f, \"treePeakMiB\": "
                "%.1f, \"ownEndMiB\": %.1f, \"treeEndMiB\": %.1f, \"ownLastToFirst\": %.3f, "
                "\"treeLastToFirst\": %.3f}\n",
                qPrintable(QGuiApplication::platformName()), counts, ownPeakAll, treePeakAll,
                ownEnds.back(), treeEnds.back(), ownEnds.back() / ownEnds.front(),
                treeMedians.back() / treeMedians.front());
    return 0;
}
