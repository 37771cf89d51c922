#pragma once

#include "SearchHit.h"

#include <optional>
#include <QList>
#include <QString>

namespace vornelle {

// The matches of the find bar's text in the whole book, in reading order, as a search hands
// them over, and the way from a place to the next or the previous one. Going on past the last
// match comes round to the first, and back past the first to the last, as in a browser.
class FindMatches final
{
public:
    // A new search for query: no matches yet.
    void reset(const QString &query);
    void add(const QList<SearchHit> &hits) { m_hits += hits; }
    // The search ended; limitReached: the book holds more matches than were handed over.
    void finish(bool limitReached)
    {
        m_complete = true;
        m_limitReached = limitReached;
    }

    const QString &query() const { return m_query; }
    bool isComplete() const { return m_complete; }
    const QList<SearchHit> &hits() const { return m_hits; }
    qsizetype count() const { return m_hits.size(); }

    // The match to go to from the place at offset in document (its position in the reading
    // order): forward, the first that starts at or after it; backward, the last that starts
    // before it. wrapped tells whether the way came round the book's end. Nothing when there
    // are no matches.
    struct Step
    {
        qsizetype index = -1;
        bool wrapped = false;
    };
    std::optional<Step> from(int document, qint64 offset, bool backward) const;
    // The match after (or before) the one at index, coming round at the ends.
    std::optional<Step> beside(qsizetype index, bool backward) const;
    // The match that starts at offset in document; -1 for none.
    qsizetype indexOf(int document, qint64 offset) const;

    // What the bar says: "3 of 17" with a match on show (index), else "17 matches", "1 match",
    // "No matches"; "more than" when the search stopped at its limit; "Searching..." while a
    // search goes on and nothing can be said yet; nothing without a query.
    QString counterText(qsizetype index) const;

private:
    QString m_query;
    QList<SearchHit> m_hits;
    bool m_complete = false;
    bool m_limitReached = false;
};

} // namespace vornelle
