#include "MathLayout.h"

#include "Browser.h"

#include <QCache>
#include <QFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QSet>
#include <QVariantMap>

// The bundled MathJax lives in this library's resources; a static library registers them
// itself only when asked.
static void initMathJaxResource()
{
    Q_INIT_RESOURCE(mathjax);
}

namespace vornelle {

Q_LOGGING_CATEGORY(lcMath, "vornelle.content.math", QtWarningMsg)

namespace {

// How long one step may lay formulas out before the page answers other scripts again.
constexpr int kSliceMs = 50;
// How soon to ask again while MathJax is still starting.
constexpr int kRetryMs = 5;

QString mathJaxSource()
{
    // Read once: about 2 MB of script, handed to every document with formulas.
    static const QString source = [] {
        initMathJaxResource();
        QFile file(QStringLiteral(":/vornelle/mathjax/mml-svg.js"));
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcMath) << "the bundled MathJax is missing";
            return QString();
        }
        return QString::fromUtf8(file.readAll());
    }();
    return source;
}

} // namespace

bool MathLayoutEnabled()
{
    return qgetenv("VORNELLE_MATH_LAYOUT") != "0";
}

QString MathLayoutVersion()
{
    return MathLayoutEnabled() ? QStringLiteral(" MathJax 3.2.2") : QString();
}

QString MathProbeScript()
{
    // An engine that lays MathML out has its element interface (Chromium 109 on).
    return QStringLiteral(R"JS((function () {
  var body = document.body;
  if (!body || typeof MathMLElement !== 'undefined') return false;
  if (window.__vornelleMath) return true;
  return body.getElementsByTagNameNS('http://www.w3.org/1998/Math/MathML', 'math').length > 0;
})())JS");
}

QString MathJaxSetupScript()
{
    const QString source = mathJaxSource();
    if (source.isEmpty())
        return QStringLiteral("false");
    // MathML in, SVG out, nothing else: no TeX, no menu, no copy of the formula for
    // assistive technology (it would add text to the document), no typesetting of its own
    // at startup. Everything it needs is in the bundle: a request to load more fails at once
    // instead of reaching for the network. The menu's saved settings would switch the
    // assistive copy back on: they are set off too.
    return QStringLiteral(R"JS((function () {
  if (window.MathJax && window.MathJax.startup) return true;
  window.MathJax = {
    loader: {
      load: [],
      require: function (url) { throw new Error('nothing may be loaded: ' + url); }
    },
    startup: { typeset: false },
    options: {
      enableMenu: false,
      enableAssistiveMml: false,
      menuOptions: { settings: { assistiveMml: false } }
    },
    mml: { parseAs: document.contentType === 'text/html' ? 'html' : 'xml' },
    svg: { fontCache: 'local' }
  };
)JS") + source +
           QStringLiteral(R"JS(
;
  return !!(window.MathJax && window.MathJax.startup);
})())JS");
}

namespace {

// What the scripts below share: the document's formulas, found once (window.__vornelleMath),
// and how a picture takes a formula's place.
//
// The picture goes into the shadow tree of a <vornelle-math> element put in the formula's
// place; the formula moves into that element, where, assigned to no slot, it is not rendered:
// no box, no selection, no Find, yet its Text nodes keep their place in the document's text.
// MathJax's style sheet applies inside the shadow tree only, and the book's style sheets do not
// reach the picture. A formula hidden by the book stays as it is, and so does one MathJax
// cannot read (it would show an error in its place).
//
// A picture depends on the formula's markup, whether it is displayed, and what MathJax
// measures of the body's text (its font, the body's width, the zoom): with the same key, the
// same picture. Pictures made once are kept by the program and put in place again without
// MathJax in the next view that shows the same formulas with the same key (the reader's view
// after a counting view).
QString mathPrelude()
{
    return QStringLiteral(R"JS(
  var NS = 'http://www.w3.org/1998/Math/MathML', XHTML = 'http://www.w3.org/1999/xhtml';
  var state = function () {
    var S = window.__vornelleMath;
    if (S) return S;
    S = window.__vornelleMath = { items: [], cursor: 0, laidOut: 0, failed: 0, reused: 0,
                                  stopped: false, sheet: null, cssSent: false };
    var body = document.body;
    var all = body ? body.getElementsByTagNameNS(NS, 'math') : [];
    var found = [];
    for (var i = 0; i < all.length; ++i) {
      if (!(all[i].parentElement && all[i].parentElement.closest('math, vornelle-math')))
        found.push(all[i]);
    }
    for (var k = 0; k < found.length; ++k) {
      var m = found[k];
      if (m.getClientRects().length === 0) continue; // hidden by the book
      var display = /^block$/i.test(m.getAttribute('display') || '') ||
        m.getAttribute('mode') === 'display';
      S.items.push({ math: m, display: display, done: false,
                     source: (display ? 'block ' : 'inline ') + m.outerHTML });
    }
    var style = body ? getComputedStyle(body) : null;
    S.key = [document.contentType, style ? [style.fontSize, style.fontFamily, style.fontWeight,
             style.fontStyle, style.lineHeight].join(' ') : '', body ? body.clientWidth : 0,
             body ? body.style.zoom : ''].join('|');
    return S;
  };
  var useSheet = function (S, css) {
    if (S.sheet) return;
    S.sheet = new CSSStyleSheet();
    S.sheet.replaceSync(css + '\n:host { display: inline; }' +
      ' :host([data-display="block"]) { display: block; }');
  };
  var place = function (S, item, picture) {
    var host = document.createElementNS(XHTML, 'vornelle-math');
    if (item.display) host.setAttribute('data-display', 'block');
    var shadow = host.attachShadow({ mode: 'open' });
    shadow.adoptedStyleSheets = [S.sheet];
    shadow.appendChild(picture);
    item.math.parentNode.insertBefore(host, item.math);
    host.appendChild(item.math);
    ++S.laidOut;
  };
  var report = function (S, more) {
    var left = 0;
    for (var i = 0; i < S.items.length; ++i) if (!S.items[i].done) ++left;
    var out = { state: left && !S.stopped ? 'working' : 'done', total: S.items.length,
                laidOut: S.laidOut, failed: S.failed, reused: S.reused };
    for (var k in more) out[k] = more[k];
    return out;
  };
)JS");
}

QString mathScript(const QString &body, const QString &arguments = QString())
{
    return u"(function () {\n"_qs + mathPrelude() + body + u"\n})("_qs + arguments + u')';
}

} // namespace

QString MathCollectScript()
{
    return mathScript(QStringLiteral(R"JS(
  var S = state(), todo = [];
  for (var i = 0; i < S.items.length; ++i)
    if (!S.items[i].done) todo.push([i, S.items[i].source]);
  return report(S, { key: S.key, todo: todo });
)JS"));
}

QString MathReuseScript(const QString &css, const QList<std::pair<int, QString>> &pictures)
{
    QString list;
    for (const auto &[index, markup] : pictures) {
        if (!list.isEmpty())
            list += u',';
        list += u'[' + QString::number(index) + u',' + ScriptString(markup) + u']';
    }
    // All pictures are read in one go, the way the document reads markup.
    return mathScript(QStringLiteral(R"JS(
  var css = arguments[0], pictures = arguments[1];
  var S = state();
  useSheet(S, css);
  var markup = '', made = [];
  for (var i = 0; i < pictures.length; ++i) {
    var item = S.items[pictures[i][0]];
    if (!item || item.done) continue;
    item.done = true;
    if (!pictures[i][1]) { ++S.failed; continue; } // MathJax could not read it before
    markup += pictures[i][1];
    made.push(item);
  }
  var xml = document.contentType !== 'text/html';
  var parsed = new DOMParser().parseFromString(
    (xml ? '<div xmlns="' + XHTML + '">' : '<div>') + markup + '</div>',
    xml ? 'application/xml' : 'text/html');
  var box = xml ? parsed.documentElement : parsed.body.firstElementChild;
  var ok = box && box.localName === 'div' && box.children.length === made.length;
  for (var k = 0; k < made.length; ++k) {
    if (!ok) { made[k].done = false; continue; } // made again by MathJax
    place(S, made[k], document.importNode(box.children[k], true));
    ++S.reused;
  }
  return report(S, {});
)JS"),
                      ScriptString(css) + u", ["_qs + list + u']');
}

QString MathLayoutStepScript(int sliceMs)
{
    // Each formula is converted on its own from its markup (the document's own element is
    // only read), so that a slow document can stop between two formulas. Each picture made
    // goes back to the program, to be put in place again elsewhere.
    return mathScript(QStringLiteral(R"JS(
  var slice = arguments[0];
  var M = window.MathJax;
  if (!M || !M.startup) return { state: 'failed', error: 'MathJax did not start' };
  if (!M.mathml2svg) return { state: 'waiting' };
  var S = state(), body = document.body, more = { made: [] };
  if (!S.sheet || !S.cssSent) {
    var css = '';
    try { css = M.svgStylesheet().textContent || ''; } catch (e) {}
    useSheet(S, css);
    more.css = css;
    S.cssSent = true;
  }
  if (S.inline === undefined) {
    var metrics = function (display) {
      try {
        return M.getMetricsFor && body ? M.getMetricsFor(body, display) : null;
      } catch (e) {
        return null;
      }
    };
    S.inline = metrics(false);
    S.block = metrics(true);
  }
  var start = performance.now();
  while (S.cursor < S.items.length && !S.stopped && performance.now() - start < slice) {
    var index = S.cursor++, item = S.items[index];
    if (item.done) continue;
    item.done = true;
    if (!item.math.parentNode) continue;
    var options = { display: item.display };
    var metric = item.display ? S.block : S.inline;
    if (metric) {
      options.em = metric.em;
      options.ex = metric.ex;
      options.containerWidth = metric.containerWidth;
      options.lineWidth = metric.lineWidth;
      options.scale = metric.scale;
    }
    try {
      var picture = M.mathml2svg(item.math.outerHTML, options);
      if (!picture || !picture.querySelector || picture.querySelector('[data-mml-node="merror"]')) {
        ++S.failed;
        more.made.push([item.source, '']);
        continue;
      }
      place(S, item, picture);
      more.made.push([item.source, picture.outerHTML]);
    } catch (e) {
      ++S.failed;
    }
  }
  return report(S, more);
)JS"),
                      QString::number(sliceMs));
}

namespace {

// Pictures made in this run of the program, by the layout key and the formula's source (see
// mathPrelude); an empty picture for a formula MathJax could not read. At most about 32 MB.
struct PictureStore
{
    QCache<QString, QString> pictures{16 * 1024 * 1024}; // cost: characters
    QString css;                                         // MathJax's style sheet
    // Documents (layout key and address) whose layout ran out of time: laid out no further
    // than their pictures go, so that every view shows them as they were counted.
    QSet<QString> cutShort;
};

PictureStore &pictureStore()
{
    static PictureStore store;
    return store;
}

QString pictureKey(const QString &layoutKey, const QString &source)
{
    return layoutKey + u'\n' + source;
}

QString documentKey(const QString &layoutKey, const TBrowser &browser)
{
    return layoutKey + u'\n' + browser.LocationURL().section(u'#', 0, 0);
}

} // namespace

MathLayout::MathLayout(TBrowser &browser, QObject *parent) : QObject(parent), m_browser(browser)
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        qCWarning(lcMath) << "formulas not laid out within" << m_deadlineMs
                          << "ms:" << m_browser.LocationURL();
        // The document is measured as it is now: the formulas left stay as they are, so that
        // its layout no longer changes under the reader.
        m_browser.RunScriptAsync(QStringLiteral(
            "(function () { var S = window.__vornelleMath; if (S) S.stopped = true; })()"));
        if (!m_layoutKey.isEmpty())
            pictureStore().cutShort.insert(documentKey(m_layoutKey, m_browser));
        finish(Outcome::TimedOut);
    });
    m_retry.setSingleShot(true);
    m_retry.setInterval(kRetryMs);
    connect(&m_retry, &QTimer::timeout, this, [this] { step(m_ticket); });
    // The page went away: nothing will answer, and the browser tells those who wait.
    connect(&m_browser, &TBrowser::renderProcessEnded, this, [this] { cancel(); });
}

void MathLayout::cancel()
{
    ++m_ticket;
    m_done = nullptr;
    m_deadline.stop();
    m_retry.stop();
}

void MathLayout::run(std::function<void(Outcome)> done)
{
    cancel();
    m_done = std::move(done);
    m_layoutKey.clear();
    m_clock.start();
    m_deadline.start(m_deadlineMs);
    probe(m_ticket);
}

void MathLayout::later(quint64 ticket, std::function<void()> f)
{
    // Answers are handled from the event loop, not inside the engine's callback: whoever
    // hears that the document is ready may show a page and wait for it.
    QMetaObject::invokeMethod(
        this,
        [this, ticket, f = std::move(f)] {
            if (ticket == m_ticket && m_done)
                f();
        },
        Qt::QueuedConnection);
}

void MathLayout::ask(quint64 ticket, const QString &script,
                     std::function<void(const QVariant &)> answer)
{
    // The layout may go (with the hooks that own it) before the page answers.
    m_browser.RunScriptAsync(script, [self = QPointer<MathLayout>(this), ticket,
                                      answer = std::move(answer)](const QVariant &value) {
        if (self)
            self->later(ticket, [answer, value] { answer(value); });
    });
}

void MathLayout::probe(quint64 ticket)
{
    ask(ticket, MathProbeScript(), [this, ticket](const QVariant &needed) {
        if (!needed.toBool()) {
            finish(Outcome::NotNeeded);
            return;
        }
        ask(ticket, MathCollectScript(),
            [this, ticket](const QVariant &answer) { onCollected(ticket, answer); });
    });
}

void MathLayout::onCollected(quint64 ticket, const QVariant &answer)
{
    const QVariantMap map = answer.toMap();
    if (map.value(QStringLiteral("state")).toString() == u"done") {
        finish(Outcome::Done); // laid out already
        return;
    }
    // Formulas whose pictures are known are put in place at once; MathJax is started only
    // for the others.
    m_layoutKey = map.value(QStringLiteral("key")).toString();
    PictureStore &store = pictureStore();
    QList<std::pair<int, QString>> known;
    const QVariantList todo = map.value(QStringLiteral("todo")).toList();
    for (const QVariant &entry : todo) {
        const QVariantList pair = entry.toList();
        const int index = pair.value(0).toInt();
        const QString source = pair.value(1).toString();
        if (const QString *picture = store.pictures.object(pictureKey(m_layoutKey, source));
            picture && !store.css.isEmpty())
            known.append({index, *picture});
    }
    qCDebug(lcMath) << todo.size() << "formulas found," << known.size() << "known, after"
                    << m_clock.elapsed() << "ms";
    // A document whose layout ran out of time before is shown as far as it got then.
    const bool cutShort = store.cutShort.contains(documentKey(m_layoutKey, m_browser));
    const auto goOn = [this, ticket, cutShort] {
        if (!cutShort) {
            startMathJax(ticket);
            return;
        }
        qCDebug(lcMath) << "laid out as far as before:" << m_browser.LocationURL();
        m_browser.RunScriptAsync(QStringLiteral(
            "(function () { var S = window.__vornelleMath; if (S) S.stopped = true; })()"));
        finish(Outcome::TimedOut);
    };
    if (known.isEmpty()) {
        goOn();
        return;
    }
    ask(ticket, MathReuseScript(store.css, known), [this, ticket, goOn](const QVariant &answer) {
        if (answer.toMap().value(QStringLiteral("state")).toString() == u"done")
            onStep(ticket, answer);
        else
            goOn();
    });
}

void MathLayout::startMathJax(quint64 ticket)
{
    ask(ticket, MathJaxSetupScript(), [this, ticket](const QVariant &ok) {
        qCDebug(lcMath) << "MathJax set up after" << m_clock.elapsed() << "ms";
        if (!ok.toBool()) {
            qCWarning(lcMath) << "MathJax did not start in" << m_browser.LocationURL();
            finish(Outcome::Failed);
            return;
        }
        step(ticket);
    });
}

void MathLayout::step(quint64 ticket)
{
    if (ticket != m_ticket || !m_done)
        return;
    // The pictures are kept even when the answer comes after the deadline: the page shows
    // them, and so must the other views with the same layout.
    m_browser.RunScriptAsync(
        MathLayoutStepScript(kSliceMs), [self = QPointer<MathLayout>(this), ticket,
                                         layoutKey = m_layoutKey](const QVariant &answer) {
            keepPictures(layoutKey, answer.toMap());
            if (self)
                self->later(ticket, [self, ticket, answer] { self->onStep(ticket, answer); });
        });
}

void MathLayout::keepPictures(const QString &layoutKey, const QVariantMap &answer)
{
    PictureStore &store = pictureStore();
    const QString css = answer.value(QStringLiteral("css")).toString();
    if (!css.isEmpty())
        store.css = css;
    const QVariantList made = answer.value(QStringLiteral("made")).toList();
    for (const QVariant &entry : made) {
        const QVariantList pair = entry.toList();
        const QString key = pictureKey(layoutKey, pair.value(0).toString());
        const QString picture = pair.value(1).toString();
        store.pictures.insert(key, new QString(picture), qsizetype(key.size() + picture.size()));
    }
}

void MathLayout::onStep(quint64 ticket, const QVariant &answer)
{
    const QVariantMap map = answer.toMap();
    const QString state = map.value(QStringLiteral("state")).toString();
    if (state == u"working") {
        step(ticket);
    } else if (state == u"waiting") {
        m_retry.start();
    } else if (state == u"done") {
        qCDebug(lcMath).noquote()
            << QStringLiteral("laid out %1 of %2 formulas (%3 from earlier pictures) in %4 ms: %5")
                   .arg(map.value(QStringLiteral("laidOut")).toInt())
                   .arg(map.value(QStringLiteral("total")).toInt())
                   .arg(map.value(QStringLiteral("reused")).toInt())
                   .arg(m_clock.elapsed())
                   .arg(m_browser.LocationURL());
        finish(Outcome::Done);
    } else {
        qCWarning(lcMath) << "formulas not laid out:" << map.value(QStringLiteral("error"))
                          << m_browser.LocationURL();
        finish(Outcome::Failed);
    }
}

void MathLayout::finish(Outcome outcome)
{
    auto done = std::move(m_done);
    cancel();
    if (done)
        done(outcome);
}

} // namespace vornelle
