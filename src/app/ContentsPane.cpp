#include "ContentsPane.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScopedValueRollback>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vornelle {

namespace {

// The contents tree. The page keys move in it as in any tree, without opening every entry
// they pass (a Page Down would send the book many chapters on); Enter opens the entry they
// stopped on.
class ContentsTree final : public QTreeWidget
{
public:
    using QTreeWidget::QTreeWidget;
    bool movingByKeys() const { return m_movingByKeys; }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        switch (event->key()) {
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End: {
            m_movingByKeys = true;
            QTreeWidget::keyPressEvent(event);
            m_movingByKeys = false;
            return;
        }
        default:
            QTreeWidget::keyPressEvent(event);
        }
    }

private:
    bool m_movingByKeys = false;
};

} // namespace

ContentsPane::ContentsPane(const QList<QAction *> &bookmarkActions, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("pnlTOC"));
    auto *tree = new ContentsTree;
    m_tree = tree;
    m_tree->setObjectName(QStringLiteral("tvTOC"));
    m_tree->setHeaderHidden(true);
    m_tree->setColumnCount(1);
    m_tree->setIndentation(20);
    // The desktop's own font, not the window's fixed one. A title longer than the pane is
    // cut with "…", so that it does not look complete, and shows whole as a tooltip (a
    // wrapped title would be cut at a word, by the height of its row, with nothing to say so).
    m_tree->setFont(QApplication::font());
    m_tree->setWordWrap(false);
    m_tree->setTextElideMode(Qt::ElideRight);
    m_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tree->header()->setStretchLastSection(true);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tree->setAllColumnsShowFocus(true);
    m_tree->setMouseTracking(true); // the entry under the mouse is highlighted
    m_tree->setAttribute(Qt::WA_Hover);
    m_tree->setDragEnabled(true);
    m_tree->setDragDropMode(QAbstractItemView::DragOnly);
    // The selection stays as visible without focus as with it.
    QPalette palette = m_tree->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    m_tree->setPalette(palette);
    connect(m_tree, &QTreeWidget::currentItemChanged, this,
            [this, tree](QTreeWidgetItem *current, QTreeWidgetItem *previous) {
                selectionMoved(current, previous);
                if (m_following)
                    return; // the reading moved the selection, not the reader
                if (tree->movingByKeys()) {
                    m_keyed = current; // opened with Enter
                    return;
                }
                m_keyed = nullptr;
                m_followed = false;
                ++m_choices;
                Q_EMIT entryChosen(current, m_chosen ? m_chosen : previous);
                m_chosen = current;
            });
    connect(m_tree, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem *item) {
        if (!item || item != m_keyed)
            return;
        m_keyed = nullptr;
        m_followed = false;
        ++m_choices;
        Q_EMIT entryChosen(item, m_chosen);
        m_chosen = item;
    });

    m_bookmarkBar = new QToolBar;
    m_bookmarkBar->setObjectName(QStringLiteral("ToolBar1"));
    m_bookmarkBar->setIconSize(QSize(32, 32));
    for (QAction *action : bookmarkActions) {
        m_bookmarkBar->addAction(action);
        if (QWidget *button = m_bookmarkBar->widgetForAction(action))
            button->setFixedSize(39, 38);
    }
    m_bookmarkBar->hide(); // nothing shows it

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_tree);
    layout->addWidget(m_bookmarkBar);
}

THRef *ContentsPane::entryOf(const QTreeWidgetItem *item)
{
    return item ? reinterpret_cast<THRef *>(item->data(0, Qt::UserRole).value<quintptr>())
                : nullptr;
}

QString ContentsPane::selectedAnchor() const
{
    // Only an entry the reader chose: one the reading selected must not move the view.
    const THRef *entry = m_followed || m_keyed ? nullptr : entryOf(m_tree->currentItem());
    return entry ? entry->anchor : QString();
}

void ContentsPane::follow(QTreeWidgetItem *item)
{
    if (m_keyed || (item == m_tree->currentItem() && (item || m_tree->selectedItems().isEmpty())))
        return;
    m_following = true;
    m_tree->setCurrentItem(item);
    if (!item)
        m_tree->clearSelection();
    m_following = false;
    m_followed = true;
    m_chosen = item;
    if (item)
        m_tree->scrollToItem(item);
}

void ContentsPane::addNodes(const std::vector<TTocNode> &nodes, QTreeWidgetItem *parent)
{
    for (const TTocNode &node : nodes) {
        auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
        item->setText(0, node.caption);
        item->setToolTip(0, node.caption);
        item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(node.ref)));
        addNodes(node.children, item);
    }
}

void ContentsPane::fill(const std::vector<TTocNode> &nodes)
{
    m_tree->setUpdatesEnabled(false);
    addNodes(nodes, nullptr);
    m_tree->setUpdatesEnabled(true);
}

void ContentsPane::clear()
{
    // Emptying the tree is no choice of the reader's: a book opening again must not have its
    // view sent to the blank page while its place is being found there.
    const QScopedValueRollback<bool> emptying(m_following, true);
    m_tree->setUpdatesEnabled(false);
    m_tree->setCurrentItem(nullptr);
    m_tree->clear();
    m_chosen = nullptr;
    m_keyed = nullptr;
    m_followed = false;
    m_tree->setUpdatesEnabled(true);
}

void ContentsPane::selectionMoved(QTreeWidgetItem *current, QTreeWidgetItem *previous)
{
    if (previous) {
        bool holdsCurrent = false;
        for (QTreeWidgetItem *up = current ? current->parent() : nullptr; up; up = up->parent())
            holdsCurrent = holdsCurrent || up == previous;
        if (!holdsCurrent)
            previous->setExpanded(false);
    }
    if (current)
        current->setExpanded(true);
}

} // namespace vornelle
