/*
 * Checks that text extracted from book pages, the matches found in it and the background search
 * over whole books all agree with expected tables, with a live browser view and, if a corpus
 * folder exists, with real books. Table tests pass single documents through DocumentText::read()
 * and find(), whose offsets count UTF-16 units of the extracted text. The browser test walks the
 * same text nodes in the page, so both sides must arrive at one identical string. The remaining
 * tests run BookSearch on small generated books, record its signals in a SearchLog and spin the
 * event loop until the search reports its end.
 */
#include "BookModel.h"
#include "BookSearch.h"
#include "Browser.h"
#include "Corpus.h"
#include "DocumentText.h"
#include "EpubArchive.h"
#include "EpubFixture.h"
#include "EpubScheme.h"
#include "Errors.h"
#include "InternetProtocol.h"
#include "LoadHooks.h"
#include "PackageReader.h"
#include "ResourceServer.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QWebEngineView>

using namespace vornelle;
using namespace vornelle::test;

namespace {

// Qt WebEngine takes custom schemes only before the application object exists. Initialising a
// namespace-scope constant runs the call ahead of main(), and the comma expression gives the
// constant a value to hold.
const bool kSchemeRegistered = (RegisterEpubScheme(), true);

const QByteArray kHtmlStart =
    "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Title</title></head>";
// With this public identifier names such as &nbsp; resolve in XML; under a bare <!DOCTYPE html>
// the same name is an error, as the rows below expect.
const QByteArray kXhtml11Doctype =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML "
    "1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n";

// The body goes in unescaped, so a caller can pass broken markup on purpose and must escape
// whatever is meant to be well-formed.
QByteArray page(const QByteArray &body)
{
    return kHtmlStart + "<body>" + body + "</body></html>";
}

// The document's text; a document that cannot be read fails the test with the reason.
DocumentText textOf(const QByteArray &document,
                    DocumentText::Syntax syntax = DocumentText::Syntax::Xml)
{
    try {
        return DocumentText::read(document, syntax);
    } catch (const EError &error) {
        // qFail() records the failure but does not leave the test, so the caller carries on with
        // an empty text and its own comparison then runs against that.
        QTest::qFail(qPrintable(error.message()), __FILE__, __LINE__);
        return {};
    }
}

// The matches as the text the reader's offsets name.
QStringList matchedText(const DocumentText &text, const QString &query,
                        const SearchOptions &options = {})
{
    QStringList matched;
    // Cuts each match out of the raw text, so the result can hold characters the query lacks: soft
    // hyphens, runs of white space or a no-break space.
    for (const SearchHit &hit : text.find(query, options))
        matched.append(text.text().mid(hit.offset, hit.length));
    return matched;
}

// A book whose spine lists the documents in the order given.
QString saveBook(EpubFixture &epub, const QList<QByteArray> &documents)
{
    QByteArray manifest, spine;
    for (qsizetype i = 0; i < documents.size(); ++i) {
        // Document i gets the id "di" and the file OEBPS/di.xhtml, which a hit names relative to
        // the package file: the fourth document is "d3.xhtml". Spine order equals list order, so a
        // hit's documentIndex is the index into the list.
        const QByteArray id = "d" + QByteArray::number(i);
        manifest += Item(id, id + ".xhtml");
        spine += "<itemref idref=\"" + id + "\"/>";
        epub.add(u"OEBPS/"_qs + QString::fromLatin1(id) + u".xhtml"_qs, documents[i]);
    }
    epub.add(u"OEBPS/content.opf"_qs,
             Opf("<dc:title>T</dc:title>", manifest, "<spine>" + spine + "</spine>"));
    return epub.save();
}

// Documents each holding the words alpha and beta many times over.
QList<QByteArray> wordDocuments(int documents, int paragraphs)
{
    QList<QByteArray> list;
    for (int d = 0; d < documents; ++d) {
        QByteArray body;
        // One alpha and one beta per paragraph, so a query for either has documents * paragraphs
        // matches: 10 documents of 100 paragraphs give 1000.
        for (int p = 0; p < paragraphs; ++p)
            body += "<p>Paragraph " + QByteArray::number(p) + " says alpha, then beta.</p>\n";
        list.append(page(body));
    }
    return list;
}

// What one search said, in the order it said it.
struct SearchLog
{
    // The lambdas keep the log's address and the connections last as long as the search, so a log
    // must stay where it is and not be copied while its search may still emit.
    explicit SearchLog(BookSearch &search)
    {
        QObject::connect(&search, &BookSearch::hitsFound, &search,
                         [this](const QList<SearchHit> &batch) {
                             // Batches are appended across searches. A log used for a second
                             // search still holds the hits of the first, and callers remember the
                             // old size to tell them apart.
                             hits += batch;
                             ++batches;
                             // The count is not reset between searches, so the batches of a second
                             // search set this flag too. It says something only for a log that has
                             // seen a single search.
                             if (finishedCount)
                                 afterFinished = true;
                         });
        QObject::connect(&search, &BookSearch::documentSkipped, &search,
                         [this](const QString &href, const QString &reason) {
                             // A failure of the whole book comes with an empty href and is logged
                             // as ": reason".
                             skipped.append(href + u": " + reason);
                         });
        QObject::connect(&search, &BookSearch::finished, &search, [this](int t, bool s, bool l) {
            // Unlike the hits, these values are overwritten by each finish, so they describe the
            // latest search to end, while the count tells how many have ended.
            ++finishedCount;
            total = t;
            stopped = s;
            limitReached = l;
        });
    }
    QList<SearchHit> hits;
    int batches = 0;
    QStringList skipped;
    int finishedCount = 0;
    // Starts at -1 so that a search that never finished differs from one that finished with no
    // matches.
    int total = -1;
    bool stopped = false;
    bool limitReached = false;
    bool afterFinished = false;
};

// Hits in reading order: by document, then by offset, never overlapping.
bool inReadingOrder(const QList<SearchHit> &hits)
{
    // Starts at the second hit, so an empty list or a single hit counts as ordered. Hits may
    // touch: after a hit at offset 4 of length 6, one at offset 10 passes and one at 9 does not.
    for (qsizetype i = 1; i < hits.size(); ++i) {
        const SearchHit &a = hits[i - 1], &b = hits[i];
        if (b.documentIndex < a.documentIndex ||
            (b.documentIndex == a.documentIndex && b.offset < a.offset + a.length))
            return false;
    }
    return true;
}

} // namespace

class TestBookSearch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The registration has already happened during static initialisation; naming the constant here
    // only keeps it from being reported as unused.
    void initTestCase() { Q_UNUSED(kSchemeRegistered); }
    // Runs after each test function. A worker still busy in the global pool would otherwise run on
    // into the next test, so a pool that does not drain within 60 seconds counts as a failure.
    void cleanup() { QVERIFY(QThreadPool::globalInstance()->waitForDone(60000)); }

    void textIsWhatTheWalkerCounts_data();
    void textIsWhatTheWalkerCounts();
    void matches_data();
    void matches();
    void contextAroundTheMatch();
    void documentsTheViewCannotShow_data();
    void documentsTheViewCannotShow();

    void offsetsAgreeWithTheBrowser();

    void hitsInReadingOrderAcrossDocuments();
    void thousandMatchesInBatches();
    void limitEndsWithMoreThan();
    void stopEndsTheSearchAtOnce();
    void newSearchCancelsTheOld();
    void deletingMidSearchIsSafe();
    void unreadableDocumentsAndBooksAreReported();
    void commonWordInALargeCorpusBook();

private:
    // Not a slot, so QTest does not run it as a test of its own. A failed check in it returns from
    // the helper alone; the caller has to ask whether the test has failed.
    void checkInBrowser(TBrowser &browser, const QString &href, const DocumentText &text,
                        const QList<SearchHit> &hits);
};

void TestBookSearch::textIsWhatTheWalkerCounts_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("html"); // served as text/html

    // A tree walker with SHOW_TEXT visits text nodes but not CDATA sections, so "cd" adds nothing
    // to the offsets. The white space between the paragraphs is a text node and adds its four
    // characters.
    QTest::newRow("comments, instructions and CDATA are not counted; blank text is")
        << page("<p>x<!-- note -->y<?pi data?>z<![CDATA[cd]]></p>\n  \n<p>w</p>")
        << u"xyz\n  \nw"_qs << false;
    // These characters count towards offsets because the walker passes over them, although find()
    // does not match inside them.
    QTest::newRow("script and style in the body are counted")
        << page("<p>a</p><script>var s = 1;</script><style>p {}</style>") << u"avar s = 1;p {}"_qs
        << false;
    // The view receives the style sheet with the unprefixed property added, which makes it
    // ";hyphens:auto" or 13 characters longer. Without the same addition here, offsets after the
    // element would be 13 too small. The style attribute is no text and adds nothing.
    QTest::newRow("a style element's -epub- properties as the view is given them")
        << page("<p style=\"-epub-hyphens: auto\">a</p><style>p{-epub-hyphens:auto}</style>")
        << u"ap{-epub-hyphens:auto;hyphens:auto}"_qs << false;
    QTest::newRow("a template's content is not in the tree")
        << page("<p>x<template>hidden</template>y</p>") << u"xy"_qs << false;
    QTest::newRow("entities and character references")
        << page("<p>Tom &amp; Jerry &lt;&#233;&#x2014;&#x1F600;&gt;</p>") << u"Tom & Jerry <é—😀>"_qs
        << false;
    // XML turns a literal CR LF or a lone CR into one LF before parsing, while the reference &#13;
    // is resolved later and stays a CR.
    QTest::newRow("line ends as the XML parser leaves them")
        << page("<p>a\r\nb\rc&#13;d</p>") << u"a\nb\nc\rd"_qs << false;
    // One name can stand for two characters: &NotEqualTilde; becomes U+2242 followed by U+0338, so
    // taking a name for a single unit would shift what comes after it.
    QTest::newRow("HTML names after an XHTML document type")
        << kXhtml11Doctype + page("<p>a&nbsp;b&hellip;c&NotEqualTilde;d&AMP;e</p>")
        << u"a\u00A0b…c\u2242\u0338d&e"_qs << false;
    // An entity's value can hold markup and further references. The declared value of A is first
    // reduced to "&#38;", and that is parsed again where it is used to give a plain "&".
    QTest::newRow("entities the document declares")
        << QByteArray("<!DOCTYPE html [\n<!ENTITY O \"&#x201C;\">\n<!ENTITY X \"<b>bold "
                      "&O;</b>\">\n<!ENTITY A \"&#38;#38;\">]>\n") +
               page("<p>&O;q&X;r&A;</p>")
        << u"\u201Cqbold \u201Cr&"_qs << false;
    QTest::newRow("the head and text before the body are not counted")
        << kHtmlStart + "<p>before</p><body><p>inside</p></body></html>" << u"inside"_qs << false;
    QTest::newRow("a frameset stands for the body")
        << kHtmlStart + "<frameset><p>frames</p></frameset></html>" << u"frames"_qs << false;
    // With no body to start from, the count takes in the SVG title as well, giving "T" ahead of
    // "Picture".
    QTest::newRow("a document without a body counts from its root")
        << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"><title>T</title>"
                      "<text>Picture</text></svg>")
        << u"TPicture"_qs << false;
    // The bytes E9 and E8 as placed here are not valid UTF-8, so the text comes out right only if
    // the declared encoding is honoured.
    QTest::newRow("Latin-1 as declared")
        << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n") +
               page("<p>caf\xe9 cr\xe8me</p>")
        << u"café crème"_qs << false;
    // There is no XML declaration, so the byte-order mark alone tells the encoding. The units are
    // in the machine's own byte order, and size() counts 16-bit units, hence twice as many bytes.
    QString utf16 = u"\uFEFF"_qs + QString::fromUtf8(page("<p>\u0436\u0443\u043A</p>"));
    QTest::newRow("UTF-16 with a byte-order mark")
        << QByteArray(reinterpret_cast<const char *>(utf16.utf16()), utf16.size() * 2)
        << u"\u0436\u0443\u043A"_qs << false;
    // Here the unknown name stays in the text as written, whereas the XML syntax refuses a
    // document over an undeclared one.
    QTest::newRow("HTML: a line break after <pre> is dropped, names always known")
        << QByteArray("<!doctype html>\n<html><head><title>T</title></head><body><PRE>\nline"
                      "</PRE><p>a&nbsp;b &unknown; c</p></body></html>")
        << u"linea\u00A0b &unknown; c"_qs << true;
}

void TestBookSearch::textIsWhatTheWalkerCounts()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, text);
    QFETCH(bool, html);
    const auto syntax = html ? DocumentText::Syntax::Html : DocumentText::Syntax::Xml;
    QCOMPARE(textOf(document, syntax).text(), text);
}

void TestBookSearch::matches_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<bool>("wholeWords");
    // The expected matches in document order, written as the document has them and not as the
    // query does.
    QTest::addColumn<QStringList>("matched");

    QTest::newRow("split by inline markup")
        << QByteArray("<p>a fo<i>o</i> <b>b</b>ar</p>") << u"foo bar"_qs << false << false
        << QStringList{u"foo bar"_qs};
    QTest::newRow("not across paragraphs")
        << QByteArray("<p>ab</p>\n<p>cd</p>") << u"bc"_qs << false << false << QStringList{};
    QTest::newRow("not across paragraphs, with a space either")
        << QByteArray("<p>ab</p>\n<p>cd</p>") << u"b c"_qs << false << false << QStringList{};
    QTest::newRow("not across a line break")
        << QByteArray("<p>ab<br/>cd</p>") << u"bc"_qs << false << false << QStringList{};
    QTest::newRow("not across table cells")
        << QByteArray("<table><tr><td>ab</td><td>cd</td></tr></table>") << u"bc"_qs << false
        << false << QStringList{};
    // White space is collapsed in the query as well as in the text. The match covers all five
    // white-space characters across two text nodes, so it is 11 units long for a query of 8.
    QTest::newRow("white space runs are one space")
        << QByteArray("<p>one \n\t <span> two</span></p>") << u"one  two"_qs << false << false
        << QStringList{u"one \n\t  two"_qs};
    QTest::newRow("a no-break space is a space")
        << QByteArray("<p>Mr.&#160;Smith</p>") << u"mr. smith"_qs << false << false
        << QStringList{u"Mr.\u00A0Smith"_qs};
    QTest::newRow("entities are their characters")
        << QByteArray("<p>Tom &amp; Jerry &#233;t&#xE9; &#x2014; end</p>") << u"& jerry été —"_qs
        << false << false << QStringList{u"& Jerry été —"_qs};
    QTest::newRow("Cyrillic, any case")
        << QByteArray("<p>\u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440! "
                      "\u041F\u0420\u0418\u0412\u0415\u0422</p>")
        << u"\u043F\u0440\u0438\u0432\u0435\u0442"_qs << false << false
        << QStringList{u"\u041F\u0440\u0438\u0432\u0435\u0442"_qs,
                       u"\u041F\u0420\u0418\u0412\u0415\u0422"_qs};
    // Capital sigma and the final form at the end of the query both fold to the ordinary small
    // sigma, so the two spellings meet.
    QTest::newRow("Greek final sigma folds")
        << QByteArray("<p>\u039F\u0394\u03A5\u03A3\u03A3\u0395\u03A5\u03A3</p>")
        << u"\u03BF\u03B4\u03C5\u03C3\u03C3\u03B5\u03C5\u03C2"_qs << false << false
        << QStringList{u"\u039F\u0394\u03A5\u03A3\u03A3\u0395\u03A5\u03A3"_qs};
    // Folding turns one sharp s into "ss", so a query of seven letters matches the six of the
    // first word. The length of a hit must come from the document, not from the query.
    QTest::newRow("full case folding")
        << QByteArray("<p>Die Stra\u00DFe, die STRASSE</p>") << u"strasse"_qs << false << false
        << QStringList{u"Stra\u00DFe"_qs, u"STRASSE"_qs};
    QTest::newRow("accents count") << QByteArray("<p>r\u00E9sum\u00E9 resume \u00C4rger</p>")
                                   << u"resume"_qs << false << false << QStringList{u"resume"_qs};
    QTest::newRow("accents count, case does not")
        << QByteArray("<p>\u00C4rger</p>") << u"\u00E4rger"_qs << false << false
        << QStringList{u"\u00C4rger"_qs};
    // The match takes in the combining accent: five units in the document for the four of the
    // composed query.
    QTest::newRow("a decomposed accent is the same letter")
        << QByteArray("<p>cafe\u0301 au lait</p>") << u"caf\u00E9"_qs << false << false
        << QStringList{u"cafe\u0301"_qs};
    // A match here would end between the e and the accent that belongs to it, so it is refused.
    QTest::newRow("no half of a letter with a combining accent")
        << QByteArray("<p>cafe\u0301</p>") << u"cafe"_qs << false << false << QStringList{};
    // The hit spans both soft hyphens, one of them alone in its own element: 11 units for a word
    // of 9 letters.
    QTest::newRow("soft hyphens are invisible")
        << QByteArray("<p>beau&#xAD;ti<i>&#xAD;</i>ful</p>") << u"beautiful"_qs << false << false
        << QStringList{u"beau\u00ADti\u00ADful"_qs};
    // The text begins with U+20000 and the query with U+20001, which share their first surrogate.
    // The match has to begin at the second pair and must not split either one.
    QTest::newRow("outside the BMP")
        << QByteArray("<p>\xF0\xA0\x80\x80\xF0\xA0\x80\x81 x \xF0\x9F\x98\x80!</p>")
        << u"\U00020001 x \U0001F600"_qs << false << false
        << QStringList{u"\U00020001 x \U0001F600"_qs};
    QTest::newRow("case matched") << QByteArray("<p>foo Foo FOO</p>") << u"Foo"_qs << true << false
                                  << QStringList{u"Foo"_qs};
    // Folding a sharp s to "ss" belongs to ignoring case, so an exact search leaves the first word
    // out.
    QTest::newRow("case matched, folding off")
        << QByteArray("<p>Stra\u00DFe STRASSE</p>") << u"STRASSE"_qs << true << false
        << QStringList{u"STRASSE"_qs};
    QTest::newRow("whole words") << QByteArray("<p>cat concatenate cat. scat cat</p>") << u"cat"_qs
                                 << false << true << QStringList{u"cat"_qs, u"cat"_qs, u"cat"_qs};
    QTest::newRow("parts of words")
        << QByteArray("<p>cat concatenate cat. scat</p>") << u"cat"_qs << false << false
        << QStringList{u"cat"_qs, u"cat"_qs, u"cat"_qs, u"cat"_qs};
    // The 1 in "a1" and in "1a" touches a letter and fails the word test; the one standing alone
    // and the one in parentheses pass.
    QTest::newRow("whole words: digits are word characters")
        << QByteArray("<p>a1 1a 1 (1)</p>") << u"1"_qs << false << true
        << QStringList{u"1"_qs, u"1"_qs};
    // The s after the first "cat" lies in another text node but still makes the word "cats", so
    // only the second one, followed by a space, is whole.
    QTest::newRow("whole words: across inline markup")
        << QByteArray("<p><b>cat</b>s and <i>cat</i> s</p>") << u"cat"_qs << false << true
        << QStringList{u"cat"_qs};
    QTest::newRow("whole words: non-Latin letters")
        << QByteArray("<p>\u0434\u043E\u043C \u0434\u043E\u043C\u0430</p>")
        << u"\u0434\u043E\u043C"_qs << false << true << QStringList{u"\u0434\u043E\u043C"_qs};
    // The word test applies to an end of the query that is a word character. This one ends in a
    // full stop, so the x directly after it in "end.x" does no harm.
    QTest::newRow("whole words: a query ending in punctuation")
        << QByteArray("<p>end.x end. y</p>") << u"end."_qs << false << true
        << QStringList{u"end."_qs, u"end."_qs};
    QTest::newRow("script and style text is never matched")
        << QByteArray("<p>alpha</p><script>alpha</script><style>.alpha {}</style><p>x</p>")
        << u"alpha"_qs << false << false << QStringList{u"alpha"_qs};
    // The offsets of a match around hidden text take it in; the page shows "alpha".
    QTest::newRow("hidden text is never matched")
        << QByteArray("<p hidden=\"\">alpha</p><p style=\"display: none\">alpha</p>"
                      "<p>al<span style=\"display:none\">x</span>pha</p>")
        << u"alpha"_qs << false << false << QStringList{u"alxpha"_qs};
    QTest::newRow("CDATA text is not matched and separates")
        << QByteArray("<p>a<![CDATA[secret]]>b</p>") << u"secret"_qs << false << false
        << QStringList{};
    // The extracted text reads "ab" here, since CDATA is not counted, yet the two letters must not
    // match as neighbours. Searching the extracted string alone would find them.
    QTest::newRow("CDATA separates the text around it")
        << QByteArray("<p>a<![CDATA[secret]]>b</p>") << u"ab"_qs << false << false << QStringList{};
    // The search resumes after the end of a match: hits at offsets 0 and 2, and the fifth a is
    // left over.
    QTest::newRow("matches do not overlap") << QByteArray("<p>aaaaa</p>") << u"aa"_qs << false
                                            << false << QStringList{u"aa"_qs, u"aa"_qs};
    QTest::newRow("an empty query")
        << QByteArray("<p>text</p>") << QString() << false << false << QStringList{};
    // Once its outer white space is dropped this query is empty as well, and an empty query finds
    // nothing rather than matching at each position.
    QTest::newRow("a query of white space")
        << QByteArray("<p>a b</p>") << u" \t "_qs << false << false << QStringList{};
    // Outer white space is no part of what is searched for, so the b matches although the
    // paragraph ends right after it.
    QTest::newRow("white space around a query")
        << QByteArray("<p>a b</p>") << u" b "_qs << false << false << QStringList{u"b"_qs};
}

void TestBookSearch::matches()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, query);
    QFETCH(bool, matchCase);
    QFETCH(bool, wholeWords);
    QFETCH(QStringList, matched);
    SearchOptions options;
    options.matchCase = matchCase;
    options.wholeWords = wholeWords;
    // The row holds just the body; offsets start at its first character, so the head added by
    // page() does not move them.
    const DocumentText text = textOf(page(body));
    QCOMPARE(matchedText(text, query, options), matched);
}

void TestBookSearch::contextAroundTheMatch()
{
    const DocumentText text = textOf(page(
        "<h1>Chapter</h1>\n<p>It was the best of times, it was the worst of times, it was the "
        "age of <i>wisdom</i>,\n   it was the age of foolishness, it was the epoch of belief, it "
        "was the epoch of incredulity.</p><p>Next paragraph.</p>"));
    const QList<SearchHit> hits = text.find(u"WISDOM"_qs, {});
    QCOMPARE(hits.size(), 1);
    const SearchHit &hit = hits[0];
    QCOMPARE(hit.context.mid(hit.contextStart, hit.contextLength), u"wisdom"_qs);
    // The paragraph is long on both sides of the match, so the excerpt has no excuse to be short
    // and is held to between 45 and 60 characters.
    QVERIFY2(hit.context.size() <= 60 && hit.context.size() >= 45, qPrintable(hit.context));
    // Collapsed white space, whole words at both ends, within the paragraph.
    QVERIFY(!hit.context.contains(u"  "_qs) && !hit.context.contains(u'\n'));
    QVERIFY(!hit.context.startsWith(u' ') && !hit.context.endsWith(u' '));
    // The paragraph with its tags removed and white space collapsed. Finding the excerpt in it
    // proves that the excerpt is one unbroken piece, and the characters on either side prove that
    // no word was cut.
    const QString paragraph =
        u"It was the best of times, it was the worst of times, it was the age of wisdom, it was "
        "the age of foolishness, it was the epoch of belief, it was the epoch of incredulity."_qs;
    const qsizetype at = paragraph.indexOf(hit.context);
    QVERIFY2(at >= 0, qPrintable(hit.context));
    QVERIFY(at == 0 || paragraph[at - 1] == u' ');
    const qsizetype end = at + hit.context.size();
    QVERIFY(end == paragraph.size() || paragraph[end] == u' ');

    // A short block gives what it has; the text of other blocks stays out.
    const QList<SearchHit> heading = text.find(u"chapter"_qs, {});
    QCOMPARE(heading.size(), 1);
    QCOMPARE(heading[0].context, u"Chapter"_qs);
    QCOMPARE(heading[0].contextStart, 0);
    // A match near the start of its block takes more of the text after it.
    const QList<SearchHit> first = text.find(u"it was the best"_qs, {});
    QCOMPARE(first.size(), 1);
    QCOMPARE(first[0].contextStart, 0);
    // The match is 15 characters long and opens the excerpt, so at least 30 of the 45 must come
    // from the text after it.
    QVERIFY2(first[0].context.size() >= 45, qPrintable(first[0].context));
}

void TestBookSearch::documentsTheViewCannotShow_data()
{
    QTest::addColumn<QByteArray>("document");
    // Part of the message the error must carry, so a document refused for a different cause fails
    // its row.
    QTest::addColumn<QString>("reason");

    QTest::newRow("not well-formed")
        << QByteArray(kHtmlStart + "<body><p>open</body></html>") << u"Line: 1"_qs;
    QTest::newRow("an undeclared entity")
        << QByteArray("<!DOCTYPE html>\n") + page("<p>a&nbsp;b</p>") << u"&nbsp;"_qs;
    QTest::newRow("an ampersand that starts no reference")
        << page("<p>Tom & Jerry</p>") << u"\"&\""_qs;
    QTest::newRow("entities without end") << BillionLaughs() + page("<p>&lol9;</p>") << u"1 MiB"_qs;
    // Neither entity has a finite expansion, so the cycle itself has to be noticed; the row above
    // is finite and is turned away with a size.
    QTest::newRow("entities that refer to each other")
        << QByteArray("<!DOCTYPE html [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]>") +
               page("<p>&a;</p>")
        << u"without end"_qs;
    QByteArray deep;
    // Wraps from the inside out. 1200 levels are clearly past the 1000 that the message must name.
    for (int i = 0; i < 1200; ++i)
        deep = "<span>" + deep + "</span>";
    QTest::newRow("nested too deep") << page(deep) << u"1000 deep"_qs;
    // Well-formed and yet refused for its root element; the SVG document in the earlier table also
    // has no body but is read.
    QTest::newRow("XML that is no page")
        << QByteArray("<?xml version=\"1.0\"?><novel><para>text</para></novel>") << u"XML"_qs;
}

void TestBookSearch::documentsTheViewCannotShow()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, reason);
    try {
        DocumentText::read(document);
        // By default QFAIL records the failure and returns, without throwing, so the handler below
        // sees only what read() throws.
        QFAIL("the document was read");
    } catch (const EError &error) {
        QVERIFY2(error.message().contains(reason), qPrintable(error.message()));
    }
}

void TestBookSearch::checkInBrowser(TBrowser &browser, const QString &href,
                                    const DocumentText &text, const QList<SearchHit> &hits)
{
    browser.Navigate2(QUrl(u"epub://local/"_qs + href));
    browser.WaitForBrowser();
    QVERIFY(browser.Loaded());
    // A script fragment that declares w, placed inside both functions below so that they walk the
    // same nodes. Falling back to the root element mirrors the rule for documents without a body.
    const QString walker =
        u"var w = document.createTreeWalker(document.body || document.documentElement, "
        "NodeFilter.SHOW_TEXT);"_qs;
    const QString all = browser
                            .RunScript(u"(function () { "_qs + walker +
                                       u"var s = ''; for (var n = w.nextNode(); n; n = "
                                       "w.nextNode()) s += n.data; return s; })()"_qs)
                            .toString();
    // Compared before the hits are tried: one character too many or too few would shift the
    // offsets behind it, and this shows where the two texts part.
    QCOMPARE(all, text.text());
    // Each match as the reader will select it: a range from the text nodes that the offsets
    // name, counted as the place scripts count them.
    for (const SearchHit &hit : hits) {
        // A start on the border of two nodes goes to the later node (strict <), an end there stays
        // in the earlier one (<=). With the nodes "Fo" and "o", offset 0 and length 3 start at 0
        // in the first and end at 1 in the second. Offsets beyond the text yield null.
        const QString script = u"(function (offset, length) { "_qs + walker + uR"JS(
  var start = null, end = null, at = 0;
  for (var n = w.nextNode(); n && !end; n = w.nextNode()) {
    var len = n.data.length;
    if (!start && offset < at + len) start = [n, offset - at];
    if (start && offset + length <= at + len) end = [n, offset + length - at];
    at += len;
  }
  if (!start || !end) return null;
  var range = document.createRange();
  range.setStart(start[0], start[1]);
  range.setEnd(end[0], end[1]);
  var selection = window.getSelection();
  selection.removeAllRanges();
  selection.addRange(range);
  return [range.toString(), selection.toString()];
})()JS"_qs + QString::number(hit.offset) +
                               u", "_qs + QString::number(hit.length) + u')';
        const QStringList answer = browser.RunScript(script).toStringList();
        // A null answer becomes an empty list and fails here, so the two reads below have their
        // elements.
        QCOMPARE(answer.size(), 2);
        // The range gives the raw characters of its text nodes, hidden ones included, and so must
        // equal the slice exactly; the selection gives what is displayed and needs the looser
        // comparison below.
        QCOMPARE(answer[0], text.text().mid(hit.offset, hit.length));
        // What shows selected is the match as the context quotes it (a style sheet may
        // change its letter case).
        static const QRegularExpression space(u"[\\s\\x{00A0}]+"_qs);
        QString shown = answer[1];
        shown.replace(space, u" "_qs);
        // The quoted context leaves soft hyphens out, so they are taken from the selected text as
        // well.
        shown.remove(QChar(0x00AD));
        const QString quoted = hit.context.mid(hit.contextStart, hit.contextLength);
        // compare() returns 0 for equal strings, so the negation is true on a match.
        QVERIFY2(!shown.trimmed().compare(quoted, Qt::CaseInsensitive),
                 qPrintable(shown + u" / "_qs + quoted));
    }
}

void TestBookSearch::offsetsAgreeWithTheBrowser()
{
    // Declared before the objects that refer to the browser: locals are destroyed in reverse
    // order, so the protocol, hooks and server go before the host and its child.
    QWidget host;
    host.resize(600, 420);
    auto *browser = new TBrowser(&host);
    browser->view()->resize(600, 420);
    TBook book;
    // The server refers to this one TBook, which is filled anew for each case below.
    TResourceServer server(book, [browser] { return browser->Height(); });
    TLoadHooks hooks(*browser, [] { return QString(); });
    TInternetProtocol::setProfile(browser->profile());
    TInternetProtocol protocol;
    protocol.setProtocol(u"epub"_qs);
    // Requests for epub: addresses go to the server, which fills in the stream. The handler has to
    // be set and active before the first page is opened.
    protocol.setOnRequestStream([&server](TInternetProtocol *, const QString &request,
                                          std::optional<TProtocolStream> &stream) {
        stream = server.ProtocolRequestStream(request);
    });
    protocol.setActive(true);
    host.show();

    struct Case
    {
        QString book;
        QString query;
        int documents;    // how many documents with matches to check
        int formulas = 0; // how many laid-out formulas each of them has at least
    };
    QList<Case> cases;

    EpubFixture epub;
    // Each page has its own ways for offsets to drift: uncounted nodes and hidden text, names that
    // give two characters, entities with markup inside, surrogate pairs with combining marks and
    // soft hyphens, and style sheets that grow on their way to the view. One literal is split
    // before "foo" because its f would be read as another digit of the hex escape.
    const QString fixture = saveBook(
        epub,
        {page("<h1>Fo<i>o</i> and bar</h1>\n\n<p>  Tom &amp; Jerry,\tfo<b>o</b>\n  bar. "
              "<!-- c --><span>foo</span>bar<![CDATA[ cdata foo ]]> foo</p><script>var foo = "
              "1;</script><style>.foo {}</style><template>foo</template><p hidden=\"\">foo</p>"
              "<ul><li>foo</li><li>\u00E9t\u00E9 foo</li></ul><table><tr><td> foo "
              "</td></tr></table>"),
         kXhtml11Doctype + page("<p>foo&nbsp;&nbsp;bar&hellip;foo&NotEqualTilde;foo</p>"),
         QByteArray("<!DOCTYPE html [\n<!ENTITY O \"&#x201C;\">\n<!ENTITY C \"&#x201D;\">\n"
                    "<!ENTITY X \"<b>&O;foo&C;</b>\">]>\n") +
             page("<p>&O;Foo,&C; said &X; and &X;.</p>"),
         page("<p>\xF0\x9F\x98\x80 foo \xF0\xA0\x80\x80"
              "foo cafe\u0301 foo "
              "\u0424\u041E\u041E foo beau&#xAD;tiful foo</p><pre>  foo\n\n   foo</pre>"),
         page("<style>p { -epub-hyphens: auto }</style><p style=\"-epub-word-break: "
              "break-all\">foo bar</p><style>b{-epub-text-combine:horizontal}</style><p>foo</p>")});
    cases.append({fixture, u"foo"_qs, 5});
    cases.append({fixture, u"foo bar"_qs, 4});
    cases.append({fixture, u"\u0444\u043E\u043E foo beautiful"_qs, 4});
    cases.append({fixture, u"\u201Cfoo\u201D"_qs, 4});
    // Formulas the view lays out as pictures keep their source in the page: the text after
    // them is where the source's offsets say.
    const QByteArray math = "<math xmlns=\"http://www.w3.org/1998/Math/MathML\"";
    EpubFixture mathEpub;
    const QString formulas = saveBook(
        mathEpub,
        {page("<p>foo " + math + "><msup><mi>x</mi><mn>2</mn></msup></math> foo</p>" + math +
              " display=\"block\"><mfrac><mi>a</mi><mrow><mi>b</mi><mo>+</mo>"
              "<mn>1</mn></mrow></mfrac></math>\n<p>bar foo</p>")});
    // The page has one inline and one block formula, hence 2, with a match before, between and
    // after them.
    cases.append({formulas, u"foo"_qs, 1, 2});

    const QString corpus = CorpusDir();
    // Without the corpus the generated books are the only cases, and they alone must reach the
    // number of checked hits required at the end.
    if (!corpus.isEmpty()) {
        cases.append({corpus + u"/books/idpf-samples__moby-dick.epub"_qs, u"whale"_qs, 2});
        cases.append({corpus + u"/books/readium-viewer__alice3.epub"_qs, u"Alice"_qs, 2});
        cases.append(
            {corpus + u"/books/readest__war-peace-noimages.epub"_qs, u"Nat\u00E1sha"_qs, 2});
        cases.append(
            {corpus + u"/books/idpf-samples__jlreq-in-japanese.epub"_qs, u"\u6587\u5B57"_qs, 2});
        cases.append(
            {corpus + u"/books/idpf-samples__israelsailing.epub"_qs, u"\u05D9\u05DD"_qs, 1});
        cases.append({corpus + u"/books/readium-viewer__Hales-Motivic-Measure.epub"_qs,
                      u"function"_qs, 1, 400});
    }

    int checked = 0;
    for (const Case &c : cases) {
        QCOMPARE(ReadBookPackage(book, c.book), TOpenOutcome::Ok);
        // The book object stays the same while its content changes, so the server must drop what
        // belongs to the previous one before the first page of the new one is requested.
        server.forgetBook();
        int documents = 0;
        for (const THRef *ref : book.FReadingOrder) {
            if (documents >= c.documents)
                break;
            const std::optional<QByteArray> bytes =
                book.FEpub->readEntry(ref->filename, DocumentText::kMaxBytes);
            QVERIFY(bytes);
            const DocumentText text = DocumentText::read(*bytes);
            QList<SearchHit> hits = text.find(c.query, {});
            // Documents without a match do not count towards the number wanted, so the loop goes
            // on to later ones.
            if (hits.isEmpty())
                continue;
            ++documents;
            // The first few, the last, and some in between.
            QList<SearchHit> sample;
            // Steps by one up to index 6, then by a quarter of the hits plus one. For 100 hits
            // that is 0 to 6, then 32, 58 and 84, with 99 added below. In a short list the last
            // hit is simply checked twice.
            for (qsizetype i = 0; i < hits.size(); i += (i < 6 ? 1 : hits.size() / 4 + 1))
                sample.append(hits[i]);
            sample.append(hits.last());
            checkInBrowser(*browser, ref->href, text, sample);
            if (c.formulas > 0) {
                QVERIFY(browser->RunScript(u"document.querySelectorAll('vornelle-math').length"_qs)
                            .toInt() >= c.formulas);
            }
            // The checks in checkInBrowser() leave only that helper when they fail, so the test
            // has to stop itself here; the warning adds which book, document and query it was.
            if (QTest::currentTestFailed()) {
                qWarning() << "in" << c.book << ref->href << "searching" << c.query;
                return;
            }
            checked += int(sample.size());
        }
        // Fewer documents than asked for are accepted, none at all is not, as the case would then
        // have checked nothing.
        QVERIFY2(documents > 0, qPrintable(c.book + u" has no "_qs + c.query));
    }
    // Keeps the test from passing when hardly any hit was really compared with the browser.
    QVERIFY(checked >= 20);
}

void TestBookSearch::hitsInReadingOrderAcrossDocuments()
{
    // The spine lists the documents in another order than the manifest.
    EpubFixture epub;
    epub.add(u"OEBPS/a.xhtml"_qs, page("<p>one needle</p>"));
    epub.add(u"OEBPS/b.xhtml"_qs, page("<p>needle two, needle three</p>"));
    epub.add(u"OEBPS/c.xhtml"_qs, page("<p>no match</p>"));
    epub.add(u"OEBPS/d.xhtml"_qs, page("<p>last needle</p>"));
    epub.add(u"OEBPS/content.opf"_qs,
             Opf("<dc:title>T</dc:title>",
                 Item("a", "a.xhtml") + Item("b", "b.xhtml") + Item("c", "c.xhtml") +
                     Item("d", "d.xhtml"),
                 "<spine><itemref idref=\"d\"/><itemref idref=\"c\"/><itemref "
                 "idref=\"b\"/><itemref idref=\"a\"/></spine>"));
    TBook book;
    QCOMPARE(ReadBookPackage(book, epub.save()), TOpenOutcome::Ok);

    BookSearch search;
    SearchLog log(search);
    QSignalSpy progress(&search, &BookSearch::progress);
    search.start(book, u"needle"_qs);
    // start() returns with the search still under way; its results arrive while the next line
    // spins the event loop.
    QVERIFY(search.isRunning());
    QTRY_COMPARE_WITH_TIMEOUT(log.finishedCount, 1, 30000);
    QVERIFY(!search.isRunning());
    QCOMPARE(log.total, 4);
    QCOMPARE(search.hitCount(), 4);
    QVERIFY(!log.stopped && !log.limitReached);
    QStringList order;
    for (const SearchHit &hit : log.hits)
        order.append(hit.href + u'@' + QString::number(hit.offset));
    // The spine order is d, c, b, a. In b the second match is at 12, after "needle two, ".
    QCOMPARE(order,
             (QStringList{u"d.xhtml@5"_qs, u"b.xhtml@0"_qs, u"b.xhtml@12"_qs, u"a.xhtml@4"_qs}));
    QCOMPARE(log.hits[0].documentIndex, 0);
    // The index counts spine positions, including c with no match: d is 0, c is 1, b is 2 and a is
    // 3.
    QCOMPARE(log.hits[3].documentIndex, 3);
    QCOMPARE(log.hits[1].context, u"needle two, needle three"_qs);
    QCOMPARE(log.hits[2].contextStart, 12);
    QVERIFY(!progress.isEmpty());
    // The last report has four of four documents done, so the one without a match counts as
    // progress too.
    QCOMPARE(progress.last(), (QVariantList{4, 4}));
    QVERIFY(log.skipped.isEmpty());
}

void TestBookSearch::thousandMatchesInBatches()
{
    EpubFixture epub;
    const QString path = saveBook(epub, wordDocuments(10, 100));
    BookSearch search;
    SearchLog log(search);
    // No limit is passed, so the default one has to leave room for the 1000 matches of 10
    // documents with 100 each.
    search.start(path, u"alpha"_qs);
    QTRY_COMPARE_WITH_TIMEOUT(log.finishedCount, 1, 30000);
    QCOMPARE(log.total, 1000);
    QCOMPARE(log.hits.size(), 1000);
    QVERIFY2(log.batches >= 2, qPrintable(QString::number(log.batches)));
    QVERIFY(!log.afterFinished);
    QVERIFY(inReadingOrder(log.hits));
    QCOMPARE(log.hits.first().documentIndex, 0);
    QCOMPARE(log.hits.last().documentIndex, 9);
}

void TestBookSearch::limitEndsWithMoreThan()
{
    EpubFixture epub;
    const QString path = saveBook(epub, wordDocuments(3, 100));
    BookSearch search;
    SearchLog log(search);
    SearchOptions options;
    // Half of the 300 matches, so the limit falls inside the second document and not at the end of
    // one.
    options.maxHits = 150;
    search.start(path, u"beta"_qs, options);
    QTRY_COMPARE_WITH_TIMEOUT(log.finishedCount, 1, 30000);
    QCOMPARE(log.total, 150);
    QCOMPARE(log.hits.size(), 150);
    // Ending at the limit and being stopped are reported separately; here it was the limit alone.
    QVERIFY(log.limitReached && !log.stopped);

    // Exactly as many as the book holds is no "more than".
    options.maxHits = 300;
    search.start(path, u"beta"_qs, options);
    // The same log is used again, so it waits for a second finish.
    QTRY_COMPARE_WITH_TIMEOUT(log.finishedCount, 2, 30000);
    QCOMPARE(log.total, 300);
    QVERIFY(!log.limitReached);
}

void TestBookSearch::stopEndsTheSearchAtOnce()
{
    EpubFixture epub;
    const QString path = saveBook(epub, wordDocuments(60, 800));
    BookSearch search;
    SearchLog log(search);
    SearchOptions options;
    // Far above the 60 * 800 = 48000 matches, so neither the limit nor a quick end gets ahead of
    // the stop.
    options.maxHits = 1000000;
    search.start(path, u"alpha"_qs, options);
    // Waits for a first batch so that the stop falls in the middle of a running search.
    QTRY_VERIFY_WITH_TIMEOUT(log.batches > 0, 30000);
    search.stop();
    // Said before stop() returns, and nothing of that search after it.
    QCOMPARE(log.finishedCount, 1);
    QVERIFY(log.stopped);
    QVERIFY(!search.isRunning());
    // The total counts what was delivered before the stop, not what the worker may have found
    // beyond it.
    QCOMPARE(log.total, int(log.hits.size()));
    QVERIFY(log.total < 60 * 800);
    // Lets the worker end and then handles the events it may have left in the queue. Only after
    // both steps does an unchanged log show that nothing of the stopped search gets through.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    QCoreApplication::processEvents();
    QCOMPARE(log.finishedCount, 1);
    QVERIFY(!log.afterFinished);
    // A stop without a search says nothing.
    search.stop();
    QCOMPARE(log.finishedCount, 1);
}

void TestBookSearch::newSearchCancelsTheOld()
{
    EpubFixture epub;
    const QString path = saveBook(epub, wordDocuments(60, 800));
    BookSearch search;
    SearchLog log(search);
    SearchOptions options;
    options.maxHits = 1000000;
    search.start(path, u"alpha"_qs, options);
    QTRY_VERIFY_WITH_TIMEOUT(log.batches > 0, 30000);
    // No events are handled between this line and the next start(), so the old search can deliver
    // nothing more and its total must equal this number.
    const qsizetype old = log.hits.size();
    options.maxHits = 500;
    search.start(path, u"beta"_qs, options);
    // The new start() reports the end of the old search before it returns, without the event loop
    // running in between.
    QCOMPARE(log.finishedCount, 1); // the old search, stopped
    QVERIFY(log.stopped);
    QCOMPARE(log.total, int(old));
    QTRY_COMPARE_WITH_TIMEOUT(log.finishedCount, 2, 30000);
    QVERIFY(!log.stopped && log.limitReached);
    QCOMPARE(log.total, 500);
    QCOMPARE(log.hits.size(), old + 500);
    // Hits from here on belong to the second search. A late batch of the first would show up as
    // "alpha" in the context.
    for (qsizetype i = old; i < log.hits.size(); ++i) {
        const SearchHit &hit = log.hits[i];
        QCOMPARE(hit.context.mid(hit.contextStart, hit.contextLength), u"beta"_qs);
    }
}

void TestBookSearch::deletingMidSearchIsSafe()
{
    EpubFixture epub;
    const QString path = saveBook(epub, wordDocuments(60, 800));
    auto *search = new BookSearch;
    int batches = 0;
    // Counts through a plain connection that goes away with the sender; the counter is a local of
    // this test and outlives both searches.
    connect(search, &BookSearch::hitsFound, this, [&batches] { ++batches; });
    SearchOptions options;
    options.maxHits = 1000000;
    search->start(path, u"alpha"_qs, options);
    QTRY_VERIFY_WITH_TIMEOUT(batches > 0, 30000);
    delete search;
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    // Handles events for a moment after the worker has ended, so that a result still queued for
    // the deleted object would come up within this test.
    QTest::qWait(50);

    // And right after start, before the worker said anything.
    search = new BookSearch;
    search->start(path, u"beta"_qs, options);
    delete search;
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    QTest::qWait(50);
}

void TestBookSearch::unreadableDocumentsAndBooksAreReported()
{
    EpubFixture epub;
    // The second document has a bare ampersand and the third an unclosed paragraph; both stop the
    // XML parser. The good ones around them show that the search goes on past a failure.
    const QString path =
        saveBook(epub, {page("<p>word one</p>"), page("<p>word & broken</p>"),
                        page("<p>unclosed word</body></html>"), page("<p>word two</p>")});
    BookSearch search;
    SearchLog log(search);
    search.start(path, u"word"_qs);
    QTRY_COMPARE_WITH_TIMEOUT(log.finishedCount, 1, 30000);
    QCOMPARE(log.total, 2);
    // The second hit comes from the fourth document, after the two that were skipped.
    QCOMPARE(log.hits[1].href, u"d3.xhtml"_qs);
    QCOMPARE(log.skipped.size(), 2);
    QVERIFY(log.skipped[0].startsWith(u"d1.xhtml: "_qs));
    QVERIFY(log.skipped[1].startsWith(u"d2.xhtml: "_qs));

    // A book that is not there.
    search.start(epub.dir() + u"/missing.epub"_qs, u"word"_qs);
    QTRY_COMPARE_WITH_TIMEOUT(log.finishedCount, 2, 30000);
    QCOMPARE(log.total, 0);
    // The log still holds the two skipped documents of the first search, and the missing book adds
    // one entry with an empty href.
    QCOMPARE(log.skipped.size(), 3);
    QVERIFY2(log.skipped[2].startsWith(u": "_qs) && log.skipped[2].contains(u"missing.epub"_qs),
             qPrintable(log.skipped[2]));

    // No open book.
    TBook none;
    // A book object that was never filled still leads to a finish with a total of 0, so a caller
    // waiting for the end is not left hanging.
    search.start(none, u"word"_qs);
    QTRY_COMPARE_WITH_TIMEOUT(log.finishedCount, 3, 30000);
    QCOMPARE(log.total, 0);
}

void TestBookSearch::commonWordInALargeCorpusBook()
{
    if (CorpusDir().isEmpty())
        QSKIP("the corpus folder is not there");
    TBook book;
    QCOMPARE(ReadBookPackage(book, CorpusDir() + u"/books/readest__war-peace-noimages.epub"_qs),
             TOpenOutcome::Ok);
    BookSearch search;
    SearchLog log(search);
    SearchOptions options;
    // Lifts the limit out of the way so that the complete count can be checked.
    options.maxHits = 1000000;
    search.start(book, u"the"_qs, options);
    QTRY_COMPARE_WITH_TIMEOUT(log.finishedCount, 1, 120000);
    QVERIFY2(log.total > 30000, qPrintable(QString::number(log.total)));
    QVERIFY(!log.limitReached && log.batches > 1);
    QVERIFY(inReadingOrder(log.hits));
    QVERIFY(log.skipped.isEmpty());
    // as_const keeps the loop from detaching the list and copying this many hits.
    for (const SearchHit &hit : std::as_const(log.hits)) {
        // A non-zero result means the strings differ, and then the test fails with the offending
        // context.
        if (hit.context.mid(hit.contextStart, hit.contextLength)
                .compare(u"the"_qs, Qt::CaseInsensitive))
            QFAIL(qPrintable(hit.context));
    }

    // With the reader's cap the search ends at it.
    search.start(book, u"the"_qs);
    QTRY_COMPARE_WITH_TIMEOUT(log.finishedCount, 2, 120000);
    // The total must equal the default limit exactly, which also requires that limit to be below
    // the number of matches found above.
    QCOMPARE(log.total, SearchOptions().maxHits);
    QVERIFY(log.limitReached);
}

// Creates the application object and runs the slots. The class with Q_OBJECT is declared in a
// source file, so its generated code has to be included after it.
QTEST_MAIN(TestBookSearch)
#include "tst_booksearch.moc"
