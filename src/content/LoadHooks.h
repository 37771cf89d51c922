#pragma once

#include "Spreads.h"

#include <functional>
#include <memory>
#include <QSizeF>
#include <QString>

namespace vornelle {

class MathLayout;
class TBrowser;

// "about:" addresses gain "//" after the colon ("about:blank" -> "about://blank"), so that a
// handler for the scheme would see a request starting with "//". The engine never hands
// "about" to the application, so the rewrite shows only in this function's result.
QString RewriteAboutAddress(const QString &url);

// The script text that defines V, the page geometry every page script shares: the document's
// page axis (V.axis(): "down", "left" or "right"), the body's zoom, the view's length along
// the axis, a box's span along it, the view's offset, and scrolling to an offset.
QString PageGeometryScript();

// The script that lays a loaded document out for paged reading: the zoom factor on its body,
// the reader's own style sheet (userStyle, CSS; none when empty) after the book's, pictures no
// larger than a page, and room after its end to show its last page at the top of the view.
// The root is marked for the reader's style: data-vornelle-layout is "fixed" (a viewport of
// fixed size), "vertical" or "flow", and --vornelle-zoom holds the zoom. A page of fixed size
// (marked pre-paginated by PrepareDocumentScript, or with a viewport of width and height in a
// book that states no layout) is
// instead laid out at that size, clipped to it, scaled to fit the view and centred, without
// the zoom; an SVG document is scaled to fit the view.
// Returns true in the page when the document has a body.
QString LayoutDocumentScript(float zoom, const QString &userStyle = QString());

// The script that lays the reader's colours (themeStyle, CSS; none when empty) over a loaded
// document, after the book's own style sheets and before the reader's type (see
// LayoutDocumentScript). Colours change no layout: the document keeps its pages, and the mask
// below the page on show takes the page's new colour.
QString ThemeStyleScript(const QString &themeStyle);

// What the package says of a document's layout: nothing (a book that never states one: a
// viewport meta of fixed size then makes the page one of fixed size, as older books expect),
// reflowable, or pre-paginated (a page of fixed size).
enum class PackageLayout : quint8
{
    Unstated,
    Reflowable,
    PrePaginated
};

// How a page of fixed size shares the view with the page that faces it (a spread).
struct FixedPageSpread
{
    // Left or Right: the half of the view the page is laid out in; else the whole view.
    SpreadSide side = SpreadSide::Centre;
    QString partnerUrl; // the facing page's document, shown in the other half; empty for none
    QSizeF partnerSize; // the size it is laid out at; empty: this page's size
};

// The script that marks a loaded page of fixed size as one of a spread (or as none) and adds
// the facing page, or removes it; LayoutDocumentScript then lays both out.
QString SpreadScript(const FixedPageSpread &spread);

// The script that prepares a loaded document for paged display: the document loses its own
// scroll bars and border, is laid out for paged reading at zoom, then the element named
// anchor (if any) is scrolled to the top. Returns true in the page when the document has a
// body.
// layout: what the package says of the document (see LayoutDocumentScript); a page of fixed
// size is shown as spread says.
QString PrepareDocumentScript(const QString &anchor, float zoom = 1.0f,
                              const QString &userStyle = QString(),
                              PackageLayout layout = PackageLayout::Unstated,
                              const FixedPageSpread &spread = FixedPageSpread());

// The whole preparation a loaded document gets before it is shown or measured: the reader's
// colours (themeStyle; an empty one takes the reader's colours away) first, so that the reader's type comes after them, then
// PrepareDocumentScript.
QString DocumentPreparationScript(const QString &themeStyle, const QString &anchor, float zoom,
                                  const QString &userStyle, PackageLayout layout,
                                  const FixedPageSpread &spread = FixedPageSpread());

// Keeps the browser's load flag and prepares each loaded document: the window's page scroll
// bar and page commands are then the only way to move through the text. A document with
// formulas counts as loaded once they are laid out (see MathLayout), so that whatever
// measures or shows it next sees its final layout.
class TLoadHooks
{
public:
    // selectedAnchor: the anchor of the selected contents entry, empty when there is none.
    // zoom: the reader's zoom factor (1 when not given); userStyle: the reader's style sheet.
    TLoadHooks(TBrowser &browser, std::function<QString()> selectedAnchor,
               std::function<float()> zoom = {}, std::function<QString()> userStyle = {});
    ~TLoadHooks();

    // Tells what the package says of each document's layout (by address).
    void setPackageLayout(std::function<PackageLayout(const QString &url)> layout)
    {
        m_packageLayout = std::move(layout);
    }
    // Tells the reader's colours (a style sheet that changes no layout) each loaded document
    // gets; none when not told.
    void setThemeStyle(std::function<QString()> themeStyle)
    {
        m_themeStyle = std::move(themeStyle);
    }
    // Tells how a page of fixed size being loaded (by address) shares the view.
    void setSpread(std::function<FixedPageSpread(const QString &url)> spread)
    {
        m_spread = std::move(spread);
    }

private:
    void wbDocumentComplete(bool ok, std::function<void()> ready);

    TBrowser &m_browser;
    std::unique_ptr<MathLayout> m_math;
    std::function<QString()> m_selectedAnchor;
    std::function<float()> m_zoom;
    std::function<QString()> m_userStyle;
    std::function<QString()> m_themeStyle;
    std::function<PackageLayout(const QString &)> m_packageLayout;
    std::function<FixedPageSpread(const QString &)> m_spread;
};

} // namespace vornelle
