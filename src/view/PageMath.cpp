#include "PageMath.h"

#include "StringUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vornelle {

namespace {

// Rounding slack: a piece that reaches this far past a page edge still counts as fitting.
constexpr double kSlack = 0.5;

} // namespace

std::vector<PageSpan> ComputePageBreaks(std::vector<PageAtom> atoms, int extent)
{
    std::vector<PageSpan> pages;
    if (extent <= 0)
        return pages;
    std::erase_if(atoms, [](const PageAtom &a) {
        return !std::isfinite(a.lo) || !std::isfinite(a.hi) || a.hi <= a.lo;
    });
    std::sort(atoms.begin(), atoms.end(), [](const PageAtom &a, const PageAtom &b) {
        return a.lo < b.lo || (a.lo == b.lo && a.hi < b.hi);
    });
    const size_t n = atoms.size();
    const auto fitsAPage = [extent](const PageAtom &a) {
        return a.hi - a.lo <= extent + kSlack;
    };
    // Over the first k pieces: the furthest end of any piece, of any piece that shows
    // something, and of any piece short enough to be kept whole.
    std::vector<double> reach(n + 1, -INFINITY);
    std::vector<double> contentReach(n + 1, -INFINITY);
    std::vector<double> fitReach(n + 1, -INFINITY);
    for (size_t k = 0; k < n; ++k) {
        const PageAtom &a = atoms[k];
        reach[k + 1] = std::max(reach[k], a.hi);
        contentReach[k + 1] = a.container ? contentReach[k] : std::max(contentReach[k], a.hi);
        fitReach[k + 1] = fitsAPage(a) ? std::max(fitReach[k], a.hi) : fitReach[k];
    }
    // A page may end at c when no piece that fits a page runs across c.
    const auto cleanCut = [&](double c) {
        const auto before =
            std::lower_bound(atoms.begin(), atoms.end(), c - kSlack,
                             [](const PageAtom &a, double value) { return a.lo < value; });
        return fitReach[size_t(before - atoms.begin())] <= c + kSlack;
    };

    // A page ending at c whose last line is a heading, with more after it that fits a page:
    // where the heading starts (all its lines, and headings right above it), so that the page
    // ends before it. -1 when the page may end at c as it is.
    const auto headingCut = [&](size_t first, double start, double c) {
        const auto before =
            std::lower_bound(atoms.begin(), atoms.end(), c - kSlack,
                             [](const PageAtom &a, double value) { return a.lo < value; });
        const size_t after = size_t(before - atoms.begin());
        size_t following = after;
        while (following < n && atoms[following].container)
            ++following;
        if (following == n || !fitsAPage(atoms[following]))
            return -1.0;
        // The page's last line: its piece that starts last.
        size_t k = after;
        while (k > first && atoms[k - 1].container)
            --k;
        if (k == first || !atoms[k - 1].keepWithNext)
            return -1.0;
        double cut = atoms[k - 1].lo;
        for (size_t j = k; j > first; --j) {
            const PageAtom &a = atoms[j - 1];
            if (a.container)
                continue;
            if (a.keepWithNext)
                cut = std::min(cut, a.lo);
            else if (a.hi <= cut + kSlack)
                break; // the line above the heading
        }
        return cut > start + kSlack ? cut : -1.0;
    };

    double next = 0;  // where the page after the last one may start
    size_t first = 0; // the first piece that starts at or after next
    while (true) {
        while (first < n && atoms[first].lo < next - kSlack)
            ++first;
        const bool goesOn = reach[first] > next + kSlack; // a piece runs on from the last page
        if (!goesOn) {
            if (first == n)
                break;
            // A page after the first starts with its first line, not with white space.
            if (!pages.empty())
                next = std::max(next, atoms[first].lo);
        }
        // Pages start and end on whole pixels, the nearest to where their lines do.
        const double start = std::round(next);
        const double limit = start + extent;
        size_t last = first; // one past the last piece that starts before limit
        while (last < n && atoms[last].lo < limit)
            ++last;
        double end = -1;
        // A piece longer than a page starts a page of its own, unless that cuts another.
        for (size_t k = first; k < last && end < 0; ++k) {
            const double c = atoms[k].lo;
            if (!fitsAPage(atoms[k]) && c > start + kSlack && cleanCut(c))
                end = c;
        }
        // Otherwise the page ends after the last piece that fits whole: at the far edge, or
        // where the first piece that does not fit starts.
        if (end < 0 && cleanCut(limit))
            end = limit;
        for (size_t k = last; k > first && end < 0; --k) {
            const double c = atoms[k - 1].lo;
            if (c > start + kSlack && cleanCut(c))
                end = c;
        }
        // Pieces overlapping all the way from the start past the edge: cut at the edge.
        if (end < 0)
            end = limit;
        // A heading goes on with the text it heads.
        if (const double cut = headingCut(first, start, end); cut > 0 && cleanCut(cut))
            end = cut;
        bool shows = contentReach[first] > start + kSlack;
        for (size_t k = first; !shows && k < n && atoms[k].lo < end - kSlack; ++k)
            shows = !atoms[k].container;
        const qint32 shownEnd = qint32(std::lround(end));
        if (shows && shownEnd > qint32(start) &&
            (pages.empty() || qint32(start) >= pages.back().end))
            pages.push_back({qint32(start), shownEnd});
        // Nothing to show up to end (white space, or the edge of a container): go on from there.
        next = std::max(end, start + 1);
    }
    return pages;
}

std::vector<PageSpan> SlicePages(qint64 docExtent, int extent)
{
    std::vector<PageSpan> pages;
    if (extent <= 0 || docExtent <= 0)
        return pages;
    for (qint64 start = 0;
         start < docExtent && start <= std::numeric_limits<qint32>::max() - extent; start += extent)
        pages.push_back({qint32(start), qint32(start + extent)});
    return pages;
}

void AppendPages(std::vector<TPageInfo> &pages, const std::vector<PageSpan> &spans, PageAxis axis,
                 const QString &url, const std::vector<qint64> &textStarts)
{
    const qint32 before = qint32(pages.size());
    const bool starts = textStarts.size() == spans.size();
    qint32 relPage = 0;
    for (const PageSpan &span : spans) {
        ++relPage;
        TPageInfo page;
        page.Page = before + relPage;
        page.RelPage = relPage;
        page.PageDocStart = span.start;
        page.PageDocEnd = span.end;
        page.href = url;
        page.axis = axis;
        // Whatever text lies before the first page's start still belongs to the first page.
        page.textStart = starts ? textStarts[size_t(relPage - 1)] : relPage == 1 ? 0 : -1;
        pages.push_back(page);
    }
}

int PageFromView(const std::vector<TPageInfo> &pages, const QString &url, qint64 offset,
                 int current)
{
    int last = current;
    for (const TPageInfo &page : pages) {
        if (!AsciiEqualsIgnoreCase(page.href, url))
            continue;
        if (page.PageDocEnd > offset)
            return page.Page;
        last = page.Page;
    }
    return last;
}

QString CounterText(int page, int pageCount)
{
    return QString::asprintf("%d / %d", page, pageCount);
}

int ParseCounterText(const QString &text, int current)
{
    QString rest = text;
    QString head;
    SplitHead(rest, u'/', head);
    bool ok = false;
    const int page = TrimControls(head).toInt(&ok);
    return ok ? page : current;
}

bool CounterAcceptsCharacter(QChar c)
{
    return c.unicode() <= u'9';
}

} // namespace vornelle
