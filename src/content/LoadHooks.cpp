#include "LoadHooks.h"

#include "Browser.h"

namespace vornelle {

QString RewriteAboutAddress(const QString &url)
{
    if (!url.startsWith(QStringLiteral("about:")) || url.size() <= 6 || url[6] == u'/')
        return url;
    QString rewritten = url;
    rewritten.replace(0, 6, QStringLiteral("about://"));
    return rewritten;
}

QString PrepareDocumentScript(const QString &anchor)
{
    // The anchor comes from the book.
    const QString literal = ScriptString(anchor);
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

TLoadHooks::TLoadHooks(TBrowser &browser, std::function<QString()> selectedAnchor)
    : m_browser(browser), m_selectedAnchor(std::move(selectedAnchor))
{
    m_browser.setDocumentPreparer([this](bool) { wbDocumentComplete(); });
}

void TLoadHooks::wbDocumentComplete()
{
    // Failures inside the page are swallowed by the script; the load flag is set by the
    // browser whatever happens here.
    const QString anchor = m_selectedAnchor ? m_selectedAnchor() : QString();
    m_browser.RunScript(PrepareDocumentScript(anchor));
}

} // namespace vornelle
