#include "Paginator.h"

#include "Browser.h"
#include "LoadHooks.h"
#include "PageMath.h"
#include "StringUtils.h"

#include <QSet>
#include <QUrl>
#include <QVariantList>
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
    m_hooks = std::make_unique<TLoadHooks>(*m_browser, [] { return QString(); });
}

TPaginator::~TPaginator()
{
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
    QSet<QString> seen;
    for (const TPageInfo &page : pages)
        seen.insert(AsciiLower(page.href));
    int done = 0;
    for (const QString &url : urls) {
        const QString key = AsciiLower(url);
        if (seen.contains(key))
            continue;
        m_browser->Navigate2(QUrl(url));
        m_browser->WaitForBrowser();
        // The page height is the view's; the document's height follows its content.
        const QVariantList sizes =
            m_browser
                ->RunScript(
                    QStringLiteral("document.documentElement ? [document.documentElement."
                                   "clientHeight, document.documentElement.scrollHeight] : [0, 0]"))
                .toList();
        const int pageHeight = sizes.value(0).toInt();
        const qint64 scrollHeight = sizes.value(1).toLongLong();
        const int count = PageCountOf(scrollHeight, pageHeight);
        if (count > 0) {
            seen.insert(key);
            AppendPages(pages, count, pageHeight, url);
        }
        ++done;
        if (documentDone)
            documentDone(done);
    }
}

} // namespace vornelle
