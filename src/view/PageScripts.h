#pragma once

#include "BookModel.h"

#include <QString>
#include <QVariant>
#include <vector>

namespace vornelle {

struct PageSpan;

// What the measuring script found in a loaded document: its axis and its pages.
struct MeasuredDocument
{
    PageAxis axis = PageAxis::Down;
    int extent = 0; // the view's length along the axis
    std::vector<PageSpan> pages;
    // Each page's first character in the document's text (see TPageInfo::textStart); empty
    // when not found.
    std::vector<qint64> textStarts;
};

// The script that measures the loaded document: its page axis, the view's length along it,
// and the span of every line of text and every picture, table row, rule, SVG or MathML box;
// lines of headings are marked, since a page does not end with one.
// A page of fixed size (see LayoutDocumentScript) is one page.
QString MeasurePageScript();

// The script that puts the document at url, whose text (as served, XHTML) is given, in the
// place of the document the view shows, without a load: the engine's load of a document costs
// far more than laying it out and measuring it. The view's own document is kept, its contents
// replaced by the new document's and its address changed to url, so that everything in it
// resolves and lays out as in a view that loaded url: an XHTML document of the book's origin,
// at the view's size and zoom, its style sheets, pictures and fonts loaded before it is
// prepared (preparation: what a view runs in a loaded document) and measured (measure).
// The answer is a page message (console, after token) as JSON: { id, measured } with the
// measuring script's answer, or { id, alone: true } when the document must be loaded to be
// laid out as a view lays it out (it has scripts or formulas, frames, pages of fixed size, a
// base address of its own, or does not parse), or the view's document cannot take it.
QString SwapDocumentScript(const QString &token, quint64 id, const QString &url,
                           const QString &text, const QString &preparation,
                           const QString &measure);

// Turns the measuring script's answer into pages (none for an empty document or a failed
// script).
MeasuredDocument PagesFromMeasurement(const QVariant &measurement);

// The script that finds, for each offset along the page axis (ascending), the first character
// shown at or after it, as MarkPlaceScript does: an array of text offsets, one per offset
// (the document's text length for one that no text reaches).
QString PageTextStartsScript(const std::vector<qint64> &offsets);
// The pages' first characters from that script's answer; empty when it does not fit pages.
std::vector<qint64> TextStartsFromAnswer(const QVariant &answer,
                                         const std::vector<PageSpan> &pages);

// The script that selects length characters from textOffset of the document's text and
// scrolls nothing; true when they are there.
QString SelectTextScript(qint64 textOffset, qint64 length);

// The script that tells where the selection of the shown document lies in its text: an array
// [text, start, end] (text offsets), or null when nothing is selected.
QString SelectionPlaceScript();

// The script that gives, for each id, where the element with that id starts along the page
// axis (as the page table's offsets count), null for an id no element has.
QString AnchorPositionsScript(const QStringList &ids);

// The script that shows page in the loaded document: it scrolls the page's start to the start
// of the view and hides what lies beyond the page's end (the part of the next line that
// would show) under a mask of the page's own background colour. Returns the view's offset.
// From then on, a new size of the view cuts the page on show anew on whole lines at once (see
// KeepPageWholeScript), before the new layout shows.
QString ShowPageScript(const TPageInfo &page);

// The script that cuts the page on show anew on whole lines after its layout changed (a zoom,
// the reader's type; a new size of the view does so by itself): from the line of the page's
// first character (as MarkPlaceScript or MarkTextOffsetScript remembered it), as many whole
// lines as fit the view, until the session shows the new layout's page. Returns the view's
// offset, null when no page is on show.
QString KeepPageWholeScript();

// The script that gives the view's offset along the loaded document's axis.
QString ViewOffsetScript();

// The script that remembers the first character shown at or after offset, so that the same
// text can be found again after the document was laid out anew (a zoom, another view size).
// Returns that character's offset in the document's text (-1 when there is none).
QString MarkPlaceScript(qint64 offset);
// The script that remembers the character at textOffset of the document's text instead.
QString MarkTextOffsetScript(qint64 textOffset);
// The script that gives the offset along the page axis of the remembered text now (null when
// there is none).
QString MarkedPlaceOffsetScript();

// The script that finds text in the shown document, from the end of its selection (all of it
// when nothing is selected): the selected text, or text when nothing is selected; letter case
// does not count, and the search does not wrap around. Returns the match's offset along the
// page axis, "no" when there is none, or "stop" when there is nothing to look for.
QString FindTextScript(const QString &text);

// The axis as the page scripts name it, and back.
QString AxisName(PageAxis axis);
PageAxis AxisFromName(const QString &name);

// The script that gives the document's text from the character at textOffset on (offsets as
// MarkTextOffsetScript counts them), as a reader sees it: whitespace collapsed, a space where
// a block or a line break separates words, without the text of scripts, style sheets, hidden
// elements and ruby annotations; at most maxChars characters ("" when the offset is past the
// text).
QString TextFromOffsetScript(qint64 textOffset, int maxChars);

} // namespace vornelle
