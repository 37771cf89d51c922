// The page-table cache reader: the bytes of a cache file stored under a fixed key, read back
// as the reader does when a book is opened again. A table that reads must store and read back
// the same; a file that does not read must be set aside.
#include "FuzzSupport.h"
#include "PageTableCache.h"
#include "ScratchFolder.h"

#include <algorithm>
#include <cstdlib>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace vornelle;

namespace {

PageTableKey fixedKey()
{
    PageTableKey key;
    key.book = QByteArray(32, '\x5a');
    key.viewSize = QSize(800, 600);
    key.zoom = 1.25f;
    key.textSettings = QStringLiteral("serif 16");
    key.programVersion = QStringLiteral("1.1");
    key.engineVersion = QStringLiteral("fuzz");
    return key;
}

QString fileNameOf(const PageTableKey &key)
{
    return QString::fromLatin1(key.id()) + QStringLiteral(".pages");
}

std::vector<TPageInfo> table(int documents, int pagesEach, PageAxis axis)
{
    std::vector<TPageInfo> pages;
    for (int d = 0; d < documents; ++d) {
        for (int p = 0; p < pagesEach; ++p) {
            TPageInfo page;
            page.Page = qint32(pages.size()) + 1;
            page.RelPage = p + 1;
            page.PageDocStart = p * 600;
            page.PageDocEnd = p * 600 + 590;
            page.href = QStringLiteral("epub://local/Text/ch%1.xhtml").arg(d);
            page.axis = axis;
            pages.push_back(page);
        }
    }
    return pages;
}

// Real cache files, written by the cache itself, so that the fuzzer starts past the header.
QList<QByteArray> seeds()
{
    QList<QByteArray> out;
    QTemporaryDir dir;
    PageTableCache cache(dir.path());
    const PageTableKey key = fixedKey();
    const std::vector<TPageInfo> tables[] = {
        table(1, 1, PageAxis::Down), table(3, 4, PageAxis::Down), table(2, 2, PageAxis::Left),
        table(1, 3, PageAxis::Right)};
    for (const std::vector<TPageInfo> &pages : tables) {
        if (!cache.store(key, pages))
            abort();
        QFile file(QDir(dir.path()).filePath(fileNameOf(key)));
        if (!file.open(QIODevice::ReadOnly))
            abort();
        out.append(file.readAll());
    }
    return out;
}

bool sameTables(const std::vector<TPageInfo> &a, const std::vector<TPageInfo> &b)
{
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(), [](const TPageInfo &x, const TPageInfo &y) {
            return x.Page == y.Page && x.RelPage == y.RelPage && x.PageDocStart == y.PageDocStart &&
                   x.PageDocEnd == y.PageDocEnd && x.href == y.href && x.axis == y.axis;
        });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::startCoreApplication();
    fuzz::writeSeedsIfAsked(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const fuzz::ScratchFolder folder;
    static const PageTableKey key = fixedKey();
    static const QString name = fileNameOf(key);
    // No size bound of its own: every run leaves at most the one file.
    PageTableCache cache(folder.filePath(QStringLiteral(".")));
    if (!folder.write(name, fuzz::inputBytes(data, size)))
        abort();

    const std::optional<std::vector<TPageInfo>> pages = cache.load(key);
    if (!pages) {
        if (QFile::exists(folder.filePath(name)))
            abort(); // a file that does not read is set aside, or it is read again each time
        return 0;
    }
    if (!cache.store(key, *pages))
        abort(); // what was read is a page table, which the cache takes
    const std::optional<std::vector<TPageInfo>> again = cache.load(key);
    if (!again || !sameTables(*pages, *again))
        abort(); // what was read must store and read back the same
    return 0;
}
