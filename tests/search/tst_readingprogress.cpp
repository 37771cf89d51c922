/*
 * Checks the arithmetic of the status line and the find bar against fixed expected values. Qt Test
 * calls the private slots; where a slot has a partner ending in _data, that one fills a table
 * first and the slot then runs once per row, fetching its columns by name. The progress rows share
 * one made-up book of 4000 characters, so a percentage or a remainder can be checked by adding
 * document lengths. One test does without tables and builds a real EPUB on disk, to measure its
 * text and place its contents entries.
 */
#include "BookModel.h"
#include "EpubFixture.h"
#include "FindMatches.h"
#include "PackageReader.h"
#include "ReadingProgress.h"

#include <QTest>

using namespace vornelle;
using namespace vornelle::test;

namespace {

// Three documents of 1000, 0 (a picture) and 3000 characters; chapters at the start of the
// first, in the middle of the first (a sub-entry), and at the third's start, then a part in
// the middle of the third.
BookTextMap SampleMap()
{
    BookTextMap map;
    map.documentLengths = {1000, 0, 3000};
    // Counted through the whole book, the entries stand at characters 0, 600, 1000 and 3000 of
    // 4000. "Two" is at 1000 because the picture before it adds nothing.
    map.entries = {{u"One"_qs, 0, 0},
                   {u"One, part two"_qs, 0, 600},
                   {u"Two"_qs, 2, 0},
                   {u"Two, part two"_qs, 2, 2000}};
    return map;
}

SearchHit Hit(int document, qint64 offset)
{
    SearchHit hit;
    hit.documentIndex = document;
    hit.offset = offset;
    // The length is that of "needle", the query of findSteps; no check here compares it.
    hit.length = 6;
    hit.href = u"d%1.xhtml"_qs.arg(document);
    return hit;
}

} // namespace

// The pure parts of the status line and the find bar: the reading speed, the time left, the
// share of the book read, the chapter of a place, and the way between the matches.
class TestReadingProgress : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The _data partner is found by its name alone, so the two must be renamed together.
    void speed_data();
    void speed();
    void duration_data();
    void duration();
    void timeLeft();
    void progress_data();
    void progress();
    void measuredBook();
    void findSteps_data();
    void findSteps();
    void findCounter_data();
    void findCounter();
};

void TestReadingProgress::speed_data()
{
    QTest::addColumn<double>("known");
    // A flat list read in pairs, so that one row can hold several pages in the order they were
    // read.
    QTest::addColumn<QList<qint64>>("pages"); // characters, milliseconds, ...
    QTest::addColumn<int>("counted");
    QTest::addColumn<double>("expected");
    // With no speed known, the first page sets it whole instead of being averaged with zero.
    QTest::newRow("first page sets it") << 0.0 << QList<qint64>{1500, 60000} << 1 << 1500.0;
    // Later pages move the speed a quarter of the way: 1000 + 0.25 * (2000 - 1000) = 1250.
    QTest::newRow("smoothed toward a new page")
        << 1000.0 << QList<qint64>{2000, 60000} << 1 << 1250.0;
    // The first page gives 1200, the second 1200 + 0.25 * (2400 - 1200) = 1500.
    QTest::newRow("two pages") << 0.0 << QList<qint64>{1200, 60000, 2400, 60000} << 2 << 1500.0;
    // 150 characters in 1.5 seconds; a refused page leaves the known speed as it was.
    QTest::newRow("skimmed: too quick") << 1000.0 << QList<qint64>{150, 1500} << 0 << 1000.0;
    // 2000 characters in ten seconds would be 12000 a minute.
    QTest::newRow("skimmed: too fast to read")
        << 1000.0 << QList<qint64>{2000, 10000} << 0 << 1000.0;
    QTest::newRow("away: too long") << 1000.0 << QList<qint64>{1500, 11 * 60000} << 0 << 1000.0;
    // Nine minutes still count: 1500 / 9 is about 167 a minute, which pulls the speed down to
    // about 792.
    QTest::newRow("away: too slow")
        << 1000.0 << QList<qint64>{1500, 9 * 60000} << 1 << 1000.0 + 0.25 * (1500.0 / 9 - 1000.0);
    // 50 characters a minute. The eight minutes are fewer than the nine accepted above, so it is
    // the slowness that rules this page out, not the time.
    QTest::newRow("slower than anyone reads")
        << 1000.0 << QList<qint64>{400, 8 * 60000} << 0 << 1000.0;
    QTest::newRow("a picture page says nothing") << 0.0 << QList<qint64>{20, 30000} << 0 << 0.0;
    // A page exactly on the limit is accepted. The 3000 holds for a kFewestCharacters of 100 (100
    // in two seconds), so a change to that constant needs a new figure here.
    QTest::newRow("at the bounds")
        << 0.0 << QList<qint64>{ReadingSpeed::kFewestCharacters, 2000} << 1 << 3000.0;
    QTest::newRow("a bad kept value is none") << -5.0 << QList<qint64>{} << 0 << 0.0;
}

void TestReadingProgress::speed()
{
    QFETCH(double, known);
    QFETCH(QList<qint64>, pages);
    QFETCH(int, counted);
    QFETCH(double, expected);
    ReadingSpeed speed(known);
    int added = 0;
    // An empty list skips the loop, which leaves the starting value alone to be checked.
    for (qsizetype i = 0; i + 1 < pages.size(); i += 2)
        added += speed.addPage(pages[i], pages[i + 1]) ? 1 : 0;
    QCOMPARE(added, counted);
    QCOMPARE(speed.charactersPerMinute(), expected);
    QCOMPARE(speed.isKnown(), expected > 0);
    // Thirty minutes' worth of text must come back as 30 minutes: at 1250 a minute, 37500
    // characters. Without a speed there is no value at all, not a zero.
    if (speed.isKnown())
        QCOMPARE(*speed.minutesFor(qint64(expected * 30)), 30.0);
    else
        QVERIFY(!speed.minutesFor(1000));
}

void TestReadingProgress::duration_data()
{
    QTest::addColumn<double>("minutes");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << 0.0 << u"< 1 min"_qs;
    QTest::newRow("half a minute") << 0.4 << u"< 1 min"_qs;
    QTest::newRow("rounds") << 11.6 << u"12 min"_qs;
    QTest::newRow("just under an hour") << 59.4 << u"59 min"_qs;
    // Rounding comes before the split into hours: 59.6 becomes 60 and so "1 h", never "60 min".
    QTest::newRow("rounds up to the hour") << 59.6 << u"1 h"_qs;
    QTest::newRow("hours and minutes") << 185.0 << u"3 h 5 min"_qs;
    QTest::newRow("whole hours") << 120.0 << u"2 h"_qs;
    // 3661 minutes; hours are not gathered into days.
    QTest::newRow("a long book") << 61.0 * 60 + 1 << u"61 h 1 min"_qs;
}

void TestReadingProgress::duration()
{
    QFETCH(double, minutes);
    QFETCH(QString, text);
    QCOMPARE(DurationText(minutes), text);
}

void TestReadingProgress::timeLeft()
{
    QCOMPARE(TimeLeftText(12.0, 185.0), u"12 min left in chapter \u00b7 3 h 5 min left in book"_qs);
    // Without a chapter time its part goes, and the dot between the two parts with it.
    QCOMPARE(TimeLeftText(std::nullopt, 185.0), u"3 h 5 min left in book"_qs);
    QCOMPARE(TimeLeftText(0.2, 0.2), u"< 1 min left in chapter \u00b7 < 1 min left in book"_qs);
}

void TestReadingProgress::progress_data()
{
    QTest::addColumn<int>("document");
    // Start and end are offsets within the document, and an end of -1 stands for the document's
    // end. The percentage is taken from the page's end, but both remainders are counted from its
    // start.
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("end");
    QTest::addColumn<int>("percent");
    QTest::addColumn<QString>("chapter");
    QTest::addColumn<qint64>("leftInChapter");
    QTest::addColumn<qint64>("leftInBook");
    // Read to 400 of 4000 is 10 percent, while the whole 600 characters before the sub-entry are
    // still left in the chapter.
    QTest::newRow("first page") << 0 << qint64(0) << qint64(400) << 10 << u"One"_qs << qint64(600)
                                << qint64(4000);
    // The entry at 600 lies within the page, yet the chapter is that of the start, 400, with 600 -
    // 400 = 200 left.
    QTest::newRow("sub-entry starts on the page: the page's start counts")
        << 0 << qint64(400) << qint64(800) << 20 << u"One"_qs << qint64(200) << qint64(3600);
    QTest::newRow("in the sub-entry, to the document's end")
        << 0 << qint64(800) << qint64(-1) << 25 << u"One, part two"_qs << qint64(200)
        << qint64(3200);
    // The chapter ends where "Two" begins, in document 2: 400 characters left in document 0 and
    // none in the picture.
    QTest::newRow("a chapter runs over a document without text")
        << 0 << qint64(600) << qint64(-1) << 25 << u"One, part two"_qs << qint64(400)
        << qint64(3400);
    // 1000 characters of document 0 and 1000 of document 2 make 2000 of 4000.
    QTest::newRow("next document")
        << 2 << qint64(0) << qint64(1000) << 50 << u"Two"_qs << qint64(2000) << qint64(3000);
    QTest::newRow("last page: the book's end") << 2 << qint64(2500) << qint64(-1) << 100
                                               << u"Two, part two"_qs << qint64(500) << qint64(500);
    // 3990 of 4000 is 99.75 percent, rounded down so that 100 is kept for the real end.
    QTest::newRow("almost the end is not 100")
        << 2 << qint64(2000) << qint64(2990) << 99 << u"Two, part two"_qs << qint64(1000)
        << qint64(1000);
    // The offset is held to the document's 3000 characters, so the remainders come out as 0 and
    // not negative.
    QTest::newRow("an offset past the text")
        << 2 << qint64(9000) << qint64(-1) << 100 << u"Two, part two"_qs << qint64(0) << qint64(0);
    // The picture sits at 1000, just where "Two" begins, so its chapter is still the one before,
    // with nothing left in it.
    QTest::newRow("the picture") << 1 << qint64(0) << qint64(-1) << 25 << u"One, part two"_qs
                                 << qint64(0) << qint64(3000);
}

void TestReadingProgress::progress()
{
    QFETCH(int, document);
    QFETCH(qint64, start);
    QFETCH(qint64, end);
    QFETCH(int, percent);
    QFETCH(QString, chapter);
    QFETCH(qint64, leftInChapter);
    QFETCH(qint64, leftInBook);
    const auto progress = ProgressOfPage(SampleMap(), document, start, end);
    QVERIFY(progress);
    QCOMPARE(progress->percent, percent);
    QCOMPARE(progress->chapter, chapter);
    QCOMPARE(progress->leftInChapter, leftInChapter);
    QCOMPARE(progress->leftInBook, leftInBook);
}

void TestReadingProgress::measuredBook()
{
    // Before the first entry no chapter; an unknown document, no progress at all.
    BookTextMap late = SampleMap();
    // Drops both entries of document 0, so the first one left is "Two" in document 2.
    late.entries.erase(late.entries.begin(), late.entries.begin() + 2);
    const auto before = ProgressOfPage(late, 0, 100, 200);
    QVERIFY(before);
    QCOMPARE(before->chapter, QString());
    // 4000 - 100. The distance to "Two" would be only 900, but without a chapter the count runs to
    // the end of the book.
    QCOMPARE(before->leftInChapter, qint64(3900)); // to the first entry's start... the book's end
    QCOMPARE(late.entryAt(0, 100), -1);
    // Documents are numbered from 0, so 3 is one past the last.
    QVERIFY(!ProgressOfPage(SampleMap(), 3, 0, 0));
    QVERIFY(!ProgressOfPage(BookTextMap(), 0, 0, 0));

    // A real book: its documents' text as the view counts it, and where its anchors are.
    EpubFixture epub;
    // The id is "Sub" but the contents below point to "#sub". The manifest lists the picture last
    // and the spine puts it second, so the checks also show which order is followed.
    epub.add(u"OEBPS/a.xhtml"_qs, Xhtml("<p>abcde</p><p id=\"Sub\">fghij</p>"))
        .add(u"OEBPS/pic.png"_qs, QByteArray("not a picture"))
        .add(u"OEBPS/b.xhtml"_qs, Xhtml("<p>klmnopqrst</p>"))
        .add(u"OEBPS/toc.ncx"_qs, Ncx(NavPoint("A", "a.xhtml", NavPoint("A sub", "a.xhtml#sub")) +
                                      NavPoint("B", "b.xhtml")))
        .add(u"OEBPS/content.opf"_qs,
             Opf("<dc:title>Measured</dc:title>",
                 Item("a", "a.xhtml") + Item("b", "b.xhtml") + Item("p", "pic.png", "image/png") +
                     Item("ncx", "toc.ncx", "application/x-dtbncx+xml"),
                 "<spine toc=\"ncx\"><itemref idref=\"a\"/><itemref idref=\"p\"/>"
                 "<itemref idref=\"b\"/></spine>"));
    const QString path = epub.save();
    // The worker needs nothing of the book once it has its measurer.
    const auto measure = [&path] {
        // The book is gone when this lambda returns, so the measurer must hold what it needs
        // itself. A package that cannot be read gives null, caught by the check that follows.
        TBook book;
        const bool read = ReadBookPackage(book, path) == TOpenOutcome::Ok;
        return read ? BookTextMeasurer(book) : nullptr;
    }();
    QVERIFY(measure);
    std::atomic_bool cancel{false};
    const BookTextMap map = measure(cancel);
    QCOMPARE(map.documentLengths.size(), size_t(3));
    // Lower bounds and not exact lengths, since white space around the paragraphs may be counted
    // too.
    QVERIFY(map.documentLengths[0] >= 10);
    QCOMPARE(map.documentLengths[1], qint64(0));
    QVERIFY(map.documentLengths[2] >= 10);
    // The nested entry is listed flat, right after its parent and before "B".
    QCOMPARE(map.entries.size(), size_t(3));
    QCOMPARE(map.entries[1].caption, u"A sub"_qs);
    QCOMPARE(map.entries[1].document, 0);
    // The anchor is found whatever its case, after "abcde" and the white space around it.
    QVERIFY(map.entries[1].offset >= 5 && map.entries[1].offset < map.documentLengths[0] - 4);
    QCOMPARE(map.entries[2].document, 2);
    // Asked again, it measures again.
    QCOMPARE(measure(cancel).documentLengths, map.documentLengths);
    // Cancelled, nothing; a file gone, nothing.
    cancel = true;
    QVERIFY(measure(cancel).isEmpty());
    // The flag is cleared again after the file is removed, so that an empty map can only come from
    // the missing file and not from the cancelling.
    QFile::remove(path);
    cancel = false;
    QVERIFY(measure(cancel).isEmpty());
}

void TestReadingProgress::findSteps_data()
{
    QTest::addColumn<int>("document");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<bool>("backward");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("wrapped");
    // Matches at 0:10, 0:50, 2:0, 2:70.
    QTest::newRow("from the start") << 0 << qint64(0) << false << 0 << false;
    // Going forward, a match exactly at the place is taken; going back, only those before it.
    QTest::newRow("a match at the place is next") << 0 << qint64(50) << false << 1 << false;
    QTest::newRow("across a document") << 1 << qint64(0) << false << 2 << false;
    QTest::newRow("past the last comes round") << 2 << qint64(71) << false << 0 << true;
    // The match at 2:0 is the place itself, so the step back goes to 0:50.
    QTest::newRow("back from the place") << 2 << qint64(0) << true << 1 << false;
    QTest::newRow("back within a document") << 2 << qint64(71) << true << 3 << false;
    QTest::newRow("back before the first comes round") << 0 << qint64(10) << true << 3 << true;
}

void TestReadingProgress::findSteps()
{
    QFETCH(int, document);
    QFETCH(qint64, offset);
    QFETCH(bool, backward);
    QFETCH(int, index);
    QFETCH(bool, wrapped);
    FindMatches matches;
    // The order matters: reset starts a new query, the matches are added in reading order, and
    // finish ends the search. Its false says that the limit was not reached.
    matches.reset(u"needle"_qs);
    matches.add({Hit(0, 10), Hit(0, 50)});
    matches.add({Hit(2, 0), Hit(2, 70)});
    matches.finish(false);
    const auto step = matches.from(document, offset, backward);
    QVERIFY(step);
    QCOMPARE(int(step->index), index);
    QCOMPARE(step->wrapped, wrapped);
    QCOMPARE(matches.indexOf(matches.hits()[index].documentIndex, matches.hits()[index].offset),
             qsizetype(index));
    // From the match itself the step goes one on (or back), round at the ends.
    const auto beside = matches.beside(index, backward);
    QVERIFY(beside);
    // Adding 3 modulo 4 is one step back that cannot go below zero: from 0 it gives 3.
    QCOMPARE(int(beside->index), backward ? (index + 3) % 4 : (index + 1) % 4);
    QCOMPARE(beside->wrapped, backward ? index == 0 : index == 3);
}

void TestReadingProgress::findCounter_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("hits");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<bool>("limitReached");
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("text");
    // The current index counts from 0 and the text from 1, so 2 is shown as "3 of 17".
    QTest::newRow("a match on show") << u"x"_qs << 17 << true << false << 2 << u"3 of 17"_qs;
    QTest::newRow("none on show") << u"x"_qs << 17 << true << false << -1 << u"17 matches"_qs;
    QTest::newRow("one") << u"x"_qs << 1 << true << false << -1 << u"1 match"_qs;
    QTest::newRow("the one on show") << u"x"_qs << 1 << true << false << 0 << u"1 of 1"_qs;
    QTest::newRow("none") << u"x"_qs << 0 << true << false << -1 << u"No matches"_qs;
    // Until finish is called no count is shown, even with a match on show.
    QTest::newRow("still counting") << u"x"_qs << 5 << false << false << 1 << u"Searching\u2026"_qs;
    QTest::newRow("more than the limit")
        << u"x"_qs << 3 << true << true << 1 << u"2 of more than 3"_qs;
    QTest::newRow("more than the limit, none on show")
        << u"x"_qs << 3 << true << true << -1 << u"More than 3 matches"_qs;
    // A query of blanks counts as no query and gives no text, not "No matches".
    QTest::newRow("no query") << u"  "_qs << 0 << true << false << -1 << QString();
    // An index past the last match is treated like -1, as none on show.
    QTest::newRow("an index out of range") << u"x"_qs << 2 << true << false << 5 << u"2 matches"_qs;
}

void TestReadingProgress::findCounter()
{
    QFETCH(QString, query);
    QFETCH(int, hits);
    QFETCH(bool, complete);
    QFETCH(bool, limitReached);
    QFETCH(int, current);
    QFETCH(QString, text);
    FindMatches matches;
    matches.reset(query);
    for (int i = 0; i < hits; ++i)
        matches.add({Hit(0, i * 10)});
    if (complete)
        matches.finish(limitReached);
    QCOMPARE(matches.counterText(current), text);
    // With nothing to step to there is no step, rather than an index of 0.
    if (hits == 0)
        QVERIFY(!matches.from(0, 0, false));
}

// Runs with a QCoreApplication and so needs no display. The moc file is included because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestReadingProgress)
#include "tst_readingprogress.moc"
