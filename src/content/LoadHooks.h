#pragma once

#include <functional>
#include <QString>

namespace vornelle {

class TBrowser;

// "about:" addresses gain "//" after the colon ("about:blank" -> "about://blank"), so that a
// handler for the scheme would see a request starting with "//". The engine never hands
// "about" to the application, so the rewrite shows only in this function's result.
QString RewriteAboutAddress(const QString &url);

// The script that prepares a loaded document for paged display: the document loses its own
// scroll bars and border, then the element named anchor (if any) is scrolled to the top.
// Returns true in the page when the document has a body.
QString PrepareDocumentScript(const QString &anchor);

// Keeps the browser's load flag and prepares each loaded document: the window's page scroll
// bar and page commands are then the only way to move through the text.
class TLoadHooks
{
public:
    // selectedAnchor: the anchor of the selected contents entry, empty when there is none.
    TLoadHooks(TBrowser &browser, std::function<QString()> selectedAnchor);

private:
    void wbDocumentComplete();

    TBrowser &m_browser;
    std::function<QString()> m_selectedAnchor;
};

} // namespace vornelle
