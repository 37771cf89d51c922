#include "CommandTable.h"

#include "Errors.h"
#include "MessageBoxes.h"
#include "Zoom.h"

#include <algorithm>
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QPointer>
#include <QShortcutEvent>
#include <QWebEngineView>
#include <QWidget>

namespace vornelle {

namespace {

constexpr int kNoImage = -1;

const char *const kImages[] = {
    "00-open",     "01-save", "02-print",   "03-next",     "04-previous",
    "05-refresh",  "06-home", "07-zoom-in", "08-zoom-out", "09-fit-width",
    "10-contents", "11-add",  "12-remove",  "13-mail",
};

QIcon imageAt(int index)
{
    if (index < 0)
        return {};
    return QIcon(QStringLiteral(":/icons/") + QLatin1String(kImages[index]) +
                 QStringLiteral(".svg"));
}

} // namespace

bool CommandEnabled(Command command, const CommandState &state, bool hasHandler)
{
    if (!hasHandler)
        return false;
    switch (command) {
    case Command::Open:
        // An open inside a running command would free the book that command works on.
        return !state.commandRunning;
    case Command::Print:
    case Command::Email:
    case Command::SendMail2:
    case Command::SaveAsPdf:
    case Command::CloseBook:
    case Command::Properties:
    case Command::Copy:
    case Command::Find:
    case Command::FindNext:
    case Command::ZoomReset:
    case Command::AddBookmark:
    case Command::EditBookmarks:
    case Command::SearchInBook:
        return state.bookOpen;
    case Command::Home:
        // The first page, also from a place whose page is not counted yet.
        return state.bookOpen && (state.currentPage != 1 || state.outsideReadingOrder);
    case Command::PrevPage:
        // A place shown before its number is known turns back from there.
        return state.currentPage > 1 || state.outsideReadingOrder || state.placePending;
    case Command::NextPage:
        if (state.outsideReadingOrder)
            return true;
        // While counting, the page after the last known one is on its way.
        return state.currentPage < state.pageCount ||
               (state.counting && (state.currentPage > 0 || state.placePending));
    case Command::ZoomIn:
        return state.bookOpen && CanZoomIn(state.zoom);
    case Command::ZoomOut:
        return state.bookOpen && CanZoomOut(state.zoom);
    default:
        return true;
    }
}

QString ToolTipWithShortcut(const QString &tip, const QKeySequence &shortcut)
{
    if (shortcut.isEmpty())
        return tip;
    return QStringLiteral("%1 (%2)").arg(tip, shortcut.toString(QKeySequence::NativeText));
}

CommandTable::CommandTable(QWidget *window) : QObject(window), m_window(window)
{
    // Keys on their way to the browser engine, and the shortcuts that come back from it.
    qApp->installEventFilter(this);
    const QList<QKeySequence> none;
    const auto ctrl = [](Qt::Key key) {
        return QList<QKeySequence>{QKeySequence(Qt::CTRL | key)};
    };
    const auto keypad = [](Qt::Key key) {
        return QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, key));
    };
    add(Command::Open, "actOpen", QStringLiteral("&Open"), QStringLiteral("Open new book"),
        ctrl(Qt::Key_O), 0);
    add(Command::Save, "actSave", QStringLiteral("actSave"), QStringLiteral("Save book"),
        ctrl(Qt::Key_S), 1)
        ->setVisible(false);
    add(Command::Print, "actPrint", QStringLiteral("&Print"),
        QStringLiteral("Print document or individual pages"), ctrl(Qt::Key_P), 2);
    add(Command::PrevPage, "actPrevPage", QStringLiteral("actPrevPage"),
        QStringLiteral("Go to previous page"), none, 4);
    add(Command::NextPage, "actNextPage", QStringLiteral("actNextPage"),
        QStringLiteral("Go to next page"), none, 3);
    add(Command::Home, "actHome", QStringLiteral("actHome"), QStringLiteral("Go to the first page"),
        none, 6);
    add(Command::ShowToc, "actShowTOC", QStringLiteral("&Contents"),
        QStringLiteral("Table of contents"), {QKeySequence(Qt::Key_F9)}, 10)
        ->setCheckable(true);
    add(Command::AddBookmark, "actAddBookmark", QStringLiteral("&Add bookmark"),
        QStringLiteral("Bookmark this place"), ctrl(Qt::Key_D), 11);
    add(Command::Email, "actEmail", QStringLiteral("eMail"), {}, none, 13);
    add(Command::DelBookmark, "actDelBookmark", QStringLiteral("actDelBookmark"), {}, none, 12);
    // The main keyboard's keys and the keypad's: plus is a shifted key on most layouts, so
    // Ctrl+= zooms in as well.
    add(Command::ZoomIn, "actZoomIn", QStringLiteral("Zoom &in"), QStringLiteral("Zoom in"),
        {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal),
         keypad(Qt::Key_Plus)},
        7);
    add(Command::SendMail2, "actSendMail2", QStringLiteral("eMail"), {}, none, 13);
    add(Command::ZoomOut, "actZoomOut", QStringLiteral("Zoom &out"), QStringLiteral("Zoom out"),
        {QKeySequence(Qt::CTRL | Qt::Key_Minus), keypad(Qt::Key_Minus)}, 8);
    add(Command::Properties, "actProperties", QStringLiteral("Propert&ies"), {}, none, kNoImage);
    add(Command::RecentFiles, "actRecentFiles", QStringLiteral("Recently opened ePub files"), {},
        none, kNoImage);
    add(Command::FullScreen, "actFullScreen", QStringLiteral("&Full screen"), {},
        {QKeySequence(Qt::Key_F11)}, kNoImage)
        ->setCheckable(true);
    add(Command::Copy, "actCopy", QStringLiteral("&Copy"), {}, ctrl(Qt::Key_C), kNoImage);
    add(Command::Find, "actFind", QStringLiteral("&Find"), {}, ctrl(Qt::Key_F), kNoImage);
    add(Command::FindNext, "actFindNext", QStringLiteral("Find &next..."), {},
        {QKeySequence(Qt::Key_F3)}, kNoImage);
    add(Command::Exit, "actExit", QStringLiteral("E&xit"), {}, ctrl(Qt::Key_Q), kNoImage);
    // Where no printer is set up, a PDF of the document is what people print to.
    add(Command::SaveAsPdf, "actSaveAsPdf", QStringLiteral("Save as P&DF..."),
        QStringLiteral("Save the shown document as a PDF file"), none, kNoImage);
    add(Command::CloseBook, "actCloseBook", QStringLiteral("&Close"),
        QStringLiteral("Close the book"), ctrl(Qt::Key_W), kNoImage);
    add(Command::ZoomReset, "actZoomReset", QStringLiteral("&Reset zoom"),
        QStringLiteral("Show the book at its own size"),
        {QKeySequence(Qt::CTRL | Qt::Key_0), keypad(Qt::Key_0)}, kNoImage);
    add(Command::Help, "actHelp", QStringLiteral("Vornelle &help"),
        QStringLiteral("How to use the reader"), {QKeySequence(QKeySequence::HelpContents)},
        kNoImage);
    add(Command::EditBookmarks, "actEditBookmarks", QStringLiteral("&Edit bookmarks..."),
        QStringLiteral("Rename or delete this book's bookmarks"), none, kNoImage);
    add(Command::SearchInBook, "actSearchInBook", QStringLiteral("&Search in book..."),
        QStringLiteral("List every match in the book"),
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F)}, kNoImage);
    add(Command::TextSettings, "actTextSettings", QStringLiteral("Text &settings..."),
        QStringLiteral("Font, size, spacing and margins of the text"), none, kNoImage);
}

QAction *CommandTable::add(Command command, const char *name, const QString &caption,
                           const QString &hint, const QList<QKeySequence> &shortcuts, int image)
{
    Q_ASSERT(m_actions.size() == int(command));
    auto *action = new QAction(caption, m_window);
    action->setObjectName(QLatin1String(name));
    if (!hint.isEmpty())
        action->setStatusTip(hint);
    action->setShortcuts(shortcuts);
    // The tooltip names the key, as toolbar tooltips do on the desktop.
    const QString tip = hint.isEmpty() ? action->iconText() : hint;
    action->setToolTip(ToolTipWithShortcut(tip, action->shortcut()));
    action->setIcon(imageAt(image));
    m_window->addAction(action); // shortcuts work wherever the focus is in the window
    connect(action, &QAction::triggered, this, [this, action] { execute(action); });
    m_actions.append(action);
    return action;
}

void CommandTable::setHandler(Command command, std::function<void()> handler)
{
    if (handler)
        m_handlers.insert(action(command), std::move(handler));
    else
        m_handlers.remove(action(command));
}

void CommandTable::update()
{
    const CommandState state = m_state ? m_state() : CommandState();
    for (int i = 0; i < m_actions.size(); ++i) {
        QAction *action = m_actions[i];
        const bool enabled = CommandEnabled(Command(i), state, m_handlers.contains(action));
        if (action->isEnabled() != enabled)
            action->setEnabled(enabled);
    }
    // A check mark follows the state it shows, also when a click was refused.
    action(Command::ShowToc)->setChecked(state.contentsShown);
    action(Command::FullScreen)->setChecked(state.fullScreen);
}

namespace {

bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Control:
    case Qt::Key_Shift:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return true;
    default:
        return false;
    }
}

} // namespace

bool CommandTable::eventFilter(QObject *watched, QEvent *event)
{
    // A key pressed in the page reaches the shortcuts only after the browser engine has
    // offered it to the page, from inside the engine's own work: a command that waited there
    // for a document or a script would wait for ever, since the engine cannot go on until it
    // returns. A shortcut that comes back from the engine so runs a moment later, from the
    // window's own event loop; one pressed anywhere else runs at once.
    const auto same = [](QKeyCombination a, QKeyCombination b) {
        const auto bare = [](QKeyCombination k) {
            return QKeyCombination(k.keyboardModifiers() & ~Qt::KeypadModifier, k.key());
        };
        return bare(a) == bare(b);
    };
    switch (event->type()) {
    case QEvent::KeyPress: {
        // (A modifier on its own is no shortcut: Ctrl goes down before the key it modifies.)
        const auto *key = static_cast<QKeyEvent *>(event);
        if (!watched->isWidgetType() || isModifierKey(key->key()))
            break;
        bool toEngine = false;
        for (auto *w = static_cast<QWidget *>(watched); w && !toEngine; w = w->parentWidget())
            toEngine = qobject_cast<QWebEngineView *>(w) != nullptr;
        // A key the page's widget takes goes on to the engine; the same key delivered anywhere
        // else (the engine handing it back) is back.
        const QKeyCombination combination = key->keyCombination();
        m_keysInEngine.erase(std::remove_if(m_keysInEngine.begin(), m_keysInEngine.end(),
                                            [&](const KeyInEngine &k) {
                                                return k.since.elapsed() > 1000 ||
                                                       (!toEngine && same(k.key, combination));
                                            }),
                             m_keysInEngine.end());
        if (toEngine) {
            m_keysInEngine.push_back({combination, {}});
            m_keysInEngine.back().since.start();
        }
        break;
    }
    case QEvent::Shortcut: {
        auto *action = qobject_cast<QAction *>(watched);
        const QKeySequence sequence = static_cast<QShortcutEvent *>(event)->key();
        if (!action || !m_actions.contains(action) || sequence.isEmpty())
            break;
        const auto back = std::find_if(m_keysInEngine.begin(), m_keysInEngine.end(),
                                       [&](const KeyInEngine &k) {
                                           return k.since.elapsed() <= 1000 &&
                                                  same(k.key, sequence[0]);
                                       });
        if (back == m_keysInEngine.end())
            break;
        m_keysInEngine.erase(back);
        QMetaObject::invokeMethod(
            this,
            [this, action = QPointer<QAction>(action)] {
                if (action)
                    execute(action);
            },
            Qt::QueuedConnection);
        return true;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

bool CommandTable::execute(QAction *action)
{
    update();
    if (!action || !action->isEnabled())
        return false;
    const auto handler = m_handlers.value(action);
    if (!handler)
        return false;
    runGuarded(handler);
    return true;
}

void CommandTable::runGuarded(const std::function<void()> &command)
{
    struct Running
    {
        CommandTable *table;
        explicit Running(CommandTable *t) : table(t)
        {
            if (table->m_running++ == 0)
                Q_EMIT table->runningChanged(true);
        }
        ~Running()
        {
            if (--table->m_running == 0)
                Q_EMIT table->runningChanged(false);
        }
    } running(this);
    try {
        command();
    } catch (const EError &error) {
        ErrorBox(m_window, error.message());
    }
}

} // namespace vornelle
