#pragma once

#include "BookModel.h"

#include <functional>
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

    // Walks the entries from the selected one down, selecting each (which shows it), until
    // search says to stop; without a stop the selection goes back to where it was. search
    // returns true to stop.
    void searchEntries(const std::function<bool()> &search);

Q_SIGNALS:
    // The selection moved from previous to current (either may be null).
    void entryChosen(QTreeWidgetItem *current, QTreeWidgetItem *previous);

private:
    void addNodes(const std::vector<TTocNode> &nodes, QTreeWidgetItem *parent);
    void selectionMoved(QTreeWidgetItem *current, QTreeWidgetItem *previous);

    QTreeWidget *m_tree = nullptr;
    QToolBar *m_bookmarkBar = nullptr;
};

} // namespace vornelle
