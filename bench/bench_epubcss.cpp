// Times the -epub- property mapping (src/book/EpubCss) on generated style sheets and
// documents of growing size: ordinary ones, ones without the prefix (the common case, which
// should cost one scan), and inputs shaped to make a careless scanner go back over its bytes.
// The time per MiB staying flat as the size grows shows the work is linear.
#include "EpubCss.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <vector>

using namespace vornelle;

namespace {

// Repeats unit in whole copies only, so the result can fall short of size by up to one byte less
// than a unit: a 10-byte unit and a size of 25 give 20 bytes. A size smaller than the unit still
// gives one full copy. unit must not be empty, since its length is the divisor.
QByteArray repeatTo(const QByteArray &unit, qsizetype size)
{
    return unit.repeated(qMax<qsizetype>(1, size / unit.size()));
}

struct Input
{
    // Printed as the row's label, in a column 52 characters wide.
    const char *name;
    // Takes the wanted size in bytes. Fixed text around the repeated part comes on top of it, so
    // the real length is measured afterwards.
    std::function<QByteArray(qsizetype)> make;
    // Picks the function to time: MapEpubCssInDocument when true, MapEpubCss when false.
    bool document;
};

const std::vector<Input> kInputs = {
    {"style sheet, -epub- rules",
     [](qsizetype size) -> QByteArray {
         return repeatTo("p.c { margin: 0; -epub-writing-mode: vertical-rl; "
                         "-epub-text-combine: horizontal !important }\n",
                         size);
     },
     false},
    {"style sheet, no prefix but one",
     [](qsizetype size) -> QByteArray {
         // The one prefixed property stands after all the repeated rules, so a forward scan has to
         // pass over the whole sheet to reach it.
         return repeatTo("p.c { margin: 0; writing-mode: vertical-rl; color: red }\n", size) +
                "i { -epub-hyphens: auto }";
     },
     false},
    {"style sheet, one endless value",
     [](qsizetype size) -> QByteArray { return "p{-epub-hyphens:" + QByteArray(size, 'a'); },
     false},
    {"document, style attributes",
     [](qsizetype size) -> QByteArray {
         return "<html><body>" +
                repeatTo("<p style=\"margin: 0; -epub-word-break: break-all\">some text "
                         "&amp; more</p>\n",
                         size) +
                "</body></html>";
     },
     true},
    {"document, no prefix",
     [](qsizetype size) -> QByteArray {
         return "<html><body>" + repeatTo("<p style=\"margin: 0\">some text</p>\n", size) +
                "</body></html>";
     },
     true},
    {"document, references and end tags in a style element",
     [](qsizetype size) -> QByteArray {
         // Near misses all the way: the references have no semicolon, and the end tags stop one
         // letter short until the real one closes the element.
         return "<style>p{-epub-hyphens:" + repeatTo("&aaaaaaaaaa</styl", size) + "}</style>";
     },
     true},
};

// Runs work the given number of times and returns the median. runs must be at least 1, or there is
// no element to return.
double millisecondsOf(const std::function<void()> &work, int runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        work();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    // Five runs give index 2, the true middle; an even number would give the upper of the two
    // middle times.
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    constexpr int kRuns = 5;
    std::printf("%-52s %8s %10s %10s\n", "input", "MiB", "median ms", "ms per MiB");
    for (const Input &input : kInputs) {
        for (qsizetype mib : {1, 4, 16}) {
            // Built once, outside the timed work, so generating the input does not count.
            const QByteArray bytes = input.make(mib * 1024 * 1024);
            qsizetype grown = 0;
            const double ms = millisecondsOf(
                [&] {
                    // The result is also destroyed inside the lambda, so freeing it is part of the
                    // measured time.
                    const QByteArray out = input.document
                                               ? MapEpubCssInDocument(bytes, MarkupSyntax::Xml)
                                               : MapEpubCss(bytes);
                    grown = out.size() - bytes.size();
                },
                kRuns);
            // Taken from the real bytes and not from mib, because rounding to whole units and the
            // fixed text shift the length a little.
            const double size = double(bytes.size()) / (1024 * 1024);
            std::printf("%-52s %8.1f %10.1f %10.2f   (+%lld bytes)\n", input.name, size, ms,
                        ms / size, qlonglong(grown));
        }
    }
    return 0;
}
