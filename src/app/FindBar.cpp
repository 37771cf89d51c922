/*
 * Searches the open book for the field's text and steps through the matches. Typing starts a short
 * timer, whose end calls count(); that restarts the search, whose hits gather in m_matches until
 * it finishes. A step asked for before then waits in m_pending and is taken by the finished
 * handler. m_current is the index of the match last stepped to, or -1, and must be reset whenever
 * the matches are.
 */
#include "FindBar.h"

#include "BookModel.h"
#include "ReadingSession.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QUrl>

namespace vornelle {

FindBar::FindBar(ReadingSession &session, QWidget *parent) : QWidget(parent), m_session(session)
{
    setObjectName(QStringLiteral("findBar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(4);
    auto *caption = new QLabel(QStringLiteral("Find:"), this);
    row->addWidget(caption);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("findField"));
    m_field->setPlaceholderText(QStringLiteral("Find in book"));
    m_field->setClearButtonEnabled(true);
    m_field->setMinimumWidth(160);
    m_field->setMaximumWidth(320);
    // Lets eventFilter() see Enter and Esc before the field handles them.
    m_field->installEventFilter(this);
    caption->setBuddy(m_field);
    row->addWidget(m_field, 1);
    const auto button = [this, row](const char *name, const QString &text, const QString &tip) {
        auto *b = new QToolButton(this);
        b->setObjectName(QLatin1String(name));
        b->setText(text);
        b->setToolTip(tip);
        b->setAutoRaise(true);
        // A click leaves the focus in the field, so typing and Enter go on working there.
        b->setFocusPolicy(Qt::NoFocus);
        row->addWidget(b);
        return b;
    };
    m_previous = button("btnFindPrevious", QStringLiteral("\u25b2"),
                        QStringLiteral("Previous match (Shift+Enter)"));
    m_next = button("btnFindNext", QStringLiteral("\u25bc"), QStringLiteral("Next match (Enter)"));
    m_counter = new QLabel(this);
    m_counter->setObjectName(QStringLiteral("lblFindCount"));
    // Room for a long count is kept from the start, so the buttons don't shift as the numbers
    // grow.
    m_counter->setMinimumWidth(
        m_counter->fontMetrics().horizontalAdvance(QStringLiteral("9999 of 9999")));
    row->addWidget(m_counter);
    row->addStretch(1);
    m_close = button("btnFindClose", QStringLiteral("\u2715"), QStringLiteral("Close (Esc)"));
    connect(m_previous, &QToolButton::clicked, this, [this] { step(true); });
    connect(m_next, &QToolButton::clicked, this, [this] { step(false); });
    connect(m_close, &QToolButton::clicked, this, &FindBar::close);

    m_typing.setSingleShot(true);
    // Each change restarts the 250 ms, so a word typed quickly is searched for once, not once per
    // letter.
    m_typing.setInterval(250);
    connect(&m_typing, &QTimer::timeout, this, &FindBar::count);
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString &text) {
        // Find next (F3) looks for what the bar holds.
        m_session.setFindString(text);
        // A step still waiting was meant for the old text.
        m_pending = Pending::None;
        m_typing.start();
    });
    connect(&m_search, &BookSearch::hitsFound, this,
            [this](const QList<SearchHit> &hits) { m_matches.add(hits); });
    connect(&m_search, &BookSearch::finished, this, [this](int, bool stopped, bool limitReached) {
        // Leaves m_pending alone: step() may have just set it for the search that replaced this
        // one.
        if (stopped)
            return; // replaced by a newer search, or the book went
        m_matches.finish(limitReached);
        const Pending pending = std::exchange(m_pending, Pending::None);
        if (pending != Pending::None)
            takeStep(pending == Pending::Previous);
        showCounter();
    });
    // The matches belong to the book they were found in.
    connect(&session, &ReadingSession::aboutToOpen, this, [this] {
        // The field keeps its text while the query becomes empty; that difference makes a later
        // open() or step() count again in the new book.
        m_search.stop();
        m_matches.reset(QString());
        m_current = -1;
        m_pending = Pending::None;
        showCounter();
    });
    connect(&session, &ReadingSession::bookOpened, this, [this] {
        // A hidden bar starts no search here; open() does it when the bar is next shown.
        if (isVisible())
            count();
    });
    connect(&session, &ReadingSession::bookClosed, this, [this] {
        m_search.stop();
        m_matches.reset(QString());
        m_current = -1;
        m_pending = Pending::None;
        showCounter();
    });
}

QString FindBar::counterText() const
{
    return m_counter->text();
}

void FindBar::open()
{
    if (m_field->text().isEmpty() && !m_session.findString().isEmpty())
        m_field->setText(m_session.findString());
    show();
    m_field->setFocus(Qt::ShortcutFocusReason);
    m_field->selectAll();
    // Matches already counted for the same text are kept, and so is the current one.
    if (m_matches.query() != m_field->text())
        count();
}

void FindBar::close()
{
    // The search may go on while the bar is hidden, but its end must not move the view.
    m_pending = Pending::None;
    hide();
    Q_EMIT closed();
}

void FindBar::count()
{
    // A direct call takes the timer's place; left running, it would throw these matches away and
    // search again.
    m_typing.stop();
    const QString text = m_field->text();
    m_current = -1;
    m_matches.reset(text);
    if (text.trimmed().isEmpty() || !m_session.book().IsBookOpen()) {
        m_search.stop();
        // With nothing to search, the empty result is marked complete at once, as no finished
        // signal will do it.
        m_matches.finish(false);
        m_pending = Pending::None;
    } else {
        m_search.start(m_session.book(), text);
    }
    showCounter();
}

void FindBar::step(bool backward)
{
    const QString text = m_field->text();
    if (text.trimmed().isEmpty() || !m_session.book().IsBookOpen())
        return;
    m_session.setFindString(text);
    // The timer matters even when the texts agree: after "cat", "cats" and "cat" again within 250
    // ms, the query still matches, but the coming timeout would reset the matches just stepped
    // through.
    if (m_matches.query() != text || m_typing.isActive())
        count();
    if (!m_matches.isComplete()) {
        // Only the last direction is remembered: three presses during the search make one step
        // when it ends.
        m_pending = backward ? Pending::Previous : Pending::Next;
        return;
    }
    takeStep(backward);
    showCounter();
}

bool FindBar::matchOnShow(qsizetype index) const
{
    if (index < 0 || index >= m_matches.count())
        return false;
    const SearchHit &hit = m_matches.hits()[index];
    const int page = m_session.pageOfText(ReadingSession::documentUrl(hit.href), hit.offset);
    // A page of 0 or less never counts as on show, even if the current page is 0 too.
    return page > 0 && page == m_session.currentPage();
}

void FindBar::takeStep(bool backward)
{
    std::optional<FindMatches::Step> step;
    // Stepping goes on from the current match only while its page is on show; once the reader has
    // turned away, it starts from the place being read.
    if (matchOnShow(m_current)) {
        step = m_matches.beside(m_current, backward);
    } else {
        // From the page on show: forward from its first character, backward from before it.
        const ReadingPlace place = m_session.currentPlace();
        // A place without a document, or one outside the reading order, gives a negative index;
        // the step then has no place to start from and passes -1, as with no current match.
        const int document = place.href.isEmpty() ? -1 : m_session.readingOrderIndex(place.href);
        step = document < 0 ? m_matches.beside(-1, backward)
                            : m_matches.from(document, qMax<qint64>(0, place.textOffset), backward);
    }
    if (!step)
        return;
    m_current = step->index;
    if (step->wrapped)
        Q_EMIT message(
            backward ? QStringLiteral("Reached the start of the book; went on from its end.")
                     : QStringLiteral("Reached the end of the book; went on from its start."));
    const SearchHit &hit = m_matches.hits()[m_current];
    m_session.showText(ReadingSession::documentUrl(hit.href), hit.offset, hit.length);
}

// Makes a match shown by other means the current one, so the counter and the next step follow it.
// Matches of another text than the field's are left as they are.
void FindBar::matchShown(int document, qint64 offset)
{
    if (m_matches.query() != m_field->text())
        return;
    m_current = m_matches.indexOf(document, offset);
    showCounter();
}

void FindBar::showCounter()
{
    m_counter->setText(m_matches.counterText(m_current));
    // Zero matches colour the field only once the search is complete, since hits may still arrive
    // before that, and never for a blank query.
    const bool none =
        m_matches.isComplete() && m_matches.count() == 0 && !m_matches.query().trimmed().isEmpty();
    m_field->setStyleSheet(none ? QStringLiteral("QLineEdit { background: #f8d7d7; }") : QString());
}

bool FindBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field) {
        if (event->type() == QEvent::ShortcutOverride) {
            // Esc closes the bar even where it is a shortcut of the window (full screen).
            auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Escape) {
                // Accepting the override makes Qt send Esc on as an ordinary key press, which the
                // branch below turns into close().
                event->accept();
                return true;
            }
        } else if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            switch (key->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                // Shift held gives a non-zero flag and so a backward step.
                step(key->modifiers() & Qt::ShiftModifier);
                return true;
            case Qt::Key_Escape:
                close();
                return true;
            default:
                break;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace vornelle
