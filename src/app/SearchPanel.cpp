/*
 * Runs a text search through the open book and lists the matches under the contents entries they
 * fall in, each with its page number and context. search() empties the list and starts m_search;
 * its signals bring batches to addHits, which appends rows, and updatePages fills in page numbers
 * as the session learns them. m_hits, m_items and m_pages run in parallel: one index names the
 * same match in all three and is stored in its row. Rows before m_firstUnknown are settled, later
 * ones still wait. A click leads through openHit back to the session.
 */
#include "SearchPanel.h"

#include "ReadingSession.h"

#include <algorithm>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vornelle {

namespace {

// Item data: the hit's index in the list (rows of matches), or -1 (the rows of entries).
constexpr int kHitRole = Qt::UserRole;
// The context as rich text, the match in bold.
constexpr int kContextRole = Qt::UserRole + 1;
constexpr int kContextLines = 2;

// The range is clamped to the text first: with 20 characters, contextStart 18 and contextLength 5
// give start 18 and end 20, so two characters turn bold. Each piece is escaped after the cutting,
// because the offsets count unescaped characters.
QString ContextHtml(const SearchHit &hit)
{
    const QString &text = hit.context;
    const qsizetype start = qBound<qsizetype>(0, hit.contextStart, text.size());
    const qsizetype end = qBound<qsizetype>(start, hit.contextStart + hit.contextLength, text.size());
    return text.left(start).toHtmlEscaped() + u"<b>"_qs + text.mid(start, end - start).toHtmlEscaped() +
           u"</b>"_qs + text.mid(end).toHtmlEscaped();
}

// Draws a match's context as rich text in two lines at most, the match in bold.
class ContextDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The style draws the row's background and selection with an empty text, then a QTextDocument
    // draws the context over it in the text rectangle.
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        const QString html = index.data(kContextRole).toString();
        if (html.isEmpty()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        item.text.clear();
        const QWidget *widget = option.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
        const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget);
        QTextDocument document;
        document.setDefaultFont(option.font);
        document.setDocumentMargin(1);
        document.setHtml(html);
        document.setTextWidth(area.width());
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette = option.palette;
        const bool selected = option.state & QStyle::State_Selected;
        // The document knows nothing of the row's state, so the colour for selected text has to
        // reach it through the palette.
        context.palette.setColor(QPalette::Text, option.palette.color(
                                                     selected ? QPalette::HighlightedText
                                                              : QPalette::Text));
        painter->save();
        painter->translate(area.topLeft());
        // The painter's origin now lies at the area's corner, so the clip is the same rectangle
        // moved to 0,0; it cuts off lines beyond the row's height.
        painter->setClipRect(area.translated(-area.topLeft()));
        document.documentLayout()->draw(painter, context);
        painter->restore();
    }

    // The height comes from the font alone, without laying out a document for each row: a line
    // spacing of 16 gives 16 * 2 + 4 = 36.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        if (!index.data(kContextRole).toString().isEmpty())
            size.setHeight(option.fontMetrics.lineSpacing() * kContextLines + 4);
        return size;
    }
};

} // namespace

SearchPanel::SearchPanel(ReadingSession &session, QWidget *parent)
    : QWidget(parent), m_session(session)
{
    setObjectName(QStringLiteral("pnlSearch"));

    auto *title = new QLabel(QStringLiteral("Search in book"));
    title->setObjectName(QStringLiteral("lblSearchTitle"));
    m_close = new QToolButton;
    m_close->setObjectName(QStringLiteral("btnSearchClose"));
    m_close->setText(QStringLiteral("\u00d7"));
    m_close->setToolTip(QStringLiteral("Close the search (Esc)"));
    m_close->setAutoRaise(true);
    connect(m_close, &QToolButton::clicked, this, [this] {
        stop();
        hide();
        Q_EMIT closed();
    });

    m_field = new QLineEdit;
    m_field->setObjectName(QStringLiteral("edtSearch"));
    m_field->setPlaceholderText(QStringLiteral("Words to find, then Enter"));
    m_field->setClearButtonEnabled(true);
    connect(m_field, &QLineEdit::returnPressed, this, [this] { search(m_field->text()); });

    m_matchCase = new QCheckBox(QStringLiteral("Match &case"));
    m_matchCase->setObjectName(QStringLiteral("chkMatchCase"));
    m_wholeWords = new QCheckBox(QStringLiteral("&Whole words"));
    m_wholeWords->setObjectName(QStringLiteral("chkWholeWords"));
    // A changed option searches again for what was searched.
    connect(m_matchCase, &QCheckBox::toggled, this, &SearchPanel::restart);
    connect(m_wholeWords, &QCheckBox::toggled, this, &SearchPanel::restart);

    m_stop = new QPushButton(QStringLiteral("&Stop"));
    m_stop->setObjectName(QStringLiteral("btnSearchStop"));
    m_stop->setVisible(false);
    connect(m_stop, &QPushButton::clicked, this, &SearchPanel::stop);

    m_count = new QLabel;
    m_count->setObjectName(QStringLiteral("lblSearchCount"));
    m_count->setWordWrap(true);

    m_results = new QTreeWidget;
    m_results->setObjectName(QStringLiteral("trvSearchResults"));
    m_results->setColumnCount(2);
    m_results->setHeaderHidden(true);
    m_results->setRootIsDecorated(false);
    m_results->setIndentation(8);
    // The view does not own its delegate, so the tree is made its parent and deletes it.
    m_results->setItemDelegateForColumn(1, new ContextDelegate(m_results));
    m_results->setSelectionMode(QAbstractItemView::SingleSelection);
    m_results->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_results->header()->setStretchLastSection(true);
    // sizePageColumn sets this width, which resizeSection could not do for a content-sized or
    // stretched section.
    m_results->header()->setSectionResizeMode(0, QHeaderView::Interactive);
    sizePageColumn();
    const auto open = [this](QTreeWidgetItem *item) {
        const qsizetype hit = item ? item->data(0, kHitRole).toLongLong() : -1;
        if (hit >= 0)
            openHit(hit);
    };
    connect(m_results, &QTreeWidget::itemClicked, this, open);
    connect(m_results, &QTreeWidget::itemActivated, this, open);

    auto *top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(title, 1);
    top->addWidget(m_close);
    auto *options = new QHBoxLayout;
    options->setContentsMargins(0, 0, 0, 0);
    options->addWidget(m_matchCase);
    options->addWidget(m_wholeWords);
    options->addStretch(1);
    auto *status = new QHBoxLayout;
    status->setContentsMargins(0, 0, 0, 0);
    status->addWidget(m_count, 1);
    status->addWidget(m_stop);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    layout->addLayout(top);
    layout->addWidget(m_field);
    layout->addLayout(options);
    layout->addLayout(status);
    layout->addWidget(m_results, 1);

    connect(&m_search, &BookSearch::hitsFound, this, &SearchPanel::addHits);
    connect(&m_search, &BookSearch::progress, this, [this] { showCount(); });
    connect(&m_search, &BookSearch::documentSkipped, this, [this] { ++m_skipped; });
    connect(&m_search, &BookSearch::finished, this,
            [this](int total, bool stopped, bool limitReached) {
                m_limitReached = limitReached;
                m_stopped = stopped;
                m_stop->setVisible(false);
                showCount();
                Q_EMIT searchFinished(total, stopped);
            });
    connect(&m_session, &ReadingSession::pagesKnown, this, [this] { updatePages(); });
    connect(&m_session, &ReadingSession::countingChanged, this, [this](bool counting) {
        // A count that starts makes the numbers shown stale; one that ends settles the rows still
        // waiting.
        if (counting)
            pagesRecounted();
        else
            updatePages();
    });
    // The matches are of one book: another book (or none) empties the list.
    connect(&m_session, &ReadingSession::aboutToOpen, this, [this] {
        // Stopping comes first, since a running search would go on adding matches to the emptied
        // list. clear() leaves the count label alone, so it is emptied here.
        stop();
        clear();
        m_count->clear();
    });
    connect(&m_session, &ReadingSession::bookClosed, this, [this] {
        stop();
        clear();
        m_count->clear();
    });
}

SearchPanel::~SearchPanel() = default;

// Does the same as the close button. While the session waits for a page, PageInputRouter takes Esc
// first and the panel stays open.
void SearchPanel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        stop();
        hide();
        Q_EMIT closed();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SearchPanel::activate()
{
    show();
    m_field->setFocus(Qt::ShortcutFocusReason);
    m_field->selectAll();
}

// The old search ends before its rows go. A blank text, or no open book, leaves an empty list and
// no count. Trimming only decides whether there is anything to find; the words themselves are
// passed on as typed.
void SearchPanel::search(const QString &text)
{
    m_search.stop();
    clear();
    // restart() passes m_query itself as text, by reference, so clear() must not touch m_query:
    // emptying it there would empty text as well.
    m_query = text;
    if (text.trimmed().isEmpty() || !m_session.book().IsBookOpen()) {
        m_count->clear();
        return;
    }
    // Taken before the start, as groupFor looks up each hit's section in it.
    m_contents = BookSearch::contentsEntries(m_session.book());
    SearchOptions options;
    options.matchCase = m_matchCase->isChecked();
    options.wholeWords = m_wholeWords->isChecked();
    // Shown before start(), so that the finished handler, which hides it, comes later however
    // short the search is.
    m_stop->setVisible(true);
    m_search.start(m_session.book(), text, options);
    showCount();
}

// m_query outlives a change of book, so an option toggled afterwards searches the new book for the
// same words.
void SearchPanel::restart()
{
    if (!m_query.trimmed().isEmpty())
        search(m_query);
}

void SearchPanel::stop()
{
    m_search.stop();
}

// Clearing the tree deletes its rows, so m_items and m_lastGroup, which point at them, have to be
// reset in the same step.
void SearchPanel::clear()
{
    m_results->clear();
    m_hits.clear();
    m_items.clear();
    m_pages.clear();
    m_firstUnknown = 0;
    m_lastGroup = nullptr;
    m_lastSection = -2;
    m_skipped = 0;
    m_limitReached = false;
    m_stopped = false;
}

void SearchPanel::sizePageColumn()
{
    // As wide as the book's largest page number, worked out from that number alone: sized to
    // its contents, the column would read the text of every row for every batch of matches,
    // and a list of thousands would hold the window for seconds at a time.
    const int pages = std::max({m_session.pageCount(), m_session.estimatedTotal(), 999});
    const QFontMetrics metrics(m_results->font());
    const int text = std::max(metrics.horizontalAdvance(QLocale().toString(pages)),
                              metrics.horizontalAdvance(QStringLiteral("\u2026")));
    const int margin = m_results->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr,
                                                       m_results) + 1;
    // With indentation 8, a text 30 wide and a margin of 3 this is 8 + 30 + 6 + 4 = 48. The floor
    // of 999 above leaves room for three digits from the start.
    const int width = m_results->indentation() + text + 2 * margin + 4;
    if (m_results->header()->sectionSize(0) != width)
        m_results->header()->resizeSection(0, width);
}

// Gives the entry row that hits of this section go under, making one when the section changes.
// Only the latest row is remembered, so hits have to arrive in section order: sections 3, 3, 5, 3
// would make three rows, two of them for entry 3.
QTreeWidgetItem *SearchPanel::groupFor(int section)
{
    if (m_lastGroup && section == m_lastSection)
        return m_lastGroup;
    m_lastSection = section;
    auto *group = new QTreeWidgetItem(m_results);
    const QString caption = section >= 0 && size_t(section) < m_contents.size()
                                ? m_contents[size_t(section)].caption.simplified()
                                : QString();
    group->setText(0, caption.isEmpty() ? QStringLiteral("(Before the contents)") : caption);
    group->setToolTip(0, group->text(0));
    group->setFirstColumnSpanned(true);
    group->setData(0, kHitRole, qlonglong(-1));
    group->setFlags(Qt::ItemIsEnabled);
    QFont font = group->font(0);
    font.setBold(true);
    group->setFont(0, font);
    group->setExpanded(true);
    m_lastGroup = group;
    return group;
}

// Each hit adds one element to m_hits, m_items and m_pages together; the index kept in the row
// stays right because these lists only grow until clear().
void SearchPanel::addHits(const QList<SearchHit> &hits)
{
    m_results->setUpdatesEnabled(false);
    for (const SearchHit &hit : hits) {
        const qsizetype index = m_hits.size();
        m_hits.append(hit);
        QTreeWidgetItem *group = groupFor(hit.section);
        auto *item = new QTreeWidgetItem(group);
        item->setData(0, kHitRole, qlonglong(index));
        item->setText(0, QStringLiteral("\u2026"));
        item->setTextAlignment(0, Qt::AlignRight | Qt::AlignTop);
        item->setData(1, kContextRole, ContextHtml(hit));
        item->setToolTip(1, hit.context);
        m_items.push_back(item);
        // 0 means the page is not known yet; updatePages puts a positive number or -1 in its
        // place.
        m_pages.push_back(0);
    }
    m_results->setUpdatesEnabled(true);
    updatePages();
    showCount();
}

// Carries on from m_firstUnknown, so a call does not go over settled rows again. With five matches
// and pages known for the first two, it fills rows 0 and 1, stops at 2 while counting goes on, and
// starts there next time.
void SearchPanel::updatePages()
{
    // The table grows in reading order, and so do the matches: the ones waiting for a page
    // are a tail of the list.
    const bool counting = m_session.isCounting();
    sizePageColumn();
    while (m_firstUnknown < m_hits.size()) {
        const SearchHit &hit = m_hits.at(m_firstUnknown);
        const int page =
            m_session.pageOfText(ReadingSession::documentUrl(hit.href), hit.offset);
        // A missing page is final only when counting is over; until then the row keeps its
        // ellipsis. Afterwards it gets -1 and a dash, and the loop moves on.
        if (page <= 0 && counting)
            break;
        m_pages[size_t(m_firstUnknown)] = page > 0 ? page : -1;
        m_items[size_t(m_firstUnknown)]->setText(
            0, page > 0 ? QLocale().toString(page) : QStringLiteral("\u2013"));
        ++m_firstUnknown;
    }
}

// Only rows before m_firstUnknown need resetting, as the rest still show the ellipsis and hold 0.
// Setting it back to 0 makes updatePages start from the first match again.
void SearchPanel::pagesRecounted()
{
    // A new layout numbers the pages anew.
    for (qsizetype i = 0; i < m_firstUnknown; ++i) {
        m_pages[size_t(i)] = 0;
        m_items[size_t(i)]->setText(0, QStringLiteral("\u2026"));
    }
    m_firstUnknown = 0;
    updatePages();
}

// Gives 0 while the page is awaited, and -1 both for a match without a page and for an index out
// of range.
int SearchPanel::pageOfHit(qsizetype i) const
{
    return i >= 0 && size_t(i) < m_pages.size() ? m_pages[size_t(i)] : -1;
}

QTreeWidgetItem *SearchPanel::itemOfHit(qsizetype i) const
{
    return i >= 0 && size_t(i) < m_items.size() ? m_items[size_t(i)] : nullptr;
}

// Uses the same document address and offset as the page lookup in updatePages, so the place shown
// and the number listed belong together.
void SearchPanel::openHit(qsizetype i)
{
    if (i < 0 || i >= m_hits.size())
        return;
    const SearchHit &hit = m_hits.at(i);
    m_session.showText(ReadingSession::documentUrl(hit.href), hit.offset, hit.length);
}

// The cases are tried in order: a running search comes first because its total is not final, and
// m_limitReached comes before the plain totals. One match, stopped, with two documents skipped,
// reads "1 match (stopped). 2 documents could not be searched."
void SearchPanel::showCount()
{
    const QLocale locale;
    const int total = int(m_hits.size());
    QString text;
    if (m_search.isRunning()) {
        text = QStringLiteral("Searching\u2026 %1").arg(
            total == 1 ? QStringLiteral("1 match") : QStringLiteral("%1 matches").arg(locale.toString(total)));
    } else if (m_query.trimmed().isEmpty()) {
        text.clear();
    } else if (m_limitReached) {
        text = QStringLiteral("More than %1 matches; the first are listed.").arg(locale.toString(total));
    } else if (total == 0) {
        text = m_stopped ? QStringLiteral("Stopped; no matches so far.") : QStringLiteral("No matches.");
    } else {
        text = total == 1 ? QStringLiteral("1 match") : QStringLiteral("%1 matches").arg(locale.toString(total));
        if (m_stopped)
            text += QStringLiteral(" (stopped)");
        text += u'.';
    }
    if (m_skipped > 0 && !text.isEmpty()) {
        text += m_skipped == 1 ? QStringLiteral(" One document could not be searched.")
                               : QStringLiteral(" %1 documents could not be searched.").arg(m_skipped);
    }
    m_count->setText(text);
}

} // namespace vornelle
