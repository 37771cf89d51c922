/*
 * Builds the JavaScript that measures, shows, marks and searches a paged document, and turns two
 * of the answers back into C++ values. MeasurePageScript's answer goes through
 * PagesFromMeasurement into page spans; their pixel offsets then feed ShowPageScript and
 * PageTextStartsScript, whose answer TextStartsFromAnswer checks. Two kinds of offset occur and
 * must not be mixed: pixels along the page axis, and characters counted over the text nodes in
 * tree order. The scripts share state on window: a marking script sets __vornellePlace, which
 * MarkedPlaceOffsetScript and V.keepPageWhole read later, and V.showSpan must have run once before
 * V.keepPageWhole does anything.
 */
#include "PageScripts.h"

#include "Browser.h"
#include "LoadHooks.h"
#include "PageMath.h"

#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace vornelle {

namespace {

// Atom kinds in the measuring script's answer.
constexpr int kContentAtom = 1;
// A table row, which becomes an atom with container set. The measuring script writes these kinds
// as bare literals (2 for a tr, 3 inside a heading, 1 otherwise), so a number changed here must be
// changed there too.
constexpr int kContainerAtom = 2;
// Also given to a picture or other box inside a heading, not only to its text; it becomes
// keepWithNext.
constexpr int kHeadingAtom = 3; // a content atom of a heading

// Makes one self-contained call expression of body, so its variables stay out of the page's
// globals and its return value is the value of the whole script. The arguments are pasted as
// JavaScript source, which body reads through arguments[i]: "'down', 0, 800" ends the script with
// ('down', 0, 800), and arguments[2] is 800. Free text must therefore already be a quoted literal,
// as ScriptString is used for here. With no arguments the call ends in ().
QString wrap(const QString &body, const QString &arguments = QString())
{
    // The geometry helpers go first because the bodies use V from their first statements on.
    return u"(function () {\n"_qs + PageGeometryScript() + body + u"\n})("_qs + arguments + u')';
}

} // namespace

// The names are a contract with the scripts, which compare the axis with 'down' and 'left'
// literally; AxisFromName reads them back.
QString AxisName(PageAxis axis)
{
    switch (axis) {
    case PageAxis::Left:
        return QStringLiteral("left");
    case PageAxis::Right:
        return QStringLiteral("right");
    // Leaves the switch for the return below it, so that the function gives a name even for a
    // value outside the enumerators.
    case PageAxis::Down:
        break;
    }
    return QStringLiteral("down");
}

// Reads the axis of a measuring answer. Matching is exact, and whatever is neither "left" nor
// "right" counts as Down, including the empty string that a missing entry gives.
PageAxis AxisFromName(const QString &name)
{
    if (name == u"left")
        return PageAxis::Left;
    if (name == u"right")
        return PageAxis::Right;
    return PageAxis::Down;
}

// Answers null without a root element, else a map with axis, extent and either slices or atoms.
// Atoms are flat triples of start, end and kind: [0, 24, 3, 30, 50, 1] is a heading line followed
// by a text line. Rectangles without area are left out, and one with the same span as the one just
// added is dropped, as when two text nodes share a line. The height or width of the vornelle-end
// spacer is taken off the document's length, since V.keepPageWhole makes it a page long and it
// would count as content. The search for a background picture stops after 5000 elements.
QString MeasurePageScript()
{
    // Lines are the client rectangles of the text nodes; pictures and the like are their
    // element boxes. A table row keeps its cells' lines together, but shows nothing itself.
    return wrap(QStringLiteral(R"JS(
  var d = document.documentElement;
  if (!d) return null;
  var root = document.body || d;
  var axis = V.axis(), z = V.zoom(), origin = V.origin(axis), extent = V.extent(axis);
  var end = document.getElementById('vornelle-end');
  var spacer = end ? (axis === 'down' ? end.offsetHeight : end.offsetWidth) : 0;
  var docExtent = (axis === 'down' ? d.scrollHeight : d.scrollWidth) - spacer;
  // A page of fixed size is scaled to fit the view: one page, whatever it holds.
  if (d.getAttribute('data-vornelle-layout') === 'fixed') {
    var height = d.clientHeight || window.innerHeight;
    return { axis: 'down', extent: height, slices: height };
  }
  var atoms = [], lastLo = NaN, lastHi = NaN;
  // The body's overflow is hidden for paged display: what lies outside it never shows.
  var clip = document.body && getComputedStyle(document.body).overflowY !== 'visible' ?
    V.span(document.body.getBoundingClientRect(), axis, origin, z) : null;
  var add = function (r, kind) {
    if (!(r.width > 0 && r.height > 0)) return;
    var s = V.span(r, axis, origin, z);
    if (clip) {
      s[0] = Math.max(s[0], clip[0]);
      s[1] = Math.min(s[1], clip[1]);
      if (s[1] <= s[0]) return;
    }
    if (s[0] === lastLo && s[1] === lastHi) return;
    lastLo = s[0]; lastHi = s[1];
    atoms.push(s[0], s[1], kind);
  };
  // Lines of headings (kind 3) keep with the line after them when pages are cut.
  var headings = 'h1, h2, h3, h4, h5, h6, [role="heading"]';
  var kindOf = function (e) { return e && e.closest(headings) ? 3 : 1; };
  var walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  var range = document.createRange();
  for (var n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!/\S/.test(n.data)) continue;
    range.selectNodeContents(n);
    var rects = range.getClientRects(), kind = kindOf(n.parentElement);
    for (var i = 0; i < rects.length; ++i) add(rects[i], kind);
  }
  var boxes = root.querySelectorAll(
    'img, svg, video, audio, canvas, object, embed, iframe, math, vornelle-math, hr, input, ' +
    'button, select, textarea, tr');
  for (var k = 0; k < boxes.length; ++k) {
    var box = boxes[k], name = box.localName;
    if ((name === 'svg' || name === 'math') && box.parentElement &&
        box.parentElement.closest('svg, math'))
      continue;
    add(box.getBoundingClientRect(), name === 'tr' ? 2 : kindOf(box));
  }
  if (atoms.length === 0) {
    // Nothing but a background picture still shows something.
    var all = root.getElementsByTagName('*');
    for (var j = 0; j < all.length && j < 5000; ++j) {
      if (getComputedStyle(all[j]).backgroundImage !== 'none')
        return { axis: axis, extent: extent, slices: docExtent };
    }
  }
  return { axis: axis, extent: extent, atoms: atoms };
)JS"));
}

// Turns the answer of MeasurePageScript into an axis, a page length and page spans. It relies on
// the entry names and the order of the triples in that script.
MeasuredDocument PagesFromMeasurement(const QVariant &measurement)
{
    MeasuredDocument result;
    const QVariantMap map = measurement.toMap();
    // A null answer converts to an empty map; the result then keeps its defaults.
    if (map.isEmpty())
        return result;
    result.axis = AxisFromName(map.value(QStringLiteral("axis")).toString());
    result.extent = map.value(QStringLiteral("extent")).toInt();
    // The presence of slices decides, not its value, and atoms are not looked at then. A fixed
    // page sends its height as both extent and slices, 900 and 900 for example, which cuts it into
    // a single page.
    if (map.contains(QStringLiteral("slices"))) {
        result.pages = SlicePages(map.value(QStringLiteral("slices")).toLongLong(), result.extent);
        return result;
    }
    const QVariantList flat = map.value(QStringLiteral("atoms")).toList();
    std::vector<PageAtom> atoms;
    atoms.reserve(size_t(flat.size() / 3));
    // The bound i + 2 keeps all three reads inside the list and ignores an incomplete triple at
    // the end: of 7 values, the first 6 give two atoms and the last is passed over.
    for (qsizetype i = 0; i + 2 < flat.size(); i += 3) {
        const int kind = flat.at(i + 2).toInt();
        // An entry that is no number converts to 0, which is none of the kinds, so such a triple
        // is dropped here as well.
        if (kind != kContentAtom && kind != kContainerAtom && kind != kHeadingAtom)
            continue;
        // The order is that of PageAtom's fields: lo, hi, container, keepWithNext. The triple 100,
        // 120, 3 becomes {100, 120, false, true}.
        atoms.push_back({flat.at(i).toDouble(), flat.at(i + 1).toDouble(), kind == kContainerAtom,
                         kind == kHeadingAtom});
    }
    // Atoms come in the order they were found, all text first and then the boxes, so they are not
    // sorted along the axis at this point. An empty list gives no pages.
    result.pages = ComputePageBreaks(std::move(atoms), result.extent);
    return result;
}

namespace {

// Showing a page in the reader's view: V.showSpan scrolls a span of the document to the start
// of the view and hides what lies beyond its end (the part of the next line that would show)
// under a mask of the page's own colour; the mask lies outside the body, so the body's zoom
// does not touch it, and takes no part in the layout (fixed position) nor in clicks.
// V.keepPageWhole cuts the page on show anew on whole lines when its layout changed (a new
// size of the view, a zoom, the reader's type), before the session has the new layout's pages:
// from the line of the page's remembered first character, as many whole lines as fit. It runs
// on every resize of the view, before the new layout is painted.
QString PageDisplayScript()
{
    // Worked example for V.keepPageWhole with an extent of 300 and the remembered character at
    // 100. A line from 90 to 110 crosses that point, so the page starts at 90 and could reach 390.
    // A line from 380 to 400 does not fit, so it ends at 380, and V.showSpan masks the last 10
    // pixels. The half-pixel margins allow for fractional rectangles against rounded page edges.
    // Without a usable mark the view's present offset is the start. The flag on window keeps
    // repeated runs of this script from adding a second resize listener.
    return QStringLiteral(R"JS(
V.showSpan = function (axis, start, end) {
  var d = document.documentElement;
  var origin = V.origin(axis);
  V.scrollTo(axis, origin, start);
  window.__vornellePage = { start: start, end: end };
  // Where the page on show put the view: focus moving in the page comes back here.
  window.__vornellePageCut = { x: window.scrollX, y: window.scrollY };
  // A document the view keeps veiled until its page is cut (VeilScript) shows from now on.
  if (window.__vornelleVeil && d) {
    window.__vornelleVeil = false;
    d.style.removeProperty('opacity');
  }
  // Two animation frames on, the frame that shows this page has been drawn (the view may
  // stop covering the document then).
  window.__vornellePainted = false;
  requestAnimationFrame(function () {
    requestAnimationFrame(function () { window.__vornellePainted = true; });
  });
  var extent = V.extent(axis);
  var hidden = Math.max(0, extent - (end - start));
  var mask = V.element('vornelle-mask', 'vornelle-page-mask');
  if (hidden <= 0) {
    if (mask.parentNode) mask.parentNode.removeChild(mask);
    return V.offset(axis, origin);
  }
  var place = axis === 'down' ? 'left: 0; right: 0; bottom: 0; height: ' + hidden + 'px;'
    : axis === 'left' ? 'top: 0; bottom: 0; left: 0; width: ' + hidden + 'px;'
    : 'top: 0; bottom: 0; right: 0; width: ' + hidden + 'px;';
  mask.setAttribute('style', 'display: block; position: fixed; z-index: 2147483647; ' +
    'margin: 0; padding: 0; border: 0; pointer-events: none; background: ' + V.pageColour() +
    '; ' + place);
  if (mask.parentNode !== d) d.appendChild(mask);
  return V.offset(axis, origin);
};
V.keepPageWhole = function () {
  var d = document.documentElement, body = document.body;
  if (!window.__vornellePage || !d || !body || d.getAttribute('data-vornelle-layout') === 'fixed')
    return null;
  var axis = V.axis(), z = V.zoom(), origin = V.origin(axis), extent = V.extent(axis);
  if (!(extent > 0)) return null;
  // Room after the document's end for its last page, as the layout script makes it.
  var room = document.getElementById('vornelle-end');
  if (room) room.style.blockSize = extent + 'px';
  var range = document.createRange(), start = null, place = window.__vornellePlace;
  if (place && place.node.isConnected && place.index < place.node.data.length) {
    range.setStart(place.node, place.index);
    range.setEnd(place.node, place.index + 1);
    var first = range.getClientRects();
    if (first.length) start = V.span(first[0], axis, origin, z)[0];
  }
  if (start === null) start = V.offset(axis, origin);
  var spans = [];
  var walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
  for (var n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!/\S/.test(n.data)) continue;
    var rects = V.textRects(range, n).rects;
    for (var i = 0; i < rects.length; ++i) {
      if (rects[i].width > 0 && rects[i].height > 0) spans.push(V.span(rects[i], axis, origin, z));
    }
  }
  var boxes = body.querySelectorAll('img, svg, video, canvas, object, embed, iframe, hr');
  for (var k = 0; k < boxes.length; ++k) {
    var r = boxes[k].getBoundingClientRect();
    if (r.width > 0 && r.height > 0) spans.push(V.span(r, axis, origin, z));
  }
  // The page starts with the whole line its first character is on; it ends before the first
  // piece that does not fit (pieces longer than a page cannot be kept whole).
  var lo = start;
  for (var a = 0; a < spans.length; ++a) {
    var s = spans[a];
    if (s[1] - s[0] <= extent + 0.5 && s[0] < lo && s[1] > start + 0.5) lo = s[0];
  }
  lo = Math.max(0, Math.round(lo));
  var end = lo + extent;
  for (var b = 0; b < spans.length; ++b) {
    var t = spans[b];
    if (t[1] - t[0] <= extent + 0.5 && t[0] >= lo - 0.5 && t[0] < end && t[1] > lo + extent + 0.5)
      end = Math.round(t[0]);
  }
  if (end <= lo) end = lo + extent;
  return V.showSpan(axis, lo, end);
};
if (!window.__vornelleKeepsPageWhole) {
  window.__vornelleKeepsPageWhole = true;
  window.addEventListener('resize', function () {
    try { V.keepPageWhole(); } catch (e) {}
  });
}
)JS");
}

} // namespace

// Shows one page and answers the offset the view then has, or null without a root element. The
// display functions are sent along with each call, so the script does not depend on an earlier
// one. It also leaves __vornellePage behind, which is what lets later resizes cut the page anew.
QString ShowPageScript(const TPageInfo &page)
{
    // A page going down from 1200 to 1980 gives the arguments 'down', 1200, 1980. The axis can be
    // quoted by hand because AxisName returns nothing but three plain words.
    return wrap(PageDisplayScript() + QStringLiteral(R"JS(
  var axis = arguments[0], start = arguments[1], end = arguments[2];
  if (!document.documentElement) return null;
  return V.showSpan(axis, start, end);
)JS"),
                u"'"_qs + AxisName(page.axis) + u"', "_qs + QString::number(page.PageDocStart) +
                    u", "_qs + QString::number(page.PageDocEnd));
}

// Cuts the shown page anew on request, in the same way as the resize listener does. Answers null
// when no page was shown in this document yet, when the layout is fixed or when the view has no
// extent; otherwise the view's new offset. Unlike in the listener, an exception is not caught
// here.
QString KeepPageWholeScript()
{
    return wrap(PageDisplayScript() + QStringLiteral(R"JS(
  return V.keepPageWhole();
)JS"));
}

// Answers in pixels along the document's own axis, measured from its origin, so the value compares
// directly with the starts and ends of page spans.
QString ViewOffsetScript()
{
    return wrap(QStringLiteral(R"JS(
  if (!document.documentElement) return null;
  var axis = V.axis();
  return V.offset(axis, V.origin(axis));
)JS"));
}

// Remembers the first character that reaches past the pixel offset and answers its text offset; -1
// means no root element and false that no text reaches that far, and the mark is then cleared. A
// line ending at the offset itself belongs to the page before, hence the half pixel. The character
// is found by halving: with 8 characters of which the first 4 are on the line above, the tests at
// 3, 5 and 4 leave index 4. White-space nodes are passed over in the search but still counted in
// the text offset, as the other scripts count them.
QString MarkPlaceScript(qint64 offset)
{
    return wrap(QStringLiteral(R"JS(
  var offset = arguments[0];
  window.__vornellePlace = null;
  var d = document.documentElement;
  if (!d) return -1;
  var axis = V.axis(), z = V.zoom(), origin = V.origin(axis);
  var walker = document.createTreeWalker(document.body || d, NodeFilter.SHOW_TEXT);
  var range = document.createRange();
  for (var n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!/\S/.test(n.data)) continue;
    var shown = V.textRects(range, n), rects = shown.rects;
    for (var i = 0; i < rects.length; ++i) {
      if (V.span(rects[i], axis, origin, z)[1] > offset + 0.5) {
        // The first character of the node that reaches past offset: the page's first.
        var lo = 0, hi = shown.whole ? 0 : n.data.length - 1;
        while (lo < hi) {
          var mid = (lo + hi) >> 1;
          range.setStart(n, mid);
          range.setEnd(n, mid + 1);
          var r = range.getBoundingClientRect();
          if (r.width > 0 || r.height > 0 ? V.span(r, axis, origin, z)[1] > offset + 0.5 : false)
            hi = mid;
          else
            lo = mid + 1;
        }
        window.__vornellePlace = { node: n, index: lo };
        // The same place as a character offset in the document's text, which outlives this
        // layout and this run of the program.
        var before = 0, w = document.createTreeWalker(document.body || d, NodeFilter.SHOW_TEXT);
        for (var m = w.nextNode(); m && m !== n; m = w.nextNode()) before += m.data.length;
        return before + lo;
      }
    }
  }
  return false;
)JS"),
                QString::number(offset));
}

// Puts another document into the page without a load. The answer comes later through
// console.debug, as token followed by JSON with id, so that it can be told from other messages and
// matched to its request; the script's own value only says whether the swap began. Either measured
// or alone is sent, alone meaning that the document was refused or a step failed. The refusals by
// content come before the address or tree is touched. The tests on the raw text also match plain
// prose, such as " one = ". The address changes before the new tree goes in, so that relative
// links resolve against url.
QString SwapDocumentScript(const QString &token, quint64 id, const QString &url,
                           const QString &text, const QString &preparation,
                           const QString &measure)
{
    // Not made with wrap, so V is not available here; preparation and measure must bring what they
    // need. They run through an indirect eval, in global scope, and cannot see this function's
    // variables. A picture or style sheet that fails also ends its wait, through its error event.
    // The layout forced after preparation makes the text ask for its fonts, which gives
    // fonts.ready something to wait for before measuring. The list of arguments at the end must
    // keep the order of the parameters.
    return QStringLiteral(R"JS((function (token, id, url, text, preparation, measure) {
  var XHTML = 'http://www.w3.org/1999/xhtml';
  var send = function (answer) {
    answer.id = id;
    console.debug(token + JSON.stringify(answer));
  };
  var alone = function () { send({ alone: true }); };
  var d = document;
  try {
    if (d.contentType !== 'application/xhtml+xml' || !d.documentElement ||
        d.documentElement.namespaceURI !== XHTML || location.protocol !== 'epub:')
      return alone();
    // What only a load does as a view's load does it: the book's scripts and event
    // handlers, style sheets named by processing instructions.
    if (/<([A-Za-z_][\w.-]*:)?script[\s>\/]/i.test(text) || /\son[a-z]+\s*=/i.test(text) ||
        /<\?xml-stylesheet/i.test(text))
      return alone();
    var parsed = new DOMParser().parseFromString(text, 'application/xhtml+xml');
    var root = parsed.documentElement;
    if (!root || root.namespaceURI !== XHTML || root.localName !== 'html' ||
        parsed.getElementsByTagNameNS('*', 'parsererror').length ||
        parsed.getElementsByTagNameNS(XHTML, 'base').length ||
        parsed.getElementsByTagNameNS('http://www.w3.org/1998/Math/MathML', 'math').length ||
        parsed.querySelector('meta[name="viewport"], iframe, frame, object, embed, video, ' +
                             'audio, img[loading], [*|base]'))
      return alone();
    history.replaceState(null, '', url);
    if (location.href !== url) return alone();
    window.scrollTo(0, 0);
    d.replaceChild(d.importNode(root, true), d.documentElement);
  } catch (e) {
    return alone();
  }
  // Laid out once what a load waits for is there: style sheets (with what they import),
  // pictures, and the fonts the text uses.
  var waits = [];
  var arrival = function (element) {
    return new Promise(function (done) {
      element.addEventListener('load', done);
      element.addEventListener('error', done);
    });
  };
  // (A link to a style sheet of another type than CSS loads nothing, and tells nothing.)
  var links = d.getElementsByTagNameNS(XHTML, 'link');
  for (var i = 0; i < links.length; ++i) {
    var type = (links[i].getAttribute('type') || 'text/css').trim().toLowerCase();
    if (/(^|\s)stylesheet(\s|$)/i.test(links[i].getAttribute('rel') || '') &&
        (type === 'text/css' || type.indexOf('text/css;') === 0) && !links[i].sheet)
      waits.push(arrival(links[i]));
  }
  var styles = d.getElementsByTagNameNS(XHTML, 'style');
  for (var j = 0; j < styles.length; ++j) {
    if (/@import/i.test(styles[j].textContent)) waits.push(arrival(styles[j]));
  }
  var images = d.getElementsByTagNameNS(XHTML, 'img');
  for (var k = 0; k < images.length; ++k) {
    if (!images[k].complete) waits.push(arrival(images[k]));
  }
  var pictures = d.getElementsByTagNameNS('http://www.w3.org/2000/svg', 'image');
  for (var m = 0; m < pictures.length; ++m) waits.push(arrival(pictures[m]));
  // (A wait that never ends is the program's to end: timers in a page no one sees are held
  // back by the engine.)
  Promise.all(waits).then(function () {
    (0, eval)(preparation);
    d.documentElement.getBoundingClientRect();
    return d.fonts.ready;
  }).then(function () {
    var measured = (0, eval)(measure);
    if (measured) send({ measured: measured });
    else alone();
  }).catch(alone);
  return true;
}))JS") + u'(' +
           QStringList{ScriptString(token), QString::number(id), ScriptString(url),
                       ScriptString(text), ScriptString(preparation), ScriptString(measure)}
               .join(u", "_qs) +
           u')';
}

// Answers one text offset for each pixel offset, or null without a root element. The offsets must
// ascend, because the walk never goes back. A single long text node can serve several pages: if it
// reaches to 3000, the offsets 800 and 1600 are both looked up in it. The values answered never
// descend, as previous holds the largest so far, which TextStartsFromAnswer requires.
QString PageTextStartsScript(const std::vector<qint64> &offsets)
{
    // Becomes the inside of an array literal: 800 and 1600 give [800,1600], and no offsets give
    // [], which the script answers with an empty array.
    QString list;
    for (const qint64 offset : offsets) {
        if (!list.isEmpty())
            list += u',';
        list += QString::number(offset);
    }
    // One walk for all offsets: the text nodes in tree order, each page's first character the
    // first one whose line reaches past the page's start (MarkPlaceScript's rule).
    return wrap(QStringLiteral(R"JS(
  var offsets = arguments[0];
  var d = document.documentElement;
  if (!d) return null;
  var axis = V.axis(), z = V.zoom(), origin = V.origin(axis);
  var walker = document.createTreeWalker(document.body || d, NodeFilter.SHOW_TEXT);
  var range = document.createRange();
  var starts = [], j = 0, before = 0, previous = 0;
  for (var n = walker.nextNode(); n; n = walker.nextNode()) {
    if (j < offsets.length && /\S/.test(n.data)) {
      var shown = V.textRects(range, n), rects = shown.rects, reach = -Infinity;
      for (var i = 0; i < rects.length; ++i)
        reach = Math.max(reach, V.span(rects[i], axis, origin, z)[1]);
      while (j < offsets.length && reach > offsets[j] + 0.5) {
        var offset = offsets[j], lo = 0, hi = shown.whole ? 0 : n.data.length - 1;
        while (lo < hi) {
          var mid = (lo + hi) >> 1;
          range.setStart(n, mid);
          range.setEnd(n, mid + 1);
          var r = range.getBoundingClientRect();
          if (r.width > 0 || r.height > 0 ? V.span(r, axis, origin, z)[1] > offset + 0.5 : false)
            hi = mid;
          else
            lo = mid + 1;
        }
        previous = Math.max(previous, before + lo);
        starts.push(previous);
        ++j;
      }
    }
    before += n.data.length;
  }
  // Pages that no text reaches (a picture after the last line) start after the text.
  while (j < offsets.length) { starts.push(Math.max(previous, before)); ++j; }
  return starts;
)JS"),
                u'[' + list + u']');
}

// Gives one text offset per page, or nothing at all when the answer does not fit the pages, so
// that a caller never gets a list of the wrong length. The answer covers the pages after the
// first: for 3 pages, 120 and 340 become {0, 120, 340}.
std::vector<qint64> TextStartsFromAnswer(const QVariant &answer, const std::vector<PageSpan> &pages)
{
    const QVariantList list = answer.toList();
    // The empty check must come first, as no pages would otherwise ask for a list of -1 entries. A
    // single page needs an empty list, which a null answer also converts to, and the result is
    // then {0}.
    if (pages.empty() || list.size() != qsizetype(pages.size()) - 1)
        return {};
    // The first page starts with the document's text. The entry is also what the first value of
    // the answer is compared with, so a negative one is refused.
    std::vector<qint64> starts{0};
    starts.reserve(pages.size());
    for (const QVariant &value : list) {
        bool ok = false;
        const qint64 start = qint64(value.toDouble(&ok));
        // Equal starts are allowed, since pages that no text reaches share one. A value that is no
        // number or that goes back discards the whole list, because the entries around it could
        // not be relied on either.
        if (!ok || start < starts.back())
            return {};
        starts.push_back(start);
    }
    return starts;
}

// Answers an array parallel to ids, with the pixel position of each anchor's leading edge or null
// where none is found, so the caller can match by index. An exact id is tried first. The
// lower-case table is built once, at the first id that fails, and the first element in document
// order keeps a key that several share.
QString AnchorPositionsScript(const QStringList &ids)
{
    QString list;
    for (const QString &id : ids) {
        if (!list.isEmpty())
            list += u',';
        // An id is free text and may hold quotes or backslashes, so it is turned into a literal
        // before it joins the list.
        list += ScriptString(id);
    }
    // Contents entries keep their anchors in lower case: an id is matched ignoring case,
    // and by name for an old-style anchor.
    return wrap(QStringLiteral(R"JS(
  var ids = arguments[0];
  var d = document.documentElement;
  if (!d) return null;
  var axis = V.axis(), z = V.zoom(), origin = V.origin(axis);
  var byId = null;
  var find = function (id) {
    var e = document.getElementById(id);
    if (e) return e;
    if (!byId) {
      byId = {};
      var all = document.querySelectorAll('[id], a[name]');
      for (var i = 0; i < all.length; ++i) {
        var key = (all[i].id || all[i].getAttribute('name') || '').toLowerCase();
        if (key && !(key in byId)) byId[key] = all[i];
      }
    }
    return byId[id.toLowerCase()] || null;
  };
  var out = [];
  for (var k = 0; k < ids.length; ++k) {
    var e = find(ids[k]);
    var r = e ? e.getBoundingClientRect() : null;
    out.push(r ? V.span(r, axis, origin, z)[0] : null);
  }
  return out;
)JS"),
                u'[' + list + u']');
}

// Selects length characters from textOffset, counted over all text nodes. With the nodes "Hello "
// and "world", offset 6 and length 3 select "wor": a start on the border of two nodes goes to the
// later node, while an end on the border stays in the earlier one. Answers false for a negative
// offset, a length of zero or less, or an end beyond the text; the selection already there is left
// as it was in those cases.
QString SelectTextScript(qint64 textOffset, qint64 length)
{
    return wrap(QStringLiteral(R"JS(
  var start = arguments[0], end = arguments[0] + arguments[1];
  var d = document.documentElement;
  if (!d || start < 0 || end <= start) return false;
  var walker = document.createTreeWalker(document.body || d, NodeFilter.SHOW_TEXT);
  var pos = 0, from = null, fromIndex = 0;
  for (var n = walker.nextNode(); n; n = walker.nextNode()) {
    var length = n.data.length;
    if (!from && start < pos + length) { from = n; fromIndex = start - pos; }
    if (from && end <= pos + length) {
      // Text of a laid-out formula is not shown itself: the whole formula is selected.
      var range = document.createRange(), first = V.formulaOf(from), last = V.formulaOf(n);
      if (first) range.setStartBefore(first);
      else range.setStart(from, fromIndex);
      if (last) range.setEndAfter(last);
      else range.setEnd(n, end - pos);
      var selection = window.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
      return true;
    }
    pos += length;
  }
  return false;
)JS"),
                QString::number(textOffset) + u", "_qs + QString::number(length));
}

// Answers the selected text with its start and end as text offsets, or null when nothing is
// selected. To select the same place again with SelectTextScript, pass the end minus the start as
// the length: the string is the text as displayed and may differ in length from the text nodes. A
// boundary may also lie in an element instead of a text node; its offset is then the length of the
// text nodes that end before it.
QString SelectionPlaceScript()
{
    return wrap(QStringLiteral(R"JS(
  var selection = window.getSelection();
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return null;
  var root = document.body || document.documentElement;
  if (!root) return null;
  var selected = selection.getRangeAt(0);
  // A boundary point as a text offset: the text of every Text node before it.
  var textOffset = function (container, index) {
    var point = document.createRange();
    point.setStart(container, index);
    var walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT), pos = 0;
    for (var n = walker.nextNode(); n; n = walker.nextNode()) {
      if (n === container) return pos + index;
      if (point.comparePoint(n, n.data.length) > 0) return pos;
      pos += n.data.length;
    }
    return pos;
  };
  return [selection.toString(), textOffset(selected.startContainer, selected.startOffset),
          textOffset(selected.endContainer, selected.endOffset)];
)JS"));
}

// Sets the mark from a text offset, such as the one MarkPlaceScript answered in an earlier layout.
// With nodes of 10 and 5 characters, offset 12 marks index 2 of the second node. An offset beyond
// the text, such as 40, falls back to that node's last character, index 4. The previous mark is
// cleared first, so a negative offset leaves none.
QString MarkTextOffsetScript(qint64 textOffset)
{
    return wrap(QStringLiteral(R"JS(
  var offset = arguments[0];
  window.__vornellePlace = null;
  var d = document.documentElement;
  if (!d || offset < 0) return false;
  var walker = document.createTreeWalker(document.body || d, NodeFilter.SHOW_TEXT);
  var last = null;
  for (var n = walker.nextNode(); n; n = walker.nextNode()) {
    last = n;
    if (offset < n.data.length) {
      window.__vornellePlace = { node: n, index: offset };
      return true;
    }
    offset -= n.data.length;
  }
  if (last && last.data.length) window.__vornellePlace = { node: last, index: last.data.length - 1 };
  return !!last;
)JS"),
                QString::number(textOffset));
}

// Gives the pixel position, in the present layout, of the line that holds the marked character.
// Run MarkPlaceScript or MarkTextOffsetScript in the same document first. Answers null when there
// is no mark, when its node has left the document or become shorter, or when the character has no
// rectangle.
QString MarkedPlaceOffsetScript()
{
    return wrap(QStringLiteral(R"JS(
  var place = window.__vornellePlace;
  if (!place || !place.node.isConnected || place.index >= place.node.data.length) return null;
  var axis = V.axis(), z = V.zoom(), origin = V.origin(axis);
  var range = document.createRange();
  range.setStart(place.node, place.index);
  range.setEnd(place.node, place.index + 1);
  var rects = range.getClientRects();
  return rects.length ? V.span(rects[0], axis, origin, z)[0] : null;
)JS"));
}

// Answers the pixel position of the next match, 'no' when there is none further on, or 'stop' when
// there is nothing to search for. Selected text takes precedence over the argument, and the search
// goes on from its end; as a match becomes the selection, running the script again finds the one
// after it. Without a selection the argument is searched from the start of the body. The search
// ignores letter case, runs forwards and does not wrap round.
QString FindTextScript(const QString &text)
{
    return wrap(QStringLiteral(R"JS(
  var fallback = arguments[0];
  var selection = window.getSelection();
  if (!selection) return 'stop';
  var text = selection.toString();
  if (text) {
    selection.collapseToEnd();
  } else {
    text = fallback;
    if (!text) return 'stop';
    selection.removeAllRanges();
    var start = document.createRange();
    start.setStart(document.body || document.documentElement, 0);
    selection.addRange(start);
  }
  if (!window.find(text, false, false, false)) return 'no';
  var axis = V.axis();
  return V.span(selection.getRangeAt(0).getBoundingClientRect(), axis, V.origin(axis),
                V.zoom())[0];
)JS"),
                ScriptString(text));
}

// Gives up to maxChars characters of readable text from textOffset on, with each run of white
// space made one space. Hidden text, scripts and ruby readings are left out of the result but
// count towards the offset, which keeps it in step with the other scripts. For two paragraphs
// "One" and "two", offset 1 gives "ne two", the space coming from the change of block; with a
// limit of 4 it is cut to "ne t". The result is empty for a negative offset, a limit of zero or
// less, or an offset beyond the text.
QString TextFromOffsetScript(qint64 textOffset, int maxChars)
{
    return wrap(QStringLiteral(R"JS(
  var offset = arguments[0], limit = arguments[1];
  var d = document.documentElement;
  if (!d || offset < 0 || limit <= 0) return '';
  var root = document.body || d;
  // The block a text belongs to (a new one starts a new word, though the source may put no
  // space between them), or null when the text does not show.
  var blockOf = function (node) {
    var block = null;
    for (var e = node.parentElement; e && e !== root; e = e.parentElement) {
      var display = getComputedStyle(e).display;
      if (display === 'none') return null;
      if (!block && display !== 'contents' && display.indexOf('inline') !== 0 &&
          display.indexOf('ruby') !== 0)
        block = e;
    }
    return block || root;
  };
  var skipped = 'script, style, noscript, template, rt, rp';
  var walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
  var text = '', pos = 0, started = false, block = null, gap = false;
  for (var n = walker.nextNode(); n && text.length < limit; n = walker.nextNode()) {
    if (n.nodeType !== Node.TEXT_NODE) {
      if (started && n.localName === 'br') gap = true;
      continue;
    }
    var from = 0;
    if (!started) {
      // Every text node counts towards the offset, shown or not.
      if (offset >= pos + n.data.length) { pos += n.data.length; continue; }
      from = offset - pos;
      started = true;
    }
    if (n.parentElement && n.parentElement.closest(skipped)) continue;
    var b = blockOf(n);
    if (!b) continue;
    if (block && b !== block) gap = true;
    block = b;
    text = (text + (gap ? ' ' : '') + n.data.slice(from)).replace(/\s+/g, ' ').replace(/^ /, '');
    gap = false;
  }
  return text.slice(0, limit);
)JS"),
                QString::number(textOffset) + u", "_qs + QString::number(maxChars));
}

} // namespace vornelle
