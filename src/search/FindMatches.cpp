/*
 * Steps through the hits of one search and words the counter for them. A search clears the list,
 * appends hits in batches and finally marks it complete; in between, navigation works on whatever
 * has arrived, while the counter waits for completion. Finding a hit from a place is a binary
 * search, so the batches must arrive sorted by document, then offset.
 */
#include "FindMatches.h"

#include <algorithm>

namespace vornelle {

namespace {

bool startsBefore(const SearchHit &hit, int document, qint64 offset)
{
    return hit.documentIndex < document || (hit.documentIndex == document && hit.offset < offset);
}

} // namespace

void FindMatches::reset(const QString &query)
{
    m_query = query;
    m_hits.clear();
    m_complete = false;
    m_limitReached = false;
}

std::optional<FindMatches::Step> FindMatches::from(int document, qint64 offset, bool backward) const
{
    if (m_hits.isEmpty())
        return std::nullopt;
    // The matches are in reading order: the first that does not start before the place.
    const auto first =
        std::partition_point(m_hits.cbegin(), m_hits.cend(), [&](const SearchHit &hit) {
            return startsBefore(hit, document, offset);
        });
    // With hits at offsets 10, 20 and 30 of one document and the place at 20, this is 1: forward
    // gives the hit at 20, backward the one at 10. From 35 it is 3, so forward wraps to 0.
    const qsizetype at = first - m_hits.cbegin();
    if (!backward)
        return at < m_hits.size() ? Step{at, false} : Step{0, true};
    return at > 0 ? Step{at - 1, false} : Step{m_hits.size() - 1, true};
}

std::optional<FindMatches::Step> FindMatches::beside(qsizetype index, bool backward) const
{
    if (m_hits.isEmpty())
        return std::nullopt;
    // An index that names no hit enters the list at its first or last hit, which does not count as
    // wrapping.
    if (index < 0 || index >= m_hits.size())
        return Step{backward ? m_hits.size() - 1 : 0, false};
    if (backward)
        return index > 0 ? Step{index - 1, false} : Step{m_hits.size() - 1, true};
    return index + 1 < m_hits.size() ? Step{index + 1, false} : Step{0, true};
}

qsizetype FindMatches::indexOf(int document, qint64 offset) const
{
    for (qsizetype i = 0; i < m_hits.size(); ++i) {
        if (m_hits[i].documentIndex == document && m_hits[i].offset == offset)
            return i;
    }
    return -1;
}

QString FindMatches::counterText(qsizetype index) const
{
    if (m_query.trimmed().isEmpty())
        return {};
    const QString total = m_limitReached ? QStringLiteral("more than %1").arg(m_hits.size())
                                         : QString::number(m_hits.size());
    // The total already carries the limit's wording, so index 2 can read "3 of more than 10000".
    if (index >= 0 && index < m_hits.size() && m_complete)
        return QStringLiteral("%1 of %2").arg(index + 1).arg(total);
    if (!m_complete)
        return QStringLiteral("Searching\u2026");
    if (m_hits.isEmpty())
        return QStringLiteral("No matches");
    if (m_limitReached)
        return QStringLiteral("More than %1 matches").arg(m_hits.size());
    if (m_hits.size() == 1)
        return QStringLiteral("1 match");
    return QStringLiteral("%1 matches").arg(total);
}

} // namespace vornelle
