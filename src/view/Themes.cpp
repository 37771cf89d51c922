/*
 * Keeps one table of theme names and colours and draws from it the settings name, the style sheet
 * and the page colour. A theme's enum value is its row index, in both directions.
 */
#include "Themes.h"

namespace vornelle {

namespace {

struct Colours
{
    const char *name;
    const char *background;
    const char *text;
    const char *link;
    const char *rule; // borders and rules
};

// Rows must stand in the order of the Theme enum: Sepia is 2 and reads row 2, and a name found in
// row 2 becomes Sepia.
constexpr Colours kColours[] = {
    {"book", "", "", "", ""},
    {"light", "#ffffff", "#1b1b1b", "#1a55a6", "#c8c8c8"},
    {"sepia", "#f4ecd8", "#4b3a26", "#7a4b12", "#c9b99a"},
    {"night", "#1c1d21", "#d9d6cf", "#8fb4e8", "#4a4c52"},
};

const Colours &coloursOf(Theme theme)
{
    return kColours[int(theme)];
}

} // namespace

QString ThemeName(Theme theme)
{
    return QLatin1String(coloursOf(theme).name);
}

std::optional<Theme> ThemeFromName(const QString &name)
{
    for (int i = 0; i < int(std::size(kColours)); ++i) {
        if (name.compare(QLatin1String(kColours[i].name), Qt::CaseInsensitive) == 0)
            return Theme(i);
    }
    return std::nullopt;
}

QString ThemeStyleSheet(Theme theme)
{
    if (theme == Theme::Book)
        return {};
    // One arg call fills all four markers, so they may appear out of order and repeatedly. The
    // link rules win over the inherit rule because a:link counts as a class, which outweighs
    // element names.
    const Colours &c = coloursOf(theme);
    // Every element's own text and background colours give way, or dark text of the book
    // would sit on a dark page; background pictures, pictures and drawings stay as they are.
    return QStringLiteral(
               "html, body { background-color: %1 !important; color: %2 !important; }\n"
               "body *:not(img):not(svg):not(video):not(canvas) { color: inherit !important;"
               " background-color: transparent !important; border-color: %4 !important; }\n"
               "body a:link, body a:visited, body a:link *, body a:visited * {"
               " color: %3 !important; }\n"
               "body hr { background-color: %4 !important; }\n"
               "::selection { background-color: %3; color: %1; }\n")
        .arg(QLatin1String(c.background), QLatin1String(c.text), QLatin1String(c.link),
             QLatin1String(c.rule));
}

QColor ThemePageColour(Theme theme)
{
    const char *background = coloursOf(theme).background;
    // The book row's empty string begins with its terminator, so it gives white.
    return *background ? QColor(QLatin1String(background)) : QColor(Qt::white);
}

} // namespace vornelle
