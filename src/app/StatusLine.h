#pragma once

#include "ReadingProgress.h"

#include <functional>
#include <memory>
#include <QFutureWatcher>
#include <QString>
#include <QWidget>

class QLabel;

namespace vornelle {

class ReadingSession;

// The line under the page: the chapter on show, how far into the book the reader is, and the
// time left in the chapter and the book at the reader's own speed. The speed is measured from
// the time each page is on show before the reader turns to the next, and kept per reader (in
// the user settings), not per book. The book's text is measured once a book on a worker; until
// then the share read comes from the page numbers.
class StatusLine final : public QWidget
{
    Q_OBJECT

public:
    explicit StatusLine(ReadingSession &session, QWidget *parent = nullptr);
    ~StatusLine() override;

    // Where the time comes from, in milliseconds of a steady clock: tests turn pages at a
    // pace of their own.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }
    // The reader's speed now, in characters a minute (0: not measured yet).
    double charactersPerMinute() const { return m_speed.charactersPerMinute(); }
    // Whether the book's text is measured.
    bool textMeasured() const { return !m_map.isEmpty(); }

    QString chapterText() const { return m_chapter; }
    QString percentText() const;
    QString timeLeftText() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void measureBook();
    void pageShown(int page);
    // The characters of page (from 1), or -1 when they are not known.
    qint64 charactersOfPage(int page) const;
    void refresh();
    void showChapter();

    ReadingSession &m_session;
    QLabel *m_chapterLabel = nullptr;
    QLabel *m_percentLabel = nullptr;
    QLabel *m_timeLabel = nullptr;
    QString m_chapter;
    ReadingSpeed m_speed;
    BookTextMap m_map;
    QFutureWatcher<BookTextMap> m_measuring;
    std::shared_ptr<std::atomic_bool> m_cancel;
    std::function<qint64()> m_clock;
    int m_lastPage = 0; // the page on show, and since when
    qint64 m_lastShownAt = 0;
};

} // namespace vornelle
