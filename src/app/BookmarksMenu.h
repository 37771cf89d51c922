#pragma once

#include "BookmarkStore.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QAction;
class QDialog;
class QMenu;
class QTreeWidget;
class QWidget;

namespace vornelle {

class CommandTable;
class ReadingSession;

// The open book's bookmarks as the window offers them: one item per bookmark at the end of
// the Bookmarks menu, in reading order ("p. 12 – It was a bright cold day…"), and the dialog
// that renames and deletes them. Bookmarks are kept per book in a BookmarkStore, and follow
// the session: loaded when a book opens, their page numbers filled in as pages are counted.
class BookmarksMenu final : public QObject
{
    Q_OBJECT

public:
    // The first words a bookmark shows: about a line of a menu.
    static constexpr int kExcerptWords = 8;
    static constexpr int kExcerptChars = 60;

    // menu: the Bookmarks menu; the bookmarks' items go after what it holds. commands: runs
    // a chosen bookmark as the window's commands run. window: the dialog's parent.
    BookmarksMenu(ReadingSession &session, CommandTable &commands, QMenu *menu, QWidget *window);
    ~BookmarksMenu() override;

    enum class Added
    {
        Added,
        AlreadyThere,
        NoPlace
    };
    // Bookmarks the reader's place now; its first words follow once the view has them. The
    // same place again adds nothing, nor does a page outside the book's reading order.
    Added addBookmark();
    // Shows the dialog that renames and deletes the bookmarks.
    void showEditor();
    // The dialog, once it was shown.
    QDialog *editor() const { return m_editor; }

    // The open book's bookmarks, in reading order; the menu's items are in the same order.
    const QList<Bookmark> &bookmarks() const { return m_bookmarks; }
    QList<QAction *> entries() const { return m_entries; }
    // "p. 12 – " and the bookmark's name or first words; "p. … – " while its page is not
    // counted.
    QString label(const Bookmark &bookmark) const;
    // Names bookmark index (its first words again when name is blank or those words).
    void rename(int index, const QString &name);
    void remove(int index);

Q_SIGNALS:
    // The list changed, or what a bookmark shows (its words, its page number).
    void changed();

private:
    void load();
    void save();
    void sortByReadingOrder();
    void rebuildEntries();
    void refreshLabels();
    void updateEnabled();
    void goTo(const QString &href, qint64 textOffset);
    void buildEditor();
    void fillEditor();
    void renameCurrent();
    void removeCurrent();

    ReadingSession &m_session;
    CommandTable &m_commands;
    QPointer<QMenu> m_menu;
    QWidget *m_window = nullptr;
    BookmarkStore m_store;
    QByteArray m_bookKey; // the book the bookmarks are of; empty when none is open
    QList<Bookmark> m_bookmarks;
    QList<QAction *> m_entries;
    QPointer<QDialog> m_editor;
    QTreeWidget *m_list = nullptr;
};

} // namespace vornelle
