#include "TextSettings.h"

#include "Zoom.h"

#include <cmath>
#include <optional>
#include <QSettings>
#include <QVariant>

namespace vornelle {

namespace {

const QString kFontKey = QStringLiteral("View/Font");
const QString kFontSizeKey = QStringLiteral("View/FontSize");
const QString kLineSpacingKey = QStringLiteral("View/LineSpacing");
const QString kMarginsKey = QStringLiteral("View/Margins");
const QString kLineLengthKey = QStringLiteral("View/LineLength");
const QString kJustifyKey = QStringLiteral("View/Justify");
const QString kZoomKey = QStringLiteral("View/Zoom");

// The keyword a value stands for; a value with no keyword is a font family's name.
constexpr char kBook[] = "book";
constexpr char kSerif[] = "serif";
constexpr char kSans[] = "sans";
constexpr char kLeft[] = "left";
constexpr char kJustify[] = "justify";

bool isKeyword(const QString &text, const char *keyword)
{
    return text.compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0;
}

// A text value of sane length; nothing for a value of another kind.
std::optional<QString> textValue(const QVariant &value)
{
    if (value.typeId() != QMetaType::QString || value.toString().size() > kMaxFamilyLength)
        return std::nullopt;
    return value.toString().trimmed();
}

bool isIntegral(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// A whole number between low and high, read back as text from the file or as the number
// written in this run; "12abc", 1.5 and anything out of bounds are no such number.
std::optional<int> wholeNumber(const QVariant &value, int low, int high)
{
    bool ok = false;
    qlonglong number = 0;
    if (value.typeId() == QMetaType::QString) {
        if (value.toString().size() > 16)
            return std::nullopt;
        number = value.toString().trimmed().toLongLong(&ok);
    } else if (isIntegral(value)) {
        number = value.toLongLong(&ok);
    }
    if (!ok || number < low || number > high)
        return std::nullopt;
    return int(number);
}

// A finite decimal number ("1.5", written with a point whatever the locale).
std::optional<double> decimalNumber(const QVariant &value)
{
    bool ok = false;
    double number = 0;
    if (value.typeId() == QMetaType::QString) {
        if (value.toString().size() > 32)
            return std::nullopt;
        number = value.toString().trimmed().toDouble(&ok);
    } else if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float ||
               isIntegral(value)) {
        number = value.toDouble(&ok);
    }
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return number;
}

// A family's name as a name should be: no control characters, not blank.
bool isFamilyName(const QString &name)
{
    if (name.isEmpty() || name.size() > kMaxFamilyLength)
        return false;
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c.isSurrogate() || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return false;
    }
    return true;
}

void readFont(const QSettings &store, TextSettings &settings)
{
    const std::optional<QString> text = textValue(store.value(kFontKey));
    if (!text || text->isEmpty() || isKeyword(*text, kBook))
        return;
    if (isKeyword(*text, kSerif)) {
        settings.font = FontChoice::Serif;
    } else if (isKeyword(*text, kSans)) {
        settings.font = FontChoice::Sans;
    } else if (isFamilyName(*text)) {
        settings.font = FontChoice::Family;
        settings.family = *text;
    }
}

QString fontValue(const TextSettings &settings)
{
    switch (settings.font) {
    case FontChoice::Serif:
        return QLatin1String(kSerif);
    case FontChoice::Sans:
        return QLatin1String(kSans);
    case FontChoice::Family:
        if (isFamilyName(settings.family.trimmed()))
            return settings.family.trimmed();
        break;
    case FontChoice::Book:
        break;
    }
    return QLatin1String(kBook);
}

// A CSS string holding text: quotes and backslashes escaped, so that the name stays one
// value whatever it holds.
QString cssString(const QString &text)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == u'"' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    return quoted + u'"';
}

// The font-family value for the reader's choice; empty for the book's own.
QString fontFamilyValue(const TextSettings &settings)
{
    switch (settings.font) {
    case FontChoice::Serif:
        return QStringLiteral("serif");
    case FontChoice::Sans:
        return QStringLiteral("sans-serif");
    case FontChoice::Family:
        // A family that is not installed falls back to the reader's own default face.
        if (isFamilyName(settings.family.trimmed()))
            return cssString(settings.family.trimmed());
        break;
    case FontChoice::Book:
        break;
    }
    return {};
}

} // namespace

TextSettings ReadTextSettings(const QSettings &store)
{
    TextSettings settings;
    readFont(store, settings);
    settings.fontSize =
        wholeNumber(store.value(kFontSizeKey), kFontSizeMin, kFontSizeMax).value_or(100);
    if (const std::optional<double> spacing = decimalNumber(store.value(kLineSpacingKey))) {
        const double tenths = std::round(*spacing * 10);
        if (tenths >= kLineSpacingMin && tenths <= kLineSpacingMax)
            settings.lineSpacing = int(tenths);
    }
    settings.margins = wholeNumber(store.value(kMarginsKey), -1, kMarginsMax).value_or(-1);
    const std::optional<int> length = wholeNumber(store.value(kLineLengthKey), 0, kLineLengthMax);
    if (length && (*length == 0 || *length >= kLineLengthMin))
        settings.lineLength = *length;
    if (const std::optional<QString> justify = textValue(store.value(kJustifyKey))) {
        if (isKeyword(*justify, kLeft))
            settings.justification = Justification::Left;
        else if (isKeyword(*justify, kJustify))
            settings.justification = Justification::Justify;
    }
    return settings;
}

void WriteTextSettings(QSettings &store, const TextSettings &settings)
{
    store.setValue(kFontKey, fontValue(settings));
    store.setValue(kFontSizeKey, settings.fontSize);
    store.setValue(kLineSpacingKey, settings.lineSpacing == 0
                                        ? QLatin1String(kBook)
                                        : QString::number(settings.lineSpacing / 10.0, 'f', 1));
    store.setValue(kMarginsKey, settings.margins);
    store.setValue(kLineLengthKey, settings.lineLength);
    store.setValue(kJustifyKey,
                   QLatin1String(settings.justification == Justification::Left      ? kLeft
                                 : settings.justification == Justification::Justify ? kJustify
                                                                                    : kBook));
}

float ReadZoomSetting(const QSettings &store)
{
    const std::optional<double> zoom = decimalNumber(store.value(kZoomKey));
    if (!zoom || *zoom < double(kZoomMin) - 1e-6 || *zoom > double(kZoomMax) + 1e-6)
        return 1.0f;
    return qBound(kZoomMin, float(*zoom), kZoomMax);
}

void WriteZoomSetting(QSettings &store, float zoom)
{
    // The zoom's steps have three decimals: six digits give the same float back.
    store.setValue(kZoomKey, QString::number(double(zoom), 'g', 6));
}

QString TextSettingsStyleSheet(const TextSettings &settings)
{
    // The layout script marks each document's root with the layout it found: "fixed" for a
    // page of fixed size (its type and measure are part of its design), "vertical" for
    // vertical text, "flow" for the rest. Rules name the mark rather than the bare elements,
    // which also makes them outweigh the book's own rules for the same elements.
    const QString text = QStringLiteral("html:not([data-vornelle-layout=\"fixed\"])");
    const QString flow = QStringLiteral("html[data-vornelle-layout=\"flow\"]");
    QString css;

    if (const QString family = fontFamilyValue(settings); !family.isEmpty()) {
        // On the root too, so that a character (ch), which the line length counts in, is one
        // of this face. Code, drawings and formulas keep their own faces.
        css += text + u" { font-family: "_qs + family + u"; }\n"_qs + text + u" body, "_qs + text +
               u" body :not(svg, svg *, math, math *, code, code *, pre, pre *, kbd, kbd *,"
               u" samp, samp *, tt, tt *) { font-family: "_qs +
               family + u" !important; }\n"_qs;
    }
    if (settings.fontSize != 100) {
        // Books size their type relative to the root (em, rem, per cent): one size there
        // scales it all, headings and notes alike.
        css += text + u" { font-size: "_qs + QString::number(settings.fontSize) + u"%; }\n"_qs;
    }
    if (settings.lineSpacing > 0) {
        css += text + u" body, "_qs + text +
               u" body :is(p, li, dd, dt, blockquote, div, td, th, figcaption) { line-height: "_qs +
               QString::number(settings.lineSpacing / 10.0, 'f', 1) + u"; }\n"_qs;
    }
    if (settings.justification != Justification::Book) {
        // The body's alignment is what paragraphs inherit. A paragraph the book aligns by a
        // class of its own (a centred line, a picture) keeps that alignment: the rule for
        // paragraphs outweighs only rules that name elements alone.
        const QString align = settings.justification == Justification::Justify
                                  ? QStringLiteral("justify")
                                  : QStringLiteral("start");
        css += text + u" body { text-align: "_qs + align + u"; }\n"_qs +
               u"html:where(:not([data-vornelle-layout=\"fixed\"])) body :is(p, li, dd, dt, "
               u"blockquote) { text-align: "_qs +
               align + u"; }\n"_qs;
    }
    if (settings.margins >= 0 || settings.lineLength > 0) {
        // The root's padding narrows the page the body is laid out in, so the book's own
        // margins still apply inside it. The line length is counted in the root's
        // characters, times the zoom, since the zoom enlarges the body alone; when the page
        // is narrower than that, the padding is nothing and the book looks as it always has.
        const QString centred = u"calc((100% - "_qs + QString::number(settings.lineLength) +
                                u"ch * var(--vornelle-zoom, 1)) / 2)"_qs;
        const QString margin = QString::number(qMax(0, settings.margins)) + u"px"_qs;
        const QString side =
            settings.lineLength <= 0 ? margin : u"max("_qs + margin + u", "_qs + centred + u')';
        css += u"@media screen {\n"_qs + flow + u" { padding-left: "_qs + side +
               u"; padding-right: "_qs + side + u"; }\n"_qs;
        // The reader's margins take the place of the book's.
        if (settings.margins >= 0)
            css += flow + u" body { margin-left: 0; margin-right: 0; }\n"_qs;
        css += u"}\n"_qs;
    }
    return css;
}

} // namespace vornelle
