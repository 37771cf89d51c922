// Times a search of a whole book for a common word, as the search panel runs it: on the worker
// thread, hits handed back in batches. Prints, per book and word, the matches found and the
// median time to the first batch and to the end over the runs.
//
//   bench_search [--runs N] [--word WORD ...] [--all] [BOOK.epub ...]
//
// Without books it searches the corpus's largest prose books. --all lifts the cap on matches
// (10,000 by default, as in the reader), so that the whole book is searched.

#include "BookModel.h"
#include "BookSearch.h"
#include "Errors.h"
#include "PackageReader.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QStringList>
#include <vector>

using namespace vornelle;

namespace {

struct Run
{
    double firstMs = -1;
    double endMs = 0;
    int hits = 0;
    bool limitReached = false;
};

Run searchOnce(const TBook &book, const QString &word, const SearchOptions &options)
{
    BookSearch search;
    Run run;
    QElapsedTimer timer;
    QEventLoop loop;
    QObject::connect(&search, &BookSearch::hitsFound, &loop, [&](const QList<SearchHit> &) {
        if (run.firstMs < 0)
            run.firstMs = double(timer.nsecsElapsed()) / 1e6;
    });
    QObject::connect(&search, &BookSearch::finished, &loop,
                     [&](int total, bool, bool limitReached) {
                         run.endMs = double(timer.nsecsElapsed()) / 1e6;
                         run.hits = total;
                         run.limitReached = limitReached;
                         loop.quit();
                     });
    timer.start();
    search.start(book, word, options);
    loop.exec();
    return run;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString corpusDir()
{
    const QString dir = qEnvironmentVariable("VORNELLE_CORPUS");
    return dir.isEmpty() ? QStringLiteral(VORNELLE_CORPUS_DIR) : dir;
}

int usage()
{
    std::fputs("usage: bench_search [--runs N] [--word WORD ...] [--all] [BOOK.epub ...]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int runs = 5;
    QStringList words;
    QStringList books;
    SearchOptions options;
    const QStringList args = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == u"--runs" && i + 1 < args.size()) {
            bool ok = false;
            runs = args.at(++i).toInt(&ok);
            if (!ok || runs < 1)
                return usage();
        } else if (arg == u"--word" && i + 1 < args.size()) {
            words.append(args.at(++i));
        } else if (arg == u"--all") {
            options.maxHits = INT_MAX;
        } else if (arg.startsWith(u"--")) {
            return usage();
        } else {
            books.append(arg);
        }
    }
    if (words.isEmpty())
        words = {QStringLiteral("the"), QStringLiteral("and")};
    if (books.isEmpty()) {
        for (const char *name : {"readest__war-peace-noimages.epub", "idpf-samples__moby-dick.epub",
                                 "idpf-samples__mahabharata.epub"})
            books.append(corpusDir() + u"/books/" + QString::fromLatin1(name));
    }

    std::printf("%-40s %-6s %8s %6s %16s %14s\n", "book", "word", "matches", "runs",
                "first batch (ms)", "to end (ms)");
    int status = 0;
    for (const QString &path : books) {
        TBook book;
        try {
            if (ReadBookPackage(book, path) != TOpenOutcome::Ok)
                throw EError(UnknownFormatMessage(path));
        } catch (const EError &error) {
            std::fprintf(stderr, "%s\n", qPrintable(error.message()));
            status = 1;
            continue;
        }
        for (const QString &word : words) {
            searchOnce(book, word, options); // warm-up: tables, file cache
            std::vector<double> first, end;
            Run last;
            for (int r = 0; r < runs; ++r) {
                last = searchOnce(book, word, options);
                if (last.firstMs >= 0)
                    first.push_back(last.firstMs);
                end.push_back(last.endMs);
            }
            const QString matches =
                (last.limitReached ? QStringLiteral(">") : QString()) + QString::number(last.hits);
            const QString firstText =
                first.empty() ? QStringLiteral("-") : QString::number(median(first), 'f', 1);
            std::printf("%-40s %-6s %8s %6d %16s %14.1f\n",
                        qPrintable(QFileInfo(path).fileName()), qPrintable(word),
                        qPrintable(matches), runs, qPrintable(firstText), median(end));
        }
    }
    return status;
}
