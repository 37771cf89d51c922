// Times how long opening a book takes: archive, container, package document, contents.
//
//   bench_openbook [--runs N] [--warmup W] [BOOK.epub ...]
//
// Without books it opens two large ones from the corpus: one with a big package document and
// one with a very large table of contents.

#include "BookModel.h"
#include "Errors.h"
#include "PackageReader.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>
#include <vector>

using namespace vornelle;

namespace {

// What one open found in the book. main compares these between opens, so that timings are not
// quietly taken from runs that read different things.
struct Counts
{
    size_t items = 0;
    size_t tocNodes = 0;
    size_t readingOrder = 0;
    bool ok = false;
    // The defaulted comparison covers ok as well, so a change of outcome alone also counts as a
    // difference.
    bool operator==(const Counts &) const = default;
};

// Counts the nodes of all levels by recursion: two top nodes, one of them with three childless
// children, give 2 + 3 = 5. An empty list gives 0.
size_t countNodes(const std::vector<TTocNode> &nodes)
{
    size_t n = nodes.size();
    for (const TTocNode &node : nodes)
        n += countNodes(node.children);
    return n;
}

// One open of the book into a fresh TBook. Only ReadBookPackage is timed: building and
// destroying the book object is not part of opening a book.
double openOnce(const QString &path, Counts &counts)
{
    TBook book;
    QElapsedTimer timer;
    timer.start();
    const TOpenOutcome outcome = ReadBookPackage(book, path);
    const qint64 ns = timer.nsecsElapsed();
    // Filled in after the clock has been read, so walking the contents tree is not timed. If
    // ReadBookPackage throws, this is not reached and the caller's counts keep their old values.
    counts = {book.FItems.size(), countNodes(book.FToc), book.FReadingOrder.size(),
              outcome == TOpenOutcome::Ok};
    return double(ns) / 1e6;
}

QString corpusDir()
{
    // An unset variable and an empty one are treated alike: both fall back to the directory
    // compiled in.
    const QString dir = qEnvironmentVariable("VORNELLE_CORPUS");
    return dir.isEmpty() ? QStringLiteral(VORNELLE_CORPUS_DIR) : dir;
}

// Returns the exit status for a bad command line, 2, so that main can return the call directly.
// Status 1 is kept for trouble with a book.
int usage()
{
    std::fputs("usage: bench_openbook [--runs N] [--warmup W] [BOOK.epub ...]\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int runs = 20;
    int warmup = 2;
    QStringList books;
    const QStringList args = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == u"--runs" || arg == u"--warmup") {
            bool ok = false;
            // With no argument after the option, ok stays false and the usage text is shown.
            const int value = i + 1 < args.size() ? args.at(i + 1).toInt(&ok) : 0;
            // At least one timed run is needed, because the minimum and the median read elements
            // of times; warm-up runs may be 0.
            if (!ok || value < (arg == u"--runs" ? 1 : 0))
                return usage();
            (arg == u"--runs" ? runs : warmup) = value;
            ++i;
        } else if (arg.startsWith(u'-')) {
            // A single dash is enough to be taken for an option, so a book whose name starts with
            // one needs a path such as ./-name.epub.
            return usage();
        } else {
            books << arg;
        }
    }
    if (books.isEmpty()) {
        const QDir corpus(corpusDir() + QStringLiteral("/books"));
        books << corpus.filePath(QStringLiteral("idpf-samples__mahabharata.epub"))
              << corpus.filePath(QStringLiteral("palace__bigtoc.epub"));
    }

    std::printf("%d timed runs after %d warm-up runs; times in ms\n\n", runs, warmup);
    std::printf("%-34s %7s %7s %7s %9s %9s %9s\n", "book", "items", "toc", "order", "min", "median",
                "mean");
    int status = 0;
    for (const QString &path : std::as_const(books)) {
        const QByteArray name = QFileInfo(path).fileName().toUtf8();
        try {
            // The reference for the comparison below. Each warm-up run overwrites it, so the last
            // one counts.
            Counts first;
            for (int i = 0; i < warmup; ++i)
                openOnce(path, first);
            std::vector<double> times;
            times.reserve(size_t(runs));
            Counts counts;
            for (int i = 0; i < runs; ++i) {
                times.push_back(openOnce(path, counts));
                // Without warm-up runs the first timed open becomes the reference; otherwise it
                // would be compared with empty counts and reported as different.
                if (i == 0 && warmup == 0)
                    first = counts;
                if (!(counts == first)) {
                    // Flushed first, so that the message comes after the rows already printed when
                    // both streams go to the same place.
                    std::fflush(stdout);
                    std::fprintf(stderr, "%s: the counts differ from one open to the next\n",
                                 name.constData());
                    status = 1;
                }
            }
            std::sort(times.begin(), times.end());
            const size_t n = times.size();
            // For the default 20 runs this is the mean of the sorted times at indexes 9 and 10;
            // for 21 it would be index 10 alone.
            const double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
            const double mean = std::accumulate(times.begin(), times.end(), 0.0) / double(n);
            // The counts shown are those of the last timed run. An outcome other than Ok only adds
            // the note and leaves the exit status as it is.
            std::printf("%-34s %7zu %7zu %7zu %9.3f %9.3f %9.3f%s\n", name.constData(),
                        counts.items, counts.tocNodes, counts.readingOrder, times.front(), median,
                        mean, counts.ok ? "" : "  (unknown format)");
        } catch (const EError &error) {
            // An error ends the work on this book only: its row is left out, the loop goes on with
            // the next one, and the program ends with status 1.
            std::fflush(stdout);
            std::fprintf(stderr, "%s: %s\n", name.constData(),
                         qUtf8Printable(ErrorBoxText(error.message())));
            status = 1;
        }
    }
    return status;
}
