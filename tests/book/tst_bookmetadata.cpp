/*
 * Tests how a package's metadata end up in a book's FMeta fields and how those values are worded
 * for display. The package tests save a one-chapter EPUB through bookWith, open it into a TBook
 * and flatten it with moreFields into eight strings that are compared as a whole. The remaining
 * tests pass literal text to the display functions without opening a book. The order of the eight
 * strings is shared by moreFields, the rows and the expected lists, so a field added to one has to
 * be added to all.
 */
#include "BookMetadata.h"
#include "BookTestHelpers.h"
#include "EpubFixture.h"

#include <QTest>

using namespace vornelle;
using namespace vornelle::test;

namespace {

// Lets rows bind a prefix of their choice to the package namespace, to tell a role found by
// namespace from one found by its prefix.
const QByteArray kOpfNs = "http://www.idpf.org/2007/opf";

// A book whose package holds metadata as given, with one chapter to read.
QString bookWith(EpubFixture &epub, const QByteArray &metadata)
{
    // The chapter is in both manifest and spine, so the rows can expect TOpenOutcome::Ok and
    // differ in nothing but their metadata.
    epub.add(QStringLiteral("OEBPS/content.opf"), Opf(metadata, Item("ch1", "Text/ch1.xhtml"),
                                                      "<spine><itemref idref=\"ch1\"/></spine>"));
    epub.add(QStringLiteral("OEBPS/Text/ch1.xhtml"), Xhtml());
    return epub.save();
}

// Each person as "name|role,role".
QStringList people(const std::vector<TBookPerson> &list)
{
    // A person without roles ends in a bare bar, as in "Bound|", so a missing role stays visible
    // in the comparison.
    QStringList lines;
    for (const TBookPerson &person : list)
        lines.append(person.name + u'|' + person.roles.join(u','));
    return lines;
}

// The new fields of a book in one list, to compare whole.
QStringList moreFields(const TBook &book)
{
    // Lists are joined with semicolons, so a blank entry that slipped in between others would show
    // as "en;;ja". FMetaTitle and FMetaCreator are not among the eight and need checks of their
    // own.
    return {people(book.FMetaCreators).join(u';'),
            people(book.FMetaContributors).join(u';'),
            book.FMetaLanguages.join(u';'),
            book.FMetaDate,
            book.FMetaModified,
            book.FMetaSubjects.join(u';'),
            book.FMetaSeries,
            book.FMetaSeriesIndex};
}

// Fills all eight fields of moreFields, so that a field wrongly kept, emptied or forgotten by a
// later open or a swap shows up.
const QByteArray kRichMetadata =
    "<dc:title>Rich</dc:title>"
    "<dc:creator id=\"c1\">Ann Author</dc:creator><dc:creator id=\"c2\">Ed Editor</dc:creator>"
    "<meta refines=\"#c1\" property=\"role\" scheme=\"marc:relators\">aut</meta>"
    "<meta refines=\"#c2\" property=\"role\" scheme=\"marc:relators\">edt</meta>"
    "<dc:contributor>Tim Translator</dc:contributor>"
    "<dc:language>en</dc:language><dc:language>fr</dc:language>"
    "<dc:date>2011-09-01</dc:date><meta property=\"dcterms:modified\">2012-01-01T00:00:00Z</meta>"
    "<dc:subject>Whales</dc:subject><dc:subject>Sea stories</dc:subject>"
    "<meta property=\"belongs-to-collection\" id=\"s\">Sea Tales</meta>"
    "<meta refines=\"#s\" property=\"collection-type\">series</meta>"
    "<meta refines=\"#s\" property=\"group-position\">2</meta>";

} // namespace

// The _data slots fill tables for the slots they are named after. nextPackageReplacesEverything is
// the one test that opens several packages into a single TBook; the rows of readsThePackage each
// start from a new one.
class TestBookMetadata : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsThePackage_data();
    void readsThePackage();
    void nextPackageReplacesEverything();
    void relatorNames_data();
    void relatorNames();
    void personText();
    void languageNames_data();
    void languageNames();
    void dates_data();
    void dates();
    void series_data();
    void series();
};

void TestBookMetadata::readsThePackage_data()
{
    QTest::addColumn<QByteArray>("metadata");
    // creators, contributors, languages, date, modified, subjects, series, series index
    QTest::addColumn<QStringList>("fields");

    // Ed Editor has two role refinements and keeps both, in the order written. The illustrator's
    // role carries no scheme attribute and counts all the same.
    QTest::newRow("EPUB 3 roles refine creators and contributors")
        << QByteArray("<dc:creator id=\"c1\">Ann Author</dc:creator>"
                      "<dc:creator id=\"c2\">Ed Editor</dc:creator>"
                      "<meta refines=\"#c1\" property=\"role\" scheme=\"marc:relators\">aut</meta>"
                      "<meta refines=\"#c2\" property=\"role\" scheme=\"marc:relators\">edt</meta>"
                      "<meta refines=\"#c2\" property=\"role\" scheme=\"marc:relators\">trl</meta>"
                      "<dc:contributor id=\"k1\">Ila Illustrator</dc:contributor>"
                      "<meta refines=\"#k1\" property=\"role\">ill</meta>")
        << QStringList{u"Ann Author|aut;Ed Editor|edt,trl"_qs,
                       u"Ila Illustrator|ill"_qs,
                       {},
                       {},
                       {},
                       {},
                       {},
                       {}};
    // The role comes before the creator it points to, so roles cannot be settled in one pass that
    // looks back at people already read.
    QTest::newRow("a refinement before what it refines")
        << QByteArray("<meta refines=\"#c1\" property=\"role\">nrt</meta>"
                      "<dc:creator id=\"c1\">Nat Narrator</dc:creator>")
        << QStringList{u"Nat Narrator|nrt"_qs, {}, {}, {}, {}, {}, {}, {}};
    // With two creators under one id, the role goes to the first and the second is left with none.
    // The file-as value, the role for an unknown id and the role that refines nothing leave no
    // trace.
    QTest::newRow("refinements of no one, of another property, and of a shared id")
        << QByteArray("<dc:creator id=\"same\">First</dc:creator>"
                      "<dc:creator id=\"same\">Second</dc:creator>"
                      "<meta refines=\"#same\" property=\"role\">aut</meta>"
                      "<meta refines=\"#same\" property=\"file-as\">Last, First</meta>"
                      "<meta refines=\"#nobody\" property=\"role\">edt</meta>"
                      "<meta property=\"role\">ill</meta>")
        << QStringList{u"First|aut;Second|"_qs, {}, {}, {}, {}, {}, {}, {}};
    // Four prefixes, three of which count: opf bound to the package namespace, opf left unbound,
    // and p bound to that namespace. The prefix x is bound elsewhere, so its role is ignored
    // although the attribute has the right local name.
    QTest::newRow("EPUB 2 opf:role, bound or not, under any prefix bound to the package")
        << QByteArray("<dc:creator xmlns:opf=\"" + kOpfNs +
                      "\" opf:role=\"aut\" opf:file-as=\"Author, Ann\">Ann Author</dc:creator>"
                      "<dc:creator opf:role=\"ill\">Unbound Prefix</dc:creator>"
                      "<dc:creator xmlns:p=\"" +
                      kOpfNs +
                      "\" p:role=\"trl\">Other Prefix</dc:creator>"
                      "<dc:creator xmlns:x=\"urn:x\" x:role=\"aut\">Foreign Role</dc:creator>"
                      "<dc:contributor opf:role=\"bkp\">calibre (5.0)</dc:contributor>")
        << QStringList{u"Ann Author|aut;Unbound Prefix|ill;Other Prefix|trl;Foreign Role|"_qs,
                       u"calibre (5.0)|bkp"_qs,
                       {},
                       {},
                       {},
                       {},
                       {},
                       {}};
    // The attribute says aut and the refinement AUT. They are compared without regard to case and
    // give one role, while " ill " is trimmed and added as a second.
    QTest::newRow("a role stated both ways counts once")
        << QByteArray("<dc:creator id=\"c\" opf:role=\"aut\">Ann</dc:creator>"
                      "<meta refines=\"#c\" property=\"role\">AUT</meta>"
                      "<meta refines=\"#c\" property=\"role\"> ill </meta>")
        << QStringList{u"Ann|aut,ill"_qs, {}, {}, {}, {}, {}, {}, {}};
    // The line break and the spaces inside the first name become one space. A creator of blanks
    // and a contributor holding just a comment give no person at all, not one with an empty name.
    // The purl prefix counts through its namespace; the creator without that namespace does not.
    QTest::newRow("names on one line, blank ones left out, other namespaces ignored")
        << QByteArray("<dc:creator>  First\n   Person </dc:creator><dc:creator> </dc:creator>"
                      "<purl:creator xmlns:purl=\"http://purl.org/dc/elements/1.1/\">Bound"
                      "</purl:creator><creator>Not Dublin Core</creator>"
                      "<dc:contributor><!-- none --></dc:contributor>")
        << QStringList{u"First Person|;Bound|"_qs, {}, {}, {}, {}, {}, {}, {}};
    // The empty element leaves no gap: the result is "en;fr-CA;ja" with three entries.
    QTest::newRow("several languages")
        << QByteArray("<dc:language>en</dc:language><dc:language> fr-CA </dc:language>"
                      "<dc:language/><dc:language>ja</dc:language>")
        << QStringList{{}, {}, u"en;fr-CA;ja"_qs, {}, {}, {}, {}, {}};
    // The first date wins over 2099. The first modified value, 1999, refines something else and is
    // passed over, so 2012 is taken, and 2013 comes too late.
    QTest::newRow("EPUB 3 date and modified")
        << QByteArray("<dc:date>2011-09-01</dc:date><dc:date>2099</dc:date>"
                      "<meta refines=\"#x\" property=\"dcterms:modified\">1999</meta>"
                      "<meta property=\"dcterms:modified\">2012-01-01T12:00:00Z</meta>"
                      "<meta property=\"dcterms:modified\">2013</meta>")
        << QStringList{{}, {}, {}, u"2011-09-01"_qs, u"2012-01-01T12:00:00Z"_qs, {}, {}, {}};
    // The publication date is taken although the creation date comes before it, and the
    // modification event fills the modified field.
    QTest::newRow("EPUB 2 dates told apart by their events")
        << QByteArray("<dc:date opf:event=\"creation\">2000</dc:date>"
                      "<dc:date opf:event=\"publication\">2001-02-03</dc:date>"
                      "<dc:date opf:event=\"modification\">2005-06-07</dc:date>")
        << QStringList{{}, {}, {}, u"2001-02-03"_qs, u"2005-06-07"_qs, {}, {}, {}};
    // The date of 2005 is marked as a modification, so it cannot serve as the book's date and 1999
    // does. For the modified field the meta element wins over that 2005, although it comes later
    // in the package.
    QTest::newRow("without a publication event the first other date; dcterms:modified first")
        << QByteArray("<dc:date opf:event=\"modification\">2005</dc:date><dc:date>1999</dc:date>"
                      "<meta property=\"dcterms:modified\">2010-10-10T10:10:10Z</meta>")
        << QStringList{{}, {}, {}, u"1999"_qs, u"2010-10-10T10:10:10Z"_qs, {}, {}, {}};
    // The escaped subject reaches the field as the plain text <b>. Whoever shows it as rich text
    // has to escape it again.
    QTest::newRow("subjects")
        << QByteArray("<dc:subject>Whales</dc:subject><dc:subject></dc:subject>"
                      "<dc:subject>Sea\n stories</dc:subject><dc:subject>&lt;b&gt;</dc:subject>")
        << QStringList{{}, {}, {}, {}, {}, u"Whales;Sea stories;<b>"_qs, {}, {}};
    QTest::newRow("EPUB 3 series")
        << QByteArray("<meta property=\"belongs-to-collection\" id=\"c01\">The Expanse</meta>"
                      "<meta refines=\"#c01\" property=\"collection-type\">series</meta>"
                      "<meta refines=\"#c01\" property=\"group-position\">2</meta>")
        << QStringList{{}, {}, {}, {}, {}, {}, u"The Expanse"_qs, u"2"_qs};
    // Of three collections, the set and the one without a type are passed over. The type is
    // matched without regard to case, "Series" here, and without a group-position the index stays
    // empty.
    QTest::newRow("a set is no series, the series after it is")
        << QByteArray("<meta property=\"belongs-to-collection\" id=\"a\">Box Set</meta>"
                      "<meta refines=\"#a\" property=\"collection-type\">set</meta>"
                      "<meta property=\"belongs-to-collection\" id=\"untyped\">Untyped</meta>"
                      "<meta property=\"belongs-to-collection\" id=\"b\">Saga</meta>"
                      "<meta refines=\"#b\" property=\"collection-type\">Series</meta>")
        << QStringList{{}, {}, {}, {}, {}, {}, u"Saga"_qs, {}};
    // The index is stored as written, 3.0; dropping the zero is left to SeriesDisplayText.
    QTest::newRow("calibre series")
        << QByteArray("<meta name=\"calibre:series\" content=\"Discworld\"/>"
                      "<meta name=\"calibre:series_index\" content=\"3.0\"/>")
        << QStringList{{}, {}, {}, {}, {}, {}, u"Discworld"_qs, u"3.0"_qs};
    // Name and index come from the same source. The EPUB 3 series has no position, and calibre's 9
    // must not be lent to it.
    QTest::newRow("the EPUB 3 series before calibre's")
        << QByteArray("<meta name=\"calibre:series\" content=\"Old\"/>"
                      "<meta name=\"calibre:series_index\" content=\"9\"/>"
                      "<meta property=\"belongs-to-collection\" id=\"c\">New</meta>"
                      "<meta refines=\"#c\" property=\"collection-type\">series</meta>")
        << QStringList{{}, {}, {}, {}, {}, {}, u"New"_qs, {}};
    // A set does not count as having found a series, so calibre's entry is still used.
    QTest::newRow("a set, then calibre's series")
        << QByteArray("<meta property=\"belongs-to-collection\" id=\"a\">Box Set</meta>"
                      "<meta refines=\"#a\" property=\"collection-type\">set</meta>"
                      "<meta name=\"calibre:series\" content=\"Discworld\"/>")
        << QStringList{{}, {}, {}, {}, {}, {}, u"Discworld"_qs, {}};
    QTest::newRow("missing everything")
        << QByteArray("<dc:title>Bare</dc:title>") << QStringList{{}, {}, {}, {}, {}, {}, {}, {}};
}

void TestBookMetadata::readsThePackage()
{
    QFETCH(QByteArray, metadata);
    QFETCH(QStringList, fields);
    EpubFixture epub;
    TBook book;
    const OpenResult result = OpenInto(book, bookWith(epub, metadata));
    // The error is compared before the outcome, so a failed open prints its message instead of
    // just an outcome that does not match.
    QCOMPARE(result.error, QString());
    QCOMPARE(result.outcome, TOpenOutcome::Ok);
    QCOMPARE(moreFields(book), fields);
}

// Takes one TBook through a full package, a failed open, a package without metadata and a swap.
// The first open fills every field compared, so the later steps can show which values are replaced
// and which stay.
void TestBookMetadata::nextPackageReplacesEverything()
{
    EpubFixture rich;
    const QString richPath = bookWith(rich, kRichMetadata);
    TBook book;
    QCOMPARE(OpenInto(book, richPath).outcome, TOpenOutcome::Ok);
    const QStringList richFields{u"Ann Author|aut;Ed Editor|edt"_qs,
                                 u"Tim Translator|"_qs,
                                 u"en;fr"_qs,
                                 u"2011-09-01"_qs,
                                 u"2012-01-01T00:00:00Z"_qs,
                                 u"Whales;Sea stories"_qs,
                                 u"Sea Tales"_qs,
                                 u"2"_qs};
    QCOMPARE(moreFields(book), richFields);
    // The field for a single name holds the author alone, although the package lists two creators.
    QCOMPARE(book.FMetaCreator, u"Ann Author"_qs);

    // An open that stops before a package is read leaves one book's metadata, all of them.
    EpubFixture noContainer(QString{});
    // The title X would turn up in FMetaTitle if this package were read in spite of the missing
    // container.
    noContainer.add(QStringLiteral("OEBPS/content.opf"), Opf("<dc:title>X</dc:title>", {}));
    const OpenResult failed = OpenInto(book, noContainer.save());
    QVERIFY(!failed.error.isEmpty());
    QCOMPARE(book.FMetaTitle, u"Rich"_qs);
    QCOMPARE(moreFields(book), richFields);

    // A package without a metadata element empties them.
    EpubFixture bare;
    // Written by hand to leave out the metadata element altogether, which is not the same case as
    // an element with nothing in it.
    bare.add(QStringLiteral("OEBPS/content.opf"),
             "<package xmlns=\"http://www.idpf.org/2007/opf\"><manifest>" +
                 Item("ch1", "Text/ch1.xhtml") +
                 "</manifest><spine><itemref idref=\"ch1\"/>"
                 "</spine></package>");
    bare.add(QStringLiteral("OEBPS/Text/ch1.xhtml"), Xhtml());
    QCOMPARE(OpenInto(book, bare.save()).outcome, TOpenOutcome::Ok);
    // The extra parentheses keep the commas inside the braces from being read as separate
    // arguments of the QCOMPARE macro.
    QCOMPARE(moreFields(book), (QStringList{{}, {}, {}, {}, {}, {}, {}, {}}));

    // Swapped with the session's next book, they go with the rest of it.
    TBook other;
    QCOMPARE(OpenInto(other, richPath).outcome, TOpenOutcome::Ok);
    // Before the swap book is empty and other is full. A field left out of swap() would stay
    // behind and show in one of the two comparisons.
    book.swap(other);
    QCOMPARE(moreFields(book), richFields);
    QCOMPARE(moreFields(other), (QStringList{{}, {}, {}, {}, {}, {}, {}, {}}));
}

// A role may be a MARC relator code or free text. Known codes become words after trimming and
// without regard to case; the last two rows show that other text comes back unchanged, so nothing
// the package says is lost.
void TestBookMetadata::relatorNames_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("name");
    QTest::newRow("aut") << u"aut"_qs << u"author"_qs;
    QTest::newRow("edt") << u"edt"_qs << u"editor"_qs;
    QTest::newRow("trl") << u"trl"_qs << u"translator"_qs;
    QTest::newRow("ill") << u"ill"_qs << u"illustrator"_qs;
    QTest::newRow("nrt") << u"nrt"_qs << u"narrator"_qs;
    QTest::newRow("bkp") << u"bkp"_qs << u"book producer"_qs;
    QTest::newRow("aui") << u"aui"_qs << u"author of introduction"_qs;
    QTest::newRow("aft") << u"aft"_qs << u"author of afterword"_qs;
    QTest::newRow("cov") << u"cov"_qs << u"cover designer"_qs;
    QTest::newRow("pbl") << u"pbl"_qs << u"publisher"_qs;
    QTest::newRow("upper case and spaces") << u" AUT "_qs << u"author"_qs;
    QTest::newRow("unknown code as written") << u"zzz"_qs << u"zzz"_qs;
    QTest::newRow("a word as written") << u"Foreword by"_qs << u"Foreword by"_qs;
}

void TestBookMetadata::relatorNames()
{
    QFETCH(QString, code);
    QFETCH(QString, name);
    QCOMPARE(RelatorName(code), name);
}

// Roles follow the name in brackets, in their stored order and each put into words. Without roles
// there are no brackets, and the unknown code xyz is shown as it is.
void TestBookMetadata::personText()
{
    QCOMPARE(PersonDisplayText({u"Ann"_qs, {u"aut"_qs, u"ill"_qs}}),
             u"Ann (author, illustrator)"_qs);
    QCOMPARE(PersonDisplayText({u"Bob"_qs, {}}), u"Bob"_qs);
    QCOMPARE(PersonDisplayText({u"Cy"_qs, {u"xyz"_qs}}), u"Cy (xyz)"_qs);
}

// The expected text is the name in words with the tag in brackets after it, so readers can still
// see what the package says.
void TestBookMetadata::languageNames_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("name");
    QTest::newRow("en") << u"en"_qs << u"English (en)"_qs;
    QTest::newRow("ja") << u"ja"_qs << u"Japanese (ja)"_qs;
    QTest::newRow("ar") << u"ar"_qs << u"Arabic (ar)"_qs;
    QTest::newRow("he") << u"he"_qs << u"Hebrew (he)"_qs;
    QTest::newRow("territory") << u"fr-CA"_qs << u"French, Canada (fr-CA)"_qs;
    // The parts of the tag are recognised in any letter case, but the brackets repeat it as
    // written, EN-gb and not en-GB.
    QTest::newRow("letter case as written") << u"EN-gb"_qs << u"English, United Kingdom (EN-gb)"_qs;
    // Language, script and territory are named in the order of the tag, separated by commas.
    QTest::newRow("script and territory")
        << u"zh-Hant-TW"_qs << u"Chinese, Traditional Han, Taiwan (zh-Hant-TW)"_qs;
    QTest::newRow("numeric region") << u"es-419"_qs << u"Spanish, Latin America (es-419)"_qs;
    QTest::newRow("three letters") << u"eng"_qs << u"English (eng)"_qs;
    // The variant 1996 and the private part after x add nothing to the name but stay visible in
    // the brackets.
    QTest::newRow("variant and private use") << u"de-1996-x-old"_qs << u"German (de-1996-x-old)"_qs;
    // A territory without a name is dropped from the words while the language is still named.
    QTest::newRow("unknown territory") << u"en-QQ"_qs << u"English (en-QQ)"_qs;
    // If the language itself has no name, the text comes back alone, not as "xq (xq)". The same
    // holds for a word that is no tag.
    QTest::newRow("unknown language") << u"xq"_qs << u"xq"_qs;
    QTest::newRow("no tag") << u"English"_qs << u"English"_qs;
    QTest::newRow("blank") << u" "_qs << QString();
}

void TestBookMetadata::languageNames()
{
    QFETCH(QString, tag);
    QFETCH(QString, name);
    QCOMPARE(LanguageDisplayName(tag), name);
}

// A date is shown as precisely as it was given: 1851 stays a year, and 1851-10 gets a month but no
// invented day. Text that is not a valid date in this form comes back as written.
void TestBookMetadata::dates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("year") << u"1851"_qs << u"1851"_qs;
    QTest::newRow("month") << u"1851-10"_qs << u"October 1851"_qs;
    QTest::newRow("day") << u" 1851-10-18 "_qs << u"18 October 1851"_qs;
    QTest::newRow("UTC") << u"2011-09-01T10:00:00Z"_qs << u"1 September 2011, 10:00 UTC"_qs;
    // Moved to UTC this would read 21:30. The hour and day stay as the package states them, with
    // the offset beside them.
    QTest::newRow("offset kept, not moved to the reader's zone")
        << u"2011-09-01T23:30:00+02:00"_qs << u"1 September 2011, 23:30 UTC+02:00"_qs;
    QTest::newRow("offset without colon")
        << u"2011-09-01T10:00-0500"_qs << u"1 September 2011, 10:00 UTC-05:00"_qs;
    // Seconds and their fraction are dropped, and with no zone in the text none is claimed in the
    // result.
    QTest::newRow("no zone") << u"2011-09-01T10:00:00.5"_qs << u"1 September 2011, 10:00"_qs;
    QTest::newRow("no such month") << u"2020-13"_qs << u"2020-13"_qs;
    // 2021 is not a leap year. The text is returned whole, not moved on to 1 March.
    QTest::newRow("no such day") << u"2021-02-29"_qs << u"2021-02-29"_qs;
    // The day is valid but the hour is not, and the whole text comes back; the date is not shown
    // without its time.
    QTest::newRow("no such hour") << u"2021-02-01T25:00Z"_qs << u"2021-02-01T25:00Z"_qs;
    QTest::newRow("words") << u"Spring 1851"_qs << u"Spring 1851"_qs;
    QTest::newRow("other order") << u"18/10/1851"_qs << u"18/10/1851"_qs;
}

void TestBookMetadata::dates()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(DisplayDate(text), shown);
}

void TestBookMetadata::series_data()
{
    QTest::addColumn<QString>("series");
    QTest::addColumn<QString>("index");
    QTest::addColumn<QString>("shown");
    QTest::newRow("without place") << u"Saga"_qs << QString() << u"Saga"_qs;
    QTest::newRow("whole") << u"Saga"_qs << u"2"_qs << u"Book 2 of Saga"_qs;
    // A fraction of zero is dropped, so 2.0 reads like the row above, while 1.5 in the next row
    // keeps its fraction.
    QTest::newRow("calibre's whole") << u"Saga"_qs << u"2.0"_qs << u"Book 2 of Saga"_qs;
    QTest::newRow("between") << u"Saga"_qs << u"1.5"_qs << u"Book 1.5 of Saga"_qs;
    QTest::newRow("words") << u"Saga"_qs << u"II"_qs << u"Book II of Saga"_qs;
    // This parses as a floating-point number without a fraction but is far beyond any integer
    // type, so it must come through as written and not by way of an integer.
    QTest::newRow("huge") << u"Saga"_qs << u"1e300"_qs << u"Book 1e300 of Saga"_qs;
    // An index without a series says nothing, so the result is empty and not "Book 3 of" with no
    // name after it.
    QTest::newRow("no series") << QString() << u"3"_qs << QString();
}

void TestBookMetadata::series()
{
    QFETCH(QString, series);
    QFETCH(QString, index);
    QFETCH(QString, shown);
    QCOMPARE(SeriesDisplayText(series, index), shown);
}

// The display functions return plain strings, so these tests too run without a GUI application.
QTEST_GUILESS_MAIN(TestBookMetadata)
#include "tst_bookmetadata.moc"
