/*
 * Checks text helpers for comparing, lowering, splitting and trimming strings, the wording of
 * error messages, and the lookup of the temporary folder. Qt Test calls a method ending in _data
 * first, then runs the method of the same name once per row, which reads its columns through
 * QFETCH by name. Column names and types therefore have to agree between the two halves of a pair.
 * The temporary folder tests change the process environment, so they do it through a scope guard
 * that keeps later tests unaffected.
 */
#include "Errors.h"
#include "StringUtils.h"
#include "TempDir.h"

#include <optional>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace vornelle;
using namespace Qt::StringLiterals;

namespace {

// Sets an environment variable for one scope and puts the old value back afterwards.
class EnvOverride
{
public:
    // The old state is read in the initialiser list, before the body changes the variable. Passing
    // std::nullopt removes the variable, which is different from setting it to an empty value.
    EnvOverride(const char *name, const std::optional<QByteArray> &value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~EnvOverride()
    {
        // qgetenv returns an empty array both for an unset variable and for an empty one, so the
        // separate flag decides between restoring and removing.
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    // A copy would restore the variable a second time, possibly after something else had changed
    // it.
    EnvOverride(const EnvOverride &) = delete;
    EnvOverride &operator=(const EnvOverride &) = delete;

private:
    // Just the pointer is kept and the destructor uses it again, so the name must outlive the
    // object; a string literal does.
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace

class TestUtils : public QObject
{
    Q_OBJECT

private slots:
    void asciiEqualsIgnoreCase_data();
    void asciiEqualsIgnoreCase();
    void asciiLower_data();
    void asciiLower();
    void textInList();
    void splitHead_data();
    void splitHead();
    void trimControls_data();
    void trimControls();
    void errorBoxText_data();
    void errorBoxText();
    void tempDirFollowsTmpdir_data();
    void tempDirFollowsTmpdir();
    void tempDirWithoutTmpdir();
};

void TestUtils::asciiEqualsIgnoreCase_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("equal");

    QTest::newRow("same") << u"toc.ncx"_s << u"toc.ncx"_s << true;
    QTest::newRow("A-Z folded") << u"OEBPS/Content.OPF"_s << u"oebps/content.opf"_s << true;
    QTest::newRow("both empty") << QString() << QString() << true;
    QTest::newRow("prefix only") << u"abc"_s << u"abcd"_s << false;
    QTest::newRow("empty vs text") << QString() << u"a"_s << false;
    // Everything outside A-Z is compared by code.
    QTest::newRow("accented letters") << u"\u00C9"_s << u"\u00E9"_s << false;
    QTest::newRow("dotted capital I") << u"\u0130"_s << u"i"_s << false;
    QTest::newRow("dotless small i") << u"\u0131"_s << u"I"_s << false;
    // Unicode case folding maps U+212A to k and, in the next row, U+017F to s, so a general
    // case-insensitive comparison would call these pairs equal.
    QTest::newRow("Kelvin sign") << u"\u212A"_s << u"k"_s << false;
    QTest::newRow("long s") << u"\u017F"_s << u"s"_s << false;
    QTest::newRow("sharp s") << u"stra\u00DFe"_s << u"STRASSE"_s << false;
    // Characters one bit away from a letter: folding by OR-ing 0x20 would match these.
    QTest::newRow("@ and backquote") << u"@"_s << u"`"_s << false;
    QTest::newRow("brackets and braces") << u"[\\]^"_s << u"{|}~"_s << false;
}

void TestUtils::asciiEqualsIgnoreCase()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, equal);
    QCOMPARE(AsciiEqualsIgnoreCase(a, b), equal);
    // The swapped call catches a comparison that folds just one of its arguments.
    QCOMPARE(AsciiEqualsIgnoreCase(b, a), equal);
}

void TestUtils::asciiLower_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("lower");

    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("letters and signs")
        << u"OEBPS/Text/Ch-1_A.XHTML#Sec"_s << u"oebps/text/ch-1_a.xhtml#sec"_s;
    // These are the codes next to both letter ranges: 0x40 and 0x5B around A-Z, 0x60 and 0x7B
    // around a-z. A range check that is off by one would turn @ into a backquote or [ into {.
    QTest::newRow("neighbours of A-Z") << u"@[`{"_s << u"@[`{"_s;
    // Unicode lowering would change these (and "İ" would even grow to two characters).
    QTest::newRow("non-ASCII capitals")
        << u"\u00C9T\u00C9 \u0130 \u212A"_s << u"\u00C9t\u00C9 \u0130 \u212A"_s;
}

void TestUtils::asciiLower()
{
    QFETCH(QString, text);
    QFETCH(QString, lower);
    QCOMPARE(AsciiLower(text), lower);
}

void TestUtils::textInList()
{
    QVERIFY(TextInList(u"Cover", {u"toc", u"cover", u"title-page"}));
    QVERIFY(TextInList(u"TITLE-PAGE", {u"toc", u"cover", u"title-page"}));
    // An entry has to match as a whole: "covers" merely begins with one.
    QVERIFY(!TextInList(u"covers", {u"toc", u"cover", u"title-page"}));
    QVERIFY(!TextInList(u"\u00C9", {u"\u00E9"}));
    QVERIFY(TextInList(u"\u00E9", {u"x", u"\u00E9"}));
    QVERIFY(!TextInList(u"cover", {}));
    QVERIFY(!TextInList(QStringView(), {}));
    QVERIFY(TextInList(QStringView(), {u"a", u""}));
}

void TestUtils::splitHead_data()
{
    QTest::addColumn<QString>("s");
    QTest::addColumn<QChar>("c");
    QTest::addColumn<QString>("head");
    QTest::addColumn<QString>("rest");

    // The delimiter is dropped, but the spaces around it stay with their halves; trimming is left
    // to the caller.
    QTest::newRow("page of pages") << u"12 / 30"_s << QChar(u'/') << u"12 "_s << u" 30"_s;
    QTest::newRow("first of several") << u"a/b/c"_s << QChar(u'/') << u"a"_s << u"b/c"_s;
    QTest::newRow("delimiter first") << u"/x"_s << QChar(u'/') << QString() << u"x"_s;
    QTest::newRow("delimiter last") << u"x/"_s << QChar(u'/') << u"x"_s << QString();
    QTest::newRow("delimiter only") << u"/"_s << QChar(u'/') << QString() << QString();
    // Without a delimiter the whole text becomes the head. "x/" and "x" thus give the same head
    // and rest, so the result does not tell whether a delimiter was there.
    QTest::newRow("no delimiter") << u"chapter"_s << QChar(u'/') << u"chapter"_s << QString();
    QTest::newRow("empty") << QString() << QChar(u'/') << QString() << QString();
    QTest::newRow("letter case matters") << u"aAa"_s << QChar(u'A') << u"a"_s << u"a"_s;
    QTest::newRow("non-ASCII delimiter") << u"a\u00B7b"_s << QChar(u'\u00B7') << u"a"_s << u"b"_s;
}

void TestUtils::splitHead()
{
    QFETCH(QString, s);
    QFETCH(QChar, c);
    QFETCH(QString, head);
    QFETCH(QString, rest);

    QString got = u"left over from before"_s; // head is replaced, never appended to
    // The call also shortens s in place to what follows the delimiter, which is why s is compared
    // with the expected rest below.
    SplitHead(s, c, got);
    QCOMPARE(got, head);
    QCOMPARE(s, rest);
}

void TestUtils::trimControls_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("trimmed");

    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("nothing to trim") << u"a b"_s << u"a b"_s;
    // The _s literal carries its length, so the final U+0000 is part of the text. Five characters
    // go from the front and three from the back, leaving "abc".
    QTest::newRow("spaces and controls") << u" \t\r\n\u0001abc\u001F \u0000"_s << u"abc"_s;
    QTest::newRow("inner controls kept") << u"\ta\tb\t"_s << u"a\tb"_s;
    QTest::newRow("only controls") << u"\u0000 \u0020\n"_s << QString();
    // Only codes up to U+0020 count: wider white space is text.
    QTest::newRow("DEL kept") << u"\u007Fx\u007F"_s << u"\u007Fx\u007F"_s;
    // QString::trimmed() would strip this space and the ideographic one, so it cannot stand in for
    // TrimControls.
    QTest::newRow("no-break space kept") << u"\u00A0x\u00A0"_s << u"\u00A0x\u00A0"_s;
    QTest::newRow("ideographic space kept") << u"\u3000x"_s << u"\u3000x"_s;
}

void TestUtils::trimControls()
{
    QFETCH(QString, text);
    QFETCH(QString, trimmed);
    QCOMPARE(TrimControls(text), trimmed);
}

void TestUtils::errorBoxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");

    // A full stop is added when the last character's code is above 0x2E, the full stop itself. So
    // ")" (0x29), "," (0x2C) and a line break (0x0A) end a message as they are, while "?" (0x3F)
    // still gets one.
    QTest::newRow("plain") << u"File not found"_s << u"File not found."_s;
    QTest::newRow("empty") << QString() << u"."_s;
    QTest::newRow("full stop") << u"a."_s << u"a."_s;
    QTest::newRow("exclamation") << u"x!"_s << u"x!"_s;
    QTest::newRow("closing parenthesis") << u"a)"_s << u"a)"_s;
    QTest::newRow("comma") << u"a,"_s << u"a,"_s;
    QTest::newRow("minus") << u"a-"_s << u"a-"_s;
    QTest::newRow("line break") << u"abc\n"_s << u"abc\n"_s;
    QTest::newRow("parse error ends in a line") << u"Bad\nLine: 3\n"_s << u"Bad\nLine: 3\n"_s;
    QTest::newRow("space") << u"a "_s << u"a "_s;
    // "/" (0x2F) is the first code past ".".
    QTest::newRow("slash") << u"a/"_s << u"a/."_s;
    QTest::newRow("colon") << u"a:"_s << u"a:."_s;
    QTest::newRow("question mark") << u"why?"_s << u"why?."_s;
    QTest::newRow("digit") << u"Line: 3"_s << u"Line: 3."_s;
    QTest::newRow("non-ASCII") << u"caf\u00E9"_s << u"caf\u00E9."_s;
    QTest::newRow("ideographic full stop") << u"a\u3002"_s << u"a\u3002."_s;
}

void TestUtils::errorBoxText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ErrorBoxText(message), shown);
}

void TestUtils::tempDirFollowsTmpdir_data()
{
    QTest::addColumn<bool>("trailingSlash");
    QTest::newRow("TMPDIR without trailing slash") << false;
    QTest::newRow("TMPDIR with trailing slash") << true;
}

void TestUtils::tempDirFollowsTmpdir()
{
    QFETCH(bool, trailingSlash);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.path();
    // Declared after dir, the guard is destroyed first: TMPDIR has its old value back before the
    // folder is deleted. It needs a name, since a temporary would restore the variable at the end
    // of this statement.
    const EnvOverride tmpdir("TMPDIR", QFile::encodeName(trailingSlash ? path + u'/' : path));

    const QString got = GetTempDir();
    QCOMPARE(got, path + u'/');
    QVERIFY(!got.endsWith(u"//"));
}

void TestUtils::tempDirWithoutTmpdir()
{
    const EnvOverride tmpdir("TMPDIR", std::nullopt);
    const QString got = GetTempDir();
    QVERIFY2(got.endsWith(u'/'), qPrintable(got));
    // This has to hold before the next comparison means anything: canonicalPath() is empty for a
    // missing folder, and two empty paths would compare equal.
    QVERIFY(QDir(got).exists());
    // Canonical paths resolve symbolic links and drop the trailing slash, so two spellings of one
    // folder match.
    QCOMPARE(QDir(got).canonicalPath(), QDir(QDir::tempPath()).canonicalPath());
}

// Runs with a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestUtils)
#include "tst_utils.moc"
