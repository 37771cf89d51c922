#pragma once

#include "BookSearch.h"
#include "FindMatches.h"

#include <QTimer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

namespace vornelle {

class ReadingSession;

// The find bar under the page, as in a browser: the text to find, the count of its matches in
// the whole book ("3 of 17"), and the way to the next (Enter) and the previous (Shift+Enter)
// match, each shown selected on its page. Esc closes it. The matches are counted on a worker
// as the text is typed; a step asked for meanwhile is taken once they are.
class FindBar final : public QWidget
{
    Q_OBJECT

public:
    explicit FindBar(ReadingSession &session, QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    QString counterText() const;
    const FindMatches &matches() const { return m_matches; }
    // Shows the bar with its text selected and the focus in it; the last text looked for is
    // offered when the bar has none.
    void open();
    // Goes to the next match (or the previous one) from the match on show, else from the
    // page on show.
    void step(bool backward);
    // A match of the bar's text found by other means (Find next) is the one on show now.
    void matchShown(int document, qint64 offset);

Q_SIGNALS:
    // The bar closed; the page should take the keys again.
    void closed();
    // Something to say for a while (the search came round the book's end).
    void message(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void close();
    void count();
    void takeStep(bool backward);
    void showCounter();
    // Whether the match at index is on the page on show.
    bool matchOnShow(qsizetype index) const;

    ReadingSession &m_session;
    QLineEdit *m_field = nullptr;
    QLabel *m_counter = nullptr;
    QToolButton *m_previous = nullptr;
    QToolButton *m_next = nullptr;
    QToolButton *m_close = nullptr;
    BookSearch m_search;
    FindMatches m_matches;
    qsizetype m_current = -1; // the match on show, if the bar showed it
    enum class Pending
    {
        None,
        Next,
        Previous
    };
    Pending m_pending = Pending::None;
    QTimer m_typing; // counts once the typing pauses
};

} // namespace vornelle
