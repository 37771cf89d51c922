#pragma once

#include <QWidget>

class QScrollBar;

namespace vornelle {

class TBrowser;

// The viewer: the browser that shows the book, and beside it the page scroll bar, one step
// per page, reaching as far as the book is expected to.
class ViewerPanel final : public QWidget
{
    Q_OBJECT

public:
    explicit ViewerPanel(QWidget *parent = nullptr);

    TBrowser *browser() const { return m_browser; }
    QScrollBar *scrollBar() const { return m_scrollBar; }
    // Shows page of pageCount on the scroll bar (a page of 0 leaves its position), quietly.
    void setPage(int page, int pageCount);
    // Puts the scroll bar on the side a book read from right to left starts from (the left),
    // or back on the right.
    void setRightToLeft(bool rightToLeft);
    // The colour the view shows where no document is drawn (as while the next one loads).
    void setPageColour(const QColor &colour);

Q_SIGNALS:
    // The reader moved the scroll bar to page: a click at once, a drag when it is let go.
    void pageChosen(int page);

private:
    TBrowser *m_browser = nullptr;
    QScrollBar *m_scrollBar = nullptr;
};

} // namespace vornelle
