/*
 * Checks page cutting, page lookup, the page counter's text and the zoom steps as plain
 * arithmetic, with no browser or window. Test documents are built as lists of vertical or
 * horizontal extents, and the expected pages are written out by hand as start and end offsets.
 * Those spans are then numbered into book-wide page rows, and an address and offset are looked up
 * in these rows. Table-driven tests take their cases from a data function, while the others walk
 * through one sequence of calls.
 */
#include "PageMath.h"
#include "Zoom.h"

#include <algorithm>
#include <cmath>
#include <QTest>

using namespace vornelle;

// Lets Qt store these vectors in a QVariant, which test data columns need. The macro specialises a
// Qt template, so it has to stand outside any namespace and before the first use of the types in a
// column.
Q_DECLARE_METATYPE(std::vector<vornelle::PageAtom>)
Q_DECLARE_METATYPE(std::vector<vornelle::PageSpan>)

class TestPageMath : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs functions by name: it runs a slot ending in _data first, then the slot without
    // the suffix once for each row. Renaming one of a pair without the other leaves the test
    // without its columns.
    void pageBreaks_data();
    void pageBreaks();
    void manyPiecesStayFast();
    void slices_data();
    void slices();
    void pageRows();
    void pageFromView_data();
    void pageFromView();
    void counterText_data();
    void counterText();
    void counterCharacters();
    void zoomIn();
    void zoomOut();
    void zoomInThenOut();
};

namespace {

using Atoms = std::vector<PageAtom>;
using Spans = std::vector<PageSpan>;

// Lines count lines of text (content areas lineHeight - 4 high) from top, lineHeight apart.
Atoms lines(double top, double lineHeight, int count)
{
    // The 2 pixels taken off each side leave gaps of 4 between lines. With top 8 and lineHeight 20
    // the fifth line is 90 to 106, so expected breaks fall at 90, not at 88.
    Atoms atoms;
    for (int i = 0; i < count; ++i)
        atoms.push_back({top + i * lineHeight + 2, top + (i + 1) * lineHeight - 2});
    return atoms;
}

// Appends without sorting, so rows combined with lines give atoms that are out of order and
// overlap. As + binds tighter than <<, a sum can stand in a data row without parentheses.
Atoms operator+(Atoms a, const Atoms &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A row encloses other pieces and shows nothing by itself: alone it makes no page, but its edges
// still decide where a page may break.
PageAtom row(double lo, double hi)
{
    return {lo, hi, true};
}

// The flags are given by position, here and in row, so both helpers depend on the order of
// PageAtom's members.
PageAtom heading(double lo, double hi)
{
    return {lo, hi, false, true};
}

} // namespace

void TestPageMath::pageBreaks_data()
{
    QTest::addColumn<Atoms>("atoms");
    QTest::addColumn<int>("extent");
    QTest::addColumn<Spans>("pages");
    // Lines 20 apart from 8: the fifth crosses 100, so the first page ends where it starts,
    // and the next page starts with it.
    QTest::newRow("lines") << lines(8, 20, 12) << 100 << Spans{{0, 90}, {90, 190}, {190, 290}};
    QTest::newRow("a line that ends on the edge fits")
        << Atoms{{10, 30}, {84, 100}, {120, 130}} << 100 << Spans{{0, 100}, {120, 220}};
    QTest::newRow("a line half a pixel over still fits")
        << Atoms{{10, 30}, {84, 100.4}, {120, 130}} << 100 << Spans{{0, 100}, {120, 220}};
    QTest::newRow("a line a pixel over goes on")
        << Atoms{{10, 30}, {84, 101}, {120, 130}} << 100 << Spans{{0, 84}, {84, 184}};
    // The second piece ends at 106.25 and does not fit, so the cut is at its start, 90.75, which
    // rounds to 91.
    QTest::newRow("fractional offsets round to the nearest pixel")
        << Atoms{{10.25, 30.5}, {90.75, 106.25}} << 100 << Spans{{0, 91}, {91, 191}};
    // Lines of normal line height touch: the cut between them is clean.
    QTest::newRow("touching lines")
        << Atoms{{0.6, 19.6}, {19.6, 38.6}, {38.6, 57.6}} << 50 << Spans{{0, 39}, {39, 89}};
    QTest::newRow("picture after text goes to the next page")
        << Atoms{{10, 26}, {30, 130}} << 100 << Spans{{0, 30}, {30, 130}};
    // The first page starts at 8 rather than 0: from 0 the picture would overrun by 8 pixels, and
    // a blank page would come before it.
    QTest::newRow("picture filling a page after a margin")
        << Atoms{{8, 108}} << 100 << Spans{{8, 108}};
    // The picture is 250 high, so it is cut every 100 from its own top at 40. The page from 240
    // shows its last 50 pixels and has room for the line after it.
    QTest::newRow("picture taller than a page is shown from its top")
        << Atoms{{10, 26}, {40, 290}, {300, 316}} << 100
        << Spans{{0, 40}, {40, 140}, {140, 240}, {240, 340}};
    // The line at 82 to 98 would fit the first page, but its row ends at 120, so the break moves
    // back to the row's start at 60.
    QTest::newRow("rows break between rows")
        << Atoms{row(0, 60), row(60, 120)} + lines(0, 20, 6) << 100 << Spans{{0, 60}, {60, 160}};
    // The second page starts at 100, inside the row, although the next line's text starts at 102.
    QTest::newRow("row taller than a page breaks between its lines")
        << Atoms{row(0, 250)} + lines(0, 20, 12) << 100 << Spans{{0, 100}, {100, 200}, {200, 300}};
    QTest::newRow("white space between pages is skipped")
        << Atoms{{0, 16}, {300, 316}} << 100 << Spans{{0, 100}, {300, 400}};
    // The piece at 50 to 120 overruns the page, so the cut is at 50 even though two later pieces
    // would still fit.
    QTest::newRow("overlapping pieces: the earliest start that does not fit")
        << Atoms{{10, 26}, {50, 120}, {60, 76}, {80, 96}, {98, 114}} << 100
        << Spans{{0, 50}, {50, 150}};
    QTest::newRow("empty document") << Atoms{} << 100 << Spans{};
    QTest::newRow("only an empty table row") << Atoms{row(0, 50)} << 100 << Spans{};
    QTest::newRow("pieces without size are left out")
        << Atoms{{50, 50}, {70, 60}, {qInf(), qInf()}} << 100 << Spans{};
    // With no length a page could never move forward, so the result is empty instead of endless.
    QTest::newRow("view without length") << lines(0, 20, 3) << 0 << Spans{};
    // Lines at 8..88; the page would end after the heading at 68..88: it goes on with its text.
    QTest::newRow("a heading at a page's end goes to the next page")
        << lines(8, 20, 3) + Atoms{heading(68, 88)} + lines(88, 20, 5) << 100
        << Spans{{0, 68}, {68, 168}, {170, 270}};
    QTest::newRow("a heading of two lines goes whole")
        << lines(8, 20, 2) + Atoms{heading(48, 68), heading(68, 88)} + lines(88, 20, 3) << 100
        << Spans{{0, 48}, {48, 148}};
    QTest::newRow("a heading of two parts goes whole")
        << lines(8, 20, 2) + Atoms{heading(48, 68), heading(70, 88)} + lines(90, 20, 3) << 100
        << Spans{{0, 48}, {48, 148}};
    QTest::newRow("a heading with its line on the page stays")
        << lines(8, 20, 2) + Atoms{heading(48, 68)} + lines(68, 20, 4) << 100
        << Spans{{0, 90}, {90, 190}};
    QTest::newRow("a heading at the document's end stays")
        << lines(8, 20, 3) + Atoms{heading(68, 88)} << 100 << Spans{{0, 100}};
    // Moving this heading on would leave the page empty and the next one starting at 0 again.
    QTest::newRow("a page of nothing but a heading is not emptied")
        << Atoms{heading(0, 100), {100, 120}} << 100 << Spans{{0, 100}, {100, 200}};
    // The picture is 210 high and fits no page, so the heading is left where it is and the picture
    // starts the next page at 90.
    QTest::newRow("a heading before a picture taller than a page stays")
        << lines(8, 20, 3) + Atoms{heading(68, 88), {90, 300}} << 100
        << Spans{{0, 90}, {90, 190}, {190, 290}, {290, 390}};
}

void TestPageMath::pageBreaks()
{
    QFETCH(Atoms, atoms);
    QFETCH(int, extent);
    QFETCH(Spans, pages);
    const Spans computed = ComputePageBreaks(atoms, extent);
    // The sizes are compared first because the loop indexes computed by the length of pages; a
    // failed QCOMPARE returns from the function.
    QCOMPARE(computed.size(), pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        QCOMPARE(computed[i].start, pages[i].start);
        QCOMPARE(computed[i].end, pages[i].end);
    }
    // Whatever the pieces, pages move forward and every piece that fits a page is shown
    // whole on one of them.
    for (size_t i = 1; i < computed.size(); ++i)
        QVERIFY(computed[i].start >= computed[i - 1].end);
    for (const PageAtom &atom : atoms) {
        // Containers and pieces taller than a page may be split, and pieces without size are not
        // shown. Writing the test as !(hi > lo) also leaves out NaN.
        if (atom.container || !(atom.hi > atom.lo) || atom.hi - atom.lo > extent ||
            !std::isfinite(atom.hi))
            continue;
        // Cuts are rounded to whole pixels, so a piece may stick out by half a pixel at either
        // end: one starting at 38.6 counts as shown on a page starting at 39.
        QVERIFY(std::any_of(computed.begin(), computed.end(), [&](const PageSpan &page) {
            return page.start <= atom.lo + 0.5 && atom.hi <= page.end + 0.5;
        }));
    }
}

void TestPageMath::manyPiecesStayFast()
{
    // A long document of lines and tall pictures: each page is found without starting over.
    Atoms atoms = lines(0, 19, 200000);
    // The pictures come after all the lines in the vector though they lie among them, so the input
    // is not in order of position. Each is 1495 high, more than two pages.
    for (int i = 0; i < 1000; ++i)
        atoms.push_back({i * 3800.0 + 5, i * 3800.0 + 1500});
    const Spans pages = ComputePageBreaks(atoms, 600);
    // 200000 lines of 19 pixels make 3800000 pixels, about 6333 pages of 600.
    QVERIFY(pages.size() > 6000);
    QCOMPARE(pages.front().start, 0);
}

void TestPageMath::slices_data()
{
    QTest::addColumn<qint64>("docExtent");
    QTest::addColumn<int>("extent");
    QTest::addColumn<int>("pages");
    // The qint64 casts are needed: Qt Test checks each value's type against its column, and a
    // plain int does not match.
    QTest::newRow("2.3 views") << qint64(230) << 100 << 3;
    QTest::newRow("exactly two views") << qint64(200) << 100 << 2;
    QTest::newRow("empty") << qint64(0) << 100 << 0;
    QTest::newRow("view without length") << qint64(500) << 0 << 0;
}

void TestPageMath::slices()
{
    QFETCH(qint64, docExtent);
    QFETCH(int, extent);
    QFETCH(int, pages);
    const Spans spans = SlicePages(docExtent, extent);
    QCOMPARE(int(spans.size()), pages);
    // Slices ignore content and keep their full length, so for 230 pixels the last one is 200 to
    // 300, past the document's end.
    for (int i = 0; i < pages; ++i)
        QCOMPARE(spans[size_t(i)], (PageSpan{i * extent, (i + 1) * extent}));
}

void TestPageMath::pageRows()
{
    std::vector<TPageInfo> pages;
    AppendPages(pages, Spans{{0, 480}, {480, 990}}, PageAxis::Down, u"epub://local/a.xhtml"_qs);
    AppendPages(pages, Spans{}, PageAxis::Down, u"epub://local/empty.xhtml"_qs);
    AppendPages(pages, Spans{{8, 500}, {500, 1000}, {1010, 1500}}, PageAxis::Left,
                u"epub://local/b.xhtml"_qs);
    QCOMPARE(pages.size(), size_t(5));
    // RelPage starts again at 1 with each document while Page runs on through the book. The
    // document without spans adds no row and uses up no number.
    const int rel[] = {1, 2, 1, 2, 3};
    const int start[] = {0, 480, 8, 500, 1010};
    const int end[] = {480, 990, 500, 1000, 1500};
    for (size_t i = 0; i < pages.size(); ++i) {
        QCOMPARE(pages[i].Page, int(i) + 1);
        QCOMPARE(pages[i].RelPage, rel[i]);
        QCOMPARE(pages[i].PageDocStart, start[i]);
        QCOMPARE(pages[i].PageDocEnd, end[i]);
    }
    QCOMPARE(pages[2].href, u"epub://local/b.xhtml"_qs);
    QCOMPARE(pages[2].axis, PageAxis::Left);
    QCOMPARE(pages[1].axis, PageAxis::Down);
}

void TestPageMath::pageFromView_data()
{
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("page");
    // The document's first page is page 40 of the book.
    QTest::newRow("top") << qint64(0) << u"epub://local/ch.xhtml"_qs << 40;
    // A page's end is exclusive: 89 is still on the page 0 to 90, and 90 is on the next.
    QTest::newRow("last pixel of a page") << qint64(89) << u"epub://local/ch.xhtml"_qs << 40;
    QTest::newRow("start of the next") << qint64(90) << u"epub://local/ch.xhtml"_qs << 41;
    // White space skipped between pages belongs to the page that shows what follows it.
    QTest::newRow("skipped white space") << qint64(195) << u"epub://local/ch.xhtml"_qs << 42;
    QTest::newRow("inside a later page") << qint64(350) << u"epub://local/ch.xhtml"_qs << 43;
    // Past the end the document's last page is given, not the fallback, which is kept for an
    // address that has no pages.
    QTest::newRow("beyond the end") << qint64(5000) << u"epub://local/ch.xhtml"_qs << 43;
    QTest::newRow("address in other case") << qint64(100) << u"EPUB://LOCAL/CH.XHTML"_qs << 41;
    QTest::newRow("document without pages") << qint64(100) << u"epub://local/other.xhtml"_qs << 7;
}

void TestPageMath::pageFromView()
{
    QFETCH(qint64, offset);
    QFETCH(QString, url);
    QFETCH(int, page);
    std::vector<TPageInfo> pages;
    // 39 pages of another document come first, so the lookup has to match the address as well as
    // the offset: offset 0 alone would also fit page 1.
    AppendPages(pages, SlicePages(39 * 600, 600), PageAxis::Down, u"epub://local/before.xhtml"_qs);
    AppendPages(pages, Spans{{0, 90}, {90, 190}, {200, 300}, {300, 380}}, PageAxis::Down,
                u"epub://local/ch.xhtml"_qs);
    QCOMPARE(PageFromView(pages, url, offset, 7), page);
}

void TestPageMath::counterText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("page");
    QTest::newRow("digits") << u"12"_qs << 12;
    QTest::newRow("as shown") << u"12 / 240"_qs << 12;
    QTest::newRow("blanks and slash") << u"12   /"_qs << 12;
    // Only a number at the front counts: the 12 after the slash is ignored and the fallback 5
    // comes back.
    QTest::newRow("leading slash") << u"/ 12"_qs << 5;
    QTest::newRow("no number") << u"x"_qs << 5;
    QTest::newRow("empty") << QString() << 5;
}

void TestPageMath::counterText()
{
    QFETCH(QString, text);
    QFETCH(int, page);
    QCOMPARE(ParseCounterText(text, 5), page);
    QCOMPARE(CounterText(3, 120), u"3 / 120"_qs);
}

void TestPageMath::counterCharacters()
{
    for (QChar c : u"0123456789 /-\b"_qs)
        QVERIFY(CounterAcceptsCharacter(c));
    // The colon follows 9 directly in the character table, so it catches a digit range that
    // reaches one too far.
    for (QChar c : u"aZ:é"_qs)
        QVERIFY(!CounterAcceptsCharacter(c));
}

void TestPageMath::zoomIn()
{
    // Each step works on the rounded result of the one before: 1.322 times 1.15 is 1.5203, kept as
    // 1.52. The last step would give about 5.346 and is held at 5.0.
    const double expected[] = {1.15,  1.322, 1.52,  1.748, 2.01,  2.311,
                               2.658, 3.057, 3.516, 4.043, 4.649, 5.0};
    float zoom = 1.0f;
    for (double value : expected) {
        QVERIFY(CanZoomIn(zoom));
        zoom = NextZoom(zoom, kZoomInStep);
        QCOMPARE(zoom, float(value));
    }
    QVERIFY(!CanZoomIn(zoom));
    QCOMPARE(NextZoom(zoom, kZoomInStep), 5.0f);
}

void TestPageMath::zoomOut()
{
    // Each value is about 0.87 times the last, to three places: 0.87 gives 0.7569, kept as 0.757.
    // From 0.108 the step would reach about 0.094, so it stops at the minimum.
    const double expected[] = {0.87,  0.757, 0.659, 0.573, 0.499, 0.434, 0.378, 0.329, 0.286,
                               0.249, 0.217, 0.189, 0.164, 0.143, 0.124, 0.108, 0.1};
    float zoom = 1.0f;
    for (double value : expected) {
        zoom = NextZoom(zoom, kZoomOutStep);
        QCOMPARE(zoom, float(value));
    }
    // The minimum lies just above 0.1: zooming out stays possible and changes nothing.
    QCOMPARE(zoom, kZoomMin);
    QVERIFY(CanZoomOut(zoom));
    QCOMPARE(NextZoom(zoom, kZoomOutStep), kZoomMin);
}

void TestPageMath::zoomInThenOut()
{
    // 1.15 times 0.87 is 1.0005, so the two steps are not exact inverses; rounding to three places
    // is what brings the zoom back to 1.
    QCOMPARE(NextZoom(NextZoom(1.0f, kZoomInStep), kZoomOutStep), 1.0f);
    QCOMPARE(NextZoom(NextZoom(1.0f, kZoomOutStep), kZoomInStep), 1.0f);
}

// Runs with a QCoreApplication only, so the test needs no display; anything here that used widgets
// or fonts would need another main macro.
QTEST_GUILESS_MAIN(TestPageMath)
#include "tst_pagemath.moc"
