/*
 * Checks how EpubArchive opens a zip file, finds entries by name and reads them under size limits.
 * initTestCase builds one small book that many tests read through m_book, so it has to succeed
 * before anything else runs. Tests that need a special file write their own into m_dir, some by
 * saving a valid zip and then patching its bytes. Reads are checked along two paths:
 * ExtractToStream, which appends to a buffer, and readEntry, which returns the whole entry or
 * throws an EBookError.
 */
#include "EpubArchive.h"
#include "EpubFixture.h"
#include "Errors.h"
#include "ZipWriter.h"

#include <functional>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace vornelle;
using namespace Qt::StringLiterals;
using Method = ZipWriter::Method;

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so callers check the
// result before they cut or patch it.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opening with WriteOnly truncates, so an existing file is replaced. Empty bytes also succeed,
// since 0 bytes written equals size 0, and leave an empty file behind. The file is closed on
// return, so it can be opened again at once.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Bytes that deflate poorly, the same on every run.
QByteArray noise(qsizetype size, quint32 seed)
{
    // The fixed seed makes the sequence repeatable, which lets tests compare contents and rely on
    // positions inside the compressed data.
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

// Each byte goes through quint8 first, because a signed char above 0x7F would otherwise spread its
// sign bit over the higher bytes. The bytes 00 00 10 00 give 0x00100000, which is 1048576. The
// caller makes sure that four bytes exist from that position on.
quint32 readLE32(const QByteArray &b, qsizetype at)
{
    return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 |
           quint32(quint8(b[at + 2])) << 16 | quint32(quint8(b[at + 3])) << 24;
}

// Overwrites four bytes in place, lowest first, so the array keeps its length and later offsets
// stay valid. The value 100 becomes 64 00 00 00 in hex.
void writeLE32(QByteArray &b, qsizetype at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

// The message of the EError that f throws, or a null string when it throws none.
QString errorOf(const std::function<void()> &f)
{
    // Exceptions of other types are not caught here and pass on to the caller.
    try {
        f();
    } catch (const EError &e) {
        return e.message();
    }
    return {};
}

// The EBookError that f throws, if it throws one.
std::optional<EBookError> bookErrorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const EBookError &e) {
        return e;
    }
    return std::nullopt;
}

// A missing entry and an empty one both come back as an empty array. Tests that must tell them
// apart use FindEntry or readEntry.
QByteArray extract(const EpubArchive &archive, const QString &name)
{
    QByteArray bytes;
    archive.ExtractToStream(name, bytes);
    return bytes;
}

} // namespace

class TestEpubArchive : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // QtTest calls the slot with the _data suffix first, then runs the test once for each row it
    // added.
    void openFailures_data();
    void openFailures();
    void emptyPathOpensNothing();
    void extractAppendsStoredAndDeflated_data();
    void extractAppendsStoredAndDeflated();
    void lookupIgnoresOnlyAsciiCase_data();
    void lookupIgnoresOnlyAsciiCase();
    void firstOfSameNamedEntriesWins();
    void sizeLimit_data();
    void sizeLimit();
    void sizeLimitHoldsWhenTheHeaderLies();
    void damagedEntry();
    void readEntry_data();
    void readEntry();
    void readBudget();
    void fileStaysOpenAfterDeletion();
    void secondOpenReplacesTheFirst();

private:
    // The folder is deleted together with the test object, so files written by one test stay there
    // for the rest of the run. Each test therefore uses file names of its own.
    QTemporaryDir m_dir;
    QString m_book; // a small EPUB shared by several tests
    // These are 204800 bytes. The size matters beyond this line: readEntry_data expects a message
    // with the number 204799, one byte less.
    const QByteArray m_stored = noise(200 * 1024, 1);
    // A long run of one letter shrinks to almost nothing while the noise after it barely shrinks,
    // so one entry covers both extremes of deflate. Together they are 378880 bytes.
    const QByteArray m_deflated = QByteArray(300 * 1024, 'a') + noise(70 * 1024, 2);
};

void TestEpubArchive::initTestCase()
{
    QVERIFY(m_dir.isValid());
    ZipWriter zip;
    // The header brings two entries, mimetype and META-INF/container.xml. With the four below, the
    // archive has the 6 entries that extractAppendsStoredAndDeflated counts. The package file
    // named here is not itself added.
    zip.addEpubHeader(u"OEBPS/content.opf"_s);
    zip.add(u"OEBPS/Text/Stored.bin"_s, m_stored, Method::Stored);
    zip.add(u"OEBPS/Text/Deflated.bin"_s, m_deflated, Method::Deflated);
    zip.add(u"OEBPS/Text/empty.txt"_s, QByteArray(), Method::Deflated);
    zip.add(u"OEBPS/T\u00C9XT/\u00C9t\u00E9.xhtml"_s, "accented", Method::Deflated);
    m_book = m_dir.filePath(u"book.epub"_s);
    QString error;
    QVERIFY2(zip.save(m_book, &error), qPrintable(error));
}

void TestEpubArchive::openFailures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<bool>("nameRecorded");

    const QString missing = m_dir.filePath(u"no-such-book.epub"_s);
    const QString empty = m_dir.filePath(u"empty.epub"_s);
    const QString text = m_dir.filePath(u"text.epub"_s);
    const QString truncated = m_dir.filePath(u"truncated.epub"_s);
    const QString zipHeaderOnly = m_dir.filePath(u"header-only.epub"_s);
    QVERIFY(writeFile(empty, {}));
    QVERIFY(writeFile(text, "This is not an archive.\n"));
    const QByteArray book = readFile(m_book);
    QVERIFY(!book.isEmpty());
    // A zip keeps its central directory at the end, so the first half of a valid book still starts
    // like a zip but has lost its list of entries.
    QVERIFY(writeFile(truncated, book.left(book.size() / 2)));
    // A local file header has 30 fixed bytes before the entry name, so this file ends just where
    // the first name would start.
    QVERIFY(writeFile(zipHeaderOnly, book.left(30)));

    const QString notFound = u"cannot be opened: the file was not found"_s;
    const QString notZip = u"is not an EPUB book: it is not a zip archive"_s;
    // The last column tells whether FileName() keeps the path after the failure. It stays blank
    // for a missing file, a folder and an empty file.
    QTest::newRow("missing file") << missing << notFound << u"File not found"_s << false;
    QTest::newRow("folder") << m_dir.path() << notFound << u"File not found"_s << false;
    QTest::newRow("empty file") << empty << u"is not an EPUB book: the file is empty"_s
                                << u"Invalid Stream"_s << false;
    // A file that is there is the open book even when it turns out not to be an archive.
    QTest::newRow("text file") << text << notZip << u"Unhandled Archive Type"_s << true;
    QTest::newRow("truncated archive")
        << truncated << notZip << u"Unhandled Archive Type"_s << true;
    QTest::newRow("first header only")
        << zipHeaderOnly << notZip << u"Unhandled Archive Type"_s << true;
}

void TestEpubArchive::openFailures()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    QFETCH(QString, detail);
    QFETCH(bool, nameRecorded);

    EpubArchive archive;
    const std::optional<EBookError> error = bookErrorOf([&] { archive.SetFileName(path); });
    QVERIFY(error);
    QCOMPARE(error->reason(), reason);
    QCOMPARE(error->detail(), detail);
    // The book is named by its file name, the folder left out.
    QCOMPARE(error->message(), u"\u201C"_s + QFileInfo(path).fileName() + u"\u201D "_s + reason +
                                   u".\n\n"_s + detail);
    // A failed open must leave no usable entries, even in the rows where the path is kept.
    QCOMPARE(archive.FileName(), nameRecorded ? path : QString());
    QCOMPARE(archive.FindEntry(u"mimetype"_s), std::nullopt);
}

void TestEpubArchive::emptyPathOpensNothing()
{
    EpubArchive archive;
    QCOMPARE(errorOf([&] { archive.SetFileName(QString()); }), QString());
    QCOMPARE(archive.FileName(), QString());
    QCOMPARE(archive.entryCount(), 0);
    QCOMPARE(archive.FindEntry(u"mimetype"_s), std::nullopt);

    QByteArray stream = "kept";
    // Extracting with no archive open is an error, unlike extracting a missing name from an open
    // archive, which adds nothing and does not throw. The buffer must keep its old content.
    QCOMPARE(errorOf([&] { archive.ExtractToStream(u"mimetype"_s, stream); }),
             u"Archive does not exist - Filename is blank"_s);
    QCOMPARE(stream, QByteArray("kept"));
}

void TestEpubArchive::extractAppendsStoredAndDeflated_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("stored mimetype") << u"mimetype"_s << QByteArray("application/epub+zip");
    QTest::newRow("stored, several reads long") << u"OEBPS/Text/Stored.bin"_s << m_stored;
    QTest::newRow("deflated, several reads long") << u"OEBPS/Text/Deflated.bin"_s << m_deflated;
    QTest::newRow("empty entry") << u"OEBPS/Text/empty.txt"_s << QByteArray();
    // A missing entry is expected to behave like an empty one: nothing is appended and nothing is
    // thrown.
    QTest::newRow("missing entry") << u"OEBPS/Text/missing.xhtml"_s << QByteArray();
}

void TestEpubArchive::extractAppendsStoredAndDeflated()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);

    EpubArchive archive;
    archive.SetFileName(m_book);
    QCOMPARE(archive.FileName(), m_book);
    QCOMPARE(archive.entryCount(), 6);

    QByteArray stream = "already here|";
    archive.ExtractToStream(name, stream);
    // The prefix "already here|" is 13 bytes long. Comparing sizes first reports a wrong length as
    // two plain numbers before the contents are compared.
    QCOMPARE(stream.size(), 13 + content.size());
    QVERIFY(stream == "already here|" + content);

    // A second read of the same entry appends again.
    archive.ExtractToStream(name, stream);
    QVERIFY(stream == "already here|" + content + content);
}

void TestEpubArchive::lookupIgnoresOnlyAsciiCase_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("stored"); // null when nothing is found

    QTest::newRow("exact") << u"META-INF/container.xml"_s << u"META-INF/container.xml"_s;
    QTest::newRow("other A-Z case") << u"meta-inf/CONTAINER.XML"_s << u"META-INF/container.xml"_s;
    QTest::newRow("non-ASCII kept, ASCII folded")
        << u"oebps/t\u00C9xt/\u00C9T\u00E9.XHTML"_s << u"OEBPS/T\u00C9XT/\u00C9t\u00E9.xhtml"_s;
    // Only the first accented letter differs, U+00E9 in place of U+00C9, and that is enough for
    // the lookup to fail.
    QTest::newRow("non-ASCII in the other case")
        << u"OEBPS/T\u00E9XT/\u00C9t\u00E9.xhtml"_s << QString();
    // The full stored path is needed: no search by file name, no leading "/", no "./".
    QTest::newRow("file name only") << u"container.xml"_s << QString();
    QTest::newRow("leading slash") << u"/META-INF/container.xml"_s << QString();
    QTest::newRow("dot segment") << u"./META-INF/container.xml"_s << QString();
    QTest::newRow("folder") << u"META-INF/"_s << QString();
    QTest::newRow("empty") << QString() << QString();
}

void TestEpubArchive::lookupIgnoresOnlyAsciiCase()
{
    QFETCH(QString, name);
    QFETCH(QString, stored);

    EpubArchive archive;
    archive.SetFileName(m_book);
    const std::optional<QString> found = archive.FindEntry(name);
    QCOMPARE(found.has_value(), !stored.isNull());
    // The name returned is the spelling stored in the archive, not the one asked for.
    if (found)
        QCOMPARE(*found, stored);
    // Extraction must follow the same matching rule as FindEntry. Emptiness can stand for "not
    // found" here because the entries these rows find all have content.
    QCOMPARE(extract(archive, name).isEmpty(), stored.isNull());
}

void TestEpubArchive::firstOfSameNamedEntriesWins()
{
    // libzip refuses to write two entries of one name: write distinct names of the same length,
    // then make them equal in the file.
    ZipWriter zip;
    zip.add(u"Text/Chapter.xhtml"_s, "first, mixed case", Method::Stored);
    zip.add(u"Text/chapter.xhtml"_s, "second, lower case", Method::Deflated);
    zip.add(u"dup-1.txt"_s, "first copy", Method::Deflated);
    zip.add(u"dup-2.txt"_s, "second copy", Method::Stored);
    const QString path = m_dir.filePath(u"duplicates.epub"_s);
    QVERIFY(zip.save(path));
    QByteArray bytes = readFile(path);
    QCOMPARE(bytes.count("dup-2.txt"), 2); // local header and central directory
    // Both names are 9 bytes long, so no offset in the archive moves. The checksum of an entry
    // covers its data and not its name, so it stays valid too.
    bytes.replace("dup-2.txt", "dup-1.txt");
    QVERIFY(writeFile(path, bytes));

    EpubArchive archive;
    archive.SetFileName(path);
    // Entries hidden behind an earlier one of the same name are still counted.
    QCOMPARE(archive.entryCount(), 4);
    QCOMPARE(extract(archive, u"dup-1.txt"_s), QByteArray("first copy"));
    QCOMPARE(extract(archive, u"TEXT/CHAPTER.XHTML"_s), QByteArray("first, mixed case"));
    // Even the exact name of the second entry finds the first.
    QCOMPARE(extract(archive, u"Text/chapter.xhtml"_s), QByteArray("first, mixed case"));
    QCOMPARE(archive.FindEntry(u"text/chapter.xhtml"_s), u"Text/Chapter.xhtml"_s);
}

void TestEpubArchive::sizeLimit_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<bool>("refused");

    // The limit is inclusive: an entry of exactly that size is read, and a limit one byte smaller
    // refuses it.
    const qint64 stored = m_stored.size();
    const qint64 deflated = m_deflated.size();
    QTest::newRow("stored, at the limit") << u"OEBPS/Text/Stored.bin"_s << stored << false;
    QTest::newRow("stored, one byte over") << u"OEBPS/Text/Stored.bin"_s << stored - 1 << true;
    QTest::newRow("deflated, at the limit") << u"OEBPS/Text/Deflated.bin"_s << deflated << false;
    QTest::newRow("deflated, one byte over")
        << u"OEBPS/Text/Deflated.bin"_s << deflated - 1 << true;
    QTest::newRow("empty entry, no room at all") << u"OEBPS/Text/empty.txt"_s << qint64(0) << false;
}

void TestEpubArchive::sizeLimit()
{
    QFETCH(QString, name);
    QFETCH(qint64, limit);
    QFETCH(bool, refused);

    EpubArchive archive;
    QCOMPARE(archive.maxEntrySize(), qint64(256) * 1024 * 1024);
    archive.SetFileName(m_book);
    // The limit is set after the file is opened and must still apply to the reads that follow.
    archive.setMaxEntrySize(limit);

    QByteArray stream = "before";
    const QString error = errorOf([&] { archive.ExtractToStream(name, stream); });
    if (refused) {
        QVERIFY2(error.contains(u"too large"), qPrintable(error));
        // A refused entry must not leave a partial copy behind the bytes that were already in the
        // buffer.
        QCOMPARE(stream, QByteArray("before"));
    } else {
        QCOMPARE(error, QString());
        // In the rows that succeed the limit equals the size of the entry, so it doubles as the
        // expected length. The 6 is the length of "before".
        QCOMPARE(stream.size(), 6 + limit);
    }
}

void TestEpubArchive::sizeLimitHoldsWhenTheHeaderLies()
{
    // A deflated entry of 1 MiB whose headers claim 100 bytes: the limit must hold on what
    // actually comes out of the decompressor, not on what the archive claims.
    const QByteArray content(1024 * 1024, 'z');
    ZipWriter zip;
    zip.add(u"bomb.xhtml"_s, content, Method::Deflated);
    const QString path = m_dir.filePath(u"lying-size.epub"_s);
    QVERIFY(zip.save(path));
    QByteArray bytes = readFile(path);
    QVERIFY(bytes.startsWith("PK\x03\x04"));
    // The first local header starts at offset 0 and holds the uncompressed size at offset 22.
    // Checking for 1048576 first proves that the patch hits the right field.
    QCOMPARE(readLE32(bytes, 22), quint32(content.size()));
    writeLE32(bytes, 22, 100);
    // The size is stored a second time in the central directory, 24 bytes into its record. Both
    // copies are changed so that they agree on the false value.
    const qsizetype central = bytes.indexOf("PK\x01\x02");
    QVERIFY(central > 0);
    QCOMPARE(readLE32(bytes, central + 24), quint32(content.size()));
    writeLE32(bytes, central + 24, 100);
    QVERIFY(writeFile(path, bytes));

    EpubArchive archive;
    archive.SetFileName(path);
    // The limit of 65536 lies between the claimed 100 bytes and the real 1048576, so a check of
    // the header alone would let the entry through.
    archive.setMaxEntrySize(64 * 1024);
    QByteArray stream = "before";
    const QString error = errorOf([&] { archive.ExtractToStream(u"bomb.xhtml"_s, stream); });
    // Two results are accepted. Without an error the buffer may hold at most 6 + 65536 = 65542
    // bytes; with one it must be unchanged.
    if (error.isNull()) {
        QVERIFY2(stream.size() <= 6 + archive.maxEntrySize(),
                 qPrintable(QString::number(stream.size())));
    } else {
        QVERIFY2(error.contains(u"too large"), qPrintable(error));
        QCOMPARE(stream, QByteArray("before"));
    }
}

void TestEpubArchive::damagedEntry()
{
    ZipWriter zip;
    // Noise hardly compresses, so the compressed data is long enough for the overwritten range to
    // fall inside this entry and leave the next one intact.
    zip.add(u"damaged.xhtml"_s, noise(100 * 1024, 3), Method::Deflated);
    zip.add(u"intact.xhtml"_s, "intact", Method::Deflated);
    const QString path = m_dir.filePath(u"damaged.epub"_s);
    QVERIFY(zip.save(path));
    QByteArray bytes = readFile(path);
    // Overwrite the middle of the first entry's compressed data.
    const qsizetype data = 30 + qsizetype(quint8(bytes[26]) | quint8(bytes[27]) << 8) +
                           qsizetype(quint8(bytes[28]) | quint8(bytes[29]) << 8);
    // The data starts after the 30 fixed bytes, the name and the extra field, whose lengths are
    // read from offsets 26 and 28. The 13 letters of damaged.xhtml alone put it at 43 or later.
    // The first 1000 bytes are left as they were.
    for (qsizetype i = data + 1000; i < data + 3000; ++i)
        bytes[i] = char(0xFF);
    QVERIFY(writeFile(path, bytes));

    // Serving gives what could be read, without a complaint.
    EpubArchive archive;
    archive.SetFileName(path);
    QByteArray stream = "before";
    QCOMPARE(errorOf([&] { archive.ExtractToStream(u"damaged.xhtml"_s, stream); }), QString());
    QVERIFY(stream.startsWith("before"));
    // Whatever was recovered cannot exceed the real entry size of 102400 bytes.
    QVERIFY(stream.size() <= 6 + 100 * 1024);
    QCOMPARE(extract(archive, u"intact.xhtml"_s), QByteArray("intact"));

    // Reading the entry as a whole says that it cannot be read, and which one.
    const auto error =
        bookErrorOf([&] { archive.readEntry(u"DAMAGED.xhtml"_s, archive.maxEntrySize()); });
    QVERIFY(error);
    // The entry was asked for as DAMAGED.xhtml, but the message uses the stored spelling.
    QCOMPARE(error->reason(), u"is damaged: the entry damaged.xhtml cannot be read"_s);
    QVERIFY(!error->detail().isEmpty());
    QVERIFY2(error->message().startsWith(u"\u201Cdamaged.epub\u201D is damaged"_s),
             qPrintable(error->message()));
    // The failure is confined to its entry: the same archive object goes on reading others.
    QCOMPARE(archive.readEntry(u"intact.xhtml"_s, 100), QByteArray("intact"));
}

void TestEpubArchive::readEntry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("reason"); // empty: read in full

    const qint64 stored = m_stored.size();
    QTest::newRow("stored, at the limit") << u"OEBPS/Text/Stored.bin"_s << stored << QString();
    // The limit 204799 is no whole number of KiB and is reported in bytes, while 65536 in the next
    // row is reported as 64 KiB.
    QTest::newRow("stored, over the limit")
        << u"OEBPS/Text/Stored.bin"_s << stored - 1
        << u"cannot be read: the entry OEBPS/Text/Stored.bin is larger than 204799 bytes"_s;
    QTest::newRow("deflated, over a limit in KiB")
        << u"oebps/text/deflated.bin"_s << qint64(64 * 1024)
        << u"cannot be read: the entry OEBPS/Text/Deflated.bin is larger than 64 KiB"_s;
    QTest::newRow("empty entry") << u"OEBPS/Text/empty.txt"_s << qint64(0) << QString();
}

void TestEpubArchive::readEntry()
{
    QFETCH(QString, name);
    QFETCH(qint64, limit);
    QFETCH(QString, reason);

    EpubArchive archive;
    archive.SetFileName(m_book);
    // A missing entry gives nullopt and no error, whatever the limit. A present but empty entry
    // gives a set optional of size 0, so the two can be told apart.
    QCOMPARE(archive.readEntry(u"OEBPS/Text/missing.xhtml"_s, limit), std::nullopt);
    std::optional<QByteArray> bytes;
    const auto error = bookErrorOf([&] { bytes = archive.readEntry(name, limit); });
    if (reason.isEmpty()) {
        QVERIFY(!error);
        QVERIFY(bytes);
        QCOMPARE(bytes->size(), limit);
    } else {
        QVERIFY(error);
        QCOMPARE(error->reason(), reason);
        QVERIFY2(error->detail().contains(u"too large"), qPrintable(error->detail()));
    }
}

void TestEpubArchive::readBudget()
{
    EpubArchive archive;
    archive.SetFileName(m_book);
    const qint64 stored = m_stored.size();
    // The budget is 204800 + 102400 = 307200 bytes. The first read leaves 102400, so a second read
    // of 204800 has to be refused.
    archive.setReadBudget(stored + stored / 2);
    QVERIFY(archive.readEntry(u"OEBPS/Text/Stored.bin"_s, stored));
    QCOMPARE(archive.bytesInflated(), stored);
    // The same entry again, under another spelling: the budget counts every byte inflated.
    QByteArray stream = "before";
    const auto error =
        bookErrorOf([&] { archive.ExtractToStream(u"oebps/text/STORED.bin"_s, stream); });
    QVERIFY(error);
    QVERIFY2(error->reason().startsWith(u"cannot be opened: reading it takes more than"_s),
             qPrintable(error->reason()));
    QCOMPARE(stream, QByteArray("before"));
    // Without a budget reads go on.
    archive.setReadBudget(-1);
    QCOMPARE(extract(archive, u"OEBPS/Text/Stored.bin"_s).size(), stored);
}

void TestEpubArchive::fileStaysOpenAfterDeletion()
{
    const QString path = m_dir.filePath(u"deleted.epub"_s);
    // The test deletes its file, so it works on a copy and leaves m_book for the other tests.
    QVERIFY(QFile::copy(m_book, path));
    EpubArchive archive;
    archive.SetFileName(path);
    QVERIFY(QFile::remove(path));
    QVERIFY(!QFile::exists(path));

    // The path no longer leads to a file, so these reads succeed only if the archive keeps its
    // access from SetFileName on and does not reopen by name.
    QCOMPARE(extract(archive, u"mimetype"_s), QByteArray("application/epub+zip"));
    QVERIFY(extract(archive, u"OEBPS/Text/Deflated.bin"_s) == m_deflated);
    QVERIFY(extract(archive, u"OEBPS/Text/Stored.bin"_s) == m_stored);
}

void TestEpubArchive::secondOpenReplacesTheFirst()
{
    // The braces matter: with round brackets this line would declare a function instead of a
    // fixture. The null argument leaves the fixture without entries of its own, which is why the
    // count below is 2.
    test::EpubFixture first{QString()};
    first.add(u"only-first.txt"_s, "only in the first").add(u"shared.txt"_s, "first");
    const QString firstPath = first.save(u"first.epub"_s);
    test::EpubFixture second{QString()};
    second.add(u"shared.txt"_s, "second").add(u"only-second.txt"_s, "only in the second");
    const QString secondPath = second.save(u"second.epub"_s);
    QVERIFY(!firstPath.isEmpty() && !secondPath.isEmpty());

    EpubArchive archive;
    archive.SetFileName(firstPath);
    QCOMPARE(extract(archive, u"shared.txt"_s), QByteArray("first"));
    // The same object is reused without an explicit close. The name in both books must now give
    // the second content, and a name found only in the first must be gone.
    archive.SetFileName(secondPath);

    QCOMPARE(archive.FileName(), secondPath);
    QCOMPARE(archive.entryCount(), 2);
    QCOMPARE(extract(archive, u"shared.txt"_s), QByteArray("second"));
    QCOMPARE(extract(archive, u"only-second.txt"_s), QByteArray("only in the second"));
    QCOMPARE(archive.FindEntry(u"only-first.txt"_s), std::nullopt);
    QCOMPARE(extract(archive, u"only-first.txt"_s), QByteArray());
}

// Runs the tests on a QCoreApplication, so no display is needed. The moc output is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestEpubArchive)
#include "tst_epubarchive.moc"
