/*
 * Turns graphemes into comparison keys, decomposed and, unless case counts, fully case-folded. A
 * grapheme of one unit is copied from a table built once; a longer one within the BMP is joined
 * from the same table and reordered only when its marks need it; one holding surrogates is
 * normalized and folded as a whole. The tables are themselves filled through that slower path, so
 * a change there reaches all three routes.
 */
#include "MatchKey.h"

#include <algorithm>
#include <vector>

namespace vornelle {

namespace {

// One row of the folding table. Rows must stay sorted by character, because the lookup is a binary
// search and could miss a row that stands out of order. The replacement is null-terminated, which
// is how FullCaseFold finds its length.
struct FullFolding
{
    char16_t character;
    const char16_t *folded;
};

// The characters whose full case folding is longer than one character (all of them are in
// the Basic Multilingual Plane); every other character folds as QChar::toCaseFolded says.
// clang-format off
constexpr FullFolding kFullFoldings[] = {
    {0x00DF, u"\u0073\u0073"},
    {0x0130, u"\u0069\u0307"},
    {0x0149, u"\u02BC\u006E"},
    {0x01F0, u"\u006A\u030C"},
    {0x0390, u"\u03B9\u0308\u0301"},
    {0x03B0, u"\u03C5\u0308\u0301"},
    {0x0587, u"\u0565\u0582"},
    {0x1E96, u"\u0068\u0331"},
    {0x1E97, u"\u0074\u0308"},
    {0x1E98, u"\u0077\u030A"},
    {0x1E99, u"\u0079\u030A"},
    {0x1E9A, u"\u0061\u02BE"},
    {0x1E9E, u"\u0073\u0073"},
    {0x1F50, u"\u03C5\u0313"},
    {0x1F52, u"\u03C5\u0313\u0300"},
    {0x1F54, u"\u03C5\u0313\u0301"},
    {0x1F56, u"\u03C5\u0313\u0342"},
    {0x1F80, u"\u1F00\u03B9"},
    {0x1F81, u"\u1F01\u03B9"},
    {0x1F82, u"\u1F02\u03B9"},
    {0x1F83, u"\u1F03\u03B9"},
    {0x1F84, u"\u1F04\u03B9"},
    {0x1F85, u"\u1F05\u03B9"},
    {0x1F86, u"\u1F06\u03B9"},
    {0x1F87, u"\u1F07\u03B9"},
    {0x1F88, u"\u1F00\u03B9"},
    {0x1F89, u"\u1F01\u03B9"},
    {0x1F8A, u"\u1F02\u03B9"},
    {0x1F8B, u"\u1F03\u03B9"},
    {0x1F8C, u"\u1F04\u03B9"},
    {0x1F8D, u"\u1F05\u03B9"},
    {0x1F8E, u"\u1F06\u03B9"},
    {0x1F8F, u"\u1F07\u03B9"},
    {0x1F90, u"\u1F20\u03B9"},
    {0x1F91, u"\u1F21\u03B9"},
    {0x1F92, u"\u1F22\u03B9"},
    {0x1F93, u"\u1F23\u03B9"},
    {0x1F94, u"\u1F24\u03B9"},
    {0x1F95, u"\u1F25\u03B9"},
    {0x1F96, u"\u1F26\u03B9"},
    {0x1F97, u"\u1F27\u03B9"},
    {0x1F98, u"\u1F20\u03B9"},
    {0x1F99, u"\u1F21\u03B9"},
    {0x1F9A, u"\u1F22\u03B9"},
    {0x1F9B, u"\u1F23\u03B9"},
    {0x1F9C, u"\u1F24\u03B9"},
    {0x1F9D, u"\u1F25\u03B9"},
    {0x1F9E, u"\u1F26\u03B9"},
    {0x1F9F, u"\u1F27\u03B9"},
    {0x1FA0, u"\u1F60\u03B9"},
    {0x1FA1, u"\u1F61\u03B9"},
    {0x1FA2, u"\u1F62\u03B9"},
    {0x1FA3, u"\u1F63\u03B9"},
    {0x1FA4, u"\u1F64\u03B9"},
    {0x1FA5, u"\u1F65\u03B9"},
    {0x1FA6, u"\u1F66\u03B9"},
    {0x1FA7, u"\u1F67\u03B9"},
    {0x1FA8, u"\u1F60\u03B9"},
    {0x1FA9, u"\u1F61\u03B9"},
    {0x1FAA, u"\u1F62\u03B9"},
    {0x1FAB, u"\u1F63\u03B9"},
    {0x1FAC, u"\u1F64\u03B9"},
    {0x1FAD, u"\u1F65\u03B9"},
    {0x1FAE, u"\u1F66\u03B9"},
    {0x1FAF, u"\u1F67\u03B9"},
    {0x1FB2, u"\u1F70\u03B9"},
    {0x1FB3, u"\u03B1\u03B9"},
    {0x1FB4, u"\u03AC\u03B9"},
    {0x1FB6, u"\u03B1\u0342"},
    {0x1FB7, u"\u03B1\u0342\u03B9"},
    {0x1FBC, u"\u03B1\u03B9"},
    {0x1FC2, u"\u1F74\u03B9"},
    {0x1FC3, u"\u03B7\u03B9"},
    {0x1FC4, u"\u03AE\u03B9"},
    {0x1FC6, u"\u03B7\u0342"},
    {0x1FC7, u"\u03B7\u0342\u03B9"},
    {0x1FCC, u"\u03B7\u03B9"},
    {0x1FD2, u"\u03B9\u0308\u0300"},
    {0x1FD3, u"\u03B9\u0308\u0301"},
    {0x1FD6, u"\u03B9\u0342"},
    {0x1FD7, u"\u03B9\u0308\u0342"},
    {0x1FE2, u"\u03C5\u0308\u0300"},
    {0x1FE3, u"\u03C5\u0308\u0301"},
    {0x1FE4, u"\u03C1\u0313"},
    {0x1FE6, u"\u03C5\u0342"},
    {0x1FE7, u"\u03C5\u0308\u0342"},
    {0x1FF2, u"\u1F7C\u03B9"},
    {0x1FF3, u"\u03C9\u03B9"},
    {0x1FF4, u"\u03CE\u03B9"},
    {0x1FF6, u"\u03C9\u0342"},
    {0x1FF7, u"\u03C9\u0342\u03B9"},
    {0x1FFC, u"\u03C9\u03B9"},
    {0xFB00, u"\u0066\u0066"},
    {0xFB01, u"\u0066\u0069"},
    {0xFB02, u"\u0066\u006C"},
    {0xFB03, u"\u0066\u0066\u0069"},
    {0xFB04, u"\u0066\u0066\u006C"},
    {0xFB05, u"\u0073\u0074"},
    {0xFB06, u"\u0073\u0074"},
    {0xFB13, u"\u0574\u0576"},
    {0xFB14, u"\u0574\u0565"},
    {0xFB15, u"\u0574\u056B"},
    {0xFB16, u"\u057E\u0576"},
    {0xFB17, u"\u0574\u056D"},
};
// clang-format on

const char16_t *fullFolding(char32_t c)
{
    if (c > 0xFFFF)
        return nullptr;
    const auto *end = std::end(kFullFoldings);
    const auto *found = std::lower_bound(
        std::begin(kFullFoldings), end, c,
        [](const FullFolding &entry, char32_t key) { return entry.character < key; });
    // The search stops at the first row not below c, which may belong to another character: U+00E0
    // lands on the row for U+0130, and the equality test turns that into nullptr.
    return found != end && found->character == c ? found->folded : nullptr;
}

QString keyOf(QStringView grapheme, bool matchCase)
{
    // Decomposing first lets both spellings of "É" fold from the same "E" and U+0301. The second
    // normalization below keeps the key in NFD whatever the folding put in.
    const QString decomposed = grapheme.toString().normalized(QString::NormalizationForm_D);
    if (matchCase)
        return decomposed;
    return FullCaseFold(decomposed).normalized(QString::NormalizationForm_D);
}

// The keys of single UTF-16 units, made once per process: nearly all text is graphemes of one
// unit, and looking their keys up is much faster than normalizing each.
class UnitKeys
{
public:
    explicit UnitKeys(bool matchCase)
    {
        m_index.resize(0x10000);
        m_blob.reserve(0x11000);
        // The counter is wider than a UTF-16 unit so that it can pass 0xFFFF; a char16_t would
        // wrap to 0 and the loop would never end. A surrogate alone is no character, so it stands
        // as its own key.
        for (char32_t c = 0; c <= 0xFFFF; ++c) {
            const QChar unit{char16_t(c)};
            const QString key =
                unit.isSurrogate() ? QString(unit) : keyOf(QStringView(&unit, 1), matchCase);
            // The offset takes the upper 24 bits and the length the lower 8, so a key must stay
            // under 256 units. Offset 300 with length 2 is stored as 76802; shifting right by 8
            // gives 300 back, and the mask gives 2.
            m_index[c] = quint32(m_blob.size()) << 8 | quint32(key.size());
            m_blob += key;
        }
    }

    QStringView key(char16_t unit) const
    {
        const quint32 entry = m_index[unit];
        return QStringView(m_blob).sliced(entry >> 8, entry & 0xFF);
    }

private:
    std::vector<quint32> m_index; // offset in m_blob << 8 | length
    QString m_blob;
};

// The first call builds both tables, whichever is asked for, and later calls only pick one. They
// live until the process ends, so the views key() returns stay valid.
const UnitKeys &unitKeys(bool matchCase)
{
    static const UnitKeys exact(true);
    static const UnitKeys folded(false);
    return matchCase ? exact : folded;
}

// Whether the combining marks of key already stand in canonical order, as NFD leaves them.
bool inCanonicalOrder(QStringView key)
{
    // A class of 0 is a base character and starts a new run, so marks are compared only within
    // their run. U+0301 (230) before U+0323 (220) is out of order; equal classes are in order.
    int previous = 0;
    for (const QChar c : key) {
        const int current = c.combiningClass();
        if (current != 0 && previous > current)
            return false;
        previous = current;
    }
    return true;
}

} // namespace

QString FullCaseFold(QStringView text)
{
    QString folded;
    folded.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        // A valid pair is read as one character and its second unit skipped; an unpaired surrogate
        // goes on alone.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), text[++i].unicode());
        if (const char16_t *full = fullFolding(c)) {
            folded += QString::fromUtf16(full);
        } else {
            const char32_t simple = QChar::toCaseFolded(c);
            folded += QString::fromUcs4(&simple, 1);
        }
    }
    return folded;
}

void AppendMatchKey(QStringView grapheme, bool matchCase, QString &key)
{
    const UnitKeys &keys = unitKeys(matchCase);
    if (grapheme.size() == 1) {
        key += keys.key(grapheme[0].unicode());
        return;
    }
    // Decomposition and folding go character by character; only the order of the combining
    // marks depends on the neighbours. Within the BMP the units' keys can therefore be joined,
    // and left so when their marks are in order, which is the common case (Indic vowel signs,
    // a letter with one accent).
    const bool bmp =
        std::none_of(grapheme.begin(), grapheme.end(), [](QChar c) { return c.isSurrogate(); });
    // The unit table holds surrogates unfolded, so joining its keys would leave U+10400 as it is
    // instead of folding it to U+10428.
    if (!bmp) {
        key += keyOf(grapheme, matchCase);
        return;
    }
    const qsizetype start = key.size();
    for (const QChar unit : grapheme)
        key += keys.key(unit.unicode());
    if (!inCanonicalOrder(QStringView(key).sliced(start))) {
        // Only the part this grapheme added is put in order, so the keys already in the string
        // stay untouched. It is copied out before the truncation removes it.
        const QString ordered = key.sliced(start).normalized(QString::NormalizationForm_D);
        key.truncate(start);
        key += ordered;
    }
}

} // namespace vornelle
