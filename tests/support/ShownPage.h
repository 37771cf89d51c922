#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace vornelle::test {

// What the reader's view shows of the loaded document, read from the view's own geometry
// (Range.getClientRects and element boxes, in the view's coordinates) and from nothing the
// page table says. The visible part ends where the page mask begins.
struct ShownPage
{
    QString axis;       // "down", "left" or "right"
    double visible = 0; // length of the visible part along the axis
    int firstLine = -1; // index (in document order) of the first line shown whole
    int lastLine = -1;
    int lineCount = 0;    // lines shown whole
    int boxes = 0;        // pictures and the like that show, at least in part
    QStringList cutLines; // lines that cross an edge of the visible part
    QStringList cutBoxes; // pictures no longer than the view that cross an edge
    int totalLines = 0;

    bool showsSomething() const { return lineCount > 0 || boxes > 0; }
};

inline QString ShownPageScript()
{
    return QStringLiteral(R"JS((function () {
  var d = document.documentElement, b = document.body;
  if (!d) return null;
  var mode = getComputedStyle(d).writingMode;
  if (b && mode === 'horizontal-tb') mode = getComputedStyle(b).writingMode;
  var axis = mode.indexOf('vertical') === 0 ? (mode === 'vertical-lr' ? 'right' : 'left') : 'down';
  var W = d.clientWidth, H = d.clientHeight, extent = axis === 'down' ? H : W;
  var zoom = b && parseFloat(b.style.zoom) > 0 ? parseFloat(b.style.zoom) : 1;
  var along = function (r, z) {
    if (axis === 'down') return [r.top * z, r.bottom * z];
    if (axis === 'left') return [W - r.right * z, W - r.left * z];
    return [r.left * z, r.right * z];
  };
  var mask = document.getElementById('vornelle-page-mask');
  var mr = mask && mask.isConnected ? mask.getBoundingClientRect() : null;
  var visible = mr && mr.width > 0 && mr.height > 0 ? along(mr, 1)[0] : extent;
  var out = { axis: axis, visible: visible, first: -1, last: -1, count: 0, boxes: 0,
              cutLines: [], cutBoxes: [], total: 0 };
  var walker = document.createTreeWalker(b || d, NodeFilter.SHOW_TEXT);
  var range = document.createRange();
  for (var n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!/\S/.test(n.data)) continue;
    range.selectNodeContents(n);
    var rects = range.getClientRects();
    for (var i = 0; i < rects.length; ++i) {
      if (!(rects[i].width > 0 && rects[i].height > 0)) continue;
      var index = out.total++, s = along(rects[i], zoom);
      if (s[1] - s[0] > visible) continue;
      if (s[0] >= -1 && s[1] <= visible + 1) {
        if (out.first < 0) {
          out.first = index;
          window.__shownFirstNode = n; // for tests that look for the same text later
        }
        out.last = index;
        ++out.count;
      } else if ((s[0] < -1 && s[1] > 1) || (s[0] < visible - 1 && s[1] > visible + 1)) {
        out.cutLines.push(n.data.trim().slice(0, 30) + ' @' + Math.round(s[0]) + '..' + Math.round(s[1]));
      }
    }
  }
  var boxes = (b || d).querySelectorAll('img, svg, video, canvas, object, embed');
  for (var k = 0; k < boxes.length; ++k) {
    var r = boxes[k].getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) continue;
    var t = along(r, zoom);
    if (t[1] <= 1 || t[0] >= visible - 1) continue;
    ++out.boxes;
    if (t[1] - t[0] <= extent + 1 && (t[0] < -1 || t[1] > visible + 1))
      out.cutBoxes.push(boxes[k].localName + ' @' + Math.round(t[0]) + '..' + Math.round(t[1]));
  }
  return out;
})())JS");
}

// Whether the node of the first line shown by the last ShownPageScript shows whole now.
inline QString FirstNodeStillShownScript()
{
    return QStringLiteral(R"JS((function () {
  var n = window.__shownFirstNode;
  if (!n || !n.isConnected) return false;
  var d = document.documentElement;
  var mask = document.getElementById('vornelle-page-mask');
  var bottom = mask && mask.isConnected && mask.offsetHeight > 0 ?
    mask.getBoundingClientRect().top : d.clientHeight;
  var range = document.createRange();
  range.selectNodeContents(n);
  var rects = range.getClientRects();
  var zoom = parseFloat(document.body.style.zoom) > 0 ? parseFloat(document.body.style.zoom) : 1;
  for (var i = 0; i < rects.length; ++i) {
    if (rects[i].top * zoom >= -1 && rects[i].bottom * zoom <= bottom + 1) return true;
  }
  return false;
})())JS");
}

inline ShownPage ToShownPage(const QVariant &value)
{
    const QVariantMap map = value.toMap();
    ShownPage page;
    page.axis = map.value(QStringLiteral("axis")).toString();
    page.visible = map.value(QStringLiteral("visible")).toDouble();
    page.firstLine = map.value(QStringLiteral("first"), -1).toInt();
    page.lastLine = map.value(QStringLiteral("last"), -1).toInt();
    page.lineCount = map.value(QStringLiteral("count")).toInt();
    page.boxes = map.value(QStringLiteral("boxes")).toInt();
    page.cutLines = map.value(QStringLiteral("cutLines")).toStringList();
    page.cutBoxes = map.value(QStringLiteral("cutBoxes")).toStringList();
    page.totalLines = map.value(QStringLiteral("total")).toInt();
    return page;
}

} // namespace vornelle::test
