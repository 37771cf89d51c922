#pragma once

#include "BookModel.h"

#include <QString>
#include <vector>

namespace vornelle {

// Something of a document that a page edge must not cut: a line of text, a picture, a table
// row. lo and hi are its first and last offsets along the document's page axis, in pixels
// from the document's start. A container (a table row) may hold smaller pieces and shows
// nothing of its own.
struct PageAtom
{
    double lo = 0;
    double hi = 0;
    bool container = false;
    // A line of a heading: a page does not end after it while more follows (the heading goes
    // to the next page with the line after it, as printed books keep it).
    bool keepWithNext = false;
};

// Where one page starts and ends along its document's axis, in whole pixels.
struct PageSpan
{
    qint32 start = 0;
    qint32 end = 0;
    bool operator==(const PageSpan &) const = default;
};

// Cuts a document into pages extent pixels long so that no line or other piece is cut: a page
// ends before the first piece that does not fit whole, and the next page starts at its top.
// A page that would end with a heading (pieces that keep with the next) ends before the
// heading instead, unless the heading starts the page or what follows is longer than a page.
// A piece longer than a page is shown from its top and goes on over the next pages. White
// space between pages is skipped, so no page is blank and none shows what another shows.
// No pieces, no pages.
std::vector<PageSpan> ComputePageBreaks(std::vector<PageAtom> atoms, int extent);

// Pages that are plain view-long slices of a document docExtent pixels long: for documents
// that cannot be cut between lines (fixed-layout pages).
std::vector<PageSpan> SlicePages(qint64 docExtent, int extent);

// Appends a row per page for the document at url; textStarts, when it has a value per span,
// gives each page's first character in the document's text (else the first page starts at 0
// and the others are not known).
void AppendPages(std::vector<TPageInfo> &pages, const std::vector<PageSpan> &spans, PageAxis axis,
                 const QString &url, const std::vector<qint64> &textStarts = {});

// The page that holds offset (along the axis) of the document at url (compared ignoring
// letter case): the first of its pages that ends beyond offset, else its last. current when
// the document has no pages.
int PageFromView(const std::vector<TPageInfo> &pages, const QString &url, qint64 offset,
                 int current);

// The page counter's text, "3 / 120".
QString CounterText(int page, int pageCount);

// The page number typed into the counter: the text before the first "/", trimmed; current
// when it is no number.
int ParseCounterText(const QString &text, int current);

// Whether a character typed into the counter is kept: nothing beyond "9" is.
bool CounterAcceptsCharacter(QChar c);

} // namespace vornelle
