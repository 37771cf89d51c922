#include "PageTableCache.h"

#include <algorithm>
#include <bit>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>

#include "StoreProblems.h"
#include <QStandardPaths>
#include <QtEndian>

namespace vornelle {

Q_LOGGING_CATEGORY(lcPageCache, "vornelle.session.pagecache", QtWarningMsg)

namespace {

// How much of each end of a book goes into its digest.
constexpr qint64 kDigestEdgeBytes = 64 * 1024;

// The file layout, all numbers little-endian:
//   magic, format version (u32), key id (u32 length + bytes),
//   href count (u32), per href: u32 length + UTF-8 bytes,
//   row count (u32), per row: page (i32), href index (u32), page in document (i32),
//   start (i32), end (i32), axis (u8), first character's text offset (i64, -1 unknown).
// Change kFormatVersion whenever the layout or the meaning of a field changes.
constexpr char kMagic[] = "VNLPAGES";
constexpr qsizetype kMagicBytes = sizeof(kMagic) - 1;
constexpr quint32 kFormatVersion = 3;
constexpr qint64 kRowBytes = 4 + 4 + 4 + 4 + 4 + 1 + 8;
const QString kSuffix = QStringLiteral(".pages");
// No real book comes near this (millions of pages); a larger file is not one of ours.
constexpr qint64 kMaxFileBytes = 256 * 1024 * 1024;

class ByteWriter
{
public:
    void raw(QByteArrayView bytes) { m_data.append(bytes); }
    void u8(quint8 value) { m_data.append(char(value)); }
    void u32(quint32 value)
    {
        char le[4];
        qToLittleEndian(value, le);
        m_data.append(le, 4);
    }
    void i32(qint32 value) { u32(quint32(value)); }
    void i64(qint64 value)
    {
        char le[8];
        qToLittleEndian(value, le);
        m_data.append(le, 8);
    }
    // Length first, so that neighbouring fields cannot run into each other.
    void bytes(QByteArrayView bytes)
    {
        u32(quint32(bytes.size()));
        raw(bytes);
    }
    const QByteArray &data() const { return m_data; }

private:
    QByteArray m_data;
};

// Reads fields off a byte array; every read checks that the bytes are there.
class ByteReader
{
public:
    explicit ByteReader(const QByteArray &data) : m_data(data) {}

    qint64 remaining() const { return m_data.size() - m_pos; }
    bool raw(qint64 count, QByteArray &out)
    {
        if (count < 0 || count > remaining())
            return false;
        out = m_data.mid(m_pos, count);
        m_pos += count;
        return true;
    }
    bool u8(quint8 &out)
    {
        if (remaining() < 1)
            return false;
        out = quint8(m_data[m_pos++]);
        return true;
    }
    bool u32(quint32 &out)
    {
        if (remaining() < 4)
            return false;
        out = qFromLittleEndian<quint32>(m_data.constData() + m_pos);
        m_pos += 4;
        return true;
    }
    bool i64(qint64 &out)
    {
        if (remaining() < 8)
            return false;
        out = qFromLittleEndian<qint64>(m_data.constData() + m_pos);
        m_pos += 8;
        return true;
    }
    bool i32(qint32 &out)
    {
        quint32 value = 0;
        if (!u32(value))
            return false;
        out = qint32(value);
        return true;
    }
    bool bytes(QByteArray &out)
    {
        quint32 size = 0;
        return u32(size) && raw(size, out);
    }

private:
    const QByteArray &m_data;
    qint64 m_pos = 0;
};

// Pages numbered 1..N, each document's pages numbered from 1 in a row, one axis per
// document, no page ending before it starts: what pagination produces. Anything else is
// damage, and would send the reader to the wrong places.
bool IsPageSequence(const std::vector<TPageInfo> &pages)
{
    for (size_t i = 0; i < pages.size(); ++i) {
        const TPageInfo &page = pages[i];
        if (page.Page != qint64(i) + 1 || page.href.isEmpty() || page.textStart < -1 ||
            page.PageDocStart > page.PageDocEnd || quint8(page.axis) > quint8(PageAxis::Right))
            return false;
        const TPageInfo *previous = i > 0 ? &pages[i - 1] : nullptr;
        if (!previous || previous->href != page.href) {
            if (page.RelPage != 1)
                return false;
        } else if (page.RelPage != previous->RelPage + 1 || page.axis != previous->axis ||
                   (page.textStart >= 0 && page.textStart < previous->textStart)) {
            return false;
        }
    }
    return true;
}

QByteArray EncodeTable(const QByteArray &id, const std::vector<TPageInfo> &pages)
{
    // Many pages share a document: each address is written once and rows refer to it.
    QHash<QString, quint32> indexOf;
    QList<QString> hrefs;
    for (const TPageInfo &page : pages) {
        if (!indexOf.contains(page.href)) {
            indexOf.insert(page.href, quint32(hrefs.size()));
            hrefs.append(page.href);
        }
    }
    ByteWriter out;
    out.raw(QByteArrayView(kMagic, kMagicBytes));
    out.u32(kFormatVersion);
    out.bytes(id);
    out.u32(quint32(hrefs.size()));
    for (const QString &href : hrefs)
        out.bytes(href.toUtf8());
    out.u32(quint32(pages.size()));
    for (const TPageInfo &page : pages) {
        out.i32(page.Page);
        out.u32(indexOf.value(page.href));
        out.i32(page.RelPage);
        out.i32(page.PageDocStart);
        out.i32(page.PageDocEnd);
        out.u8(quint8(page.axis));
        out.i64(page.textStart);
    }
    return out.data();
}

// The table in data if it is whole, well formed and stored for id. Counts are checked
// against the bytes left before anything is allocated for them.
std::optional<std::vector<TPageInfo>> DecodeTable(const QByteArray &data, const QByteArray &id)
{
    ByteReader in(data);
    QByteArray magic;
    QByteArray storedId;
    quint32 version = 0;
    if (!in.raw(kMagicBytes, magic) || magic != QByteArrayView(kMagic, kMagicBytes) ||
        !in.u32(version) || version != kFormatVersion || !in.bytes(storedId) || storedId != id)
        return std::nullopt;

    quint32 hrefCount = 0;
    if (!in.u32(hrefCount) || hrefCount > in.remaining() / 4)
        return std::nullopt;
    QList<QString> hrefs;
    hrefs.reserve(hrefCount);
    for (quint32 i = 0; i < hrefCount; ++i) {
        QByteArray utf8;
        if (!in.bytes(utf8) || utf8.isEmpty())
            return std::nullopt;
        hrefs.append(QString::fromUtf8(utf8));
    }

    quint32 rowCount = 0;
    if (!in.u32(rowCount) || in.remaining() != qint64(rowCount) * kRowBytes)
        return std::nullopt;
    std::vector<TPageInfo> pages;
    pages.reserve(rowCount);
    for (quint32 i = 0; i < rowCount; ++i) {
        TPageInfo page;
        quint32 hrefIndex = 0;
        quint8 axis = 0;
        if (!in.i32(page.Page) || !in.u32(hrefIndex) || !in.i32(page.RelPage) ||
            !in.i32(page.PageDocStart) || !in.i32(page.PageDocEnd) || !in.u8(axis) ||
            !in.i64(page.textStart) || hrefIndex >= quint32(hrefs.size()) || axis > quint8(PageAxis::Right))
            return std::nullopt;
        page.href = hrefs.at(hrefIndex);
        page.axis = PageAxis(axis);
        pages.push_back(std::move(page));
    }
    if (!IsPageSequence(pages))
        return std::nullopt;
    return pages;
}

void HashInt64(QCryptographicHash &hash, qint64 value)
{
    char le[8];
    qToLittleEndian(value, le);
    hash.addData(QByteArrayView(le, 8));
}

void HashBytes(QCryptographicHash &hash, QByteArrayView bytes)
{
    HashInt64(hash, bytes.size());
    hash.addData(bytes);
}

} // namespace

QByteArray BookDigest(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = file.size();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData("vornelle book digest 1");
    HashInt64(hash, size);
    HashInt64(hash, file.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch());
    // The size is hashed, so the two parts cannot trade bytes; a short book is read once.
    const qint64 headBytes = std::min(size, kDigestEdgeBytes);
    const qint64 tailStart = std::max(headBytes, size - kDigestEdgeBytes);
    const QByteArray head = file.read(headBytes);
    if (head.size() != headBytes || !file.seek(tailStart))
        return {};
    const QByteArray tail = file.read(size - tailStart);
    if (tail.size() != size - tailStart)
        return {};
    hash.addData(head);
    hash.addData(tail);
    return hash.result();
}

QByteArray PageTableKey::id() const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData("vornelle page table key 1");
    HashBytes(hash, book);
    HashInt64(hash, viewSize.width());
    HashInt64(hash, viewSize.height());
    // The exact bits: two zooms that print alike may still lay out differently.
    HashInt64(hash, std::bit_cast<quint32>(zoom));
    HashBytes(hash, textSettings.toUtf8());
    HashBytes(hash, programVersion.toUtf8());
    HashBytes(hash, engineVersion.toUtf8());
    HashBytes(hash, documents);
    return hash.result().toHex();
}

PageTableCache::PageTableCache(QString folder, qint64 maxBytes)
    : m_folder(folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                                      QStringLiteral("/pages")
                                : QDir::cleanPath(folder)),
      m_maxBytes(maxBytes)
{}

QString PageTableCache::filePath(const PageTableKey &key) const
{
    return m_folder + u'/' + QString::fromLatin1(key.id()) + kSuffix;
}

std::optional<std::vector<TPageInfo>> PageTableCache::load(const PageTableKey &key) const
{
    if (key.book.isEmpty())
        return std::nullopt;
    const QString path = filePath(key);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<std::vector<TPageInfo>> pages;
    if (file.size() <= kMaxFileBytes)
        pages = DecodeTable(file.readAll(), key.id());
    if (!pages) {
        // Set aside for good: the next store for this key writes a fresh one.
        qCInfo(lcPageCache) << "Removing a damaged page table" << path;
        file.close();
        QFile::remove(path);
        return std::nullopt;
    }
    // The modification time doubles as the time of last use, which pruning goes by.
    file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
    return pages;
}

bool PageTableCache::store(const PageTableKey &key, const std::vector<TPageInfo> &pages)
{
    if (key.book.isEmpty() || !IsPageSequence(pages))
        return false;
    const QString path = filePath(key);
    // A folder that cannot take the table only costs the next open its counting.
    const auto unwritable = [&path] {
        StoreProblems::instance().reportUnwritable(
            path, QObject::tr("counted pages"),
            QObject::tr("Books will be counted anew each time they open."));
    };
    if (!QDir().mkpath(m_folder)) {
        unwritable();
        return false;
    }
    // Written aside and renamed into place, so a reader never sees half a table.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcPageCache) << "Cannot write" << path << file.errorString();
        unwritable();
        return false;
    }
    file.write(EncodeTable(key.id(), pages));
    if (!file.commit()) {
        qCWarning(lcPageCache) << "Cannot write" << path << file.errorString();
        unwritable();
        return false;
    }
    prune(QFileInfo(path).fileName());
    return true;
}

void PageTableCache::prune(const QString &keep) const
{
    QFileInfoList files = QDir(m_folder).entryInfoList(QStringList{QStringLiteral("*.pages")},
                                                       QDir::Files, QDir::NoSort);
    qint64 total = 0;
    for (const QFileInfo &info : files)
        total += info.size();
    if (total <= m_maxBytes)
        return;
    std::sort(files.begin(), files.end(), [](const QFileInfo &a, const QFileInfo &b) {
        const qint64 ta = a.lastModified().toMSecsSinceEpoch();
        const qint64 tb = b.lastModified().toMSecsSinceEpoch();
        return ta != tb ? ta < tb : a.fileName() < b.fileName();
    });
    for (const QFileInfo &info : files) {
        if (total <= m_maxBytes)
            break;
        if (info.fileName() == keep)
            continue;
        if (QFile::remove(info.filePath()))
            total -= info.size();
    }
}

} // namespace vornelle
