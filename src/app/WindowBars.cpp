/*
 * Builds the main window's toolbar and menus and hands the parts a caller needs back in a
 * WindowBars. Entries for commands use the action that the CommandTable holds, so a toolbar button
 * and a menu item for the same command share one QAction with its icon and state. Opening a
 * top-level menu first runs the table's update, and closing one lets a helper give the keyboard
 * back. SetPageButtonsDirection reorders the two page buttons for the reading direction and relies
 * on the toolbar built here.
 */
#include "WindowBars.h"

#include "CommandTable.h"
#include "PageNumberBox.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

namespace vornelle {

namespace {

QToolBar *buildToolBar(QMainWindow &window, CommandTable &commands, PageNumberBox *&counter)
{
    auto *bar = new QToolBar;
    bar->setObjectName(QStringLiteral("tlbTop"));
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setIconSize(QSize(32, 32));
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Without this, a right click would reach the main window's own menu, which offers to hide the
    // toolbar.
    bar->setContextMenuPolicy(Qt::PreventContextMenu);
    bar->setContentsMargins(2, 0, 0, 0);
    bar->setStyleSheet(QStringLiteral("QToolBar::separator { width: 8px; }"));
    window.addToolBar(Qt::TopToolBarArea, bar);

    const auto addButton = [&](Command command) {
        QAction *action = commands.action(command);
        bar->addAction(action);
        // The toolbar makes the button as the action is added, so its size can be set only
        // afterwards. SetPageButtonsDirection repeats the same 44 by 38 when a button is made
        // anew; change both together.
        if (QWidget *button = bar->widgetForAction(action))
            button->setFixedSize(44, 38);
    };
    // A button that is there but hidden, while its command stays visible elsewhere.
    const auto addHiddenButton = [&](const char *name, Command command) {
        auto *button = new QToolButton;
        button->setObjectName(QLatin1String(name));
        button->setDefaultAction(commands.action(command));
        button->setFixedSize(44, 38);
        button->setIconSize(QSize(32, 32));
        // Visibility in a toolbar belongs to the action that addWidget returns, not to the button.
        // Hiding that wrapper leaves the command's own action alone.
        bar->addWidget(button)->setVisible(false);
    };

    addButton(Command::Open);
    addButton(Command::Save);
    addButton(Command::ShowToc);
    addHiddenButton("ToolButton17", Command::Email);
    addHiddenButton("btnSendMail2", Command::SendMail2);
    bar->addSeparator();
    addButton(Command::Print);
    bar->addSeparator();
    addButton(Command::PrevPage);
    addButton(Command::NextPage);
    counter = new PageNumberBox(bar);
    bar->addSeparator();
    addButton(Command::ZoomIn);
    addButton(Command::ZoomOut);
    bar->addSeparator();
    addButton(Command::Home);
    return bar;
}

// Gives the keyboard back to where it was once the menu bar is done with: a menu closed with
// Esc leaves the bar holding the focus (Qt keeps it there for arrow keys), and the page would
// take no key until clicked.
class MenuFocusReturn final : public QObject
{
public:
    MenuFocusReturn(QMainWindow &window, QMenuBar &bar)
        : QObject(&bar), m_window(window), m_bar(bar)
    {
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
            // Remembers only a move from another widget of this window into a menu; moves between
            // the bar and its menus would otherwise overwrite the place to go back to.
            if (now && isMenu(now) && old && !isMenu(old) && old->window() == &m_window)
                m_before = old;
        });
    }
    // A menu of the bar closed: once it is clear that no other one opened in its place (the
    // arrow keys move from one to the next), the focus goes back.
    void menuClosed()
    {
        // aboutToHide comes before the menu is gone, so the check waits for the event loop. If the
        // focus has meanwhile gone anywhere but the bar, such as to a dialog, it is left there.
        QTimer::singleShot(0, this, [this] {
            if (QApplication::activePopupWidget() || QApplication::focusWidget() != &m_bar)
                return;
            // Else the window's own focus, which is the page's.
            QWidget *target = m_before && m_before->isVisible() && m_before->isEnabled()
                                  ? m_before.data()
                                  : &m_window;
            target->setFocus(Qt::MenuBarFocusReason);
        });
    }

private:
    bool isMenu(const QWidget *widget) const
    {
        return widget == &m_bar || qobject_cast<const QMenu *>(widget);
    }

    QMainWindow &m_window;
    QMenuBar &m_bar;
    QPointer<QWidget> m_before;
};

} // namespace

// Website, About, Check for updates, the status line item and the themes get no handler here: the
// caller has to connect them through the returned pointers.
WindowBars BuildWindowBars(QMainWindow &window, CommandTable &commands)
{
    WindowBars bars;
    bars.toolBar = buildToolBar(window, commands, bars.counter);

    QMenuBar *bar = window.menuBar();
    auto *focusReturn = new MenuFocusReturn(window, *bar);
    const auto menu = [&](const char *name, const QString &title) {
        QMenu *m = bar->addMenu(title);
        m->setObjectName(QLatin1String(name));
        m->menuAction()->setObjectName(QLatin1String(name));
        QObject::connect(m, &QMenu::aboutToShow, &commands, &CommandTable::update);
        QObject::connect(m, &QMenu::aboutToHide, focusReturn, &MenuFocusReturn::menuClosed);
        return m;
    };
    // Items that exist but never show.
    const auto hiddenItem = [](QMenu *m, const char *name, const QString &caption) {
        QAction *item = m->addAction(caption);
        item->setObjectName(QLatin1String(name));
        item->setVisible(false);
        item->setEnabled(false);
        return item;
    };
    const auto add = [&](QMenu *m, Command command) {
        m->addAction(commands.action(command));
    };
    const auto namedItem = [](QMenu *m, const char *name, const QString &caption) {
        QAction *item = m->addAction(caption);
        item->setObjectName(QLatin1String(name));
        return item;
    };

    QMenu *file = menu("File1", QStringLiteral("&File"));
    add(file, Command::Open);
    add(file, Command::Properties);
    add(file, Command::Print);
    add(file, Command::SaveAsPdf);
    bars.recentFiles = file->addMenu(QStringLiteral("&Recent ePub files"));
    bars.recentFiles->setObjectName(QStringLiteral("RecentlyopenedePubfiles1"));
    bars.recentFiles->menuAction()->setObjectName(QStringLiteral("RecentlyopenedePubfiles1"));
    file->addSeparator();
    add(file, Command::CloseBook);
    add(file, Command::Exit);

    QMenu *edit = menu("Edit2", QStringLiteral("&Edit"));
    hiddenItem(edit, "Cut1", QStringLiteral("Cut"));
    add(edit, Command::Copy);
    hiddenItem(edit, "Paste1", QStringLiteral("Paste"));
    add(edit, Command::Find);
    add(edit, Command::FindNext);
    add(edit, Command::SearchInBook);

    QMenu *view = menu("View1", QStringLiteral("&View"));
    QMenu *pageDisplay = view->addMenu(QStringLiteral("Page display"));
    pageDisplay->setObjectName(QStringLiteral("P1"));
    pageDisplay->menuAction()->setObjectName(QStringLiteral("P1"));
    pageDisplay->menuAction()->setVisible(false);
    // These two are made visible again inside their submenu, but the submenu's own action is
    // hidden, so neither reaches the screen; both stay disabled.
    hiddenItem(pageDisplay, "Singlepage1", QStringLiteral("Single page"))->setVisible(true);
    hiddenItem(pageDisplay, "Doublepage1", QStringLiteral("Double page"))->setVisible(true);
    hiddenItem(view, "Readmode1", QStringLiteral("Read mode"));
    add(view, Command::ShowToc);
    bars.statusLine = namedItem(view, "actStatusLine", QStringLiteral("Status &line"));
    bars.statusLine->setCheckable(true);
    view->addSeparator();
    add(view, Command::ZoomIn);
    add(view, Command::ZoomOut);
    add(view, Command::ZoomReset);
    view->addSeparator();
    add(view, Command::TextSettings);
    QMenu *theme = view->addMenu(QStringLiteral("&Theme"));
    theme->setObjectName(QStringLiteral("mnuTheme"));
    theme->menuAction()->setObjectName(QStringLiteral("mnuTheme"));
    // The group is exclusive, so checking one theme unchecks the others. None is checked yet when
    // this function returns.
    bars.themes = new QActionGroup(&window);
    bars.themes->setExclusive(true);
    for (const auto &[name, caption] :
         {std::pair{"actThemeBook", "&Book's own"}, std::pair{"actThemeLight", "&Light"},
          std::pair{"actThemeSepia", "&Sepia"}, std::pair{"actThemeNight", "&Night"}}) {
        QAction *item = theme->addAction(QString::fromUtf8(caption));
        item->setObjectName(QLatin1String(name));
        item->setCheckable(true);
        bars.themes->addAction(item);
    }
    add(view, Command::FullScreen);

    bars.bookmarks = menu("mnuBookmarks", QStringLiteral("&Bookmarks"));
    add(bars.bookmarks, Command::AddBookmark);
    add(bars.bookmarks, Command::EditBookmarks);
    // Anything added to the menu later goes below this line, which Qt by default does not draw
    // while nothing follows it.
    bars.bookmarks->addSeparator();

    QMenu *help = menu("Help1", QStringLiteral("&Help"));
    add(help, Command::Help);
    bars.website = namedItem(help, "Website1", QStringLiteral("&Website"));
    bars.about = namedItem(help, "About1", QStringLiteral("&About"));
    bars.checkForUpdates =
        namedItem(help, "Checkforupdates1", QStringLiteral("Check for &updates"));

    // F10 reaches the menu bar, as on other desktops; Alt and a title's letter open that menu.
    auto *toMenuBar = new QAction(QStringLiteral("Menu bar"), &window);
    toMenuBar->setObjectName(QStringLiteral("actMenuBar"));
    toMenuBar->setShortcut(QKeySequence(Qt::Key_F10));
    // An action's shortcut works only once the action belongs to a widget, and this one is in no
    // menu.
    window.addAction(toMenuBar);
    QObject::connect(toMenuBar, &QAction::triggered, bar, [bar] {
        // The focus is moved first: MenuFocusReturn sees that as a step from the page to the bar
        // and so knows where to return. The test for an empty list guards constFirst, which needs
        // an element.
        if (bar->isVisible() && !bar->actions().isEmpty()) {
            bar->setFocus(Qt::ShortcutFocusReason);
            bar->setActiveAction(bar->actions().constFirst());
        }
    });

    bars.exitFullScreen = new QAction(QStringLiteral("F11 - Exit full screen"), &window);
    bars.exitFullScreen->setObjectName(QStringLiteral("ExitFullScreen"));
    // A hidden action's shortcut does not fire, so this flag also decides when Esc is taken.
    bars.exitFullScreen->setVisible(false);
    // Esc leaves full screen too; like the item, it works only while the mode lasts.
    bars.exitFullScreen->setShortcut(QKeySequence(Qt::Key_Escape));
    window.addAction(bars.exitFullScreen);
    bars.exitFullScreen->setToolTip(QStringLiteral("Exit full screen (F11, Esc)"));
    QObject::connect(bars.exitFullScreen, &QAction::triggered, &commands,
                     [&commands] { commands.execute(Command::FullScreen); });
    bars.exitFullScreenButton = new QToolButton(bar);
    bars.exitFullScreenButton->setObjectName(QStringLiteral("btnExitFullScreen"));
    bars.exitFullScreenButton->setDefaultAction(bars.exitFullScreen);
    bars.exitFullScreenButton->setAutoRaise(true);
    bars.exitFullScreenButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bar->setCornerWidget(bars.exitFullScreenButton, Qt::TopRightCorner);
    // The button does not follow its action's visibility, so whoever shows the action has to show
    // the button as well. The explicit hide also keeps it from appearing together with the menu
    // bar.
    bars.exitFullScreenButton->hide();
    return bars;
}

// Puts the next button on the left for a book read from right to left. Starting from previous with
// the left arrow, then next with the right arrow, first is previous and second is next: they swap
// icons and next moves in front, so the left arrow now means next. Passing false undoes it the
// same way.
void SetPageButtonsDirection(QToolBar &bar, CommandTable &commands, bool rightToLeft)
{
    QAction *previous = commands.action(Command::PrevPage);
    QAction *next = commands.action(Command::NextPage);
    const QList<QAction *> actions = bar.actions();
    const bool nextFirst = actions.indexOf(next) < actions.indexOf(previous);
    // Nothing to do when the order already fits; without this test a repeated call would swap the
    // icons back.
    if (nextFirst == rightToLeft)
        return;
    // The arrows trade places, each keeping its side's picture.
    QAction *first = rightToLeft ? previous : next;
    QAction *second = rightToLeft ? next : previous;
    const QIcon leftArrow = first->icon();
    first->setIcon(second->icon());
    second->setIcon(leftArrow);
    bar.removeAction(second);
    bar.insertAction(first, second);
    // insertAction gave the moved action a new button, which lacks the fixed size set in
    // buildToolBar.
    if (QWidget *button = bar.widgetForAction(second))
        button->setFixedSize(44, 38);
}

} // namespace vornelle
