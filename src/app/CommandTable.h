#pragma once

#include <functional>
#include <QElapsedTimer>
#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>
#include <vector>

class QAction;
class QWidget;

namespace vornelle {

// The reader's commands, in the order of the command table.
enum class Command {
    Open,
    Save,
    Print,
    PrevPage,
    NextPage,
    Home,
    ShowToc,
    AddBookmark,
    Email,
    DelBookmark,
    ZoomIn,
    SendMail2,
    ZoomOut,
    Properties,
    RecentFiles,
    FullScreen,
    Copy,
    Find,
    FindNext,
    Exit,
    SaveAsPdf,
    CloseBook,
    ZoomReset,
    Help,
    EditBookmarks,
    SearchInBook,
    TextSettings,
};

// What the commands' enabled states follow.
struct CommandState
{
    bool bookOpen = false;
    int currentPage = 0;
    int pageCount = 0;
    bool counting = false;
    bool placePending = false; // the reader's place is shown, its page number not known yet
    // A document outside the reading order is on show: its pages turn, and past either end
    // the reader goes back to the book's.
    bool outsideReadingOrder = false;
    float zoom = 1.0f;
    bool contentsShown = false;
    bool fullScreen = false;
    bool commandRunning = false; // another command is still running (it waits in a loop of its own)
};

// Which commands may run in state; a command without a handler never may.
bool CommandEnabled(Command command, const CommandState &state, bool hasHandler);

// tip, followed by the shortcut as the desktop writes it: "Open new book (Ctrl+O)".
QString ToolTipWithShortcut(const QString &tip, const QKeySequence &shortcut);

// The window's commands: one action each (named as menus and tests know them), shared by the
// toolbar, the menus and the shortcuts, whose shortcuts work wherever the focus is in the
// window. Running a command first brings the enabling up to date; a disabled command does
// nothing, and a failure that escapes it ends up in the error box.
class CommandTable final : public QObject
{
    Q_OBJECT

public:
    // window: where the actions live and error boxes show.
    explicit CommandTable(QWidget *window);

    QAction *action(Command command) const { return m_actions.value(int(command)); }
    const QList<QAction *> &actions() const { return m_actions; }

    void setHandler(Command command, std::function<void()> handler);
    // Where the enabling reads the state from.
    void setStateSource(std::function<CommandState()> source) { m_state = std::move(source); }

    // Brings every command's enabled and checked state up to date.
    void update();
    // Runs the command of action as the toolbar, menus and shortcuts do; whether it ran.
    bool execute(QAction *action);
    bool execute(Command command) { return execute(action(command)); }
    // Runs command, showing an error that escapes it in the error box.
    void runGuarded(const std::function<void()> &command);
    // How many commands are running now, one inside another: a command that waits (Find,
    // Print, a dialog) lets the window take input meanwhile.
    int runningDepth() const { return m_running; }

Q_SIGNALS:
    // A command started while none ran, or the last running one ended.
    void runningChanged(bool running);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QAction *add(Command command, const char *name, const QString &caption, const QString &hint,
                 const QList<QKeySequence> &shortcuts, int image);

    QWidget *m_window = nullptr;
    QList<QAction *> m_actions; // indexed by Command
    QHash<QAction *, std::function<void()>> m_handlers;
    std::function<CommandState()> m_state;
    int m_running = 0;
    // Keys that went to the browser engine and have not come back from it.
    struct KeyInEngine
    {
        QKeyCombination key;
        QElapsedTimer since;
    };
    std::vector<KeyInEngine> m_keysInEngine;
};

} // namespace vornelle
