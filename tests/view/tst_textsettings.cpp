/*
 * Checks that text settings and the zoom survive a trip through a QSettings file, and that the
 * style sheet built from the settings holds the right rules. Most tests are driven by a table: a
 * _data function fills rows, and the function of the same name runs once per row. Stores are
 * opened on a path that is fresh for each run, and a store has to be destroyed before the next one
 * is opened to check what was kept. The style sheet tests need no store, as they search the
 * returned text for fragments.
 */
#include "TextSettings.h"
#include "Zoom.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace vornelle;

// Lets the test tables carry whole settings as a column. The macro has to stand at global scope
// with the qualified name, so it can't move into the namespace below.
Q_DECLARE_METATYPE(vornelle::TextSettings)

namespace vornelle {
// How QCOMPARE shows settings that differ.
char *toString(const TextSettings &s)
{
    // QCOMPARE finds this overload through the namespace of its argument and frees the returned
    // array itself. The two enums are printed as their numbers.
    return QTest::toString(u"font %1 \"%2\", size %3, spacing %4, margins %5, length %6, "
                           u"justification %7"_qs.arg(int(s.font))
                               .arg(s.family)
                               .arg(s.fontSize)
                               .arg(s.lineSpacing)
                               .arg(s.margins)
                               .arg(s.lineLength)
                               .arg(int(s.justification)));
}
} // namespace vornelle

// The text settings as the store keeps them and as the style sheet asks for them. How the
// sheet looks on a page is tested with the window (tst_textsettings_window).
class TestTextSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // QTest calls init before every row as well as every plain test, so rows can't see each
        // other's values. A failure here skips the test it was called for.
        QVERIFY(m_dir.isValid());
        m_file = m_dir.filePath(u"store-%1.conf"_qs.arg(++m_files));
    }

    void defaultsAskOnlyForTheLineLength();
    void settingsComeBackAsWritten_data();
    void settingsComeBackAsWritten();
    void badValuesReadAsTheDefault_data();
    void badValuesReadAsTheDefault();
    void zoomIsKept_data();
    void zoomIsKept();
    void everyZoomStepComesBack();
    void styleSheetAsksForEachSetting_data();
    void styleSheetAsksForEachSetting();
    void familyNameStaysOneValue();

private:
    // A store of its own for each test, read back from its file.
    std::unique_ptr<QSettings> store() const
    {
        // Destroying a QSettings writes out its pending changes, so the lifetime of the returned
        // pointer decides when the file is up to date.
        return std::make_unique<QSettings>(m_file, QSettings::IniFormat);
    }

    // Removes the directory and the stores in it when the test object goes.
    QTemporaryDir m_dir;
    QString m_file;
    // Counts across the whole run, since one object runs all the tests; resetting it would reuse
    // an earlier file.
    int m_files = 0;
};

void TestTextSettings::defaultsAskOnlyForTheLineLength()
{
    // An empty store gives the defaults, and the defaults change nothing of a book but the
    // length of its lines in a wide window.
    QCOMPARE(ReadTextSettings(*store()), TextSettings());
    const QString css = TextSettingsStyleSheet(TextSettings());
    QVERIFY2(css.contains(u"70ch * var(--vornelle-zoom, 1)"_qs), qPrintable(css));
    // The loop variable doubles as the failure message, which names the property that slipped in.
    for (const char *property :
         {"font-family", "font-size", "line-height", "text-align", "margin-left", "!important"})
        QVERIFY2(!css.contains(QLatin1String(property)), property);
    // Every setting off: no sheet at all.
    TextSettings off;
    // The default length of 70 is the one setting that yields a rule by default, so clearing it
    // must leave an empty string.
    off.lineLength = 0;
    QCOMPARE(TextSettingsStyleSheet(off), QString());
}

void TestTextSettings::settingsComeBackAsWritten_data()
{
    QTest::addColumn<TextSettings>("settings");
    TextSettings all;
    all.font = FontChoice::Family;
    all.family = u"DejaVu Sans Mono"_qs;
    all.fontSize = 150;
    // Spacing is a whole number of tenths: 18 stands for a line height of 1.8.
    all.lineSpacing = 18;
    all.margins = 40;
    all.lineLength = 55;
    all.justification = Justification::Left;
    QTest::newRow("every setting") << all;
    TextSettings low;
    low.font = FontChoice::Serif;
    low.fontSize = kFontSizeMin;
    low.lineSpacing = kLineSpacingMin;
    low.margins = 0;
    // Zero means no limit and must come back as zero, although other lengths below kLineLengthMin
    // are refused.
    low.lineLength = 0;
    low.justification = Justification::Justify;
    QTest::newRow("lowest, no limit") << low;
    TextSettings high;
    high.font = FontChoice::Sans;
    high.fontSize = kFontSizeMax;
    high.lineSpacing = kLineSpacingMax;
    high.margins = kMarginsMax;
    high.lineLength = kLineLengthMax;
    QTest::newRow("highest") << high;
    QTest::newRow("defaults") << TextSettings();
    TextSettings quoted;
    quoted.font = FontChoice::Family;
    // Quotes, a backslash, a semicolon and a non-ASCII letter all need care in an INI file, where
    // a bare semicolon would start a comment.
    quoted.family = u"Font \"Q\" \\ {x}; \u00e9"_qs;
    QTest::newRow("family with quotes") << quoted;
}

void TestTextSettings::settingsComeBackAsWritten()
{
    QFETCH(TextSettings, settings);
    {
        // The inner block ends this store's life, and so writes the file, before the second read
        // opens its own.
        auto written = store();
        WriteTextSettings(*written, settings);
        // The same run reads the numbers as they were set ...
        QCOMPARE(ReadTextSettings(*written), settings);
    }
    // ... and the next reads them back as text from the file.
    QCOMPARE(ReadTextSettings(*store()), settings);
}

void TestTextSettings::badValuesReadAsTheDefault_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    // Taking a QVariant lets a row store either a native number or the text a hand-edited file
    // would hold.
    const auto row = [](const char *name, const char *key, const QVariant &value) {
        QTest::newRow(name) << QString::fromLatin1(key) << value;
    };
    row("size: text", "View/FontSize", u"large"_qs);
    row("size: number and text", "View/FontSize", u"120abc"_qs);
    // One step past each limit, here and below, catches a bound that is off by one.
    row("size: too small", "View/FontSize", kFontSizeMin - 1);
    row("size: too large", "View/FontSize", u"%1"_qs.arg(kFontSizeMax + 1));
    row("size: beyond an int", "View/FontSize", u"99999999999"_qs);
    // A fraction must be refused, not rounded to a nearby whole size.
    row("size: fraction", "View/FontSize", 120.5);
    row("size: a list", "View/FontSize", QStringList{u"120"_qs, u"130"_qs});
    row("spacing: text", "View/LineSpacing", u"double"_qs);
    row("spacing: too tight", "View/LineSpacing", u"1.1"_qs);
    row("spacing: too loose", "View/LineSpacing", u"2.1"_qs);
    // NaN compares false with both limits, so a check that only asks whether the value is below or
    // above them would let it through.
    row("spacing: not a number", "View/LineSpacing", u"nan"_qs);
    row("spacing: infinite", "View/LineSpacing", u"inf"_qs);
    row("spacing: a comma", "View/LineSpacing", u"1,5"_qs);
    row("margins: below", "View/Margins", -2);
    row("margins: above", "View/Margins", kMarginsMax + 1);
    row("margins: text", "View/Margins", u"wide"_qs);
    row("length: too short", "View/LineLength", kLineLengthMin - 1);
    row("length: too long", "View/LineLength", kLineLengthMax + 1);
    row("length: negative", "View/LineLength", -70);
    row("length: text", "View/LineLength", u"seventy"_qs);
    row("justify: unknown", "View/Justify", u"centre"_qs);
    row("justify: a number", "View/Justify", 1);
    row("font: blank", "View/Font", u"   "_qs);
    row("font: control character", "View/Font", u"Evil\nfont"_qs);
    row("font: too long", "View/Font", QString(kMaxFamilyLength + 1, u'x'));
    row("font: a list", "View/Font", QStringList{u"serif"_qs, u"sans"_qs});
}

void TestTextSettings::badValuesReadAsTheDefault()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    // The other settings are set, and stay as they are.
    TextSettings others;
    // A bad value may reset its own setting and no other. If it reset them all, the length would
    // read as 70 instead of 60 and the comparison would fail.
    others.font = FontChoice::Sans;
    others.fontSize = 130;
    others.lineSpacing = 16;
    others.margins = 12;
    others.lineLength = 60;
    others.justification = Justification::Justify;
    {
        auto written = store();
        WriteTextSettings(*written, others);
        // Has to follow WriteTextSettings, which would otherwise replace the bad value with a good
        // one.
        written->setValue(key, value);
    }
    const TextSettings read = ReadTextSettings(*store());
    TextSettings expected = others;
    const TextSettings defaults;
    // Each key maps to the one field that falls back. A row with a new key needs a branch here, or
    // the test will expect the bad value to change nothing.
    if (key == u"View/FontSize")
        expected.fontSize = defaults.fontSize;
    else if (key == u"View/LineSpacing")
        expected.lineSpacing = defaults.lineSpacing;
    else if (key == u"View/Margins")
        expected.margins = defaults.margins;
    else if (key == u"View/LineLength")
        expected.lineLength = defaults.lineLength;
    else if (key == u"View/Justify")
        expected.justification = defaults.justification;
    else if (key == u"View/Font")
        expected.font = defaults.font;
    QCOMPARE(read, expected);
}

void TestTextSettings::zoomIsKept_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<float>("zoom");
    // An invalid QVariant marks the row where nothing is written to the store.
    QTest::newRow("missing") << QVariant() << 1.0f;
    QTest::newRow("one step in") << QVariant(u"1.15"_qs) << 1.15f;
    QTest::newRow("lowest") << QVariant(u"0.1"_qs) << kZoomMin;
    QTest::newRow("highest") << QVariant(u"5"_qs) << kZoomMax;
    // Values out of range fall back to 1 and are not pulled to the nearest limit: 0.05 gives 1,
    // not 0.1.
    QTest::newRow("too small") << QVariant(u"0.05"_qs) << 1.0f;
    QTest::newRow("zero") << QVariant(u"0"_qs) << 1.0f;
    QTest::newRow("too large") << QVariant(u"6"_qs) << 1.0f;
    QTest::newRow("negative") << QVariant(u"-1.5"_qs) << 1.0f;
    QTest::newRow("not a number") << QVariant(u"nan"_qs) << 1.0f;
    QTest::newRow("infinite") << QVariant(u"inf"_qs) << 1.0f;
    QTest::newRow("beyond a double") << QVariant(u"1e400"_qs) << 1.0f;
    QTest::newRow("text") << QVariant(u"big"_qs) << 1.0f;
}

void TestTextSettings::zoomIsKept()
{
    QFETCH(QVariant, stored);
    QFETCH(float, zoom);
    if (stored.isValid())
        store()->setValue(u"View/Zoom"_qs, stored);
    QCOMPARE(ReadZoomSetting(*store()), zoom);
}

void TestTextSettings::everyZoomStepComesBack()
{
    // Every factor the zoom commands reach is kept as that same factor.
    for (const float step : {kZoomInStep, kZoomOutStep}) {
        float factor = 1.0f;
        // The loop normally ends when NextZoom returns the factor it was given. The cap keeps it
        // finite if that never happens, and the check after the loop then still demands the limit.
        for (int steps = 0; steps < 100; ++steps) {
            WriteZoomSetting(*store(), factor);
            QCOMPARE(ReadZoomSetting(*store()), factor);
            const float next = NextZoom(factor, step);
            if (next == factor)
                break;
            factor = next;
        }
        // A step above 1 zooms in and must end at the maximum; the other must end at the minimum.
        QCOMPARE(factor, step > 1 ? kZoomMax : kZoomMin);
    }
}

void TestTextSettings::styleSheetAsksForEachSetting_data()
{
    QTest::addColumn<TextSettings>("settings");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    TextSettings s;
    s.font = FontChoice::Serif;
    // The generic name has to stay unquoted, because CSS reads a quoted "serif" as the name of a
    // particular font.
    QTest::newRow("serif") << s << QStringList{u"font-family: serif !important"_qs}
                           << QStringList{u"\"serif\""_qs};
    // Clearing back to the defaults keeps one row's setting out of the next. The default length
    // stays on, so these sheets also hold its rule.
    s = {};
    s.font = FontChoice::Sans;
    QTest::newRow("sans") << s << QStringList{u"font-family: sans-serif !important"_qs}
                          << QStringList();
    s = {};
    s.font = FontChoice::Family;
    // The spaces around the name must be gone in the sheet.
    s.family = u"  Noto Serif  "_qs;
    QTest::newRow("family") << s
                            << QStringList{u"font-family: \"Noto Serif\" !important"_qs,
                                           u"code *"_qs, u"math *"_qs}
                            << QStringList();
    s = {};
    s.fontSize = 150;
    QTest::newRow("size") << s << QStringList{u"font-size: 150%"_qs} << QStringList();
    s = {};
    s.lineSpacing = 15;
    QTest::newRow("spacing") << s << QStringList{u"line-height: 1.5;"_qs} << QStringList();
    s = {};
    s.justification = Justification::Left;
    // Left is written as start, which follows the text direction and so puts right-to-left text on
    // the right.
    QTest::newRow("left") << s << QStringList{u"text-align: start"_qs} << QStringList();
    s.justification = Justification::Justify;
    QTest::newRow("justify") << s << QStringList{u"text-align: justify"_qs} << QStringList();
    s = {};
    s.margins = 30;
    // The margin is a minimum, and the length limit may widen it. If 70ch is 560px at zoom 1, a
    // 1000px page gets (1000 - 560) / 2 = 220px a side; a 600px page would get 20px, so the 30px
    // wins.
    QTest::newRow("margins and length")
        << s
        << QStringList{u"max(30px, calc((100% - 70ch * var(--vornelle-zoom, 1)) / 2))"_qs,
                       u"margin-left: 0"_qs}
        << QStringList();
    // Keeps the margins of 30 from the row above. The absent text "ch" is sought in the whole
    // sheet, so any word containing those letters would fail this row.
    s.lineLength = 0;
    QTest::newRow("margins, no limit")
        << s << QStringList{u"padding-left: 30px;"_qs, u"padding-right: 30px;"_qs}
        << QStringList{u"ch"_qs};
    s = {};
    s.lineLength = 45;
    QTest::newRow("length") << s << QStringList{u"45ch"_qs} << QStringList{u"margin-left"_qs};
}

void TestTextSettings::styleSheetAsksForEachSetting()
{
    QFETCH(TextSettings, settings);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    const QString css = TextSettingsStyleSheet(settings);
    for (const QString &text : present)
        QVERIFY2(css.contains(text), qPrintable(text + u" in:\n"_qs + css));
    for (const QString &text : absent)
        QVERIFY2(!css.contains(text), qPrintable(text + u" in:\n"_qs + css));
    // Every rule leaves fixed-layout pages alone, and the page's shape is changed for
    // horizontal text only.
    for (const QString &line : css.split(u'\n', Qt::SkipEmptyParts)) {
        // Skips the opening and closing lines of at-rule blocks. The check relies on each rule
        // having its selectors and declarations on one line.
        if (line.startsWith(u'@') || line == u"}")
            continue;
        const QString selectors = line.section(u'{', 0, 0);
        // Splitting at ", html" cuts that word off every selector but the first, so the pieces are
        // searched for their attribute test and not matched from the start.
        for (const QString &selector : selectors.split(u", html"_qs)) {
            // Padding and margin rules must ask for the flow layout outright. Other rules need
            // only rule out the fixed one, so they also reach pages without the attribute.
            const bool shaped = line.contains(u"padding") || line.contains(u"margin");
            QVERIFY2(shaped ? selector.contains(u"[data-vornelle-layout=\"flow\"]")
                            : selector.contains(u"not([data-vornelle-layout=\"fixed\"])"),
                     qPrintable(line));
        }
    }
}

void TestTextSettings::familyNameStaysOneValue()
{
    // A name that tries to end the value and the rule is one quoted string.
    TextSettings settings;
    settings.font = FontChoice::Family;
    settings.family = u"X\"; } body { display: none } p { font-family: \"\\"_qs;
    const QString css = TextSettingsStyleSheet(settings);
    QVERIFY2(css.contains(
                 u"\"X\\\"; } body { display: none } p { font-family: \\\"\\\\\" !important"_qs),
             qPrintable(css));
    // A name no font has is no name: the book's own faces stay.
    settings.family = u"Bad\x01name"_qs;
    QVERIFY(!TextSettingsStyleSheet(settings).contains(u"font-family"_qs));
    settings.family = u"   "_qs;
    QVERIFY(!TextSettingsStyleSheet(settings).contains(u"font-family"_qs));
}

// Runs without a GUI application, so no display is needed. The moc file below is included because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestTextSettings)
#include "tst_textsettings.moc"
