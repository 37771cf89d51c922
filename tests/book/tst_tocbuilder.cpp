/*
 * Tests how a book's table of contents is built from an NCX or an EPUB 3 navigation document. A
 * test assembles a small package in an EpubFixture, saves it, opens it into a TBook and looks at
 * two linked structures: FToc, the tree of labelled nodes, and FItems, the flat list of entries
 * the nodes point to. A plain link to a document reuses that document's entry and renames it,
 * while a link with a fragment adds a new entry at the end of the list. TocLines prints the tree
 * as "label -> href" with two spaces of indent a level, and a node without a target as its bare
 * label.
 */
#include "BookTestHelpers.h"
#include "EpubFixture.h"
#include "TocBuilder.h"

#include <QTest>

using namespace vornelle;
using namespace vornelle::test;

namespace {

const QByteArray kMeta = "<dc:title>T</dc:title>";
// Names ch3 as the cover. The spine leaves that chapter out, so the cover and the reading order do
// not overlap.
const QByteArray kGuide =
    "<guide><reference type=\"cover\" title=\"Cover\" href=\"Text/ch3.xhtml\"/></guide>";
// Two of the three chapters: a contents list made from the spine has exactly the lines ch1 and
// ch2, which shows that the fallback was taken.
const QByteArray kSpine = "<spine><itemref idref=\"ch1\"/><itemref idref=\"ch2\"/></spine>";

// The contents item goes first, and may be several items joined together, as in the test that has
// both an NCX and a navigation document.
QByteArray manifestWith(const QByteArray &contentsItem)
{
    return contentsItem + Item("ch1", "Text/ch1.xhtml") + Item("ch2", "Text/ch2.xhtml") +
           Item("ch3", "Text/ch3.xhtml");
}

// A book whose contents come from an NCX at ncxPath (inside OEBPS/) with the given navMap.
QString ncxBook(EpubFixture &epub, const QByteArray &navMap, const QByteArray &ncxPath = "toc.ncx",
                const QByteArray &guide = {})
{
    // The manifest address is relative to the package in OEBPS, so ncxPath goes in as it is here
    // and gets the folder in front when the file itself is added.
    epub.add(
        QStringLiteral("OEBPS/content.opf"),
        Opf(kMeta, manifestWith(Item("ncx", ncxPath, "application/x-dtbncx+xml")), kSpine, guide));
    epub.add(u"OEBPS/"_qs + QString::fromUtf8(ncxPath), Ncx(navMap));
    return epub.save();
}

// A book whose contents come from an EPUB 3 navigation document at navPath (inside OEBPS/).
QString navBook(EpubFixture &epub, const QByteArray &navBody,
                const QByteArray &navPath = "nav.xhtml")
{
    // The nav property in the manifest marks this document as the navigation document; its file
    // name is free to vary between tests.
    epub.add(QStringLiteral("OEBPS/content.opf"),
             Opf(kMeta,
                 manifestWith(Item("nav", navPath, "application/xhtml+xml", "properties=\"nav\"")),
                 kSpine));
    // The epub prefix must be declared on the root, because the test bodies use epub:type and an
    // undeclared prefix is an error in namespace-aware XML.
    epub.add(
        u"OEBPS/"_qs + QString::fromUtf8(navPath),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">"
        "<head><title>Contents</title></head><body>" +
            navBody + "</body></html>");
    return epub.save();
}

// Gives the first entry with exactly this href, or null. The comparison heeds letter case, so
// callers pass the lower-case form that entries are stored in. The pointer belongs to the book and
// must not outlive it.
const THRef *entryWithHref(const TBook &book, const QString &href)
{
    for (const auto &item : book.FItems) {
        if (item->href == href)
            return item.get();
    }
    return nullptr;
}

} // namespace

class TestTocBuilder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ncxTree_data();
    void ncxTree();
    void placeInsideADocument();
    void sameDocumentTwice();
    void navPointMatchingACover();
    void ncxOutsideNamespace();
    void navTree_data();
    void navTree();
    void navPlacesAndLabels();
    void ncxPreferredToNav();
    void hostileNesting();
    void hostileNavNesting();
    void pictureLabels_data();
    void pictureLabels();
    void nodeCap();
};

void TestTocBuilder::ncxTree_data()
{
    QTest::addColumn<QByteArray>("ncxPath");
    QTest::addColumn<QByteArray>("navMap");
    QTest::addColumn<QStringList>("toc");

    QTest::newRow("nesting mirrored")
        << QByteArray("toc.ncx")
        << (NavPoint("One", "Text/ch1.xhtml",
                     NavPoint("One A", "Text/ch1.xhtml#a") +
                         NavPoint("One B", "Text/ch1.xhtml#b")) +
            NavPoint("Two", "Text/ch2.xhtml"))
        << QStringList{u"One -> text/ch1.xhtml"_qs, u"  One A -> text/ch1.xhtml#a"_qs,
                       u"  One B -> text/ch1.xhtml#b"_qs, u"Two -> text/ch2.xhtml"_qs};
    // An NCX that is present but empty gives empty contents. There is no fall back to the spine
    // here, unlike for a navigation document without a nav element.
    QTest::newRow("empty navMap") << QByteArray("toc.ncx") << QByteArray() << QStringList();
    // The child names a chapter that exists and is still lost with its parent. Navigation
    // documents behave the other way: there an unmatched parent stays as a heading.
    QTest::newRow("unmatched navPoint dropped with its children, siblings kept")
        << QByteArray("toc.ncx")
        << (NavPoint("Lost", "Text/missing.xhtml", NavPoint("Lost child", "Text/ch1.xhtml")) +
            NavPoint("Two", "Text/ch2.xhtml"))
        << QStringList{u"Two -> text/ch2.xhtml"_qs};
    // Of the four points two survive. The one without content has no target, and NavPoint with a
    // capital N is not recognised as an element. The one without a label borrows the document's
    // caption ch1, and CONTENT in capitals is accepted.
    QTest::newRow("no content, no label, other names")
        << QByteArray("toc.ncx")
        << (NavPoint("No content", nullptr) + NavPoint(nullptr, "Text/ch1.xhtml") +
            QByteArray("<NavPoint><navLabel><text>Case</text></navLabel>"
                       "<content src=\"Text/ch2.xhtml\"/></NavPoint>") +
            QByteArray("<navPoint><navLabel><text>Content case</text></navLabel>"
                       "<CONTENT src=\"Text/ch2.xhtml\"/></navPoint>"))
        << QStringList{u"ch1 -> text/ch1.xhtml"_qs, u"Content case -> text/ch2.xhtml"_qs};
    // The fragment is lowered together with the path, so #Part2 is stored as #part2.
    QTest::newRow("addresses ignore letter case")
        << QByteArray("toc.ncx") << NavPoint("Mixed", "TEXT/Ch1.XHTML#Part2")
        << QStringList{u"Mixed -> text/ch1.xhtml#part2"_qs};
    // Addresses are relative to the NCX's own folder.
    QTest::newRow("ncx in another folder")
        << QByteArray("nav/toc.ncx")
        << (NavPoint("One", "../Text/ch1.xhtml", NavPoint("Deep", "../Text/./ch1.xhtml#d")) +
            NavPoint("Two", "../Text/sub/../ch2.xhtml"))
        << QStringList{u"One -> text/ch1.xhtml"_qs, u"  Deep -> text/ch1.xhtml#d"_qs,
                       u"Two -> text/ch2.xhtml"_qs};
    // From the nav folder this address means nav/Text/ch1.xhtml, which the book lacks, so the
    // point is dropped and nothing remains.
    QTest::newRow("ncx in another folder, written as if beside the package")
        << QByteArray("nav/toc.ncx") << NavPoint("One", "Text/ch1.xhtml") << QStringList();
}

void TestTocBuilder::ncxTree()
{
    QFETCH(QByteArray, ncxPath);
    QFETCH(QByteArray, navMap);
    QFETCH(QStringList, toc);

    EpubFixture epub;
    TBook book;
    const OpenResult result = OpenInto(book, ncxBook(epub, navMap, ncxPath));
    // The error text is compared before the outcome, so that a failure prints the reason and not
    // just a different code.
    QCOMPARE(result.error, QString());
    QCOMPARE(result.outcome, TOpenOutcome::Ok);
    QCOMPARE(TocLines(book), toc);
}

void TestTocBuilder::placeInsideADocument()
{
    // The first nested navPoint sits after navLabel and content: position 2.
    EpubFixture epub;
    TBook book;
    QCOMPARE(OpenInto(book, ncxBook(epub, NavPoint("One", "Text/ch1.xhtml",
                                                   NavPoint("Part", "Text/Ch1.xhtml#Part2") +
                                                       NavPoint("Again", "Text/ch1.xhtml#part2"))))
                 .outcome,
             TOpenOutcome::Ok);
    const THRef *chapter = entryWithHref(book, u"text/ch1.xhtml"_qs);
    QVERIFY(chapter);
    // Four manifest items, the NCX and three chapters, plus one new entry for each of the two
    // nested points.
    QCOMPARE(book.FItems.size(), size_t(6));
    // New entries are appended, so indexes 0 to 3 are the manifest items and 4 is the first nested
    // point.
    const THRef &place = *book.FItems[4];
    QCOMPARE(place.href, QStringLiteral("text/ch1.xhtml#part2"));
    QCOMPARE(place.anchor, QStringLiteral("part2"));
    // A place shares its document's file name and id; the anchor, order and caption are what set
    // it apart.
    QCOMPARE(place.filename, chapter->filename);
    QCOMPARE(place.id, QStringLiteral("ch1"));
    // The order is the chapter's own order, a dot and the position among the parent's child
    // elements: navLabel is 0, content 1, this point 2 and the next one 3.
    QCOMPARE(place.order, chapter->order + u".2"_qs);
    QCOMPARE(place.caption, QStringLiteral("Part"));
    // The same place named twice makes two entries.
    QCOMPARE(book.FItems[5]->href, place.href);
    QCOMPARE(book.FItems[5]->order, chapter->order + u".3"_qs);
    // The two entries have equal hrefs, so comparing pointers is the way to show that the second
    // node got its own entry and not the first one.
    QVERIFY(book.FToc[0].children[1].ref == book.FItems[5].get());
}

void TestTocBuilder::sameDocumentTwice()
{
    EpubFixture epub;
    TBook book;
    QCOMPARE(OpenInto(book, ncxBook(epub, NavPoint("Early", "Text/ch2.xhtml") +
                                              NavPoint("Late", "Text/ch2.xhtml")))
                 .outcome,
             TOpenOutcome::Ok);
    QCOMPARE(book.FToc.size(), size_t(2));
    // Neither link has a fragment, so both nodes point to the one entry ch2 had from the manifest.
    QVERIFY(book.FToc[0].ref == book.FToc[1].ref);
    // Each node shows its own label; the shared entry keeps the later one.
    QCOMPARE(book.FToc[0].caption, QStringLiteral("Early"));
    QCOMPARE(book.FToc[1].caption, QStringLiteral("Late"));
    QCOMPARE(book.FToc[0].ref->caption, QStringLiteral("Late"));
    QCOMPARE(book.FItems.size(), size_t(4)); // no new entries
}

void TestTocBuilder::navPointMatchingACover()
{
    EpubFixture epub;
    TBook book;
    QCOMPARE(OpenInto(book, ncxBook(epub, NavPoint("Three", "Text/ch3.xhtml"), "toc.ncx", kGuide))
                 .outcome,
             TOpenOutcome::Ok);
    // The NCX has a single point. The other node, at index 0, comes from the guide's cover
    // reference.
    QCOMPARE(book.FToc.size(), size_t(2));
    // The cover entry comes first in the list, so the navPoint finds it.
    QVERIFY(book.FToc[1].ref == book.FItems[0].get());
    // An order of "0" belongs to the cover entry, so the match did not go on to the manifest's own
    // entry for ch3.
    QCOMPARE(book.FToc[1].ref->order, QStringLiteral("0"));
}

void TestTocBuilder::ncxOutsideNamespace()
{
    EpubFixture epub;
    // Put together by hand because the root element, with or without its namespace, is what this
    // test varies.
    epub.add(QStringLiteral("OEBPS/content.opf"),
             Opf(kMeta, manifestWith(Item("ncx", "toc.ncx", "application/x-dtbncx+xml")), kSpine));
    epub.add(QStringLiteral("OEBPS/toc.ncx"),
             "<ncx><navMap>" + NavPoint("One", "Text/ch1.xhtml") + "</navMap></ncx>");
    TBook book;
    QCOMPARE(OpenInto(book, epub.save()).outcome, TOpenOutcome::Ok);
    // The point is well formed and its target exists, but without the namespace it is ignored. The
    // book still opens, with empty contents.
    QVERIFY(book.FToc.empty());

    // The namespace is compared ignoring the case of A to Z.
    EpubFixture upper;
    upper.add(QStringLiteral("OEBPS/content.opf"),
              Opf(kMeta, manifestWith(Item("ncx", "toc.ncx", "application/x-dtbncx+xml")), kSpine));
    upper.add(QStringLiteral("OEBPS/toc.ncx"),
              "<ncx xmlns=\"HTTP://WWW.DAISY.ORG/z3986/2005/NCX/\"><navMap>" +
                  NavPoint("One", "Text/ch1.xhtml") + "</navMap></ncx>");
    // The same book is opened again. Its contents were empty after the first opening, so the line
    // found next can come from this one alone.
    QCOMPARE(OpenInto(book, upper.save()).outcome, TOpenOutcome::Ok);
    QCOMPARE(TocLines(book), QStringList{u"One -> text/ch1.xhtml"_qs});
}

void TestTocBuilder::navTree_data()
{
    QTest::addColumn<QByteArray>("navPath");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("toc");

    QTest::newRow("nested lists")
        << QByteArray("nav.xhtml")
        << QByteArray("<nav epub:type=\"toc\"><h1>Contents</h1><ol>"
                      "<li><a href=\"Text/ch1.xhtml\">One</a><ol>"
                      "<li><a href=\"Text/ch1.xhtml#s1\">One, first</a></li></ol></li>"
                      "<li><a href=\"Text/ch2.xhtml\">Two</a></li></ol></nav>")
        << QStringList{u"One -> text/ch1.xhtml"_qs, u"  One, first -> text/ch1.xhtml#s1"_qs,
                       u"Two -> text/ch2.xhtml"_qs};
    // All three items without a target in the book stay as bare headings: plain text, an outside
    // link and a missing file. Chapters below them keep their level, and Missing stays even with
    // no children.
    QTest::newRow("headings and links out of the book keep their children")
        << QByteArray("nav.xhtml")
        << QByteArray(
               "<nav epub:type=\"toc\"><ol>"
               "<li><span>Part I</span><ol><li><a href=\"Text/ch1.xhtml\">One</a></li></ol></li>"
               "<li><a href=\"https://example.org/\">Elsewhere</a><ol>"
               "<li><a href=\"Text/ch2.xhtml\">Two</a></li></ol></li>"
               "<li><a href=\"Text/missing.xhtml\">Missing</a></li></ol></nav>")
        << QStringList{u"Part I"_qs, u"  One -> text/ch1.xhtml"_qs, u"Elsewhere"_qs,
                       u"  Two -> text/ch2.xhtml"_qs, u"Missing"_qs};
    // The type is a list of words, so "frontmatter toc" counts as toc. The nav is also found
    // inside a section, not just directly under the body.
    QTest::newRow("the toc nav, not the first nav")
        << QByteArray("nav.xhtml")
        << QByteArray(
               "<nav epub:type=\"landmarks\"><ol><li><a href=\"Text/ch3.xhtml\">Mark</a></li>"
               "</ol></nav><section><nav epub:type=\"frontmatter toc\"><ol>"
               "<li><a href=\"Text/ch2.xhtml\">Two</a></li></ol></nav></section>")
        << QStringList{u"Two -> text/ch2.xhtml"_qs};
    // The second nav is ignored, not appended: chapter One must be absent.
    QTest::newRow("first nav when none says toc")
        << QByteArray("nav.xhtml")
        << QByteArray("<nav><ol><li><a href=\"Text/ch3.xhtml\">Three</a></li></ol></nav>"
                      "<nav><ol><li><a href=\"Text/ch1.xhtml\">One</a></li></ol></nav>")
        << QStringList{u"Three -> text/ch3.xhtml"_qs};
    // Addresses start from the Nav folder, and percent escapes are decoded before the lookup: %32
    // is the digit 2, so ch%32.xhtml finds ch2.xhtml.
    QTest::newRow("nav in its own folder")
        << QByteArray("Nav/toc.xhtml")
        << QByteArray("<nav epub:type=\"toc\"><ol><li><a href=\"../Text/CH1.xhtml#S1\">One</a>"
                      "</li><li><a href=\"../Text/ch%32.xhtml\">Two</a></li></ol></nav>")
        << QStringList{u"One -> text/ch1.xhtml#s1"_qs, u"Two -> text/ch2.xhtml"_qs};
    // The line breaks and indents around Chapter shrink to one space, the text of em is joined on,
    // and the XML comment adds nothing, which leaves "Chapter One".
    QTest::newRow("white space collapsed, inline markup read")
        << QByteArray("nav.xhtml")
        << QByteArray("<nav epub:type=\"toc\"><ol><li><a href=\"Text/ch1.xhtml\">\n  Chapter\n"
                      "  <em>One</em> <!-- x --> </a></li></ol></nav>")
        << QStringList{u"Chapter One -> text/ch1.xhtml"_qs};
    // The text between the two spans is a single space. Dropping text that is all white space
    // would give "1Intro".
    QTest::newRow("white space between inline elements separates words")
        << QByteArray("nav.xhtml")
        << QByteArray("<nav epub:type=\"toc\">\n<ol>\n  <li>\n    <a href=\"Text/ch1.xhtml\">"
                      "<span>1</span> <span>Intro</span></a>\n  </li>\n</ol>\n</nav>")
        << QStringList{u"1 Intro -> text/ch1.xhtml"_qs};
    // Without a usable navigation element the spine gives the contents.
    QTest::newRow("no nav element")
        << QByteArray("nav.xhtml") << QByteArray("<p>nothing here</p>")
        << QStringList{u"ch1 -> text/ch1.xhtml"_qs, u"ch2 -> text/ch2.xhtml"_qs};
    // The li and ol are never closed, so the XML is not well formed. The spine then supplies the
    // contents, as it does when there is no nav element.
    QTest::newRow("damaged nav document")
        << QByteArray("nav.xhtml") << QByteArray("<nav><ol><li></nav>")
        << QStringList{u"ch1 -> text/ch1.xhtml"_qs, u"ch2 -> text/ch2.xhtml"_qs};
}

void TestTocBuilder::navTree()
{
    QFETCH(QByteArray, navPath);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, toc);

    EpubFixture epub;
    TBook book;
    const OpenResult result = OpenInto(book, navBook(epub, body, navPath));
    QCOMPARE(result.error, QString());
    QCOMPARE(result.outcome, TOpenOutcome::Ok);
    QCOMPARE(TocLines(book), toc);
}

void TestTocBuilder::navPlacesAndLabels()
{
    EpubFixture epub;
    TBook book;
    QCOMPARE(OpenInto(book, navBook(epub, "<nav epub:type=\"toc\"><ol>"
                                          "<li><a href=\"Text/ch1.xhtml\">Chapter One</a><ol>"
                                          "<li><a href=\"Text/ch1.xhtml#s1\">Section</a></li>"
                                          "<li><a href=\"Text/ch1.xhtml#s2\"></a></li></ol></li>"
                                          "</ol></nav>"))
                 .outcome,
             TOpenOutcome::Ok);
    const THRef *chapter = entryWithHref(book, u"text/ch1.xhtml"_qs);
    QVERIFY(chapter);
    QCOMPARE(chapter->caption,
             QStringLiteral("Chapter One")); // the document's entry takes the label
    const THRef *section = entryWithHref(book, u"text/ch1.xhtml#s1"_qs);
    QVERIFY(section);
    QCOMPARE(section->anchor, QStringLiteral("s1"));
    QCOMPARE(section->filename, chapter->filename);
    QCOMPARE(section->id, chapter->id);
    // Positions count the items of the inner list from 0. In an NCX the first nested point gets 2,
    // because its label and content are counted as well.
    QCOMPARE(section->order, chapter->order + u".0"_qs);
    // An empty label falls back to the document's caption.
    const THRef *unlabelled = entryWithHref(book, u"text/ch1.xhtml#s2"_qs);
    QVERIFY(unlabelled);
    // The caption is the label ch1 was given by this same contents list, not its earlier one. The
    // parent must therefore be renamed before its children are read.
    QCOMPARE(unlabelled->caption, QStringLiteral("Chapter One"));
    QCOMPARE(unlabelled->order, chapter->order + u".1"_qs);
}

void TestTocBuilder::ncxPreferredToNav()
{
    EpubFixture epub;
    // The navigation document is listed first in the manifest, so the choice of the NCX can't come
    // from the order of the items. The two name different chapters, which shows which one was
    // read.
    epub.add(
        QStringLiteral("OEBPS/content.opf"),
        Opf(kMeta,
            manifestWith(Item("nav", "nav.xhtml", "application/xhtml+xml", "properties=\"nav\"") +
                         Item("ncx", "toc.ncx", "application/x-dtbncx+xml")),
            kSpine));
    epub.add(
        QStringLiteral("OEBPS/nav.xhtml"),
        Xhtml("<nav epub:type=\"toc\"><ol><li><a href=\"Text/ch2.xhtml\">Nav</a></li></ol></nav>"));
    epub.add(QStringLiteral("OEBPS/toc.ncx"), Ncx(NavPoint("Ncx", "Text/ch1.xhtml")));
    TBook book;
    QCOMPARE(OpenInto(book, epub.save()).outcome, TOpenOutcome::Ok);
    QCOMPARE(TocLines(book), QStringList{u"Ncx -> text/ch1.xhtml"_qs});
}

void TestTocBuilder::hostileNesting()
{
    // Far deeper than any real book: the open must neither crash nor refuse the book.
    const int levels = 100000;
    QByteArray navMap;
    // A level takes 89 bytes with its closing tag, so 90 a level holds the whole map without
    // growing the array on the way.
    navMap.reserve(levels * 90);
    for (int i = 0; i < levels; ++i)
        navMap +=
            "<navPoint><navLabel><text>L</text></navLabel><content src=\"Text/ch1.xhtml#x\"/>";
    for (int i = 0; i < levels; ++i)
        navMap += "</navPoint>";
    // The title is nested just as deep, since its text is gathered by reading the package and not
    // by the contents walk. It must still come out whole as "Deep".
    const QByteArray deepTitle = "<dc:title>" + QByteArray("<i>").repeated(levels) + "Deep" +
                                 QByteArray("</i>").repeated(levels) + "</dc:title>";

    EpubFixture epub;
    epub.add(
        QStringLiteral("OEBPS/content.opf"),
        Opf(deepTitle, manifestWith(Item("ncx", "toc.ncx", "application/x-dtbncx+xml")), kSpine));
    epub.add(QStringLiteral("OEBPS/toc.ncx"), Ncx(navMap));
    TBook book;
    const OpenResult result = OpenInto(book, epub.save());
    QCOMPARE(result.error, QString());
    QCOMPARE(result.outcome, TOpenOutcome::Ok);
    QCOMPARE(book.FMetaTitle, QStringLiteral("Deep"));
    int depth = 0;
    // No point has more than one child here, so following the first child measures the depth of
    // the whole tree.
    for (const std::vector<TTocNode> *level = &book.FToc; !level->empty();
         level = &level->front().children)
        ++depth;
    // The two bounds say that the tree is cut, not dropped: some real nesting is kept, but not all
    // 100000 levels. The exact limit is left open, so it can change without touching this test.
    QVERIFY(depth > 10);
    QVERIFY(depth < levels);
}

void TestTocBuilder::hostileNavNesting()
{
    // Lists and wrappers nested far deeper than any real book: the walk is bounded.
    const int levels = 100000;
    QByteArray body = "<nav epub:type=\"toc\">";
    // A list level takes 50 bytes with its closing tags and a div level 11, so 60 a level is
    // ample.
    body.reserve(levels * 60);
    // Even levels open a list item with a link and odd ones a div inside it, giving 50000 lists
    // with a wrapper between each two.
    for (int i = 0; i < levels; ++i)
        body += i % 2 ? "<div>" : "<ol><li><a href=\"Text/ch1.xhtml#x\">L</a>";
    // Closes the tags from the innermost out, with the same even and odd rule. Any mismatch would
    // make the document ill formed, and the spine's flat contents would take its place.
    for (int i = levels - 1; i >= 0; --i)
        body += i % 2 ? "</div>" : "</li></ol>";
    body += "</nav>";
    EpubFixture epub;
    TBook book;
    const OpenResult result = OpenInto(book, navBook(epub, body));
    QCOMPARE(result.error, QString());
    QCOMPARE(result.outcome, TOpenOutcome::Ok);
    int depth = 0;
    for (const std::vector<TTocNode> *level = &book.FToc; !level->empty();
         level = &level->front().children)
        ++depth;
    QVERIFY(depth > 10);
    // Far below the 50000 lists written, so the limit on depth must have cut the tree; reading all
    // of it would not pass.
    QVERIFY(depth < 1000);
}

void TestTocBuilder::pictureLabels_data()
{
    QTest::addColumn<QByteArray>("item");
    QTest::addColumn<QString>("caption");

    // The alt text wins over the title, and gets the same trimming and collapsing of spaces as
    // ordinary label text.
    QTest::newRow("alt text") << QByteArray("<a href=\"Text/ch2.xhtml\"><img src=\"p.jpg\" "
                                            "alt=\" The  Abbey \" title=\"Picture\"/></a>")
                              << u"The Abbey -> text/ch2.xhtml"_qs;
    // An empty alt counts as none, so the search moves on to the aria-label and stops before the
    // title.
    QTest::newRow("the picture's aria-label, then its title")
        << QByteArray("<a href=\"Text/ch2.xhtml\"><img src=\"p.jpg\" alt=\"\" aria-label=\"Aria\" "
                      "title=\"Title\"/></a>")
        << u"Aria -> text/ch2.xhtml"_qs;
    // The picture is found inside the span, not just as a direct child of the link.
    QTest::newRow("the picture's title")
        << QByteArray("<a href=\"Text/ch2.xhtml#p\"><span><img src=\"p.jpg\" title=\"Deep\"/>"
                      "</span></a>")
        << u"Deep -> text/ch2.xhtml#p"_qs;
    // The picture has no words of its own, so the link's attributes are tried. The title is
    // written first, yet the aria-label wins: the order of attributes plays no part.
    QTest::newRow("the link's aria-label, then its title")
        << QByteArray("<a href=\"Text/ch2.xhtml\" title=\"Link title\" aria-label=\"Link aria\">"
                      "<img src=\"p.jpg\"/></a>")
        << u"Link aria -> text/ch2.xhtml"_qs;
    // A span has no target, so the line is the bare label, taken from the span's own title.
    QTest::newRow("a heading that is a picture")
        << QByteArray("<span title=\"Part I\"><img src=\"p.jpg\"/></span>") << u"Part I"_qs;
    // The alt text is a substitute, not an addition: the label is "Two", not "Two Picture".
    QTest::newRow("words win over the picture")
        << QByteArray("<a href=\"Text/ch2.xhtml\">Two <img src=\"p.jpg\" alt=\"Picture\"/></a>")
        << u"Two -> text/ch2.xhtml"_qs;
    // Neither the picture nor the link says anything, which leaves the caption the document
    // already had.
    QTest::newRow("nothing to say: the document's caption")
        << QByteArray("<a href=\"Text/ch2.xhtml\"><img src=\"p.jpg\"/></a>")
        << u"ch2 -> text/ch2.xhtml"_qs;
}

void TestTocBuilder::pictureLabels()
{
    QFETCH(QByteArray, item);
    QFETCH(QString, caption);

    EpubFixture epub;
    TBook book;
    const OpenResult result = OpenInto(
        book, navBook(epub, "<nav epub:type=\"toc\"><ol><li>" + item + "</li></ol></nav>"));
    QCOMPARE(result.error, QString());
    // One line is expected. Had the navigation document been rejected, the spine would have given
    // two.
    QCOMPARE(TocLines(book), QStringList{caption});
}

void TestTocBuilder::nodeCap()
{
    // More entries than the contents take: the first ones are kept, the rest left out.
    const int count = int(TTocBuilder::kMaxNodes) + 10;
    QByteArray navMap;
    // The points are siblings, so the limit on depth plays no part. The number in the label tells
    // which ones were kept, and the differing fragments make them separate places.
    for (int i = 0; i < count; ++i)
        navMap += "<navPoint><navLabel><text>" + QByteArray::number(i) +
                  "</text></navLabel><content src=\"Text/ch1.xhtml#x" + QByteArray::number(i) +
                  "\"/></navPoint>";
    EpubFixture epub;
    TBook book;
    QCOMPARE(OpenInto(book, ncxBook(epub, navMap)).outcome, TOpenOutcome::Ok);
    QCOMPARE(book.FToc.size(), TTocBuilder::kMaxNodes);
    // Labels start at 0, so the last one kept is the limit less one: a limit of 5 would keep 0 to
    // 4.
    QCOMPARE(book.FToc.back().caption, QString::number(TTocBuilder::kMaxNodes - 1));
}

QTEST_GUILESS_MAIN(TestTocBuilder)
#include "tst_tocbuilder.moc"
