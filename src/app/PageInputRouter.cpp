/*
 * Turns key presses and wheel events into page commands before the widgets get them. eventFilter
 * sorts the application's events by type and passes keys to routeKey and wheel turns to
 * routeWheel; routeKey finds out which target was aimed at, and pageKey decides what the key does
 * there. Returning true along this path consumes the event, and false lets the widget have it. No
 * state is kept from one event to the next.
 */
#include "PageInputRouter.h"

#include "CommandTable.h"
#include "ReadingSession.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>

namespace vornelle {

// commands and session are kept by reference and must outlive the router; treeViewport and
// viewerPanel must not be null, as both are used without a check.
PageInputRouter::PageInputRouter(CommandTable &commands, ReadingSession &session,
                                 const Targets &targets, QObject *parent)
    : QObject(parent), m_commands(commands), m_session(session), m_targets(targets)
{
    qApp->installEventFilter(this);
    m_targets.treeViewport->installEventFilter(this);
}

bool PageInputRouter::readsRightToLeft() const
{
    return m_session.book().FPackage.rightToLeft();
}

// Walks up from the parent, so the browser control itself gives false and routeKey can treat it
// apart from its inner widgets.
bool PageInputRouter::isBrowserInner(const QObject *object) const
{
    for (const QObject *o = object ? object->parent() : nullptr; o; o = o->parent()) {
        if (o == m_targets.view)
            return true;
    }
    return false;
}

// The keys that turn pages. Returns whether the key is one of them.
bool PageInputRouter::pageKey(const QKeyEvent &key, KeyTarget target)
{
    const bool ctrl = key.modifiers() & Qt::ControlModifier;
    const bool inDocument = target != KeyTarget::Counter;
    const auto turn = [this](Command command) {
        m_commands.execute(command);
        return true;
    };
    switch (key.key()) {
    case Qt::Key_PageUp:
    case Qt::Key_Up:
        return turn(Command::PrevPage);
    case Qt::Key_PageDown:
    case Qt::Key_Down:
        return turn(Command::NextPage);
    case Qt::Key_Left:
    case Qt::Key_Right: {
        // The arrow that points the way the book reads turns forward: left in a book read
        // from right to left.
        const bool forward = (key.key() == Qt::Key_Right) != readsRightToLeft();
        // With rightToLeft true, Left gives false != true and so NextPage, Right gives true !=
        // true and so PrevPage. For the counter the && stops before turn, and the arrow moves the
        // caret.
        return inDocument && turn(forward ? Command::NextPage : Command::PrevPage);
    }
    case Qt::Key_Space:
        if (!inDocument || ctrl)
            return false;
        return turn(key.modifiers() & Qt::ShiftModifier ? Command::PrevPage : Command::NextPage);
    case Qt::Key_End:
        if (ctrl || inDocument)
            m_commands.runGuarded([this] { m_session.goToLastPage(); });
        return true;
    case Qt::Key_Home:
        if (ctrl || inDocument)
            m_commands.runGuarded([this] { m_session.goToPage(1); });
        return true;
    case Qt::Key_F:
        if (target == KeyTarget::View)
            return false;
        if (ctrl)
            m_commands.execute(key.modifiers() & Qt::ShiftModifier ? Command::SearchInBook
                                                                  : Command::Find);
        return true;
    default:
        return false;
    }
}

bool PageInputRouter::routeKey(QObject *target, QKeyEvent *key)
{
    if (isBrowserInner(target))
        return pageKey(*key, KeyTarget::Document);
    if (target == m_targets.counter)
        return pageKey(*key, KeyTarget::Counter);
    // pageKey's result is not passed on here, since returning true would keep the key from the
    // control.
    if (target == m_targets.view)
        pageKey(*key, KeyTarget::View);
    return false;
}

bool PageInputRouter::routeWheel(QObject *target, QWheelEvent *wheel)
{
    const bool fromTree = target == m_targets.treeViewport;
    const bool inViewer = target == m_targets.viewerPanel || isBrowserInner(target) ||
                          target == m_targets.view || target == m_targets.scrollBar;
    if (!fromTree && !inViewer)
        return false;
    // Only where the pointer is counts.
    QWidget *panel = m_targets.viewerPanel;
    const QPoint inPanel = panel->mapFromGlobal(wheel->globalPosition().toPoint());
    const bool overViewer = panel->isVisible() && panel->rect().contains(inPanel);
    // Only the sign is used: 120 and 240 both turn one page back, and 0, a purely sideways turn,
    // is consumed without a command.
    const int delta = wheel->angleDelta().y();
    if (overViewer && delta > 0)
        m_commands.execute(Command::PrevPage);
    else if (overViewer && delta < 0)
        m_commands.execute(Command::NextPage);
    // Consumed even with the pointer outside the panel, or the tree or the document would scroll.
    return true;
}

bool PageInputRouter::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        // Checked before the routing, so Esc ends the wait whichever widget has the focus.
        if (m_session.waitingForPage() && key->key() == Qt::Key_Escape) {
            m_session.stopWaitingForPage();
            return true;
        }
        return routeKey(watched, key);
    }
    case QEvent::Wheel:
        return routeWheel(watched, static_cast<QWheelEvent *>(event));
    default:
        return false;
    }
}

} // namespace vornelle
