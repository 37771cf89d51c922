/*
 * Checks that prefixed EPUB CSS gains standard declarations and that nothing else changes. Bare
 * style sheets go through MapEpubCss, and whole documents go through MapEpubCssInDocument together
 * with their markup syntax. Both table tests compare bytes exactly, and an empty expected column
 * stands for the unchanged input. A last test maps documents from real books, parses each changed
 * one before and after, and compares the two trees through nonCssText. That comparison shows
 * damage to the markup but does not judge the CSS itself.
 */
#include "BookModel.h"
#include "Corpus.h"
#include "EpubArchive.h"
#include "EpubCss.h"
#include "Errors.h"
#include "PackageReader.h"
#include "XmlDoc.h"

#include <QTest>

using namespace vornelle;
using namespace vornelle::test;
using namespace Qt::StringLiterals;

namespace {

// The text of a parsed document that is not CSS: every text node outside style elements and
// every attribute but style, in document order. Mapping must leave it as it was.
QStringList nonCssText(pugi::xml_node root)
{
    // The walk uses no recursion and starts below root, so root itself is not listed. For <p
    // id="a">x<b/></p> the result is "<p", "id=a", "x", "<b".
    QStringList out;
    pugi::xml_node node = root.first_child();
    while (node) {
        // The local name is compared because mapping also reaches a prefixed element such as
        // svg:style, whose text may grow too.
        const bool style = node.type() == pugi::node_element && LocalName(node) == u"style";
        if (node.type() == pugi::node_element) {
            // The "<" keeps an element named p apart from a text node that reads "p".
            out.append(u'<' + NodeName(node));
            for (pugi::xml_attribute attr = node.first_attribute(); attr;
                 attr = attr.next_attribute()) {
                // A style attribute is left out altogether, since mapping may lengthen its value.
                if (qstrcmp(attr.name(), "style") != 0)
                    out.append(QString::fromUtf8(attr.name()) + u'=' +
                               QString::fromUtf8(attr.value()));
            }
        } else if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
            // PCDATA and CDATA give the same kind of entry. Comments and processing instructions
            // add none, so a change inside them would go unnoticed.
            out.append(QString::fromUtf8(node.value()));
        }
        // A style element's own name and attributes are already listed by now; only its children
        // are passed over.
        if (node.first_child() && !style) {
            node = node.first_child();
            continue;
        }
        // With nothing below, climb until a node has a next sibling. In <p><b>x</b></p><q/> the
        // walk goes from x up through b to p, and then on to q.
        while (node && node != root && !node.next_sibling())
            node = node.parent();
        // Stopping at root keeps the walk out of root's own siblings. The null node ends the outer
        // loop.
        node = node && node != root ? node.next_sibling() : pugi::xml_node();
    }
    return out;
}

} // namespace

class TestEpubCss : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs each slot with the one of the same name plus _data and runs it once per row,
    // so the two names must change together.
    void styleSheets_data();
    void styleSheets();
    void documents_data();
    void documents();
    void corpusDocumentsKeepTheirText();
};

void TestEpubCss::styleSheets_data()
{
    // Column names and types must agree with the QFETCH lines in styleSheets(), which look them up
    // at run time.
    QTest::addColumn<QByteArray>("css");
    QTest::addColumn<QByteArray>("mapped"); // empty: as it was

    // Each property the engine knows unprefixed, with the values that changed name.
    QTest::newRow("writing mode") << QByteArray("p{-epub-writing-mode:vertical-rl}")
                                  << QByteArray("p{-epub-writing-mode:vertical-rl;"
                                                "writing-mode:vertical-rl}");
    // The added text is ";hyphens:auto", put straight after the value. The semicolon already in
    // the source then closes the copy, so the same insertion works with or without a final
    // semicolon.
    QTest::newRow("hyphens, spaces kept") << QByteArray("p { -epub-hyphens: auto; }")
                                          << QByteArray("p { -epub-hyphens: auto;hyphens:auto; }");
    QTest::newRow("line break") << QByteArray("p{-epub-line-break:strict}")
                                << QByteArray("p{-epub-line-break:strict;line-break:strict}");
    QTest::newRow("word break") << QByteArray("p{-epub-word-break:break-all}")
                                << QByteArray("p{-epub-word-break:break-all;word-break:break-all}");
    QTest::newRow("text-align-last")
        << QByteArray("p{-epub-text-align-last:justify}")
        << QByteArray("p{-epub-text-align-last:justify;text-align-last:justify}");
    // Two old properties, -epub-text-combine and -epub-text-combine-horizontal, lead to
    // text-combine-upright. Of their values only "horizontal" is renamed, to "all"; "all" and
    // "none" carry over.
    QTest::newRow("text-combine horizontal is all")
        << QByteArray("span{-epub-text-combine:horizontal}")
        << QByteArray("span{-epub-text-combine:horizontal;text-combine-upright:all}");
    QTest::newRow("text-combine-horizontal")
        << QByteArray("span{-epub-text-combine-horizontal:all}")
        << QByteArray("span{-epub-text-combine-horizontal:all;text-combine-upright:all}");
    QTest::newRow("text-combine none")
        << QByteArray("span{-epub-text-combine:none}")
        << QByteArray("span{-epub-text-combine:none;text-combine-upright:none}");
    // Each copy follows its own source instead of being gathered at the end. Order matters because
    // a later text-emphasis shorthand resets the style and color set before it.
    QTest::newRow("emphasis style, color, position, shorthand")
        << QByteArray("em{-epub-text-emphasis-style:filled sesame;"
                      "-epub-text-emphasis-color:red;-epub-text-emphasis-position:over right;"
                      "-epub-text-emphasis:dot blue}")
        << QByteArray("em{-epub-text-emphasis-style:filled sesame;"
                      "text-emphasis-style:filled sesame;-epub-text-emphasis-color:red;"
                      "text-emphasis-color:red;-epub-text-emphasis-position:over right;"
                      "text-emphasis-position:over right;-epub-text-emphasis:dot blue;"
                      "text-emphasis:dot blue}");
    // The three bytes of the mark must come through whole, quotes included.
    QTest::newRow("emphasis mark in UTF-8")
        << QByteArray("em{-epub-text-emphasis-style:\"\xE2\x97\x8F\"}")
        << QByteArray("em{-epub-text-emphasis-style:\"\xE2\x97\x8F\";"
                      "text-emphasis-style:\"\xE2\x97\x8F\"}");
    QTest::newRow("fullwidth") << QByteArray("p{-epub-text-transform:fullwidth}")
                               << QByteArray("p{-epub-text-transform:fullwidth;"
                                             "text-transform:full-width}");
    // The property is already the standard one and only its value is prefixed, so the copy repeats
    // the name with the new value.
    QTest::newRow("prefixed value of text-transform")
        << QByteArray("p{text-transform:-epub-fullwidth}")
        << QByteArray("p{text-transform:-epub-fullwidth;text-transform:full-width}");
    // Neither half qualifies: uppercase is not a renamed value, and -epub-x is not a known
    // property.
    QTest::newRow("text-transform otherwise left") << QByteArray("p{text-transform:uppercase} "
                                                                 "i{-epub-x:1}")
                                                   << QByteArray();
    // The value is translated along with the name: vertical-right becomes mixed.
    QTest::newRow("orientation's old name")
        << QByteArray("p{-epub-text-orientation:vertical-right}")
        << QByteArray("p{-epub-text-orientation:vertical-right;text-orientation:mixed}");
    QTest::newRow("underline position") << QByteArray("p{-epub-text-underline-position:under left}")
                                        << QByteArray("p{-epub-text-underline-position:under left;"
                                                      "text-underline-position:under left}");
    // How declarations are written.
    QTest::newRow("letter case of the name and value")
        << QByteArray("P { -EPUB-Writing-Mode: Vertical-RL }")
        << QByteArray("P { -EPUB-Writing-Mode: Vertical-RL;writing-mode:Vertical-RL }");
    // A translated value comes out in lower case whatever the source used.
    QTest::newRow("value keyword in any case") << QByteArray("b{-epub-text-combine:HORIZONTAL}")
                                               << QByteArray("b{-epub-text-combine:HORIZONTAL;"
                                                             "text-combine-upright:all}");
    // The priority has to be split from the keyword before "horizontal" can be translated, and
    // then put back. Without it the copy could lose to rules that the prefixed declaration would
    // beat.
    QTest::newRow("important") << QByteArray("p{-epub-text-combine: horizontal ! important}")
                               << QByteArray("p{-epub-text-combine: horizontal ! important;"
                                             "text-combine-upright:all!important}");
    // Comments after the colon belong to the value and are copied with it; those before the name
    // or the colon are not.
    QTest::newRow("comments around")
        << QByteArray("p{/*a*/-epub-hyphens/*b*/:/*c*/auto/*d*/;}")
        << QByteArray("p{/*a*/-epub-hyphens/*b*/:/*c*/auto/*d*/;hyphens:/*c*/auto/*d*/;}");
    QTest::newRow("at-rule blocks")
        << QByteArray("@media print { p { color: red; -epub-hyphens: none } }")
        << QByteArray("@media print { p { color: red; -epub-hyphens: none;hyphens:none } }");
    // A standard declaration does not stop the copy. The copy lands before it, so the book's own
    // later declaration still wins in the cascade.
    QTest::newRow("the standard one already there")
        << QByteArray("html{-epub-writing-mode:vertical-rl;writing-mode:vertical-rl}")
        << QByteArray("html{-epub-writing-mode:vertical-rl;writing-mode:vertical-rl;"
                      "writing-mode:vertical-rl}");
    // The end of the input closes a value just as "}" would, and no brace is made up.
    QTest::newRow("cut short") << QByteArray("p{-epub-hyphens:auto")
                               << QByteArray("p{-epub-hyphens:auto;hyphens:auto");
    QTest::newRow("declared UTF-8") << QByteArray("@charset \"UTF-8\";p{-epub-hyphens:auto}")
                                    << QByteArray("@charset \"UTF-8\";p{-epub-hyphens:auto;"
                                                  "hyphens:auto}");
    // Nothing that is not a declaration of a mapped property.
    QTest::newRow("in a string") << QByteArray("p::before{content:\"-epub-hyphens:auto;\"}")
                                 << QByteArray();
    // The backslash keeps the second quote from ending the string, so the semicolon after it
    // starts no declaration.
    QTest::newRow("escaped quote in a string")
        << QByteArray("p::before{content:\"\\\";-epub-hyphens:auto\"}") << QByteArray();
    QTest::newRow("in a comment") << QByteArray("/* p{-epub-hyphens:auto} */") << QByteArray();
    // A semicolon inside parentheses does not end the value of background.
    QTest::newRow("in parentheses")
        << QByteArray("p{background:url(a;-epub-hyphens:auto)}") << QByteArray();
    // This reads like a declaration up to the "{", which shows it to be a selector.
    QTest::newRow("a selector") << QByteArray("-epub-hyphens:hover{color:red}") << QByteArray();
    QTest::newRow("a value") << QByteArray("p{font-family:-epub-hyphens}") << QByteArray();
    QTest::newRow("unknown property") << QByteArray("p{-epub-foo:bar}") << QByteArray();
    // With only a space for a value, there is nothing to copy.
    QTest::newRow("empty value") << QByteArray("p{-epub-hyphens: ;}") << QByteArray();
    QTest::newRow("markup in the value") << QByteArray("p{-epub-hyphens:a<b}") << QByteArray();
    // In Shift_JIS the second byte of a character can equal an ASCII byte such as a backslash, so
    // a bytewise scan could misread it. The sheet stays as it was.
    QTest::newRow("multi-byte encoding")
        << QByteArray("@charset \"Shift_JIS\";p{-epub-hyphens:auto}") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestEpubCss::styleSheets()
{
    QFETCH(QByteArray, css);
    QFETCH(QByteArray, mapped);
    // Because an empty expectation falls back to the input, no row can demand that a non-empty
    // sheet becomes empty.
    QCOMPARE(MapEpubCss(css), mapped.isEmpty() ? css : mapped);
}

void TestEpubCss::documents_data()
{
    // The syntax decides how names match and which elements hold plain text, so each row has to
    // choose one.
    QTest::addColumn<MarkupSyntax>("syntax");
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QByteArray>("mapped"); // empty: as it was

    const auto xml = MarkupSyntax::Xml;
    const auto html = MarkupSyntax::Html;
    QTest::newRow("style attribute")
        << xml << QByteArray("<p style=\"-epub-writing-mode: vertical-rl\">x</p>")
        << QByteArray(
               "<p style=\"-epub-writing-mode: vertical-rl;writing-mode:vertical-rl\">x</p>");
    // The ">" inside the quoted title does not end the tag, and the new text goes before the
    // semicolon already in the style.
    QTest::newRow("single quotes, other attributes around")
        << xml << QByteArray("<p id='a' style='margin:0; -epub-hyphens:auto;' title=\"t>\">x</p>")
        << QByteArray("<p id='a' style='margin:0; -epub-hyphens:auto;hyphens:auto;' "
                      "title=\"t>\">x</p>");
    // The inserted text has no space in it; a space would end an unquoted attribute value early.
    QTest::newRow("unquoted attribute")
        << html << QByteArray("<p style=-epub-hyphens:auto>x</p>")
        << QByteArray("<p style=-epub-hyphens:auto;hyphens:auto>x</p>");
    QTest::newRow("style element")
        << xml
        << QByteArray("<head><style type=\"text/css\">p { -epub-hyphens: auto }</style></head>")
        << QByteArray("<head><style type=\"text/css\">p { -epub-hyphens: auto;hyphens:auto }"
                      "</style></head>");
    // The copy goes inside the CDATA section, whose markers are no part of the CSS.
    QTest::newRow("style element in CDATA")
        << xml << QByteArray("<style><![CDATA[ p{-epub-hyphens:auto} ]]></style>")
        << QByteArray("<style><![CDATA[ p{-epub-hyphens:auto;hyphens:auto} ]]></style>");
    QTest::newRow("prefixed style element")
        << xml << QByteArray("<svg:style>g{-epub-writing-mode:tb}</svg:style>")
        << QByteArray("<svg:style>g{-epub-writing-mode:tb;writing-mode:tb}</svg:style>");
    QTest::newRow("HTML names in any case")
        << html
        << QByteArray("<STYLE>p{-epub-hyphens:auto}</Style><P STYLE=\"-epub-hyphens:auto\">")
        << QByteArray("<STYLE>p{-epub-hyphens:auto;hyphens:auto}</Style>"
                      "<P STYLE=\"-epub-hyphens:auto;hyphens:auto\">");
    // Each &quot; counts as a quote, so the first -epub-hyphens lies inside a string. The
    // semicolon that closes a reference ends no declaration either; only the second -epub-hyphens
    // is mapped.
    QTest::newRow("quote as a reference in an attribute")
        << xml
        << QByteArray("<p style=\"font-family:&quot;A;-epub-hyphens:auto&quot;;"
                      "-epub-hyphens:manual\">x</p>")
        << QByteArray("<p style=\"font-family:&quot;A;-epub-hyphens:auto&quot;;"
                      "-epub-hyphens:manual;hyphens:manual\">x</p>");
    // Text stays text.
    QTest::newRow("text") << xml << QByteArray("<p>-epub-hyphens: auto;</p>") << QByteArray();
    QTest::newRow("XML names are exact")
        << xml
        << QByteArray("<STYLE>p{-epub-hyphens:auto}</STYLE><p STYLE=\"-epub-hyphens:auto\"/>")
        << QByteArray();
    // The name must match as a whole; ending in "style" is not enough.
    QTest::newRow("other attribute")
        << xml << QByteArray("<p data-style=\"-epub-hyphens:auto\">x</p>") << QByteArray();
    // HTML reads script content as raw text, so the tag in the string is no element.
    QTest::newRow("script") << html
                            << QByteArray(
                                   "<script>s = '<p style=\"-epub-hyphens:auto\">';</script>")
                            << QByteArray();
    // In HTML a title holds only text, so the <b is not a tag.
    QTest::newRow("title") << html << QByteArray("<title><b style=\"-epub-hyphens:auto\"></title>")
                           << QByteArray();
    QTest::newRow("comment") << xml << QByteArray("<!-- <p style=\"-epub-hyphens:auto\"> -->")
                             << QByteArray();
    QTest::newRow("CDATA in the body")
        << xml << QByteArray("<p><![CDATA[<b style=\"-epub-hyphens:auto\">]]></p>") << QByteArray();
    // In XML the element is complete at "/>", so the text after it is not CSS.
    QTest::newRow("empty style element in XML")
        << xml << QByteArray("<style/><p>p{-epub-hyphens:auto}</p>") << QByteArray();
    // The space in "</style >" does not keep the end tag from closing the element.
    QTest::newRow("style text ends at its end tag")
        << html << QByteArray("<style>p{color:red}</style >-epub-hyphens:auto") << QByteArray();
    QTest::newRow("multi-byte encoding")
        << xml
        << QByteArray("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>"
                      "<p style=\"-epub-hyphens:auto\">x</p>")
        << QByteArray();
}

void TestEpubCss::documents()
{
    QFETCH(MarkupSyntax, syntax);
    QFETCH(QByteArray, document);
    QFETCH(QByteArray, mapped);
    QCOMPARE(MapEpubCssInDocument(document, syntax), mapped.isEmpty() ? document : mapped);
}

// Every document in the reading order of the corpus books still parses after mapping, with
// the same elements, text and attributes; only its CSS grew.
void TestEpubCss::corpusDocumentsKeepTheirText()
{
    // Without the corpus the test counts as skipped, not failed.
    if (CorpusDir().isEmpty())
        QSKIP("the corpus folder is not there");
    // Counts changed documents, including those that later turn out not to be XML. The check at
    // the end keeps the test from passing when mapping changed nothing and no trees were compared.
    int mappedDocuments = 0;
    for (const QString &path : CorpusBooks(u"books"_s)) {
        TBook book;
        // QCOMPARE returns from the whole test on failure, so the reading order is used only after
        // a successful open, and one bad book ends the run.
        QCOMPARE(ReadBookPackage(book, path), TOpenOutcome::Ok);
        for (const THRef *entry : book.FReadingOrder) {
            const std::optional<QByteArray> original =
                book.FEpub->readEntry(entry->filename, EpubArchive::DefaultMaxEntrySize);
            // An entry that yields no bytes is passed over and not counted.
            if (!original)
                continue;
            const QByteArray mapped = MapEpubCssInDocument(*original, MarkupSyntax::Xml);
            if (mapped == *original)
                continue;
            ++mappedDocuments;
            XmlDoc before;
            XmlDoc after;
            // The two parses are caught apart: a failure of the original excuses the document,
            // while a failure after mapping is a fault, since the same document parsed before.
            try {
                before.LoadFromStream(*original);
            } catch (const EError &) {
                continue; // not XML to begin with
            }
            try {
                after.LoadFromStream(mapped);
            } catch (const EError &error) {
                QFAIL(qPrintable(entry->filename + u": "_s + error.message()));
            }
            QCOMPARE(nonCssText(after.Document()), nonCssText(before.Document()));
        }
    }
    // The W3C tests of the prefixed properties are in the corpus.
    QVERIFY(mappedDocuments >= 8);
}

// Runs the slots under a core application without a GUI. The moc file is included below because
// the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestEpubCss)
#include "tst_epubcss.moc"
