/*
 * Builds two scripts for the web view and reads the messages of one of them. The first undoes the
 * scrolling that comes with a focus change and reports, through the console, a focused element
 * that lies off the page on show; FocusReportFromMessage turns that JSON into an address and an
 * offset. The second makes a new document invisible from the moment its root exists. Each script
 * sets a flag on window, so running it again in the same document does nothing.
 */
#include "ViewScripts.h"

#include "Browser.h"
#include "LoadHooks.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vornelle {

// Both the animation frame and the timer call settle; whichever comes first clears pending, and
// the other finds nothing to do. A second focusin before that keeps the first one's home position
// and its from-outside mark, so a burst of moves is judged as one. For moves from outside, a
// target before the page sends focus to the first candidate on the page, one after it to the last.
// Other moves report the middle of the target's first box: with a page from 0 to 800, a box from
// 1200 to 1220 gives 1210.
QString FocusWatchScript(const QString &messageToken)
{
    // The browser scrolls a newly focused element into view before the page hears of it, and
    // draws the next frame after animation callbacks run: the view is put back there (or at
    // the latest from a timer), so no frame shows the scrolled view.
    return u"(function (token) {\n"_qs + PageGeometryScript() + QStringLiteral(R"JS(
  if (window.__vornelleFocusWatch) return;
  window.__vornelleFocusWatch = true;
  // Focus coming into the view from outside (Tab from the window's other controls): the window
  // hears of it first, and the browser may then move focus twice (back to the element focused
  // before, then to the document's first or last element), each time after the page has
  // settled the move before. Every move counts as from outside until the reader presses a key
  // or the mouse in the page. On a busy machine the focused element may also come before the
  // window's own focus: a move made by a key or a click in the page happens while that key or
  // click is down, and has a previous element; a move with neither came from outside too.
  var entering = false, acting = false;
  window.addEventListener('focus', function (e) {
    if (e.target === window) { entering = true; acting = false; }
  }, true);
  var act = function () { entering = false; acting = true; };
  var done = function () { acting = false; };
  window.addEventListener('keydown', act, true);
  window.addEventListener('mousedown', act, true);
  window.addEventListener('keyup', done, true);
  window.addEventListener('mouseup', done, true);
  window.addEventListener('blur', function (e) { if (e.target === window) acting = false; }, true);
  var takesFocus = 'a[href], area[href], button, input, select, textarea, iframe, summary, ' +
    '[tabindex], [contenteditable]';
  // The part of the document on show: from the view's start to the mask that hides the rest.
  var shown = function (axis, origin) {
    var start = V.offset(axis, origin), hidden = 0;
    var mask = document.getElementById('vornelle-page-mask');
    if (mask && mask.isConnected) {
      var r = mask.getBoundingClientRect();
      hidden = axis === 'down' ? r.height : r.width;
    }
    return [start, start + V.extent(axis) - hidden];
  };
  var firstLine = function (e, axis, origin, z) {
    var rects = e.getClientRects();
    var r = rects.length ? rects[0] : e.getBoundingClientRect();
    if (!(r.width > 0 || r.height > 0)) return null;
    // Boxes inside the zoomed body are in unzoomed units; the root's own are not.
    return V.span(r, axis, origin, document.body && document.body.contains(e) ? z : 1);
  };
  var on = function (s, page) { return s[0] >= page[0] - 1 && s[1] <= page[1] + 1; };
  var pending = null;
  var settle = function () {
    if (!pending) return;
    var target = pending.target, fromOutside = pending.fromOutside, home = pending.home;
    pending = null;
    window.scrollTo(home[0], home[1]);
    var d = document.documentElement;
    if (!d || document.activeElement !== target || d.getAttribute('data-vornelle-layout') === 'fixed')
      return;
    var axis = V.axis(), z = V.zoom(), origin = V.origin(axis), page = shown(axis, origin);
    var span = firstLine(target, axis, origin, z);
    if (!span || on(span, page)) return;
    if (fromOutside) {
      // Into the page on show, not away to the document's first (or last) element that
      // takes focus: the nearest one on the page, or none.
      var forwards = span[0] < page[0], candidates = [];
      var all = document.querySelectorAll(takesFocus);
      for (var i = 0; i < all.length; ++i) {
        var e = all[i];
        if (e.tabIndex < 0 || e.disabled || e.id === 'vornelle-spread-partner') continue;
        var s = firstLine(e, axis, origin, z);
        if (s && on(s, page)) candidates.push(e);
      }
      var next = candidates.length ? candidates[forwards ? 0 : candidates.length - 1] : null;
      if (next) next.focus({ preventScroll: true });
      else target.blur();
      window.scrollTo(home[0], home[1]);
      return;
    }
    console.debug(token + JSON.stringify({ url: location.href, offset: (span[0] + span[1]) / 2 }));
  };
  document.addEventListener('focusin', function (event) {
    if (!(event.target instanceof Element)) return;
    var fromOutside = entering || (!acting && !event.relatedTarget);
    // Where the page on show put the view (the browser may have scrolled already).
    var cut = window.__vornellePageCut;
    var home = pending ? pending.home : cut ? [cut.x, cut.y] : [window.scrollX, window.scrollY];
    pending = { target: event.target, fromOutside: fromOutside || (pending && pending.fromOutside),
                home: home };
    requestAnimationFrame(settle);
    setTimeout(settle, 0);
  }, true);
})()JS") + ScriptString(messageToken) +
           u')';
}

std::optional<FocusReport> FocusReportFromMessage(const QString &text)
{
    // The text must come without its token, as the whole of it is parsed. Text that is not a JSON
    // object gives an empty object here, so both values are undefined and the check below turns it
    // away.
    const QJsonObject report = QJsonDocument::fromJson(text.toUtf8()).object();
    const QJsonValue url = report.value(QStringLiteral("url"));
    const QJsonValue offset = report.value(QStringLiteral("offset"));
    // Both members must be present and of the right kind; a number sent as a string is refused,
    // not converted.
    if (!url.isString() || !offset.isDouble())
        return std::nullopt;
    // The middle of a box can be fractional; the cast drops the fraction, so 1210.5 becomes 1210.
    return FocusReport{url.toString(), qint64(offset.toDouble())};
}

// If the root already exists, it is veiled at once. Otherwise an observer watches the document's
// direct children; a doctype or comment may arrive before the root, so it keeps watching until
// there is a root, then disconnects. Because the flag stays set on window, a second run in the
// same document does not veil it again, even when the two styles have been removed since.
// Documents of other schemes are left as they are.
QString VeilScript()
{
    // On the root itself, as soon as the parser makes it: transparent, which nothing of the
    // book's can undo (and which takes no part in the layout), and without scroll bars.
    return QStringLiteral(R"JS((function () {
  if (location.protocol !== 'epub:' || window.__vornelleVeil) return;
  window.__vornelleVeil = true;
  var veil = function (d) {
    d.style.setProperty('opacity', '0', 'important');
    d.style.setProperty('overflow', 'hidden', 'important');
  };
  if (document.documentElement) {
    veil(document.documentElement);
    return;
  }
  var watch = new MutationObserver(function () {
    if (!document.documentElement) return;
    watch.disconnect();
    veil(document.documentElement);
  });
  watch.observe(document, { childList: true });
})())JS");
}

} // namespace vornelle
