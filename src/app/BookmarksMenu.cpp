/*
 * Keeps the open book's bookmarks as one list sorted by reading order, and mirrors it in the
 * menu's items and the dialog's rows. Position ties the three together: item i and row i stand for
 * bookmark i, so a change in the list's order or length must go through rebuildEntries and
 * fillEditor before labels are refreshed or an index is used. A change runs the same way
 * throughout: alter the list, save it, bring menu and dialog up to date, then emit changed. Edits
 * in the dialog come back as row numbers to rename and remove.
 */
#include "BookmarksMenu.h"

#include "CommandTable.h"
#include "ReadingSession.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <QAbstractItemView>
#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <utility>

namespace vornelle {

namespace {

// The values are section numbers of the dialog's list, so their order must match the header labels
// set in buildEditor.
enum Column
{
    PageColumn,
    NameColumn
};

// A name longer than this is cut in the menu (the dialog shows it whole).
constexpr int kMaxShownName = 80;

// Only the name column of the dialog's list can be edited.
class NameDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override
    {
        // fillEditor makes rows editable, and that flag covers a whole row, so the page column has
        // to be refused here. A null editor means no editing starts.
        if (index.column() != NameColumn)
            return nullptr;
        return QStyledItemDelegate::createEditor(parent, option, index);
    }
};

// The dialog's list: the Delete key deletes the chosen bookmark (not while its name is being
// edited, where the key belongs to the text).
class BookmarkList final : public QTreeWidget
{
public:
    using QTreeWidget::QTreeWidget;

    // While this is empty, the Delete key goes on to the tree widget's own handling.
    std::function<void()> onDelete;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier &&
            state() != EditingState && onDelete) {
            onDelete();
            return;
        }
        QTreeWidget::keyPressEvent(event);
    }
};

// What stands for a bookmark: its name, else its first words.
QString Words(const Bookmark &bookmark)
{
    // simplified() turns line breaks and runs of spaces into single spaces, so the result fits one
    // line of a menu or list.
    return (bookmark.name.isEmpty() ? bookmark.text : bookmark.name).simplified();
}

} // namespace

BookmarksMenu::BookmarksMenu(ReadingSession &session, CommandTable &commands, QMenu *menu,
                             QWidget *window)
    : QObject(window), m_session(session), m_commands(commands), m_menu(menu), m_window(window)
{
    // Opening and closing share one slot: load asks the session whether a book is open and empties
    // the list if none is.
    connect(&m_session, &ReadingSession::bookOpened, this, &BookmarksMenu::load);
    connect(&m_session, &ReadingSession::bookClosed, this, &BookmarksMenu::load);
    // Page numbers come as the book is counted, and change with a new layout.
    connect(&m_session, &ReadingSession::pagesKnown, this, &BookmarksMenu::refreshLabels);
    // The signal comes when the first command starts and when the outermost one ends. The depth is
    // already changed by then, so updateEnabled can read it instead of the signal's argument.
    connect(&m_commands, &CommandTable::runningChanged, this, &BookmarksMenu::updateEnabled);
    if (m_menu) {
        connect(m_menu, &QMenu::aboutToShow, this, [this] {
            refreshLabels();
            updateEnabled();
        });
    }
    // Picks up a book that was already open before the connections were made.
    load();
}

BookmarksMenu::~BookmarksMenu() = default;

void BookmarksMenu::load()
{
    m_bookKey = m_session.book().IsBookOpen() ? m_session.bookKey() : QByteArray();
    m_bookmarks = m_bookKey.isEmpty() ? QList<Bookmark>() : m_store.load(m_bookKey);
    // Sorting comes first, because the menu items and rows are then created by position in the
    // list.
    sortByReadingOrder();
    rebuildEntries();
    fillEditor();
    Q_EMIT changed();
}

void BookmarksMenu::save()
{
    if (!m_bookKey.isEmpty())
        m_store.save(m_bookKey, m_bookmarks);
}

void BookmarksMenu::sortByReadingOrder()
{
    // Bookmarks of a document the book does not have (a hand-edited file) go last.
    const auto position = [this](const Bookmark &bookmark) {
        const int index = m_session.readingOrderIndex(bookmark.href);
        // Pairs compare the document first and the offset second: (2, 900) comes before (3, 10).
        // Unknown documents all share INT_MAX, so they are ordered among themselves by offset
        // alone, and ties keep their earlier order.
        return std::pair(index < 0 ? INT_MAX : index, bookmark.textOffset);
    };
    std::stable_sort(
        m_bookmarks.begin(), m_bookmarks.end(),
        [&](const Bookmark &a, const Bookmark &b) { return position(a) < position(b); });
}

QString BookmarksMenu::label(const Bookmark &bookmark) const
{
    const int page = m_session.pageOfText(bookmark.href, bookmark.textOffset);
    QString words = Words(bookmark);
    // A text of 81 characters becomes 79 and an ellipsis, 80 in all; one of exactly 80 stays
    // whole.
    if (words.size() > kMaxShownName)
        words = words.left(kMaxShownName - 1) + u'\u2026';
    return tr("p. %1 \u2013 %2")
        .arg(page > 0 ? QString::number(page) : QStringLiteral("\u2026"),
             words.isEmpty() ? QStringLiteral("\u2026") : words);
}

BookmarksMenu::Added BookmarksMenu::addBookmark()
{
    const ReadingPlace place = m_session.currentPlace();
    // A page outside the reading order has no place in the book to keep.
    if (m_bookKey.isEmpty() || place.href.isEmpty() || m_session.outsideReadingOrder() ||
        m_session.readingOrderIndex(place.href) < 0)
        return Added::NoPlace;
    Bookmark bookmark;
    bookmark.href = place.href;
    // Clamped before the duplicate check, so an offset of -1 is stored and compared as 0.
    bookmark.textOffset = std::max<qint64>(place.textOffset, 0);
    if (std::any_of(m_bookmarks.cbegin(), m_bookmarks.cend(),
                    [&](const Bookmark &other) { return other.samePlace(bookmark); }))
        return Added::AlreadyThere;
    m_bookmarks.append(bookmark);
    sortByReadingOrder();
    // Saved at once, still without its words, so the bookmark is kept even if the view never
    // delivers them.
    save();
    rebuildEntries();
    fillEditor();
    Q_EMIT changed();

    // The words are read from the view, which answers later; by then the book may be
    // another, or the bookmark gone.
    const QPointer<BookmarksMenu> self(this);
    const QByteArray book = m_bookKey;
    m_session.textAt(bookmark.href, bookmark.textOffset, 2 * kExcerptChars,
                     [self, book, bookmark](const QString &text) {
                         const QString words = BookmarkExcerpt(text, kExcerptWords, kExcerptChars);
                         if (!self || self->m_bookKey != book || words.isEmpty())
                             return;
                         // Looked up again by place, since sorting, adding or removing may have
                         // moved it in the meantime. Words it already has are left alone.
                         for (Bookmark &kept : self->m_bookmarks) {
                             if (!kept.samePlace(bookmark) || !kept.text.isEmpty())
                                 continue;
                             kept.text = words;
                             self->save();
                             // Order and count are unchanged, so new labels are enough and the
                             // items need no rebuilding.
                             self->refreshLabels();
                             Q_EMIT self->changed();
                             return;
                         }
                     });
    return Added::Added;
}

void BookmarksMenu::rename(int index, const QString &name)
{
    // The dialog passes the result of indexOfTopLevelItem, which is -1 for an item it does not
    // find.
    if (index < 0 || index >= m_bookmarks.size())
        return;
    Bookmark &bookmark = m_bookmarks[index];
    QString simple = name.simplified();
    // Its own words are no name.
    if (simple == bookmark.text.simplified())
        simple.clear();
    if (simple != bookmark.name) {
        bookmark.name = simple;
        save();
    }
    refreshLabels(); // also when nothing changed: the dialog shows the words again
    Q_EMIT changed();
}

void BookmarksMenu::remove(int index)
{
    if (index < 0 || index >= m_bookmarks.size())
        return;
    m_bookmarks.removeAt(index);
    save();
    rebuildEntries();
    fillEditor();
    // Chooses the row that moved into the gap, or the new last one: removing row 2 of three gives
    // min(2, 1) = 1. The list is null until the dialog is first built.
    if (m_list && m_list->topLevelItemCount() > 0)
        m_list->setCurrentItem(
            m_list->topLevelItem(std::min(index, m_list->topLevelItemCount() - 1)));
    Q_EMIT changed();
}

void BookmarksMenu::rebuildEntries()
{
    for (QAction *entry : std::as_const(m_entries)) {
        if (m_menu)
            m_menu->removeAction(entry);
        entry->deleteLater(); // it may be the one whose click is being handled
    }
    m_entries.clear();
    if (!m_menu)
        return;
    for (qsizetype i = 0; i < m_bookmarks.size(); ++i) {
        auto *entry = new QAction(m_menu);
        // Numbered from 1 by position, so a name such as actBookmark1 can pass to another bookmark
        // when the list changes.
        entry->setObjectName(QStringLiteral("actBookmark%1").arg(i + 1));
        // The place is captured by value, so a click does not depend on an index into the list.
        connect(entry, &QAction::triggered, this,
                [this, href = m_bookmarks[i].href, offset = m_bookmarks[i].textOffset] {
                    goTo(href, offset);
                });
        m_menu->addAction(entry);
        m_entries.append(entry);
    }
    refreshLabels();
    updateEnabled();
}

void BookmarksMenu::refreshLabels()
{
    for (qsizetype i = 0; i < m_entries.size() && i < m_bookmarks.size(); ++i) {
        QString text = label(m_bookmarks[i]);
        m_entries[i]->setText(text.replace(u'&', QStringLiteral("&&"))); // no access key
    }
    if (!m_editor)
        return;
    // Without this, setText would emit itemChanged, which calls rename, which calls this method
    // again.
    const QSignalBlocker blocker(m_list); // these are not the reader's edits
    for (int i = 0; i < m_list->topLevelItemCount() && i < m_bookmarks.size(); ++i) {
        QTreeWidgetItem *item = m_list->topLevelItem(i);
        const Bookmark &bookmark = m_bookmarks[i];
        const int page = m_session.pageOfText(bookmark.href, bookmark.textOffset);
        item->setText(PageColumn, page > 0 ? QString::number(page) : QStringLiteral("\u2026"));
        item->setText(NameColumn, Words(bookmark));
    }
    m_list->viewport()->update();
}

void BookmarksMenu::updateEnabled()
{
    const bool idle = m_commands.runningDepth() == 0;
    // A bookmark whose document is not in the reading order has index -1; its item stays visible
    // but cannot be chosen.
    for (qsizetype i = 0; i < m_entries.size() && i < m_bookmarks.size(); ++i)
        m_entries[i]->setEnabled(idle && m_session.readingOrderIndex(m_bookmarks[i].href) >= 0);
}

void BookmarksMenu::goTo(const QString &href, qint64 textOffset)
{
    if (m_commands.runningDepth() > 0)
        return; // another command's book and page stay as it left them
    // Counts as a running command itself, so the depth test has to come before it. The bookmark
    // items are disabled during the jump, and an EError from it is shown in a message box.
    m_commands.runGuarded([&] { m_session.goToPlace(href, textOffset); });
}

void BookmarksMenu::showEditor()
{
    // Built on first use; closing only hides it, so later calls show the same dialog. It is not
    // run modally, and bookmarks can be added while it is open.
    if (!m_editor)
        buildEditor();
    fillEditor();
    m_editor->show();
    m_editor->raise();
    m_editor->activateWindow();
    m_list->setFocus();
}

void BookmarksMenu::buildEditor()
{
    auto *dialog = new QDialog(m_window);
    dialog->setObjectName(QStringLiteral("dlgBookmarks"));
    dialog->setWindowTitle(tr("Bookmarks"));
    auto *list = new BookmarkList(dialog);
    list->onDelete = [this] {
        removeCurrent();
    };
    m_list = list;
    m_list->setObjectName(QStringLiteral("lstBookmarks"));
    m_list->setHeaderLabels({tr("Page"), tr("Bookmark")});
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    m_list->setItemDelegate(new NameDelegate(m_list));
    m_list->header()->setSectionResizeMode(PageColumn, QHeaderView::ResizeToContents);
    m_list->header()->setStretchLastSection(true);
    // Only edits by the reader arrive here, as the code fills rows with the list's signals
    // blocked. The row number serves as the bookmark's index.
    connect(m_list, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *item, int column) {
        if (column == NameColumn)
            rename(m_list->indexOfTopLevelItem(item), item->text(NameColumn));
    });

    auto *renameButton = new QPushButton(tr("&Rename"), dialog);
    renameButton->setObjectName(QStringLiteral("btnRenameBookmark"));
    auto *deleteButton = new QPushButton(tr("&Delete"), dialog);
    deleteButton->setObjectName(QStringLiteral("btnDeleteBookmark"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    connect(renameButton, &QPushButton::clicked, this, &BookmarksMenu::renameCurrent);
    connect(deleteButton, &QPushButton::clicked, this, &BookmarksMenu::removeCurrent);
    // The Close button has the reject role, so its click is reported as rejected.
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    const auto enableButtons = [this, renameButton, deleteButton] {
        const bool chosen = m_list->currentItem() != nullptr;
        renameButton->setEnabled(chosen);
        deleteButton->setEnabled(chosen);
    };
    connect(m_list, &QTreeWidget::currentItemChanged, dialog, enableButtons);
    // fillEditor clears the list with signals blocked, so removing the last bookmark emits no
    // currentItemChanged. This connection is what disables the buttons then.
    connect(this, &BookmarksMenu::changed, dialog, enableButtons);

    auto *row = new QHBoxLayout;
    row->addWidget(renameButton);
    row->addWidget(deleteButton);
    row->addStretch();
    row->addWidget(buttons);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(m_list);
    layout->addLayout(row);
    dialog->resize(460, 320);
    // Set after m_list, because fillEditor and refreshLabels test only m_editor before they use
    // the list.
    m_editor = dialog;
    enableButtons();
}

void BookmarksMenu::fillEditor()
{
    if (!m_editor)
        return;
    // Read before clear() deletes the items. With no current row the first one is taken.
    const int current =
        m_list->currentItem() ? m_list->indexOfTopLevelItem(m_list->currentItem()) : 0;
    {
        const QSignalBlocker blocker(m_list);
        m_list->clear();
        for (qsizetype i = 0; i < m_bookmarks.size(); ++i) {
            auto *item = new QTreeWidgetItem(m_list);
            // Rows start without text; refreshLabels below fills both columns.
            item->setFlags(item->flags() | Qt::ItemIsEditable);
        }
    }
    refreshLabels();
    // An empty list must be skipped, since std::clamp needs its upper bound, here -1, not to be
    // below 0. If row 4 was current and three rows remain, row 2 is chosen. Signals are on again,
    // so the buttons follow.
    if (m_list->topLevelItemCount() > 0)
        m_list->setCurrentItem(
            m_list->topLevelItem(std::clamp(current, 0, m_list->topLevelItemCount() - 1)));
}

void BookmarksMenu::renameCurrent()
{
    if (QTreeWidgetItem *item = m_list->currentItem()) {
        m_list->setFocus();
        // Only opens the editor; the new name reaches rename through itemChanged when the edit is
        // finished.
        m_list->editItem(item, NameColumn);
    }
}

void BookmarksMenu::removeCurrent()
{
    // Shared by the Delete button and the Delete key; without a current row nothing happens.
    if (QTreeWidgetItem *item = m_list->currentItem())
        remove(m_list->indexOfTopLevelItem(item));
}

} // namespace vornelle
