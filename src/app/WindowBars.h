#pragma once

class QAction;
class QActionGroup;
class QMainWindow;
class QMenu;
class QToolBar;
class QToolButton;

namespace vornelle {

class CommandTable;
class PageNumberBox;

// The main window's menu bar and toolbar, built from the command table.
struct WindowBars
{
    QToolBar *toolBar = nullptr;
    PageNumberBox *counter = nullptr;
    QMenu *recentFiles = nullptr;
    // Bookmarks: Add, Edit, a separator; the bookmarks themselves follow (BookmarksMenu).
    QMenu *bookmarks = nullptr;
    QAction *about = nullptr;
    // Help > Website: the maker's site.
    QAction *website = nullptr;
    QAction *checkForUpdates = nullptr;
    // View > Theme: one checkable item per theme, in Theme order, named actTheme<Name>.
    QActionGroup *themes = nullptr;
    // View > Status line: checkable, named actStatusLine.
    QAction *statusLine = nullptr;
    // Shown only in full-screen mode, at the right end of the menu bar.
    QAction *exitFullScreen = nullptr;
    QToolButton *exitFullScreenButton = nullptr;
};

// Builds the menus (File, Edit, View, Bookmarks, Help, with the items that exist but never
// show) and the toolbar with the page counter on window; menus bring the enabling up to date
// as they open.
WindowBars BuildWindowBars(QMainWindow &window, CommandTable &commands);

// Orders the toolbar's page buttons for the book's reading direction: the button that points
// the way the book reads turns forward, so in a book read from right to left the left arrow
// comes first and is Next.
void SetPageButtonsDirection(QToolBar &bar, CommandTable &commands, bool rightToLeft);

} // namespace vornelle
