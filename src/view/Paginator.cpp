/*
 * Loads documents one after another in a hidden web view, runs the measuring script in each and
 * appends the pages it finds to the caller's list. The host widget gives the view its size, and
 * the load hooks read the current zoom. Set the size before paginating, since that call first
 * shows the host.
 */
#include "Paginator.h"

#include "Browser.h"
#include "LoadHooks.h"
#include "PageMath.h"
#include "PageScripts.h"
#include "StringUtils.h"

#include <QElapsedTimer>
#include <QSet>
#include <QUrl>
#include <QWebEngineView>
#include <QWidget>

namespace vornelle {

TPaginator::TPaginator(QWebEngineProfile *profile, QObject *parent)
    : QObject(parent), m_host(std::make_unique<QWidget>())
{
    // Laid out and rendered like a shown window, but never put on the screen.
    m_host->setAttribute(Qt::WA_DontShowOnScreen);
    m_host->setObjectName(QStringLiteral("paginatorHost"));
    m_browser = new TBrowser(m_host.get(), profile);
    // The zoom is read through this whenever the hooks ask, so a later setZoom needs no new hooks.
    m_hooks = std::make_unique<TLoadHooks>(
        *m_browser, [] { return QString(); }, [this] { return m_zoom; });
}

TPaginator::~TPaginator()
{
    // The hooks were given the browser by reference, so they go before the host it was made in.
    m_hooks.reset();
    m_host.reset();
}

void TPaginator::setViewSize(QSize size)
{
    m_host->resize(size);
    m_browser->view()->setGeometry(QRect(QPoint(0, 0), size));
    if (!m_host->isVisible())
        m_host->show();
}

void TPaginator::Paginate(const QStringList &urls, std::vector<TPageInfo> &pages,
                          const std::function<void(int)> &documentDone)
{
    // Seeded from pages, so a second call with the same list skips documents that already have
    // pages.
    QSet<QString> seen;
    for (const TPageInfo &page : pages)
        seen.insert(AsciiLower(page.href));
    m_timings.clear();
    const QString measure = MeasurePageScript();
    int done = 0;
    for (const QString &url : urls) {
        const QString key = AsciiLower(url);
        if (seen.contains(key))
            continue;
        QElapsedTimer timer;
        timer.start();
        m_browser->Navigate2(QUrl(url));
        m_browser->WaitForBrowser();
        DocumentTiming timing;
        timing.loadMs = double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        const MeasuredDocument measured = PagesFromMeasurement(m_browser->RunScript(measure));
        timing.breakMs = double(timer.nsecsElapsed()) / 1e6;
        m_timings.push_back(timing);
        if (!measured.pages.empty()) {
            seen.insert(key);
            AppendPages(pages, measured.pages, measured.axis, url);
        }
        // Skipped repeats don't count: with no pages yet, A, B, A ends at 2 if A has pages.
        ++done;
        if (documentDone)
            documentDone(done);
    }
}

} // namespace vornelle
