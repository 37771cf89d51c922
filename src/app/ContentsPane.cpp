#include "ContentsPane.h"

#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vornelle {

ContentsPane::ContentsPane(const QList<QAction *> &bookmarkActions, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("pnlTOC"));
    m_tree = new QTreeWidget;
    m_tree->setObjectName(QStringLiteral("tvTOC"));
    m_tree->setHeaderHidden(true);
    m_tree->setColumnCount(1);
    m_tree->setIndentation(20);
    QFont font(QStringLiteral("Verdana"));
    font.setPixelSize(11);
    m_tree->setFont(font);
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
            [this](QTreeWidgetItem *current, QTreeWidgetItem *previous) {
                selectionMoved(current, previous);
                Q_EMIT entryChosen(current, previous);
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
    const THRef *entry = entryOf(m_tree->currentItem());
    return entry ? entry->anchor : QString();
}

void ContentsPane::addNodes(const std::vector<TTocNode> &nodes, QTreeWidgetItem *parent)
{
    for (const TTocNode &node : nodes) {
        auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
        item->setText(0, node.caption);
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
    m_tree->setUpdatesEnabled(false);
    m_tree->setCurrentItem(nullptr);
    m_tree->clear();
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

void ContentsPane::searchEntries(const std::function<bool()> &search)
{
    QTreeWidgetItem *start = m_tree->currentItem();
    for (QTreeWidgetItem *node = start; node; node = m_tree->itemBelow(node)) {
        m_tree->setCurrentItem(node);
        if (search())
            return;
    }
    if (start)
        m_tree->setCurrentItem(start);
}

} // namespace vornelle
