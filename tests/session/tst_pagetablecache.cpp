/*
 * Checks a cache that keeps one page table per key as a file in a folder, and the digest that
 * tells one book from another. Most tests store a sample table under a sample key, load it again
 * and compare both tables as text. Damaged files come from a separate encoder of the file format;
 * one test compares its output with a stored file, and the damage tests mean something only while
 * that one passes. All files lie in one temporary directory, where tests and data rows use folders
 * or file names of their own, so none depends on what another left behind.
 */
#include "PageTableCache.h"

#include <cmath>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QTest>

using namespace vornelle;

// Lets the data-driven tests pass keys through addColumn and QFETCH. The macro has to stand at
// global scope, hence its place before the unnamed namespace.
Q_DECLARE_METATYPE(PageTableKey)

namespace {

using Pages = std::vector<TPageInfo>;

// Appends count pages of one document, each extent long along axis.
void addDocument(Pages &pages, const QString &href, int count, PageAxis axis, qint32 extent)
{
    // Page goes on from whatever the table already holds, while RelPage, the extents and the text
    // offsets start afresh with each call.
    for (int i = 0; i < count; ++i) {
        TPageInfo page;
        // Read before push_back, so the size is the number of pages already there: the fourth page
        // gets 3 + 1 = 4.
        page.Page = qint32(pages.size()) + 1;
        page.RelPage = i + 1;
        // Plain 32-bit arithmetic: count * extent must stay below 2^31.
        page.PageDocStart = i * extent;
        page.PageDocEnd = (i + 1) * extent;
        page.href = href;
        page.axis = axis;
        // First characters far apart, one of them beyond 32 bits.
        page.textStart = qint64(i) * 1234 + (i >= 2 ? qint64(1) << 33 : 0);
        pages.push_back(page);
    }
}

// Three documents, one per axis, two of them with letters beyond ASCII in their address.
Pages sampleTable()
{
    // Six pages result: 1 to 3 in the first document, 4 and 5 in the second, 6 in the third. Other
    // tests pick pages by position, with index 3 as the first page of the second document and
    // index 5 as the only page of the third, so a change here moves what they damage.
    Pages pages;
    addDocument(pages, QStringLiteral("epub://local/text/ch1.xhtml"), 3, PageAxis::Down, 700);
    addDocument(pages, QStringLiteral("epub://local/text/gr\u00fc\u00dfe-\u00e7a.xhtml"), 2,
                PageAxis::Left, 512);
    addDocument(pages, QStringLiteral("epub://local/\u6587/\u7ae0.xhtml"), 1, PageAxis::Right, 900);
    return pages;
}

// One line per page, so that a failed comparison shows where the tables part.
QStringList describe(const Pages &pages)
{
    // Each field that addDocument() sets appears in the line, so a value lost on the way to disk
    // makes the comparison fail.
    QStringList lines;
    for (const TPageInfo &p : pages)
        lines << QStringLiteral("%1 %2 %3-%4 %5 %6 text %7")
                     .arg(p.Page)
                     .arg(p.RelPage)
                     .arg(p.PageDocStart)
                     .arg(p.PageDocEnd)
                     .arg(int(p.axis))
                     .arg(p.href)
                     .arg(p.textStart);
    return lines;
}

// Built anew on each call with the same values, so keys from separate calls have the same id and
// name the same file. Tests copy it and change a single field where they need another key.
PageTableKey sampleKey()
{
    PageTableKey key;
    key.book = QCryptographicHash::hash("some book", QCryptographicHash::Sha256);
    key.viewSize = QSize(800, 600);
    key.zoom = 1.25f;
    key.textSettings = QStringLiteral("font=serif;size=16");
    key.programVersion = QStringLiteral("1.1");
    key.engineVersion = QStringLiteral("108.0.5359.220");
    return key;
}

// A page table file written field by field, to build damaged ones. Its layout is checked
// against what the cache writes (fixtureMatchesStoredFile), so the damage is where a test
// says it is.
struct RawTable
{
    // Members stand in the order encode() writes them. A row takes 5 * 4 + 1 + 8 = 29 bytes in the
    // file, as padding in the struct is never written.
    struct Row
    {
        qint32 page = 0;
        quint32 href = 0;
        qint32 relPage = 0;
        qint32 start = 0;
        qint32 end = 0;
        quint8 axis = 0;
        qint64 textStart = -1;
    };

    QByteArray magic = "VNLPAGES";
    quint32 version = 3;
    QByteArray id;
    // Set only to make the file claim a count that differs from the hrefs that follow; the list
    // itself is still written in full.
    std::optional<quint32> hrefCount; // else the number of hrefs
    QList<QByteArray> hrefs;
    std::optional<quint32> rowCount; // else the number of rows
    QList<Row> rows;

    // Writes whatever the fields hold without checking it, which is what lets a test produce a
    // broken file. Only the length of the id and of each href is always true to the data; a test
    // that wants a false length has to patch the bytes afterwards.
    QByteArray encode() const
    {
        QByteArray out = magic;
        // Fixes the byte order to little endian, so the fixture is the same on a host of either
        // order.
        const auto u32 = [&out](quint32 v) {
            char le[4];
            qToLittleEndian(v, le);
            out.append(le, 4);
        };
        u32(version);
        u32(quint32(id.size()));
        out += id;
        u32(hrefCount.value_or(quint32(hrefs.size())));
        for (const QByteArray &href : hrefs) {
            u32(quint32(href.size()));
            out += href;
        }
        u32(rowCount.value_or(quint32(rows.size())));
        for (const Row &row : rows) {
            // The cast keeps the bit pattern, so a negative number would be written in two's
            // complement.
            u32(quint32(row.page));
            u32(row.href);
            u32(quint32(row.relPage));
            u32(quint32(row.start));
            u32(quint32(row.end));
            out.append(char(row.axis));
            char le[8];
            qToLittleEndian(row.textStart, le);
            out.append(le, 8);
        }
        return out;
    }
};

// The fixture form of sampleTable() stored for sampleKey().
RawTable sampleRaw()
{
    // Uses the same key and table as the tests that store, since the id is part of the file and
    // has to agree with its name.
    RawTable raw;
    raw.id = sampleKey().id();
    for (const TPageInfo &p : sampleTable()) {
        const QByteArray href = p.href.toUtf8();
        // Each address is listed once, in the order of first use, and rows refer to it by index.
        // The six sample rows get 0, 0, 0, 1, 1 and 2.
        if (!raw.hrefs.contains(href))
            raw.hrefs << href;
        raw.rows << RawTable::Row{p.Page,       quint32(raw.hrefs.indexOf(href)),
                                  p.RelPage,    p.PageDocStart,
                                  p.PageDocEnd, quint8(p.axis), p.textStart};
    }
    return raw;
}

// Repeats the cache's own naming, the id plus an ending. roundTrip() confirms it by finding a
// stored file here; otherwise the checks that a file is absent could pass by looking in the wrong
// place.
QString entryPath(const PageTableCache &cache, const PageTableKey &key)
{
    return cache.folder() + u'/' + QString::fromLatin1(key.id()) + QStringLiteral(".pages");
}

// An existing file is truncated first, so shorter content leaves no old bytes behind. The file is
// closed when the function returns, so a later setModified() is not overtaken by a pending write.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A file that cannot be opened reads as empty, which cannot equal the fixture it is compared with.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// setFileTime() needs an open file. Opening it read-only leaves the content alone, where
// write-only would empty it.
bool setModified(const QString &path, const QDateTime &time)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) &&
           file.setFileTime(time, QFileDevice::FileModificationTime);
}

QDateTime modified(const QString &path)
{
    return QFileInfo(path).lastModified();
}

} // namespace

// Qt Test calls the private slots by itself, initTestCase() first. A slot whose name ends in _data
// is no test but fills the rows for the slot it is named after.
class TestPageTableCache final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void roundTrip_data();
    void roundTrip();
    void storeReplaces();
    void keyChangeMisses_data();
    void keyChangeMisses();
    void storeRefusesMalformedTables_data();
    void storeRefusesMalformedTables();
    void fixtureMatchesStoredFile();
    void damagedFileIsAMiss_data();
    void damagedFileIsAMiss();
    void bookDigest_data();
    void bookDigest();
    void bookDigestOfUnreadable();
    void pruningDropsLeastRecentlyUsed();
    void tableLargerThanTheBoundIsKept();

private:
    // Removed with its content when the test object is destroyed.
    QTemporaryDir m_dir;
};

void TestPageTableCache::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Sends the standard locations to test directories, so that code asking for them does not
    // touch the user's own files.
    QStandardPaths::setTestModeEnabled(true);
}

void TestPageTableCache::roundTrip_data()
{
    QTest::addColumn<Pages>("pages");
    QTest::newRow("documents on all axes") << sampleTable();
    Pages far;
    // The second page ends at 2,000,000,000, just under the largest qint32, 2,147,483,647. A third
    // page would overflow in addDocument().
    addDocument(far, QStringLiteral("epub://local/long.xhtml"), 2, PageAxis::Down, 1'000'000'000);
    QTest::newRow("offsets near the 32-bit limit") << far;
    // An empty table is a valid one: it has to come back as a loaded table without pages, not as a
    // miss.
    QTest::newRow("no pages") << Pages();
}

void TestPageTableCache::roundTrip()
{
    QFETCH(Pages, pages);
    // The row's name becomes the folder name, so names must be unique and usable in a path.
    const QString folder =
        m_dir.filePath(QStringLiteral("roundtrip/") + QString::fromUtf8(QTest::currentDataTag()));
    QVERIFY(PageTableCache(folder).store(sampleKey(), pages));

    // A new cache over the same folder: what was stored is on disk, not in memory.
    const PageTableCache reopened(folder);
    QVERIFY(QFile::exists(entryPath(reopened, sampleKey())));
    const auto loaded = reopened.load(sampleKey());
    QVERIFY(loaded);
    QCOMPARE(describe(*loaded), describe(pages));
}

void TestPageTableCache::storeReplaces()
{
    PageTableCache cache(m_dir.filePath(QStringLiteral("replace")));
    QVERIFY(cache.store(sampleKey(), sampleTable()));
    Pages other;
    addDocument(other, QStringLiteral("epub://local/other.xhtml"), 4, PageAxis::Left, 300);
    QVERIFY(cache.store(sampleKey(), other));
    const auto loaded = cache.load(sampleKey());
    QVERIFY(loaded);
    QCOMPARE(describe(*loaded), describe(other));
    // One file only: the second store wrote over the first and left no temporary file beside it.
    QCOMPARE(QDir(cache.folder()).entryList(QDir::Files).size(), 1);
}

void TestPageTableCache::keyChangeMisses_data()
{
    QTest::addColumn<PageTableKey>("stored");
    QTest::addColumn<PageTableKey>("asked");
    const PageTableKey base = sampleKey();
    // Changes a copy, so base stays the same for the rows that follow.
    const auto with = [&base](auto change) {
        PageTableKey key = base;
        change(key);
        return key;
    };
    QTest::newRow("book") << base << with([](PageTableKey &k) {
        k.book = QCryptographicHash::hash("another book", QCryptographicHash::Sha256);
    });
    QTest::newRow("view width") << base << with([](PageTableKey &k) { k.viewSize.rwidth() += 1; });
    QTest::newRow("view height") << base
                                 << with([](PageTableKey &k) { k.viewSize.rheight() += 1; });
    // 800 x 600 against 600 x 800: an id that mixed both sides without regard to order would not
    // tell them apart.
    QTest::newRow("view transposed")
        << base << with([](PageTableKey &k) { k.viewSize = k.viewSize.transposed(); });
    // The next float above 1.25 differs only in its last bit, so an id made from a rounded zoom
    // would be the same for both.
    QTest::newRow("zoom, smallest step")
        << base << with([](PageTableKey &k) { k.zoom = std::nextafter(k.zoom, 2.0f); });
    QTest::newRow("text settings")
        << base << with([](PageTableKey &k) { k.textSettings += QStringLiteral(";line=1.5"); });
    QTest::newRow("program version")
        << base << with([](PageTableKey &k) { k.programVersion = QStringLiteral("1.2"); });
    QTest::newRow("engine version")
        << base
        << with([](PageTableKey &k) { k.engineVersion = QStringLiteral("108.0.5359.221"); });
    QTest::newRow("documents counted")
        << base << with([](PageTableKey &k) { k.documents = QByteArrayLiteral("another order"); });
    // Fields must not run into each other: moving text from one field to the next is a
    // different key.
    QTest::newRow("text moved between fields") << with([](PageTableKey &k) {
        k.textSettings = QStringLiteral("ab");
        k.programVersion = QStringLiteral("c");
    }) << with([](PageTableKey &k) {
        k.textSettings = QStringLiteral("a");
        k.programVersion = QStringLiteral("bc");
    });
}

void TestPageTableCache::keyChangeMisses()
{
    QFETCH(PageTableKey, stored);
    QFETCH(PageTableKey, asked);
    QVERIFY(stored.id() != asked.id());
    QCOMPARE(stored.id().size(), 64);
    // A copy gives the same id, so the id comes from the values and not from the object.
    QCOMPARE(stored.id(), PageTableKey(stored).id());

    PageTableCache cache(
        m_dir.filePath(QStringLiteral("keys/") + QString::fromUtf8(QTest::currentDataTag())));
    QVERIFY(cache.store(stored, sampleTable()));
    // A miss must not disturb what is stored for another key; the load after it shows that the
    // entry is still there.
    QVERIFY(!cache.load(asked));
    QVERIFY(cache.load(stored));
}

void TestPageTableCache::storeRefusesMalformedTables_data()
{
    QTest::addColumn<PageTableKey>("key");
    QTest::addColumn<Pages>("pages");
    const PageTableKey key = sampleKey();
    const Pages good = sampleTable();
    // Breaks one thing in a copy of a good table, so that a refusal can have no other cause.
    const auto with = [&good](auto change) {
        Pages pages = good;
        change(pages);
        return pages;
    };
    PageTableKey noBook = key;
    noBook.book.clear();
    QTest::newRow("key without a book") << noBook << good;
    // Page numbers become 1, 2, 3, 7, 5, 6.
    QTest::newRow("page numbering gap") << key << with([](Pages &p) { p[3].Page = 7; });
    QTest::newRow("numbering from 0") << key << with([](Pages &p) {
        for (TPageInfo &page : p)
            --page.Page;
    });
    // Index 3 opens the second document, where RelPage has to be 1; 4 would carry on the count of
    // the first.
    QTest::newRow("document numbering not from 1")
        << key << with([](Pages &p) { p[3].RelPage = 4; });
    QTest::newRow("empty address") << key << with([](Pages &p) { p[5].href.clear(); });
    // The page starts at 700 and now ends at 0.
    QTest::newRow("ends before it starts") << key << with([](Pages &p) { p[1].PageDocEnd = 0; });
    QTest::newRow("axis changes within a document")
        << key << with([](Pages &p) { p[2].axis = PageAxis::Left; });
}

void TestPageTableCache::storeRefusesMalformedTables()
{
    QFETCH(PageTableKey, key);
    QFETCH(Pages, pages);
    PageTableCache cache(
        m_dir.filePath(QStringLiteral("refuse/") + QString::fromUtf8(QTest::currentDataTag())));
    QVERIFY(!cache.store(key, pages));
    // A refusal must leave no file, not even an incomplete one, for a later load to find.
    QVERIFY(!QFile::exists(entryPath(cache, key)));
}

void TestPageTableCache::fixtureMatchesStoredFile()
{
    PageTableCache cache(m_dir.filePath(QStringLiteral("fixture")));
    QVERIFY(cache.store(sampleKey(), sampleTable()));
    // Compares whole files, so any change to the stored format needs the same change in RawTable.
    QCOMPARE(readFile(entryPath(cache, sampleKey())), sampleRaw().encode());
}

void TestPageTableCache::damagedFileIsAMiss_data()
{
    QTest::addColumn<QByteArray>("content");
    const RawTable good = sampleRaw();
    const QByteArray bytes = good.encode();
    const auto with = [&good](auto change) {
        RawTable raw = good;
        change(raw);
        return raw.encode();
    };

    QTest::newRow("empty") << QByteArray();
    // magic 8, version 4, id 4 + 64, href count 4, first href 4 + 27, ...
    for (const qsizetype size : {qsizetype(5), qsizetype(12), qsizetype(40), qsizetype(84),
                                 qsizetype(100), bytes.size() - 10, bytes.size() - 1})
        QTest::addRow("truncated to %d bytes", int(size)) << bytes.left(size);
    QTest::newRow("trailing bytes") << bytes + QByteArray(1, '\0');
    QTest::newRow("wrong magic") << with([](RawTable &r) { r.magic = "VNLPAGEZ"; });
    QTest::newRow("older version") << with([](RawTable &r) { r.version = 2; });
    QTest::newRow("newer version") << with([](RawTable &r) { r.version = 4; });
    // The file keeps the name of the sample key but holds another id, so the name alone must not
    // be enough for a hit.
    QTest::newRow("foreign id") << with([](RawTable &r) {
        PageTableKey other = sampleKey();
        other.zoom = 2;
        r.id = other.id();
    });
    QTest::newRow("absurd href count") << with([](RawTable &r) { r.hrefCount = 0xffffffffu; });
    // The first href's length field (after magic, version, id and href count) claims 4 GiB.
    QByteArray hugeHref = bytes;
    // 8 + 4 + 4 + 64 + 4 = 84 is the offset of that length. The bytes are patched directly because
    // encode() writes true lengths.
    qToLittleEndian(quint32(0xfffffff0u), hugeHref.data() + 8 + 4 + 4 + 64 + 4);
    QTest::newRow("absurd href length") << hugeHref;
    QTest::newRow("absurd row count") << with([](RawTable &r) { r.rowCount = 0x7fffffffu; });
    // Five rows are announced and six follow, which leaves 29 bytes over at the end.
    QTest::newRow("row count one short")
        << with([](RawTable &r) { r.rowCount = quint32(r.rows.size() - 1); });
    // Three hrefs have the indexes 0 to 2, so 3 is the first one out of range.
    QTest::newRow("href index out of range")
        << with([](RawTable &r) { r.rows[2].href = quint32(r.hrefs.size()); });
    QTest::newRow("empty href") << with([](RawTable &r) { r.hrefs[1].clear(); });
    QTest::newRow("unknown axis") << with([](RawTable &r) { r.rows[5].axis = 3; });
    // Page numbers become 1, 2, 3, 5, 6, 7, still rising but with 4 left out.
    QTest::newRow("page numbering gap") << with([](RawTable &r) {
        for (int i = 3; i < r.rows.size(); ++i)
            ++r.rows[i].page;
    });
    QTest::newRow("page numbered twice") << with([](RawTable &r) { r.rows[1].page = 1; });
    QTest::newRow("document page not restarting at 1")
        << with([](RawTable &r) { r.rows[3].relPage = 4; });
    QTest::newRow("document page skipped") << with([](RawTable &r) { r.rows[2].relPage = 4; });
    // Page 2 then runs from 1400 to 700.
    QTest::newRow("page ends before it starts")
        << with([](RawTable &r) { std::swap(r.rows[1].start, r.rows[1].end); });
    QTest::newRow("first character before the text")
        << with([](RawTable &r) { r.rows[1].textStart = -2; });
    // The third page starts at character 1233, one before the second page at 1234.
    QTest::newRow("first characters going back")
        << with([](RawTable &r) { r.rows[2].textStart = r.rows[1].textStart - 1; });
}

void TestPageTableCache::damagedFileIsAMiss()
{
    QFETCH(QByteArray, content);
    PageTableCache cache(
        m_dir.filePath(QStringLiteral("damaged/") + QString::fromUtf8(QTest::currentDataTag())));
    QVERIFY(QDir().mkpath(cache.folder()));
    const QString path = entryPath(cache, sampleKey());
    QVERIFY(writeFile(path, content));

    QVERIFY(!cache.load(sampleKey()));
    // Loading removes a file it cannot use, so the damage is met once and the next store starts
    // clean.
    QVERIFY(!QFile::exists(path));
    QVERIFY(cache.store(sampleKey(), sampleTable()));
    const auto loaded = cache.load(sampleKey());
    QVERIFY(loaded);
    QCOMPARE(describe(*loaded), describe(sampleTable()));
}

void TestPageTableCache::bookDigest_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<qint64>("at");
    QTest::addColumn<bool>("changes");

    // The rows expect the digest to cover the first and last 64 KiB of a book. With a size of
    // 196,608 bytes the head is 0 to 65,535 and the tail 131,072 to 196,607, which leaves a middle
    // part where an edit goes unnoticed.
    constexpr qint64 kEdge = 64 * 1024;
    constexpr qint64 kBig = 3 * kEdge;
    // Byte edits keep the modification time, to show what the bytes alone do.
    QTest::newRow("unchanged") << kBig << QStringLiteral("none") << qint64(0) << false;
    QTest::newRow("first byte") << kBig << QStringLiteral("byte") << qint64(0) << true;
    QTest::newRow("last byte of the head") << kBig << QStringLiteral("byte") << kEdge - 1 << true;
    QTest::newRow("first byte after the head") << kBig << QStringLiteral("byte") << kEdge << false;
    QTest::newRow("last byte before the tail")
        << kBig << QStringLiteral("byte") << kBig - kEdge - 1 << false;
    QTest::newRow("first byte of the tail")
        << kBig << QStringLiteral("byte") << kBig - kEdge << true;
    QTest::newRow("last byte") << kBig << QStringLiteral("byte") << kBig - 1 << true;
    // A book shorter than one edge is covered completely, so a byte in its middle counts.
    QTest::newRow("a byte of a short book")
        << qint64(1000) << QStringLiteral("byte") << qint64(500) << true;
    // The modification time is put back after these two edits as well, so it cannot be what
    // changes the digest.
    QTest::newRow("one byte longer") << kBig << QStringLiteral("append") << qint64(0) << true;
    QTest::newRow("one byte shorter") << kBig << QStringLiteral("truncate") << qint64(0) << true;
    QTest::newRow("modified a second later")
        << kBig << QStringLiteral("touch") << qint64(0) << true;
    QTest::newRow("empty book, touched")
        << qint64(0) << QStringLiteral("touch") << qint64(0) << true;
}

void TestPageTableCache::bookDigest()
{
    QFETCH(qint64, size);
    QFETCH(QString, edit);
    QFETCH(qint64, at);
    QFETCH(bool, changes);

    QByteArray content(size, Qt::Uninitialized);
    // A varied pattern rather than one repeated byte, so that content moved by a byte does not
    // look the same.
    for (qint64 i = 0; i < size; ++i)
        content[i] = char((i * 7919) >> 3);
    const QString path =
        m_dir.filePath(QStringLiteral("book-") + QString::fromUtf8(QTest::currentDataTag()));
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
    QVERIFY(writeFile(path, content));
    // Has to follow the write, which sets the time to the present.
    QVERIFY(setModified(path, time));

    const QByteArray before = BookDigest(path);
    QCOMPARE(before.size(), 32);
    QCOMPARE(BookDigest(path), before);

    QDateTime newTime = time;
    if (edit == u"byte")
        content[at] = char(~content[at]);
    else if (edit == u"append")
        content.append('x');
    else if (edit == u"truncate")
        content.chop(1);
    else if (edit == u"touch")
        newTime = time.addSecs(1);
    QVERIFY(writeFile(path, content));
    QVERIFY(setModified(path, newTime));

    QCOMPARE(BookDigest(path) != before, changes);
}

void TestPageTableCache::bookDigestOfUnreadable()
{
    // A missing file, a directory and an empty path all give an empty digest. A key with an empty
    // book is refused by store(), so such a book gets no cached table.
    QVERIFY(BookDigest(m_dir.filePath(QStringLiteral("no such book.epub"))).isEmpty());
    QVERIFY(BookDigest(m_dir.path()).isEmpty());
    QVERIFY(BookDigest(QString()).isEmpty());
}

void TestPageTableCache::pruningDropsLeastRecentlyUsed()
{
    const QString folder = m_dir.filePath(QStringLiteral("lru"));
    QVERIFY(QDir().mkpath(folder));
    // Not a page table: pruning leaves it alone.
    const QString foreign = folder + QStringLiteral("/notes.txt");
    // At 4096 bytes this file alone exceeds the bound set below, so counting it would drop tables
    // that should stay.
    QVERIFY(writeFile(foreign, QByteArray(4096, 'n')));

    const qint64 tableBytes = sampleRaw().encode().size();
    // Room for three and a half tables: three fit, a fourth forces exactly one out. The sample
    // table takes 362 bytes, which makes the bound 1267.
    PageTableCache cache(folder, 3 * tableBytes + tableBytes / 2);
    QList<PageTableKey> keys;
    for (int i = 0; i < 4; ++i) {
        PageTableKey key = sampleKey();
        // Ids have a fixed length, so the tables stored under these keys are all equal in size.
        key.viewSize.rwidth() += i;
        keys << key;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 3; ++i) {
        QVERIFY(cache.store(keys[i], sampleTable()));
        // Oldest first, an hour apart, so the order does not hang on the clock's resolution.
        QVERIFY(setModified(entryPath(cache, keys[i]), now.addSecs(3600 * (i - 3))));
    }
    QVERIFY(cache.load(keys[0])); // the oldest becomes the most recently used
    // Loading sets the file's modification time to the present, and that time is what pruning
    // orders by.
    QVERIFY(modified(entryPath(cache, keys[0])) > now.addSecs(-60));

    // The times now run keys[1], keys[2], keys[0], so keys[1] is the one to go, although keys[0]
    // was stored first.
    QVERIFY(cache.store(keys[3], sampleTable()));
    QVERIFY(QFile::exists(entryPath(cache, keys[0])));
    QVERIFY(!QFile::exists(entryPath(cache, keys[1])));
    QVERIFY(QFile::exists(entryPath(cache, keys[2])));
    QVERIFY(QFile::exists(entryPath(cache, keys[3])));
    QVERIFY(QFile::exists(foreign));

    qint64 total = 0;
    for (const QFileInfo &info :
         QDir(folder).entryInfoList(QStringList{QStringLiteral("*.pages")}, QDir::Files))
        total += info.size();
    QVERIFY(total <= cache.maxBytes());
}

void TestPageTableCache::tableLargerThanTheBoundIsKept()
{
    const QString folder = m_dir.filePath(QStringLiteral("oversized"));
    PageTableCache roomy(folder);
    PageTableKey older = sampleKey();
    older.zoom = 0.5f;
    QVERIFY(roomy.store(older, sampleTable()));

    // The same folder with a bound of 16 bytes, which no table here can meet. The older table
    // goes, but the one just stored stays, or a large book could never be cached.
    PageTableCache tight(folder, 16);
    QVERIFY(tight.store(sampleKey(), sampleTable()));
    QVERIFY(!QFile::exists(entryPath(tight, older)));
    QVERIFY(tight.load(sampleKey()));
}

// Runs with a core application only, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(TestPageTableCache)
#include "tst_pagetablecache.moc"
