/*
 * Checks how hrefs in a book turn into archive paths, one small function at a time, with a table
 * of rows for each. The steps build on one another: FolderOf gives a base folder, SplitFragment
 * takes the fragment off an href, and ResolveArchivePath joins the two and gives nullopt for what
 * names no archive entry. Optional results travel through the tables as MaybePath, because an
 * empty string and a missing one must stay distinct. Each test fetches its columns by name and
 * compares exact text.
 */
#include "Href.h"

#include <optional>
#include <QTest>

using namespace vornelle;
using namespace Qt::StringLiterals;

// An optional path in a table column: rows that expect nullopt say so.
struct MaybePath
{
    // When false, the row expects nullopt and path is not read. When true, an empty path still
    // means a value that is present.
    bool present = false;
    QString path;
};
// Registers the struct with Qt's meta-type system so that QTest can store it in a column. It has
// to stand at global scope, after the full definition.
Q_DECLARE_METATYPE(MaybePath)

namespace {
// Builds the expectation of a present value; some(QString()) expects one that is empty.
MaybePath some(const QString &path)
{
    return {true, path};
}
// Expects no value at all, through the default of present.
const MaybePath none{};
} // namespace

// Each test slot has a partner ending in _data that fills its table first; Qt Test finds it by
// that name.
class TestHref : public QObject
{
    Q_OBJECT

private slots:
    void folderOf_data();
    void folderOf();
    void normalizePath_data();
    void normalizePath();
    void percentDecode_data();
    void percentDecode();
    void splitFragment_data();
    void splitFragment();
    void hasUrlScheme_data();
    void hasUrlScheme();
    void resolveArchivePath_data();
    void resolveArchivePath();
    void isHtmlDocument_data();
    void isHtmlDocument();
};

void TestHref::folderOf_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");

    QTest::newRow("package in a folder") << u"OEBPS/content.opf"_s << u"OEBPS/"_s;
    QTest::newRow("nested") << u"a/b/c.xhtml"_s << u"a/b/"_s;
    // The root is the empty string and not "/", so an href can be appended to any folder as it is.
    QTest::newRow("at the root") << u"content.opf"_s << QString();
    // The result runs through the last slash and includes it, so a path that ends in one comes
    // back whole.
    QTest::newRow("folder itself") << u"a/"_s << u"a/"_s;
    QTest::newRow("empty") << QString() << QString();
    // Only "/" separates folders inside an archive.
    QTest::newRow("backslash is no separator") << u"a\\b.opf"_s << QString();
}

void TestHref::folderOf()
{
    QFETCH(QString, path);
    QFETCH(QString, folder);
    // QString compares null and empty as equal, so a row with QString() accepts either.
    QCOMPARE(FolderOf(path), folder);
}

void TestHref::normalizePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("normal");

    QTest::newRow("plain") << u"OEBPS/Text/ch1.xhtml"_s << u"OEBPS/Text/ch1.xhtml"_s;
    QTest::newRow("empty") << QString() << QString();
    // The dot goes away and ".." takes b with it, leaving a and c.
    QTest::newRow("dot and dot-dot") << u"a/./b/../c"_s << u"a/c"_s;
    QTest::newRow("leading dot") << u"./a"_s << u"a"_s;
    QTest::newRow("up a folder") << u"OEBPS/Text/../Images/p.png"_s << u"OEBPS/Images/p.png"_s;
    QTest::newRow("two up") << u"a/b/c/../../d"_s << u"a/d"_s;
    QTest::newRow("above the root") << u"../a"_s << u"a"_s;
    // The first ".." removes a; the other two find nothing left to remove and are dropped.
    QTest::newRow("far above the root") << u"a/../../../b"_s << u"b"_s;
    QTest::newRow("double slash") << u"a//b"_s << u"a/b"_s;
    QTest::newRow("trailing slash kept") << u"a/b/"_s << u"a/b/"_s;
    // A final dot segment leaves a trailing slash, so the result still reads as a folder.
    QTest::newRow("trailing dot names the folder") << u"a/."_s << u"a/"_s;
    QTest::newRow("trailing dot-dot names the folder") << u"a/b/.."_s << u"a/"_s;
    // Nothing remains, and the slash goes too, which matches the empty root that folderOf expects.
    QTest::newRow("back to the root") << u"a/.."_s << QString();
    // Names that merely start with dots are ordinary names.
    QTest::newRow("three dots") << u"a/.../b"_s << u"a/.../b"_s;
    QTest::newRow("hidden name") << u".hidden/..x"_s << u".hidden/..x"_s;
}

void TestHref::normalizePath()
{
    QFETCH(QString, path);
    QFETCH(QString, normal);
    QCOMPARE(NormalizePath(path), normal);
}

void TestHref::percentDecode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("decoded");

    QTest::newRow("nothing to decode") << u"ch1.xhtml"_s << u"ch1.xhtml"_s;
    QTest::newRow("space") << u"page%20one.xhtml"_s << u"page one.xhtml"_s;
    // The bytes C3 and A9 form one character, so neighbouring escapes must be gathered before they
    // are read as UTF-8. Decoding them one by one would give two wrong characters.
    QTest::newRow("UTF-8 sequence") << u"%C3%A9t%C3%A9.xhtml"_s << u"\u00E9t\u00E9.xhtml"_s;
    QTest::newRow("lower-case hex") << u"%c3%a9"_s << u"\u00E9"_s;
    QTest::newRow("four-byte sequence") << u"%F0%9F%93%96"_s << u"\U0001F4D6"_s;
    // Characters beyond ASCII that are already written out must survive next to decoded bytes.
    QTest::newRow("raw non-ASCII beside an escape") << u"\u00E9%20x"_s << u"\u00E9 x"_s;
    QTest::newRow("escaped percent") << u"100%25"_s << u"100%"_s;
    QTest::newRow("escaped hash") << u"a%23b"_s << u"a#b"_s;
    // A "%" that starts no escape is text.
    QTest::newRow("lone percent") << u"100%"_s << u"100%"_s;
    QTest::newRow("percent without hex digits") << u"%zz.xhtml"_s << u"%zz.xhtml"_s;
    // "o" is no hex digit, so "%of" is not an escape even though "f" is one.
    QTest::newRow("percent before a word") << u"50%off.xhtml"_s << u"50%off.xhtml"_s;
    QTest::newRow("percent before one hex digit") << u"a%4.xhtml"_s << u"a%4.xhtml"_s;
}

void TestHref::percentDecode()
{
    QFETCH(QString, text);
    QFETCH(QString, decoded);
    QCOMPARE(PercentDecode(text), decoded);
}

void TestHref::splitFragment_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<QString>("path");
    QTest::addColumn<MaybePath>("fragment");

    QTest::newRow("no fragment") << u"ch1.xhtml"_s << u"ch1.xhtml"_s << none;
    QTest::newRow("fragment") << u"ch1.xhtml#s2"_s << u"ch1.xhtml"_s << some(u"s2"_s);
    // An empty fragment is still a fragment; only a missing "#" means none.
    QTest::newRow("empty fragment") << u"ch1.xhtml#"_s << u"ch1.xhtml"_s << some(QString());
    QTest::newRow("fragment only") << u"#top"_s << QString() << some(u"top"_s);
    // Later hashes belong to the fragment: "a#b#c" gives "a" and "b#c".
    QTest::newRow("split at the first hash") << u"a#b#c"_s << u"a"_s << some(u"b#c"_s);
    QTest::newRow("empty") << QString() << QString() << none;
}

void TestHref::splitFragment()
{
    QFETCH(QString, href);
    QFETCH(QString, path);
    QFETCH(MaybePath, fragment);

    const HrefParts parts = SplitFragment(href);
    QCOMPARE(parts.path, path);
    // Presence is compared first. A mismatch returns from the test, so the fragment is
    // dereferenced below only when it exists.
    QCOMPARE(parts.fragment.has_value(), fragment.present);
    if (fragment.present)
        QCOMPARE(*parts.fragment, fragment.path);
}

void TestHref::hasUrlScheme_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<bool>("scheme");

    QTest::newRow("http") << u"http://example.com/"_s << true;
    QTest::newRow("upper-case scheme") << u"HTTPS://example.com/"_s << true;
    QTest::newRow("mailto") << u"mailto:someone@example.com"_s << true;
    QTest::newRow("urn") << u"urn:isbn:0451450523"_s << true;
    // After the first letter, a scheme may hold letters, digits, "+", "-" and "." up to the colon.
    QTest::newRow("scheme with + - .") << u"a+b-c.d:x"_s << true;
    QTest::newRow("digit after the first letter") << u"x1:y"_s << true;

    QTest::newRow("relative path") << u"Text/ch1.xhtml"_s << false;
    // The slash comes before the colon and cannot be part of a scheme, so this stays a relative
    // path. The "#" in the next row has the same effect.
    QTest::newRow("colon after a slash") << u"Text/a:b.xhtml"_s << false;
    QTest::newRow("colon in the fragment") << u"ch1.xhtml#a:b"_s << false;
    QTest::newRow("starts with a digit") << u"1abc:x"_s << false;
    QTest::newRow("starts with a colon") << u":x"_s << false;
    QTest::newRow("starts with a dot") << u"./a:b"_s << false;
    // Unicode-aware tests such as QChar::isLetter would accept this letter, and QChar::isDigit the
    // digit two rows down, but a scheme is ASCII only.
    QTest::newRow("non-ASCII letter first") << u"\u00E9:x"_s << false;
    QTest::newRow("non-ASCII letter inside") << u"a\u00E9:x"_s << false;
    QTest::newRow("non-ASCII digit inside") << u"a\u0663:x"_s << false;
    QTest::newRow("no colon") << u"abc"_s << false;
    QTest::newRow("empty") << QString() << false;
}

void TestHref::hasUrlScheme()
{
    QFETCH(QString, href);
    QFETCH(bool, scheme);
    QCOMPARE(HasUrlScheme(href), scheme);
}

void TestHref::resolveArchivePath_data()
{
    QTest::addColumn<QString>("baseDir");
    QTest::addColumn<QString>("href");
    QTest::addColumn<MaybePath>("resolved");

    // The base folder already ends in a slash, as FolderOf returns it, and the href is joined
    // directly to it.
    QTest::newRow("beside the package")
        << u"OEBPS/"_s << u"Text/ch1.xhtml"_s << some(u"OEBPS/Text/ch1.xhtml"_s);
    QTest::newRow("package at the root") << QString() << u"ch1.xhtml"_s << some(u"ch1.xhtml"_s);
    QTest::newRow("sibling folder")
        << u"OEBPS/Text/"_s << u"../Images/a.png"_s << some(u"OEBPS/Images/a.png"_s);
    QTest::newRow("dot segment") << u"OEBPS/"_s << u"./a.xhtml"_s << some(u"OEBPS/a.xhtml"_s);
    QTest::newRow("above the root is dropped")
        << u"OEBPS/"_s << u"../../../x.xhtml"_s << some(u"x.xhtml"_s);
    // The base folder is ignored and the leading slash dropped, since archive paths carry none.
    QTest::newRow("leading slash is the archive root")
        << u"OEBPS/Text/"_s << u"/META-INF/x.xml"_s << some(u"META-INF/x.xml"_s);
    // Dot segments still apply after that: "/a/../b.xhtml" loses a and leaves "b.xhtml".
    QTest::newRow("leading slash with dot segments")
        << u"OEBPS/"_s << u"/a/../b.xhtml"_s << some(u"b.xhtml"_s);
    QTest::newRow("escapes decoded")
        << u"OEBPS/"_s << u"page%20one.xhtml"_s << some(u"OEBPS/page one.xhtml"_s);
    QTest::newRow("UTF-8 escapes")
        << u"OEBPS/"_s << u"%C3%A9t%C3%A9.xhtml"_s << some(u"OEBPS/\u00E9t\u00E9.xhtml"_s);
    // The fragment was split off before: an escaped "#" is part of the name.
    QTest::newRow("escaped hash") << u"OEBPS/"_s << u"a%23b.xhtml"_s << some(u"OEBPS/a#b.xhtml"_s);
    QTest::newRow("empty href is the folder") << u"OEBPS/"_s << QString() << some(u"OEBPS/"_s);
    QTest::newRow("letter case kept")
        << u"OEBPS/"_s << u"Text/CH1.XHTML"_s << some(u"OEBPS/Text/CH1.XHTML"_s);

    // An href with a scheme points outside the archive, so the result is nullopt and not a path
    // below OEBPS.
    QTest::newRow("http") << u"OEBPS/"_s << u"http://example.com/a.xhtml"_s << none;
    QTest::newRow("mailto") << u"OEBPS/"_s << u"mailto:a@example.com"_s << none;
    QTest::newRow("upper-case scheme") << u"OEBPS/"_s << u"HTTP://example.com/"_s << none;
    // No entry is meant by a name with a control character, written or escaped.
    QTest::newRow("escaped NUL") << u"OEBPS/"_s << u"ch1.xhtml%00.png"_s << none;
    // The check has to see the decoded text, because "%0a" contains no control character as
    // written.
    QTest::newRow("escaped line feed") << u"OEBPS/"_s << u"ch%0a1.xhtml"_s << none;
    // DEL is 0x7F, above the printable ASCII range, so a test for codes below 0x20 alone would
    // miss it.
    QTest::newRow("escaped DEL") << u"OEBPS/"_s << u"ch%7F.xhtml"_s << none;
    QTest::newRow("written tab") << u"OEBPS/"_s << u"ch\t1.xhtml"_s << none;
    // The _s literal carries its length, so the text after the NUL is kept and the row really
    // tests an embedded one.
    QTest::newRow("written NUL") << u"OEBPS/"_s << u"ch1\0.xhtml"_s << none;
    // The folder is checked as well as the href. The hex escape ends at "P", which is no hex
    // digit.
    QTest::newRow("control character in the folder") << u"OEB\x01PS/"_s << u"a.xhtml"_s << none;
}

void TestHref::resolveArchivePath()
{
    QFETCH(QString, baseDir);
    QFETCH(QString, href);
    QFETCH(MaybePath, resolved);

    const std::optional<QString> got = ResolveArchivePath(baseDir, href);
    // As with fragments, presence is settled before the value is read.
    QCOMPARE(got.has_value(), resolved.present);
    if (resolved.present)
        QCOMPARE(*got, resolved.path);
}

void TestHref::isHtmlDocument_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<bool>("html");

    QTest::newRow(".xhtml") << u"Text/ch1.xhtml"_s << true;
    QTest::newRow(".html") << u"ch1.html"_s << true;
    QTest::newRow(".htm") << u"ch1.htm"_s << true;
    QTest::newRow("upper case") << u"CH1.XHTML"_s << true;
    QTest::newRow("mixed case") << u"ch1.HtM"_s << true;
    QTest::newRow("name is only the extension") << u".html"_s << true;
    // The earlier dot in the folder name does not matter; the last one starts the extension.
    QTest::newRow("dot in a folder name") << u"v1.0/ch1.xhtml"_s << true;
    QTest::newRow("drive and folder before the dot") << u"C:\\books\\ch1.xhtml"_s << true;

    QTest::newRow("no dot") << u"chapter"_s << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("other extension") << u"toc.ncx"_s << false;
    QTest::newRow(".xml") << u"ch1.xml"_s << false;
    // The whole extension must match: "shtml" ends in "html" but is a different one.
    QTest::newRow(".shtml") << u"ch1.shtml"_s << false;
    // Only the text after the last dot counts, which is "bak".
    QTest::newRow("backup of an html file") << u"ch1.html.bak"_s << false;
    // Nothing is trimmed, so the space makes this another extension.
    QTest::newRow("trailing space") << u"ch1.html "_s << false;
    // The extension runs to the end of the text, fragment included.
    QTest::newRow("with a fragment") << u"ch1.xhtml#s2"_s << false;
    QTest::newRow("dot only in a folder name") << u"v1.0/chapter"_s << false;
    QTest::newRow("backslash after the dot") << u"ch1.html\\x"_s << false;
    QTest::newRow("colon after the dot") << u"ch1.html:x"_s << false;
}

void TestHref::isHtmlDocument()
{
    QFETCH(QString, href);
    QFETCH(bool, html);
    QCOMPARE(IsHtmlDocument(href), html);
}

// No window system is needed, as the functions under test work on strings alone.
QTEST_GUILESS_MAIN(TestHref)
#include "tst_href.moc"
