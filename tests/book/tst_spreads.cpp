/*
 * Tests how fixed-size pages are paired into two-page spreads, which side a page is shown on, how
 * the needed flags are read from an opened package, and what page size a document declares.
 * Pairing cases are strings with one letter a page: a helper turns them into SpreadPage values,
 * PairSpreads returns a partner index for each page, and a second helper prints the result in
 * screen order. ShownSide works on the partners PairSpreads has already computed, so both calls
 * must get the same pages, reading direction and portrait flag. The package and page size tests
 * use small documents built in the code.
 */
#include "BookTestHelpers.h"
#include "EpubFixture.h"
#include "Spreads.h"

#include <QTest>

using namespace vornelle;
using namespace vornelle::test;

namespace {
// Pages written one letter each: a (fixed, any side), l / r / c (fixed, page-spread-left,
// -right, -center), n (fixed, never paired), b (fixed, paired in a portrait view too),
// f (reflowable).
std::vector<SpreadPage> pagesOf(const QString &letters)
{
    std::vector<SpreadPage> pages;
    for (QChar letter : letters) {
        SpreadPage page;
        page.fixed = letter != u'f';
        // A reflowable page gets Landscape here like a plain one, so its false fixed flag is all
        // that keeps it out of a pair.
        page.spread = letter == u'n'   ? SpreadWhen::Never
                      : letter == u'b' ? SpreadWhen::Always
                                       : SpreadWhen::Landscape;
        page.side = letter == u'l'   ? SpreadSide::Left
                    : letter == u'r' ? SpreadSide::Right
                    : letter == u'c' ? SpreadSide::Centre
                                     : SpreadSide::Auto;
        pages.push_back(page);
    }
    return pages;
}

// The spreads as shown, left to right: "12" two pages facing each other, "1" a page alone.
QString spreadsOf(const std::vector<int> &partners, bool rightToLeft)
{
    // A partner is a zero-based index into the same list, and a negative value means the page
    // stands alone. The output counts from 1.
    QStringList spreads;
    for (size_t i = 0; i < partners.size(); ++i) {
        // The pair was written when its earlier page was reached; without this skip "12" would be
        // followed by "21".
        if (partners[i] >= 0 && size_t(partners[i]) < i)
            continue;
        QString spread = QString::number(i + 1);
        if (partners[i] >= 0) {
            const QString other = QString::number(partners[i] + 1);
            // Page order and screen order differ from right to left: partners {1, 0} give "12" one
            // way and "21" the other.
            spread = rightToLeft ? other + spread : spread + other;
        }
        spreads.append(spread);
    }
    return spreads.join(u' ');
}

// The head markup is inserted as it stands. Nothing here says the page is fixed: in the package
// test that comes from the package's layout properties.
QByteArray fixedPage(const QByteArray &head, const QByteArray &body = "<p>x</p>")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
           "<head><title>t</title>" +
           head + "</head><body>" + body + "</body></html>";
}
} // namespace

// How pages of fixed size pair into the spreads of a landscape view.
class TestSpreads : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs a _data slot first and then the slot of the same name once for each row, so the
    // two names must change together.
    void pairing_data();
    void pairing();
    void shownSides();
    void fromThePackage();
    void pageSize_data();
    void pageSize();
};

void TestSpreads::pairing_data()
{
    QTest::addColumn<QString>("pages");
    QTest::addColumn<bool>("rightToLeft");
    QTest::addColumn<bool>("portrait");
    QTest::addColumn<QString>("spreads");
    // Five pages leave an odd one, and the last stays alone.
    QTest::newRow("consecutive pages face each other") << u"aaaaa"_qs << false << false << u"12 34 5"_qs;
    QTest::newRow("right to left: the first on the right") << u"aaaa"_qs << true << false << u"21 43"_qs;
    // Left to right, a spread opens on the left, so page 1 has no page to its right. Pairing
    // starts afresh at 2, which leaves 4 alone at the end.
    QTest::newRow("a right-hand cover stands alone") << u"raaa"_qs << false << false << u"1 23 4"_qs;
    // Right to left, the right side is where a spread opens, so the same letters now pair page 1
    // with 2.
    QTest::newRow("right to left: a right-hand cover opens a spread")
        << u"raaa"_qs << true << false << u"21 43"_qs;
    QTest::newRow("a left-hand page starts a spread") << u"aalr"_qs << false << false << u"12 34"_qs;
    // Page 1 would take page 2 as its right half, but page 2 asks for the left and so opens the
    // next spread with 3.
    QTest::newRow("a left-hand page leaves the one before alone") << u"alr"_qs << false << false << u"1 23"_qs;
    QTest::newRow("two right-hand pages") << u"rr"_qs << false << false << u"1 2"_qs;
    QTest::newRow("left then right") << u"lrlr"_qs << false << false << u"12 34"_qs;
    QTest::newRow("right to left: right then left") << u"rlrl"_qs << true << false << u"21 43"_qs;
    QTest::newRow("a centred page stands alone") << u"acaa"_qs << false << false << u"1 2 34"_qs;
    QTest::newRow("a page never paired") << u"anaa"_qs << false << false << u"1 2 34"_qs;
    QTest::newRow("a reflowable chapter breaks the pairs") << u"afaa"_qs << false << false << u"1 2 34"_qs;
    // In portrait both pages of a pair must be b. Pages 3 and 4 use each other up, so 5 has just
    // an a beside it and stays alone.
    QTest::newRow("portrait: only pages paired whatever the shape") << u"aabbba"_qs << false << true
                                                                    << u"1 2 34 5 6"_qs;
    QTest::newRow("landscape: those too") << u"aabbba"_qs << false << false << u"12 34 56"_qs;
    // An empty list must give an empty result, not a spread without pages.
    QTest::newRow("none") << QString() << false << false << QString();
}

void TestSpreads::pairing()
{
    QFETCH(QString, pages);
    QFETCH(bool, rightToLeft);
    QFETCH(bool, portrait);
    QFETCH(QString, spreads);
    const std::vector<int> partners = PairSpreads(pagesOf(pages), rightToLeft, portrait);
    // A failed QCOMPARE leaves the slot, so the loop below never runs on a list of the wrong
    // length.
    QCOMPARE(partners.size(), size_t(pages.size()));
    // Pairs are mutual, of neighbours.
    for (size_t i = 0; i < partners.size(); ++i) {
        if (partners[i] >= 0) {
            // For {1, 0, -1}, page 0 points to 1 and 1 points back to 0; the -1 is skipped.
            QCOMPARE(partners[size_t(partners[i])], int(i));
            QCOMPARE(qAbs(partners[i] - int(i)), 1);
        }
    }
    QCOMPARE(spreadsOf(partners, rightToLeft), spreads);
}

void TestSpreads::shownSides()
{
    // r: alone on the right; 23 facing; c: centred; l alone on the left (the next one asks for
    // the left too); f: reflowable.
    const std::vector<SpreadPage> pages = pagesOf(u"raacllf"_qs);
    const std::vector<int> partners = PairSpreads(pages, false);
    QString sides;
    for (size_t i = 0; i < pages.size(); ++i) {
        // The partners tell a paired page from a lone one. The last l is alone because the
        // reflowable page after it can't be its right half.
        const SpreadSide side = ShownSide(pages, partners, i, false);
        sides += side == SpreadSide::Left ? u'L' : side == SpreadSide::Right ? u'R' : u'C';
    }
    QCOMPARE(sides, u"RLRCLLC"_qs);
    // In a portrait view a page alone fills the view, whatever side it asks for.
    const std::vector<int> portrait = PairSpreads(pages, false, true);
    // Page 0 asks for the right and page 1 would face page 2 in landscape, yet both end up
    // centred.
    QCOMPARE(ShownSide(pages, portrait, 0, false, true), SpreadSide::Centre);
    QCOMPARE(ShownSide(pages, portrait, 1, false, true), SpreadSide::Centre);
    // Right to left, the same pair is shown the other way round.
    const std::vector<int> rtl = PairSpreads(pagesOf(u"aa"_qs), true);
    QCOMPARE(ShownSide(pagesOf(u"aa"_qs), rtl, 0, true), SpreadSide::Right);
    QCOMPARE(ShownSide(pagesOf(u"aa"_qs), rtl, 1, true), SpreadSide::Left);
}

void TestSpreads::fromThePackage()
{
    // The package's spread and layout, each item's own overrides, both spellings of the
    // page-spread properties, an SVG page (never paired: the facing page goes into an HTML
    // page) and a foreign item shown as its fallback, which keeps the item's properties.
    EpubFixture epub;
    // There is no f.xhtml: item f is the JSON file, and its fallback g supplies the page.
    for (const char *name : {"a", "b", "c", "d", "e", "g"})
        epub.add(u"OEBPS/"_qs + QLatin1String(name) + u".xhtml"_qs, fixedPage(""));
    epub.add(u"OEBPS/s.svg"_qs, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>");
    epub.add(u"OEBPS/f.json"_qs, "{}");
    epub.add(u"OEBPS/content.opf"_qs,
             Opf("<dc:title>T</dc:title><meta property=\"rendition:layout\">pre-paginated</meta>"
                 "<meta property=\"rendition:spread\">none</meta>",
                 Item("a", "a.xhtml") + Item("b", "b.xhtml") + Item("c", "c.xhtml") +
                     Item("d", "d.xhtml") + Item("e", "e.xhtml") + Item("s", "s.svg", "image/svg+xml") +
                     Item("f", "f.json", "application/json", "fallback=\"g\"") + Item("g", "g.xhtml"),
                 "<spine><itemref idref=\"a\" properties=\"rendition:spread-auto page-spread-right\"/>"
                 "<itemref idref=\"b\"/>"
                 "<itemref idref=\"c\" properties=\"rendition:spread-both rendition:page-spread-left\"/>"
                 "<itemref idref=\"d\" properties=\"rendition:layout-reflowable page-spread-center\"/>"
                 "<itemref idref=\"s\" properties=\"rendition:spread-landscape\"/>"
                 "<itemref idref=\"f\" properties=\"rendition:spread-auto rendition:page-spread-center\"/>"
                 "<itemref idref=\"e\" properties=\"rendition:layout-reflowable\"/></spine>"));
    TBook book;
    QCOMPARE(OpenInto(book, epub.save()).error, QString());
    // The fallback g.xhtml takes the place of f in the spine, ahead of e, although the manifest
    // lists g last.
    QCOMPARE(ReadingOrder(book), (QStringList{u"a.xhtml"_qs, u"b.xhtml"_qs, u"c.xhtml"_qs, u"d.xhtml"_qs,
                                              u"s.svg"_qs, u"g.xhtml"_qs, u"e.xhtml"_qs}));
    QString seen;
    // Three characters a page: layout (F fixed, f reflowable), pairing (A always, L landscape, -
    // never) and side (l, r, c, or a for auto).
    for (const SpreadPage &page : SpreadPagesOf(book)) {
        seen += page.fixed ? u'F' : u'f';
        seen += page.spread == SpreadWhen::Always      ? u'A'
                : page.spread == SpreadWhen::Landscape ? u'L'
                                                       : u'-';
        seen += page.side == SpreadSide::Left    ? u'l'
                : page.side == SpreadSide::Right ? u'r'
                : page.side == SpreadSide::Centre ? u'c'
                                                  : u'a';
        seen += u' ';
    }
    // Page b has no properties and shows the package's own values, F-a. Page a replaces the spread
    // with auto, read as landscape. Page d keeps its centre side though reflowable, and the SVG
    // stays at - in spite of its spread-landscape.
    QCOMPARE(seen.trimmed(), u"FLr F-a FAl f-c F-a FLc f-a"_qs);
}

void TestSpreads::pageSize_data()
{
    // A default QSizeF is invalid, with -1 for both sides. The rows use it for "no usable size",
    // which is not the same as a size of zero.
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QSizeF>("size");
    QTest::newRow("viewport") << fixedPage("<meta name=\"viewport\" content=\"width=1200, height=1600\"/>")
                              << QSizeF(1200, 1600);
    QTest::newRow("content first, spaces, fractions")
        << fixedPage("<meta content='height = 800.5,width =600' name='viewport'>") << QSizeF(600, 800.5);
    // One dimension is no help without the other, so the width of 600 is dropped too.
    QTest::newRow("height missing") << fixedPage("<meta name=\"viewport\" content=\"width=600\"/>") << QSizeF();
    QTest::newRow("device width") << fixedPage("<meta name=\"viewport\" content=\"width=device-width, height=800\"/>")
                                  << QSizeF();
    QTest::newRow("zero") << fixedPage("<meta name=\"viewport\" content=\"width=0, height=800\"/>") << QSizeF();
    QTest::newRow("none") << fixedPage("") << QSizeF();
    // Width and height win over the viewBox, and a px suffix is accepted.
    QTest::newRow("svg size") << QByteArray("<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" "
                                            "viewBox=\"0 0 1 1\" width=\"700px\" height=\"900\"/>")
                              << QSizeF(700, 900);
    // A percentage is no fixed length, so the size comes from the last two viewBox numbers. The
    // root element is recognised with a namespace prefix too.
    QTest::newRow("svg viewBox") << QByteArray("<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\" "
                                               "viewBox=\"0 0 640 960\" width=\"100%\"/>")
                                 << QSizeF(640, 960);
    // An SVG gives the size when it is the root of the document, not when it is drawn inside a
    // page.
    QTest::newRow("svg in a body") << fixedPage("", "<svg width=\"10\" height=\"10\"/>") << QSizeF();
    // The length is passed because the data holds zero bytes, and a QByteArray made from a plain C
    // string would end at the first one.
    QTest::newRow("not text") << QByteArray("\xff\xfe\x00<\x00m", 6) << QSizeF();
}

void TestSpreads::pageSize()
{
    QFETCH(QByteArray, document);
    QFETCH(QSizeF, size);
    QCOMPARE(FixedPageSize(document), size);
}

// Runs on a QCoreApplication, so no display is needed. The .moc include that follows is required
// because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestSpreads)
#include "tst_spreads.moc"
