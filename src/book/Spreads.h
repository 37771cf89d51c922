#pragma once

#include <QByteArray>
#include <QSizeF>
#include <vector>

namespace vornelle {

class TBook;

// Where a page of fixed size asks to be shown when two pages share the view (a spread).
enum class SpreadSide : quint8
{
    Auto,   // wherever the pairing puts it
    Left,   // page-spread-left
    Right,  // page-spread-right
    Centre  // page-spread-center: alone, across the whole view
};

// When a page may share the view with another (its rendition:spread).
enum class SpreadWhen : quint8
{
    Never,     // none
    Landscape, // auto, landscape: in a view wider than it is tall
    Always     // both (and the older portrait): whatever the view's shape
};

// What the package says of one document of the reading order, for pairing pages.
struct SpreadPage
{
    bool fixed = false; // a page of fixed size (pre-paginated)
    SpreadWhen spread = SpreadWhen::Landscape;
    SpreadSide side = SpreadSide::Auto;
};

// One entry per document of book's reading order: its layout, its rendition:spread (the item's
// own, else the package's) and its page-spread property.
std::vector<SpreadPage> SpreadPagesOf(const TBook &book);

// Pairs consecutive pages of fixed size into spreads, as a printed book's facing pages: the
// first page of a spread goes on the side the reading starts from (left, or right in a
// right-to-left book) and the next one faces it, unless their page-spread properties say
// otherwise: a page that asks for the other side stands alone on that side, a page that
// asks for the first side starts a new spread, a centred page stands alone. A reflowable
// page, or one that must not be paired in a view of that shape (portrait: taller than it is
// wide), stands alone. Returns, for each page, the index of the page it shares a spread
// with, or -1.
std::vector<int> PairSpreads(const std::vector<SpreadPage> &pages, bool rightToLeft,
                             bool portrait = false);

// The side page i is shown on: beside its partner (partners as PairSpreads made them for
// the view's shape), or in a landscape view alone on the side it asks for; Centre when it
// has the view to itself.
SpreadSide ShownSide(const std::vector<SpreadPage> &pages, const std::vector<int> &partners,
                     size_t i, bool rightToLeft, bool portrait = false);

// The size a document of fixed size is laid out at, from its start (the first 64 KiB are
// enough): the width and height of its viewport meta element, or for an SVG document its
// width and height or viewBox. Empty when it states none.
QSizeF FixedPageSize(const QByteArray &document);

} // namespace vornelle
