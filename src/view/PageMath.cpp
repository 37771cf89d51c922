#include "PageMath.h"

#include "StringUtils.h"

namespace vornelle {

int PageCountOf(qint64 scrollHeight, int pageHeight)
{
    if (pageHeight <= 0 || scrollHeight <= 0)
        return 0;
    return int((scrollHeight + pageHeight - 1) / pageHeight);
}

void AppendPages(std::vector<TPageInfo> &pages, int count, int pageHeight, const QString &url)
{
    const qint32 start = qint32(pages.size());
    for (int k = 1; k <= count; ++k)
        pages.push_back({start + k, k, (k - 1) * pageHeight, url});
}

int PageFromView(const std::vector<TPageInfo> &pages, const QString &url, int scrollTop,
                 int pageHeight, int current)
{
    for (auto it = pages.rbegin(); it != pages.rend(); ++it) {
        if (AsciiEqualsIgnoreCase(it->href, url) &&
            qint64(it->RelPage - 1) * pageHeight <= scrollTop)
            return it->Page;
    }
    return current;
}

QString CounterText(int page, int pageCount)
{
    return QString::asprintf("%d / %d", page, pageCount);
}

int ParseCounterText(const QString &text, int current)
{
    QString rest = text;
    QString head;
    SplitHead(rest, u'/', head);
    bool ok = false;
    const int page = TrimControls(head).toInt(&ok);
    return ok ? page : current;
}

bool CounterAcceptsCharacter(QChar c)
{
    return c.unicode() <= u'9';
}

} // namespace vornelle
