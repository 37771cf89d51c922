#pragma once

#include <QString>

class QSettings;

namespace vornelle {

// The typeface the reader asks for: the book's own, the desktop's serif or sans-serif face,
// or an installed family by name.
enum class FontChoice
{
    Book,
    Serif,
    Sans,
    Family
};

// How lines of running text end: as the book sets them, ragged on their end side, or flush
// on both sides.
enum class Justification
{
    Book,
    Left,
    Justify
};

inline constexpr int kFontSizeMin = 80; // per cent of the usual size
inline constexpr int kFontSizeMax = 200;
inline constexpr int kFontSizeStep = 10;
inline constexpr int kLineSpacingMin = 12; // tenths of the type size: 1.2 ...
inline constexpr int kLineSpacingMax = 20; // ... to 2.0
inline constexpr int kMarginsMax = 200;    // pixels on each side
inline constexpr int kLineLengthMin = 20;  // characters
inline constexpr int kLineLengthMax = 200;
inline constexpr int kDefaultLineLength = 70;
// Longer than any family name a font carries: a value past it is not one.
inline constexpr qsizetype kMaxFamilyLength = 200;

// The reader's text settings, laid over every book as part of its style sheet. The defaults
// leave a book as it sets itself, except that a line is at most about 70 characters long, so
// that a wide window does not show lines of 190.
struct TextSettings
{
    FontChoice font = FontChoice::Book;
    QString family;                      // the family's name, with FontChoice::Family
    int fontSize = 100;                  // per cent of the usual size; 100: the book's own
    int lineSpacing = 0;                 // tenths of the type size; 0: the book's own
    int margins = -1;                    // pixels on each side of the page; -1: the book's own
    int lineLength = kDefaultLineLength; // the longest line in characters; 0: no limit
    Justification justification = Justification::Book;

    bool operator==(const TextSettings &) const = default;
};

// The settings kept in store under View/Font, View/FontSize, View/LineSpacing, View/Margins,
// View/LineLength and View/Justify. A value that is missing, of the wrong kind or out of
// bounds reads as its default: a hand-edited store never makes the text unreadable.
TextSettings ReadTextSettings(const QSettings &store);
void WriteTextSettings(QSettings &store, const TextSettings &settings);

// The zoom kept as View/Zoom: a factor between the zoom's bounds; anything else reads as 1.
float ReadZoomSetting(const QSettings &store);
void WriteZoomSetting(QSettings &store, float zoom);

// The style sheet that lays the settings over a book's own (empty when every setting is off).
// It relies on the mark the layout script leaves on each document's root: a fixed-layout page
// is left as it is, vertical text keeps its own margins and line length, and the line-length
// limit grows with the zoom. A family's name is quoted, so no name can add rules of its own.
QString TextSettingsStyleSheet(const TextSettings &settings);

} // namespace vornelle
