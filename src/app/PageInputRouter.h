#pragma once

#include <QObject>

class QKeyEvent;
class QScrollBar;
class QWheelEvent;
class QWidget;

namespace vornelle {

class CommandTable;
class ReadingSession;

// Takes the keys and wheel turns that turn pages wherever they are aimed in the window: inside
// the document and in the page counter the page keys turn pages and go no further; on the
// browser control itself they turn pages and still reach it. In the document, Left/Right (in
// the book's reading direction),
// Space/Shift+Space and Home/End are page keys too; in the counter they edit the number.
// Over the viewer the wheel turns
// one page per notch, and neither the contents tree nor the document scrolls on its own.
// Esc stops waiting for a page that is not counted yet.
class PageInputRouter final : public QObject
{
    Q_OBJECT

public:
    struct Targets
    {
        QWidget *view = nullptr;         // the browser control
        QWidget *counter = nullptr;      // the page counter
        QWidget *treeViewport = nullptr; // the contents tree's viewport
        QWidget *viewerPanel = nullptr;  // the viewer with its scroll bar
        QScrollBar *scrollBar = nullptr;
    };

    // Watches the whole application (and the tree's viewport) from now on.
    PageInputRouter(CommandTable &commands, ReadingSession &session, const Targets &targets,
                    QObject *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool routeKey(QObject *target, QKeyEvent *key);
    bool routeWheel(QObject *target, QWheelEvent *wheel);
    // Where a key was aimed: the document (the browser's inside), the browser control
    // itself, or the page counter, whose editing keys stay its own.
    enum class KeyTarget { Document, View, Counter };
    bool pageKey(const QKeyEvent &key, KeyTarget target);
    bool isBrowserInner(const QObject *object) const;
    bool readsRightToLeft() const;

    CommandTable &m_commands;
    ReadingSession &m_session;
    Targets m_targets;
};

} // namespace vornelle
