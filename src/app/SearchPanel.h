#pragma once

#include "BookSearch.h"
#include "SearchHit.h"

#include <QList>
#include <QWidget>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vornelle {

class ReadingSession;

// The side panel that lists every match of a search in the open book: grouped under the
// contents entry each falls in, in reading order, each with its page and the text around it.
// The search runs over the documents' text outside the view; the list fills as matches are
// found, and a match's page shows once its document is counted ("…" until then). Choosing a
// match shows its page with the match selected.
class SearchPanel final : public QWidget
{
    Q_OBJECT

public:
    explicit SearchPanel(ReadingSession &session, QWidget *parent = nullptr);
    ~SearchPanel() override;

    // Shows the panel with its field focused, the text in it selected.
    void activate();
    // Searches the open book for text with the panel's options, in place of any search under
    // way (as Enter in the field does).
    void search(const QString &text);
    // Stops the search under way; what was found stays listed.
    void stop();
    bool isSearching() const { return m_search.isRunning(); }

    QLineEdit *field() const { return m_field; }
    QTreeWidget *results() const { return m_results; }
    // The matches listed, in reading order.
    const QList<SearchHit> &hits() const { return m_hits; }
    // The page shown for hit i: 0 while its document is not counted, -1 when it has no page.
    int pageOfHit(qsizetype i) const;
    // The row of hit i.
    QTreeWidgetItem *itemOfHit(qsizetype i) const;
    // Shows hit i as choosing its row does.
    void openHit(qsizetype i);

Q_SIGNALS:
    // The search ended (stopped: by the reader or by another search).
    void searchFinished(int total, bool stopped);
    // The reader closed the panel (its button, or Esc).
    void closed();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void restart();
    void clear();
    void addHits(const QList<SearchHit> &hits);
    void updatePages();
    void pagesRecounted();
    void showCount();
    // The page column fits the book's largest page number.
    void sizePageColumn();
    QTreeWidgetItem *groupFor(int section);

    ReadingSession &m_session;
    BookSearch m_search;
    std::vector<BookSearch::ContentsEntry> m_contents;
    QLineEdit *m_field = nullptr;
    QCheckBox *m_matchCase = nullptr;
    QCheckBox *m_wholeWords = nullptr;
    QPushButton *m_stop = nullptr;
    QToolButton *m_close = nullptr;
    QLabel *m_count = nullptr;
    QTreeWidget *m_results = nullptr;

    QList<SearchHit> m_hits;
    std::vector<QTreeWidgetItem *> m_items; // the row of each hit
    std::vector<int> m_pages;               // its page: 0 not known yet, -1 none
    qsizetype m_firstUnknown = 0;           // hits before it have their pages
    QTreeWidgetItem *m_lastGroup = nullptr;
    int m_lastSection = -2;
    int m_skipped = 0;
    bool m_limitReached = false;
    bool m_stopped = false;
    QString m_query;
};

} // namespace vornelle
