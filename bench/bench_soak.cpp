// Memory over a long session: many page turns across documents and many opens of real books
// in one process, with the resident memory of the reader and of its engine processes taken
// at the start, along the way and at the end.
//   bench_soak [--opens N] [--turns T] [BOOK.epub ...]
// Without books it cycles through a mix from the corpus (prose, pictures, poetry, right to
// left, a 2,000-document book). Growth beyond the caches' bounds between the first rounds and
// the last is a leak.
#include "EpubScheme.h"
#include "MainWindow.h"
#include "MessageBoxes.h"
#include "TreeMemory.h"

#include <algorithm>
#include <cstdio>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>
#include <unistd.h>

using namespace vornelle;
using namespace vornelle::bench;

namespace {

void report(const char *when, int opens, int turns, const QElapsedTimer &clock)
{
    const TreeMemory tree = ProcessTreeMemory(getpid());
    const TreeMemory own = ProcessMemory(getpid());
    std::printf("%-8s %5d %6d %7.0f %9.1f %9.1f %9d %11.1f %11.1f\n", when, opens, turns,
                clock.elapsed() / 1000.0, own.rssKiB / 1024.0, own.pssKiB / 1024.0, tree.processes,
                tree.rssKiB / 1024.0, tree.pssKiB / 1024.0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    RegisterEpubScheme();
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
    const int opens = option(QStringLiteral("--opens"), 50);
    const int turnsWanted = option(QStringLiteral("--turns"), 2000);
    if (args.isEmpty()) {
        QString corpus = qEnvironmentVariable("VORNELLE_CORPUS");
        if (corpus.isEmpty())
            corpus = QStringLiteral(VORNELLE_CORPUS_DIR);
        for (const char *name :
             {"idpf-samples__moby-dick.epub", "idpf-samples__childrens-literature.epub",
              "readest__war-peace-noimages.epub", "idpf-samples__israelsailing.epub",
              "idpf-samples__mahabharata.epub", "idpf-samples__georgia-cfi.epub"}) {
            const QString path = corpus + QStringLiteral("/books/") + QLatin1String(name);
            if (QFileInfo::exists(path))
                args.append(path);
        }
    }
    if (args.isEmpty()) {
        std::fprintf(stderr, "bench_soak: no books (name some, or set VORNELLE_CORPUS)\n");
        return 2;
    }

    MainWindow window;
    window.resize(800, 700);
    window.show();
    std::printf("%d opens over %lld books, %d page turns in all; memory in MiB\n\n", opens,
                qlonglong(args.size()), turnsWanted);
    std::printf("%-8s %5s %6s %7s %9s %9s %9s %11s %11s\n", "when", "opens", "turns", "s",
                "own RSS", "own PSS", "processes", "tree RSS", "tree PSS");
    QElapsedTimer clock;
    clock.start();
    QRandomGenerator random(20261216); // the same walk every run
    const int turnsPerOpen = std::max(1, turnsWanted / std::max(1, opens));
    int turns = 0;
    for (int open = 0; open < opens; ++open) {
        window.openBook(args.at(open % args.size()));
        window.waitForPages();
        const int pages = window.book().FPageCount;
        for (int t = 0; t < turnsPerOpen && pages > 0 && turns < turnsWanted; ++t, ++turns) {
            // Mostly the next page, now and then a jump: turns within and across documents.
            const int current = std::max(1, window.book().FCurrPage);
            const int next = t % 5 == 0 ? 1 + int(random.bounded(pages)) : (current % pages) + 1;
            window.showPage(next);
        }
        if (open == 0)
            report("start", open + 1, turns, clock);
        else if ((open + 1) % 10 == 0)
            report("along", open + 1, turns, clock);
    }
    // What stays once the last book is read: a quiet moment for the engine to let go.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    report("end", opens, turns, clock);
    return 0;
}
