#pragma once

#include <optional>
#include <QColor>
#include <QString>

namespace vornelle {

// The colours pages are shown in: the book's own, or one of the reader's themes.
enum class Theme { Book, Light, Sepia, Night };

// The theme's name as the settings keep it: "book", "light", "sepia", "night".
QString ThemeName(Theme theme);
// The theme a name stands for (letter case ignored); nothing for any other text.
std::optional<Theme> ThemeFromName(const QString &name);

// The style sheet that lays the theme over a book's own (empty for Book). It sets the text,
// background and link colours of the whole document; pictures keep their own colours, so a
// night page shows them as they are rather than inverted.
QString ThemeStyleSheet(Theme theme);

// The theme's page colour (white for Book, as the browser's own ground): what the view shows
// where no document is drawn, as while one is loading.
QColor ThemePageColour(Theme theme);

} // namespace vornelle
