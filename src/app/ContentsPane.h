#pragma once

#include "BookModel.h"

#include <QWidget>
#include <vector>

class QAction;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace vornelle {

// The contents pane: the book's contents as a tree, and the (hidden) bookmark bar below it.
// Selecting an entry opens it and closes the one that lost the selection, unless that one
// holds the new entry; the window is told which entry was chosen.
class ContentsPane final : public QWidget
{
    Q_OBJECT

public:
    // bookmarkActions: the commands of the bookmark bar.
    explicit ContentsPane(const QList<QAction *> &bookmarkActions, QWidget *parent = nullptr);

    QTreeWidget *tree() const { return m_tree; }
    // The entry a contents node stands for, or null.
    static THRef *entryOf(const QTreeWidgetItem *item);
    // The anchor of the selected entry, empty when there is none.
    QString selectedAnchor() const;

    // Shows nodes as the tree; the entries must outlive it or be cleared first.
    void fill(const std::vector<TTocNode> &nodes);
    // Empties the tree, with no entry selected.
    void clear();

    // Selects item as the entry the reading is in, without opening it (null: no entry is
    // selected); nothing while the reader is moving through the tree with the keys.
    void follow(QTreeWidgetItem *item);
    // How many times the reader chose an entry so far (a later choice makes an earlier
    // page's following stale); whether the selection is the reading's rather than a choice.
    quint64 choices() const { return m_choices; }
    bool followsReading() const { return m_followed; }

Q_SIGNALS:
    // The selection moved from previous to current (either may be null).
    void entryChosen(QTreeWidgetItem *current, QTreeWidgetItem *previous);

private:
    void addNodes(const std::vector<TTocNode> &nodes, QTreeWidgetItem *parent);
    void selectionMoved(QTreeWidgetItem *current, QTreeWidgetItem *previous);

    QTreeWidget *m_tree = nullptr;
    QToolBar *m_bookmarkBar = nullptr;
    QTreeWidgetItem *m_chosen = nullptr; // the entry last opened or followed
    QTreeWidgetItem *m_keyed = nullptr;  // reached with the page keys, not opened yet
    bool m_following = false;
    bool m_followed = false; // the selection is the reading's, not the reader's
    quint64 m_choices = 0;
};

} // namespace vornelle
