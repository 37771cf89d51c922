#include "MathLayout.h"

#include "Browser.h"

#include <QFile>
#include <QLoggingCategory>
#include <QPointer>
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

QString MathLayoutStepScript(int sliceMs)
{
    // Each formula is converted on its own from its markup (the document's own element is
    // only read), so that a slow document can stop between two formulas. The picture goes
    // into the shadow tree of a <vornelle-math> element put in the formula's place; the
    // formula moves into that element, where, assigned to no slot, it is not rendered: no
    // box, no selection, no Find, yet its Text nodes keep their place in the document's
    // text. MathJax's style sheet applies inside the shadow tree only, and the book's style
    // sheets do not reach the picture. A formula hidden by the book stays as it is, and so
    // does one MathJax cannot read (it would show an error in its place).
    return QStringLiteral(R"JS((function (slice) {
  var M = window.MathJax;
  if (!M || !M.startup) return { state: 'failed', error: 'MathJax did not start' };
  if (!M.mathml2svg) return { state: 'waiting' };
  var NS = 'http://www.w3.org/1998/Math/MathML', XHTML = 'http://www.w3.org/1999/xhtml';
  var S = window.__vornelleMath;
  if (!S) {
    S = window.__vornelleMath = { queue: [], next: 0, failed: 0, laidOut: 0 };
    var body = document.body;
    var all = body ? body.getElementsByTagNameNS(NS, 'math') : [];
    for (var i = 0; i < all.length; ++i) {
      var m = all[i];
      if (m.parentElement && m.parentElement.closest('math, vornelle-math')) continue;
      S.queue.push(m);
    }
    S.queue = S.queue.filter(function (m) { return m.getClientRects().length > 0; });
    var metrics = function (display) {
      try {
        return M.getMetricsFor && body ? M.getMetricsFor(body, display) : null;
      } catch (e) {
        return null;
      }
    };
    S.inline = metrics(false);
    S.block = metrics(true);
    var css = '';
    try { css = M.svgStylesheet().textContent || ''; } catch (e) {}
    S.sheet = new CSSStyleSheet();
    S.sheet.replaceSync(css + '\n:host { display: inline; }' +
      ' :host([data-display="block"]) { display: block; }');
  }
  var start = performance.now();
  while (S.next < S.queue.length && performance.now() - start < slice) {
    var math = S.queue[S.next++];
    if (!math.parentNode) continue;
    var display = /^block$/i.test(math.getAttribute('display') || '') ||
      math.getAttribute('mode') === 'display';
    var options = { display: display };
    var metric = display ? S.block : S.inline;
    if (metric) {
      options.em = metric.em;
      options.ex = metric.ex;
      options.containerWidth = metric.containerWidth;
      options.lineWidth = metric.lineWidth;
      options.scale = metric.scale;
    }
    try {
      var picture = M.mathml2svg(math.outerHTML, options);
      if (!picture || (picture.querySelector && picture.querySelector('[data-mml-node="merror"]'))) {
        ++S.failed;
        continue;
      }
      var host = document.createElementNS(XHTML, 'vornelle-math');
      if (display) host.setAttribute('data-display', 'block');
      var shadow = host.attachShadow({ mode: 'open' });
      shadow.adoptedStyleSheets = [S.sheet];
      shadow.appendChild(picture);
      math.parentNode.insertBefore(host, math);
      host.appendChild(math);
      ++S.laidOut;
    } catch (e) {
      ++S.failed;
    }
  }
  return { state: S.next >= S.queue.length ? 'done' : 'working', done: S.next,
           total: S.queue.length, failed: S.failed, laidOut: S.laidOut };
})()JS") + QString::number(sliceMs) +
           u')';
}

MathLayout::MathLayout(TBrowser &browser, QObject *parent) : QObject(parent), m_browser(browser)
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        qCWarning(lcMath) << "formulas not laid out within" << m_deadlineMs
                          << "ms:" << m_browser.LocationURL();
        // The document is measured as it is now: the formulas left stay as they are, so that
        // its layout no longer changes under the reader.
        m_browser.RunScriptAsync(QStringLiteral(
            "(function () { var S = window.__vornelleMath; if (S) S.queue.length = S.next; })()"));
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
        qCDebug(lcMath) << "formulas found after" << m_clock.elapsed() << "ms";
        ask(ticket, MathJaxSetupScript(), [this, ticket](const QVariant &ok) {
            qCDebug(lcMath) << "MathJax set up after" << m_clock.elapsed() << "ms";
            if (!ok.toBool()) {
                qCWarning(lcMath) << "MathJax did not start in" << m_browser.LocationURL();
                finish(Outcome::Failed);
                return;
            }
            step(ticket);
        });
    });
}

void MathLayout::step(quint64 ticket)
{
    if (ticket != m_ticket || !m_done)
        return;
    ask(ticket, MathLayoutStepScript(kSliceMs),
        [this, ticket](const QVariant &answer) { onStep(ticket, answer); });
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
        qCDebug(lcMath) << "laid out" << map.value(QStringLiteral("laidOut")).toInt() << "of"
                        << map.value(QStringLiteral("total")).toInt() << "formulas in"
                        << m_clock.elapsed() << "ms:" << m_browser.LocationURL();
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
