/*
 * Builds the scripts that prepare a loaded page and runs them when the browser hands over a
 * finished document. TLoadHooks registers itself with the browser; for each document it asks its
 * callbacks for the anchor, zoom, styles and layout, sends one joined script, lays out formulas
 * where that is enabled, and then calls ready. The script pieces share their state through the
 * page itself, as data-vornelle attributes on the root and elements with fixed ids, so a later run
 * finds what an earlier one left. Their order counts: colours, layout marks, spread, layout, and
 * last the jump to the anchor.
 */
#include "LoadHooks.h"

#include "Browser.h"
#include "MathLayout.h"

namespace vornelle {

QString RewriteAboutAddress(const QString &url)
{
    // The size test has to come before url[6]: "about:" has six characters, so index 6 would lie
    // past its end.
    if (!url.startsWith(QStringLiteral("about:")) || url.size() <= 6 || url[6] == u'/')
        return url;
    QString rewritten = url;
    // Only the first six characters are replaced, so a further "about:" later in the address
    // survives.
    rewritten.replace(0, 6, QStringLiteral("about://"));
    return rewritten;
}

// Declares V, the helper object that callers paste into their own function so that it stays local
// there. span, offset and scrollTo share one origin: with vertical-rl text in an 800 pixel wide
// view whose origin is 800, a box from x 770 to 790 spans 10 to 30. origin finds that edge by
// scrolling to the far end and back. fitPage scales by the tighter side: a 500 by 1000 page in a
// 1200 by 800 view gets scale 0.8 and x 400; as the left page of a spread it has a 600 pixel slot
// and x 200, touching the middle.
QString PageGeometryScript()
{
    // Pages follow the document's block direction: downwards for horizontal text, leftwards
    // or rightwards for vertical text. Offsets along it count from the document's start, in
    // the view's pixels. The reader's zoom is the CSS zoom of the body, and the engine gives
    // the boxes inside a zoomed element in unzoomed units: they are scaled back here.
    return QStringLiteral(R"(var V = {
  axis: function () {
    var d = document.documentElement, b = document.body;
    var m = d ? getComputedStyle(d).writingMode : 'horizontal-tb';
    if (b && m === 'horizontal-tb') m = getComputedStyle(b).writingMode;
    if (m.indexOf('vertical') !== 0 && m.indexOf('sideways') !== 0) return 'down';
    return (m === 'vertical-lr' || m === 'sideways-lr') ? 'right' : 'left';
  },
  zoom: function () {
    var z = document.body ? parseFloat(document.body.style.zoom) : NaN;
    return z > 0 ? z : 1;
  },
  extent: function (axis) {
    var d = document.documentElement;
    return axis === 'down' ? d.clientHeight : d.clientWidth;
  },
  origin: function (axis) {
    if (axis === 'down') return 0;
    var x = window.scrollX, y = window.scrollY;
    window.scrollTo(axis === 'left' ? 1e9 : -1e9, y);
    var edge = window.scrollX + (axis === 'left' ? document.documentElement.clientWidth : 0);
    window.scrollTo(x, y);
    return edge;
  },
  span: function (r, axis, origin, z) {
    if (axis === 'down') return [r.top * z + window.scrollY, r.bottom * z + window.scrollY];
    if (axis === 'left')
      return [origin - (r.right * z + window.scrollX), origin - (r.left * z + window.scrollX)];
    return [r.left * z + window.scrollX - origin, r.right * z + window.scrollX - origin];
  },
  offset: function (axis, origin) {
    if (axis === 'down') return window.scrollY;
    if (axis === 'left') return origin - (window.scrollX + document.documentElement.clientWidth);
    return window.scrollX - origin;
  },
  scrollTo: function (axis, origin, offset) {
    if (axis === 'down') window.scrollTo(window.scrollX, offset);
    else if (axis === 'left')
      window.scrollTo(origin - offset - document.documentElement.clientWidth, window.scrollY);
    else window.scrollTo(origin + offset, window.scrollY);
  },
  // A page of fixed size (a pre-paginated document): laid out at the size its viewport
  // names, as if the view were that size, clipped to it, scaled to fit the view whole and
  // centred in it. The root's transform makes it the containing block of what is positioned
  // inside, as the viewport would be.
  fitPage: function (d, body, viewport) {
    var size = function (name) {
      var m = new RegExp(name + '\\s*=\\s*([0-9.]+)').exec(viewport);
      return m ? parseFloat(m[1]) : NaN;
    };
    var cw = d.clientWidth, ch = d.clientHeight;
    var w = size('width'), h = size('height');
    if (!(w > 0 && h > 0)) { w = cw; h = ch; }
    // One of a spread: the page has its half of the view and meets the facing page in the
    // middle, as a book's pages meet at the spine.
    var side = d.getAttribute('data-vornelle-spread');
    var slot = side === 'left' || side === 'right' ? cw / 2 : cw;
    var s = Math.min(slot / w, ch / h);
    if (!(s > 0)) s = 1;
    var x = side === 'left' ? slot - w * s : side === 'right' ? slot : (cw - w * s) / 2;
    var y = (ch - h * s) / 2;
    // The background the page gives its canvas (the root's, else the body's) would fill the
    // whole view: it goes on a box of the page's size at the back of the page instead, and
    // the view around the page stays neutral.
    var canvas = document.getElementById('vornelle-canvas');
    if (!canvas) {
      canvas = V.element('vornelle-canvas', 'vornelle-canvas');
      var from = getComputedStyle(d);
      if (from.backgroundColor.replace(/\s/g, '') === 'rgba(0,0,0,0)' && from.backgroundImage === 'none')
        from = getComputedStyle(body);
      // A page that paints no canvas of its own is white, as a view would show it.
      var paint = 'background-color: white !important; ';
      ['background-color', 'background-image', 'background-repeat', 'background-position',
       'background-size', 'background-origin', 'background-clip'].forEach(function (name) {
        var value = from.getPropertyValue(name);
        if (name !== 'background-color' || value.replace(/\s/g, '') !== 'rgba(0,0,0,0)')
          paint += name + ': ' + value + ' !important; ';
      });
      canvas.setAttribute('style', 'display: block !important; position: absolute !important; ' +
        'left: 0 !important; top: 0 !important; width: 100% !important; height: 100% !important; ' +
        'margin: 0 !important; padding: 0 !important; border: 0 !important; ' +
        'z-index: -2147483647 !important; pointer-events: none !important; ' + paint);
      d.insertBefore(canvas, d.firstChild);
    }
    if (body.style.zoom) body.style.zoom = '';
    var end = document.getElementById('vornelle-end');
    if (end && end.parentNode) end.parentNode.removeChild(end);

    // The facing page, a frame of its own at its own size, scaled to fit the other half. It
    // lies inside the root, whose transform is undone for it.
    var partner = document.getElementById('vornelle-spread-partner');
    if (partner && (side === 'left' || side === 'right')) {
      var pw = parseFloat(partner.getAttribute('data-vornelle-width')) || w;
      var ph = parseFloat(partner.getAttribute('data-vornelle-height')) || h;
      var ps = Math.min(slot / pw, ch / ph);
      var px = side === 'left' ? slot : slot - pw * ps, py = (ch - ph * ps) / 2;
      var left = (px - x) / s, top = (py - y) / s, across = pw * ps / s, down = ph * ps / s;
      var frame = 'position: absolute !important; display: block !important; ' +
        'visibility: visible !important; opacity: 1 !important; float: none !important; ' +
        'left: ' + left + 'px !important; top: ' + top + 'px !important; ' +
        'right: auto !important; bottom: auto !important; ' +
        'width: ' + pw + 'px !important; height: ' + ph + 'px !important; ' +
        'min-width: 0 !important; min-height: 0 !important; max-width: none !important; ' +
        'max-height: none !important; margin: 0 !important; padding: 0 !important; ' +
        'border: 0 !important; transform-origin: 0 0 !important; ' +
        'transform: scale(' + ps / s + ') !important; z-index: 2147483646 !important; ' +
        'background: white !important;';
      if (partner.getAttribute('style') !== frame) partner.setAttribute('style', frame);
    }
    // Placed from the view's top left corner whatever the page's direction: a right-to-left
    // or vertical body would otherwise put the root at the view's other side.
    var style = 'width: ' + w + 'px !important; height: ' + h + 'px !important; ' +
      'position: absolute !important; left: 0 !important; top: 0 !important; ' +
      'overflow: hidden !important; margin: 0 !important; transform-origin: 0 0; ' +
      'transform: translate(' + x + 'px, ' + y + 'px) scale(' + s + '); ' +
      'background: #e8e8e8 !important;';
    if (d.getAttribute('style') !== style) d.setAttribute('style', style);
    // What the page holds beyond its size is cut off, as the edge of the view would cut it:
    // the body (and all it holds, positioned or not) is clipped to the page's box, which the
    // body's own box may not start at. The root stays unclipped, so that the grey ground
    // around the page and the facing page show.
    var b = body.getBoundingClientRect();
    var bx = (b.left - x) / s, by = (b.top - y) / s;
    var clip = 'path(\'M' + (-bx) + ' ' + (-by) + 'h' + w + 'v' + h + 'h' + (-w) + 'Z\')';
    if (body.style.getPropertyValue('clip-path') !== clip ||
        body.style.getPropertyPriority('clip-path') !== 'important')
      body.style.setProperty('clip-path', clip, 'important');
    return true;
  },
  // An SVG document shown as a page: scaled to fit the view whole, centred.
  fitSvg: function (svg) {
    try {
      if (!svg.getAttribute('viewBox')) {
        var w = parseFloat(svg.getAttribute('width')), h = parseFloat(svg.getAttribute('height'));
        if (w > 0 && h > 0) svg.setAttribute('viewBox', '0 0 ' + w + ' ' + h);
      }
      if (svg.getAttribute('viewBox')) {
        svg.setAttribute('width', '100%');
        svg.setAttribute('height', '100%');
        svg.style.setProperty('position', 'fixed');
        svg.style.setProperty('inset', '0');
      }
    } catch (e) {}
    return false;
  },
  // The boxes a Text node shows in: its own, or for the source of a laid-out formula (kept,
  // but not shown) the formula's. whole: the node stands for the formula as one piece.
  textRects: function (range, n) {
    range.selectNodeContents(n);
    var rects = range.getClientRects();
    var formula = rects.length ? null : V.formulaOf(n);
    return formula ? { rects: formula.getClientRects(), whole: true }
                   : { rects: rects, whole: false };
  },
  // The laid-out formula a Text node is the source of, or null.
  formulaOf: function (n) {
    return n && n.parentElement ? n.parentElement.closest('vornelle-math') : null;
  },
  // The colour the page is painted in: the body's, else the root's, else white.
  pageColour: function () {
    var colour = function (e) {
      var c = e ? getComputedStyle(e).backgroundColor : '';
      return c && c !== 'transparent' && !/rgba\(.*,\s*0\)$/.test(c) ? c : '';
    };
    return colour(document.body) || colour(document.documentElement) || 'white';
  },
  element: function (name, id) {
    var e = document.getElementById(id);
    if (!e) {
      e = document.createElementNS('http://www.w3.org/1999/xhtml', name);
      e.id = id;
    }
    return e;
  }
};
)");
}

// Returns a call expression that yields true for an HTML page and false for a bare SVG or a
// document without a body. The fixed-size test comes before the zoom is set, as such pages are
// scaled by fitPage instead. A viewport of "width=600, height=800" counts as fixed,
// "width=device-width" does not, and the pre-paginated mark decides by itself. Picture limits are
// divided by the zoom: a 900 pixel view at zoom 1.5 gives 600px, which the body's zoom brings back
// to 900. Nine significant digits are enough to carry a float exactly.
QString LayoutDocumentScript(float zoom, const QString &userStyle)
{
    // Run on every loaded document, in the reader's view and in the measuring views alike, so
    // that both lay it out the same. The zoom goes on the body; pictures are kept within one
    // page; an empty stretch one page long after the document lets its last page be scrolled
    // to the top of the view.
    return u"(function (zoom, userStyle) {\n"_qs + PageGeometryScript() + QStringLiteral(R"JS(
  var d = document.documentElement, body = document.body;
  if (d && !body && d.localName === 'svg') {
    // A picture of its own: one page, whatever it holds.
    if (d.getAttribute('data-vornelle-layout') !== 'fixed') d.setAttribute('data-vornelle-layout', 'fixed');
    return V.fitSvg(d);
  }
  if (!d || !body) return false;
  try {
    // What the reader's style may change is told by a mark on the root: a page of fixed
    // size keeps its design, vertical text its own margins; the zoom is there for the line
    // length, which grows with it.
    var meta = document.querySelector('meta[name="viewport"]');
    var viewport = meta ? (meta.getAttribute('content') || '') : '';
    var sized = /width\s*=\s*\d/.test(viewport) && /height\s*=\s*\d/.test(viewport) &&
      !d.hasAttribute('data-vornelle-reflowable');
    if (sized || d.hasAttribute('data-vornelle-pre-paginated')) {
      if (d.getAttribute('data-vornelle-layout') !== 'fixed')
        d.setAttribute('data-vornelle-layout', 'fixed');
      return V.fitPage(d, body, viewport);
    }
    body.style.zoom = String(zoom);
    var axis = V.axis(), z = V.zoom();
    var layout = axis === 'down' ? 'flow' : 'vertical';
    if (d.getAttribute('data-vornelle-layout') !== layout)
      d.setAttribute('data-vornelle-layout', layout);
    if (d.style.getPropertyValue('--vornelle-zoom') !== String(z))
      d.style.setProperty('--vornelle-zoom', String(z));
    var fit = axis === 'down'
      ? 'max-height: ' + d.clientHeight / z + 'px !important;'
      : 'max-width: ' + d.clientWidth / z + 'px !important;';
    var style = V.element('style', 'vornelle-layout');
    // Written only when it differs, so that running this again on a laid-out document
    // changes nothing and costs no new layout.
    var rules =
      '@media screen { img, svg, video, canvas, object, embed, iframe { ' + fit + ' }' +
      ' img, video { object-fit: contain; } svg svg, math svg { max-height: none !important;' +
      ' max-width: none !important; } }' +
      ' @media print { #vornelle-page-mask, #vornelle-end { display: none !important; } }';
    if (style.textContent !== rules) style.textContent = rules;
    if (!style.parentNode) (document.head || d).appendChild(style);
    var end = V.element('vornelle-end', 'vornelle-end');
    var room = 'display: block; margin: 0; padding: 0; border: 0; inline-size: 1px; ' +
      'block-size: ' + V.extent(axis) + 'px;';
    if (end.getAttribute('style') !== room) end.setAttribute('style', room);
    if (end.parentNode !== d) d.appendChild(end);
    // The reader's style (theme, type) comes after every style sheet of the book's own.
    var user = document.getElementById('vornelle-user-style');
    if (userStyle) {
      if (!user) user = V.element('style', 'vornelle-user-style');
      if (user.textContent !== userStyle) user.textContent = userStyle;
      var head = document.head || d;
      if (user.parentNode !== head || head.lastElementChild !== user) head.appendChild(user);
    } else if (user && user.parentNode) {
      user.parentNode.removeChild(user);
    }
  } catch (e) {}
  return true;
})()JS") + QString::number(double(zoom), 'g', 9) +
           u", "_qs + ScriptString(userStyle) + u')';
}

// Puts the theme sheet into the page, replaces its text, or removes it when the script gets an
// empty themeStyle. It can run alone on a page already laid out: the sheet is placed directly
// before the reader's own style, or last in the head when there is none, so the reader's rules win
// at equal weight. The mask is recoloured after the sheet has changed because pageColour reads
// computed styles and would otherwise return the old colour. A root other than html, such as a
// bare SVG, is left untouched.
QString ThemeStyleScript(const QString &themeStyle)
{
    // Colours only: nothing moves, so the pages stay as they were cut. The mask that hides
    // the part of the next line below a page takes the page's new colour.
    return u"(function (themeStyle) {\n"_qs + PageGeometryScript() + QStringLiteral(R"JS(
  var d = document.documentElement;
  if (!d || d.localName !== 'html') return false;
  var sheet = document.getElementById('vornelle-theme-style');
  if (themeStyle) {
    if (!sheet) sheet = V.element('style', 'vornelle-theme-style');
    if (sheet.textContent !== themeStyle) sheet.textContent = themeStyle;
    // Before the reader's type, after the book's own style sheets.
    var head = document.head || d;
    var user = document.getElementById('vornelle-user-style');
    if (user && user.parentNode === head) {
      if (sheet.nextElementSibling !== user) head.insertBefore(sheet, user);
    } else if (sheet.parentNode !== head || head.lastElementChild !== sheet) {
      head.appendChild(sheet);
    }
  } else if (sheet && sheet.parentNode) {
    sheet.parentNode.removeChild(sheet);
  }
  var mask = document.getElementById('vornelle-page-mask');
  if (mask && mask.isConnected) mask.style.background = V.pageColour();
  return true;
})()JS") + ScriptString(themeStyle) +
           u')';
}

// Records on the root which side of a spread the page takes, and creates, updates or removes the
// facing page's frame. It must run before the layout script, since fitPage reads the side and the
// frame's size attributes. An existing frame is reused, and its src is written only when it
// differs, so the facing page is not loaded again for nothing. With a side but no partner address,
// the page keeps to its half and the other half stays empty.
QString SpreadScript(const FixedPageSpread &spread)
{
    // A side that is neither Left nor Right becomes an empty string, which the script takes as no
    // spread and answers by removing the mark from the root.
    const QString side = spread.side == SpreadSide::Left    ? u"left"_qs
                         : spread.side == SpreadSide::Right ? u"right"_qs
                                                            : QString();
    // Without a side the address is dropped as well, because the script removes an old frame only
    // when url is empty; a leftover address would keep the frame in a page that now stands alone.
    const QString url = side.isEmpty() ? QString() : spread.partnerUrl;
    // Zero, negative and NaN sizes all become 0. The script then stores an empty attribute, and
    // fitPage falls back to the size of the page itself: an unknown partner beside a 500 by 1000
    // page is laid out at 500 by 1000.
    const auto number = [](qreal v) { return v > 0 ? QString::number(v, 'g', 9) : u"0"_qs; };
    // The facing page's frame is made here and placed by the layout (V.fitPage), which runs
    // again on every new layout and keeps it in place. Its document is one of the book's.
    return QStringLiteral(R"((function (side, url, w, h) {
  var d = document.documentElement;
  if (!d || d.localName !== 'html') return;
  var partner = document.getElementById('vornelle-spread-partner');
  if (!url && partner && partner.parentNode) partner.parentNode.removeChild(partner);
  if (!side) {
    if (d.hasAttribute('data-vornelle-spread')) d.removeAttribute('data-vornelle-spread');
    return;
  }
  if (d.getAttribute('data-vornelle-spread') !== side) d.setAttribute('data-vornelle-spread', side);
  if (!url) return;
  if (!partner) {
    partner = document.createElementNS('http://www.w3.org/1999/xhtml', 'iframe');
    partner.id = 'vornelle-spread-partner';
    partner.setAttribute('scrolling', 'no');
    partner.setAttribute('tabindex', '-1');
  }
  if (partner.getAttribute('src') !== url) partner.setAttribute('src', url);
  partner.setAttribute('data-vornelle-width', w > 0 ? String(w) : '');
  partner.setAttribute('data-vornelle-height', h > 0 ? String(h) : '');
  if (partner.parentNode !== d) d.appendChild(partner);
})()") + ScriptString(side) +
           u", "_qs + ScriptString(url) + u", "_qs + number(spread.partnerSize.width()) + u", "_qs +
           number(spread.partnerSize.height()) + u')';
}

// Joins the steps for one document in the order they depend on: scroll bars off, layout mark,
// spread, layout, anchor. The anchor comes last because the layout moves the content, and a
// position scrolled to earlier would no longer hold. The anchor must arrive in lower case: it is
// first looked up as it is, then against lowered ids and names, so "note1" still finds an element
// with the id "Note1". The script's value tells whether there was a body.
QString PrepareDocumentScript(const QString &anchor, float zoom, const QString &userStyle,
                              PackageLayout layout, const FixedPageSpread &spread)
{
    // Only an explicit PrePaginated brings in the spread script. Reflowable sets a mark that
    // overrules a viewport with fixed numbers, while Unstated sets no mark and leaves the choice
    // to that viewport.
    const bool prePaginated = layout == PackageLayout::PrePaginated;
    // The anchor comes from the book.
    const QString literal = ScriptString(anchor);
    // The package's word that the document is a page of fixed size stays on its root, for
    // every later layout of it.
    const QString mark =
        prePaginated ? u"if (document.documentElement) "
                       "document.documentElement.setAttribute('data-vornelle-pre-paginated', '');\n"_qs
        : layout == PackageLayout::Reflowable
            ? u"if (document.documentElement) "
              "document.documentElement.setAttribute('data-vornelle-reflowable', '');\n"_qs
            : QString();
    // Anchors are kept in lower case: an id written in capitals is still found, and so is a
    // named anchor (<a name="...">) of older books.
    return QStringLiteral(R"((function (anchor) {
  var body = document.body;
  if (body) {
    try {
      body.setAttribute('scroll', 'no');
      if (body.parentElement) body.parentElement.style.overflow = 'hidden';
      body.style.overflowX = 'hidden';
      body.style.overflowY = 'hidden';
      body.style.borderStyle = 'none';
    } catch (e) {}
  }
  )") + mark + (prePaginated ? SpreadScript(spread) + u";\n"_qs : QString()) +
           LayoutDocumentScript(zoom, userStyle) +
           QStringLiteral(R"(;
  if (anchor) {
    try {
      var target = document.getElementById(anchor);
      var lower = function (s) { return s.replace(/[A-Z]/g, function (c) { return c.toLowerCase(); }); };
      if (!target) {
        var all = document.querySelectorAll('[id], a[name]');
        for (var i = 0; i < all.length && !target; ++i) {
          var name = all[i].getAttribute('id') || all[i].getAttribute('name') || '';
          if (lower(name) === anchor) target = all[i];
        }
      }
      if (target) target.scrollIntoView(true);
    } catch (e) {}
  }
  return !!body;
})()") + literal +
           u')';
}

// For a reflowing page without earlier sheets the head ends up with the book's styles, the theme,
// the layout rules and the reader's style, in that order. The joined script's value is that of its
// second part.
QString DocumentPreparationScript(const QString &themeStyle, const QString &anchor, float zoom,
                                  const QString &userStyle, PackageLayout layout,
                                  const FixedPageSpread &spread)
{
    // The colours go on first, so that the reader's type comes after them.
    return ThemeStyleScript(themeStyle) + u";\n"_qs +
           PrepareDocumentScript(anchor, zoom, userStyle, layout, spread);
}

// The callbacks are kept and asked again for each document, so a changed zoom or style applies
// from the next load. Each may be empty; wbDocumentComplete then uses a default.
TLoadHooks::TLoadHooks(TBrowser &browser, std::function<QString()> selectedAnchor,
                       std::function<float()> zoom, std::function<QString()> userStyle)
    : m_browser(browser), m_selectedAnchor(std::move(selectedAnchor)), m_zoom(std::move(zoom)),
      m_userStyle(std::move(userStyle))
{
    // Decided once, here: when formula layout is off, m_math stays null and documents are reported
    // ready without that step.
    if (MathLayoutEnabled())
        m_math = std::make_unique<MathLayout>(m_browser);
    // The registered function holds this object's address, so the object must live as long as the
    // browser can call it. It is registered last, when m_math is already settled.
    m_browser.setDocumentPreparer(
        [this](bool ok, std::function<void()> ready) { wbDocumentComplete(ok, std::move(ready)); });
}

// Defined here, where MathLayout is a complete type, as destroying what m_math owns requires.
TLoadHooks::~TLoadHooks() = default;

// Prepares one document and passes the signal on through ready, either directly or from the
// formula layout's callback. The script is sent even when ok is false, but formulas are then
// skipped. ready must hold a function, since it is called without a test.
void TLoadHooks::wbDocumentComplete(bool ok, std::function<void()> ready)
{
    // Failures inside the page are swallowed by the script; the load flag is set by the
    // browser whatever happens here. Nothing waits for the script: whatever runs in the page
    // next runs after it.
    const QString anchor = m_selectedAnchor ? m_selectedAnchor() : QString();
    const float zoom = m_zoom ? m_zoom() : 1.0f;
    // Read once, so that the layout and the spread are asked for the same address.
    const QString url = m_browser.LocationURL();
    const PackageLayout layout = m_packageLayout ? m_packageLayout(url) : PackageLayout::Unstated;
    // Both conditions guard the call: other layouts never ask for a spread and pass a default one,
    // which PrepareDocumentScript ignores for them.
    const FixedPageSpread spread =
        layout == PackageLayout::PrePaginated && m_spread ? m_spread(url) : FixedPageSpread();
    const QString userStyle = m_userStyle ? m_userStyle() : QString();
    // No theme callback means the theme part is left out and any theme sheet stays as it is. A
    // callback that returns an empty style still runs that part, which removes the sheet.
    m_browser.RunScriptAsync(
        m_themeStyle
            ? DocumentPreparationScript(m_themeStyle(), anchor, zoom, userStyle, layout, spread)
            : PrepareDocumentScript(anchor, zoom, userStyle, layout, spread));
    // Formulas change the layout (and so the pages): the document is ready once they are
    // laid out, or their deadline passed.
    if (!ok || !m_math) {
        // This runs before wbDocumentComplete returns, so the caller must be able to take the
        // signal while still inside its own call.
        ready();
        return;
    }
    // ready is moved into the callback because the formulas may finish after this function has
    // returned. The outcome is ignored on purpose: a missed deadline releases the document just as
    // a finished layout does.
    m_math->run([ready = std::move(ready)](MathLayout::Outcome) { ready(); });
}

} // namespace vornelle
