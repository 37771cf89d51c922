/*
 * Drives the bookmark store against real files in a temporary folder and looks at three things
 * after each step: what loads, what lies on disk, and what was announced to the user. Qt Test
 * calls init before and cleanup after each test, and each row of a table counts as a test, so
 * folder and signal spy are new every time. Tests write raw bytes where a file from elsewhere is
 * meant, and often read back through a second store, so that the answer comes from the file and
 * not from the first store's memory.
 */
#include "BookmarkStore.h"
#include "StoreProblems.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

using namespace vornelle;

namespace {

// 64 hexadecimal digits, the form of key the store accepts; it becomes the file's name, followed
// by ".json".
const QByteArray kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const QString kChapter1 = QStringLiteral("epub://local/OEBPS/chapter1.xhtml");
const QString kChapter2 = QStringLiteral("epub://local/OEBPS/chapter2.xhtml");

QByteArray readAll(const QString &path)
{
    // A file that cannot be opened reads as empty, so this alone does not tell a missing file from
    // an empty one.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    // Makes the folder too, since init leaves it unmade.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QString describe(const QList<Bookmark> &bookmarks)
{
    // Bookmarks are compared as text so that a failure shows what differs. The extra fields are
    // not in it and need a check of their own.
    QStringList parts;
    // Text and name go in with one call, so that a "%4" within the text is not taken for a place
    // to fill.
    for (const Bookmark &b : bookmarks)
        parts.append(
            QStringLiteral("%1@%2 [%3] [%4]").arg(b.href).arg(b.textOffset).arg(b.text, b.name));
    return parts.join(u"; ");
}

// A file of two good entries with one in between as given.
QByteArray withEntry(const QByteArray &entry)
{
    // The entry must be valid JSON in itself, or the whole file would count as damaged. The first
    // good entry has no name and the second no text, so both fields may be missing.
    return "{\"format\": 1, \"bookmarks\": ["
           "{\"href\": \"epub://local/OEBPS/chapter1.xhtml\", \"textOffset\": 10, \"text\": "
           "\"one\"}," +
           entry +
           ",{\"href\": \"epub://local/OEBPS/chapter2.xhtml\", \"textOffset\": 0, \"name\": "
           "\"two\"}]}";
}

} // namespace

// The per-book bookmark files: what is written reads back whole, files that other programs,
// older or newer versions or a damaged disk left are read as far as they can be, and nothing
// is ever lost or half written on the way.
class TestBookmarkStore final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void roundTripKeepsUnknownFields();
    void defaultFolderIsTheUsersData();
    void noFileIsNoBookmarks();
    void damagedFileIsSetAside_data();
    void damagedFileIsSetAside();
    void unreadableEntriesAreLeftOut_data();
    void unreadableEntriesAreLeftOut();
    void samePlaceIsOneBookmark();
    void setAsideFilesKeepTheirOwnNames();
    void unwritableFolderIsReported();
    void failedWriteLeavesTheOldFile();
    void keysThatAreNotDigests_data();
    void keysThatAreNotDigests();
    void excerpt_data();
    void excerpt();

private:
    // Finds the files by the start of their names, whatever follows "corrupt-", so a name made
    // different from an earlier one is found as well.
    QStringList asideFiles() const
    {
        return QDir(m_folder).entryList({QString::fromLatin1(kKey) + u".json.corrupt-*"_qs},
                                        QDir::Files, QDir::Name);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    // Inside m_dir but not created by init, which lets tests check that reading or refusing makes
    // no folder.
    QString m_folder;
    std::unique_ptr<QSignalSpy> m_announced;
};

void TestBookmarkStore::initTestCase()
{
    // Points the standard locations at test folders, so the default folder is not the user's real
    // one.
    QStandardPaths::setTestModeEnabled(true);
}

void TestBookmarkStore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_folder = m_dir->filePath(u"bookmarks"_qs);
    // The problem list is one object for the whole process, so what an earlier test left is
    // cleared before the new spy starts counting.
    StoreProblems::instance().reset();
    m_announced =
        std::make_unique<QSignalSpy>(&StoreProblems::instance(), &StoreProblems::announced);
}

void TestBookmarkStore::cleanup()
{
    // The spy goes first, then the folder, whose files are removed with it.
    m_announced.reset();
    m_dir.reset();
}

void TestBookmarkStore::roundTripKeepsUnknownFields()
{
    // A later version's file: a field of its own at the top and in an entry.
    BookmarkStore store(m_folder);
    const QString path = store.filePath(kKey);
    QCOMPARE(path, m_folder + u'/' + QString::fromLatin1(kKey) + u".json"_qs);
    // The format is newer than the 1 that this store writes, and the file must load all the same.
    const QByteArray later = "{\"format\": 2, \"sync\": {\"device\": \"tablet\"}, \"bookmarks\": ["
                             "{\"href\": \"epub://local/OEBPS/chapter2.xhtml\", \"textOffset\": 7,"
                             " \"colour\": \"red\"}]}";
    QVERIFY(writeAll(path, later));
    QList<Bookmark> bookmarks = store.load(kKey);
    QCOMPARE(bookmarks.size(), 1);
    QCOMPARE(bookmarks[0].href, kChapter2);
    QCOMPARE(bookmarks[0].textOffset, 7);
    QCOMPARE(bookmarks[0].extra.value(u"colour"_qs).toString(), u"red"_qs);

    // Text that needs quoting, characters outside the basic plane, a large offset.
    Bookmark named;
    named.href = kChapter1;
    // 2^40 does not fit in 32 bits, but is well below 2^53, up to which a JSON number read as a
    // double stays exact.
    named.textOffset = qint64(1) << 40;
    named.text = u"\u201cQuoted\u201d \\ & <b> \U0001F600 line\nbreak"_qs;
    named.name = u"My \"place\""_qs;
    // The new bookmark goes first, so the one with the unknown field is at index 1 from here on.
    bookmarks.prepend(named);
    QVERIFY(store.save(kKey, bookmarks));

    const QList<Bookmark> again = BookmarkStore(m_folder).load(kKey);
    QCOMPARE(describe(again), describe(bookmarks));
    QCOMPARE(again[1].extra, bookmarks[1].extra);
    const QJsonObject root = QJsonDocument::fromJson(readAll(path)).object();
    // Saving writes the store's own format number, yet the unknown "sync" field survives.
    QCOMPARE(root.value(u"format"_qs).toInt(), 1);
    QCOMPARE(root.value(u"sync"_qs).toObject().value(u"device"_qs).toString(), u"tablet"_qs);
    QCOMPARE(m_announced->count(), 0);
    QVERIFY(asideFiles().isEmpty());
}

void TestBookmarkStore::defaultFolderIsTheUsersData()
{
    // Only the path is asked for; nothing is loaded or saved there.
    QCOMPARE(BookmarkStore().folder(),
             QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + u"/bookmarks"_qs);
}

void TestBookmarkStore::noFileIsNoBookmarks()
{
    BookmarkStore store(m_folder);
    QVERIFY(store.load(kKey).isEmpty());
    QVERIFY(!QFileInfo::exists(m_folder)); // reading creates nothing
    QCOMPARE(m_announced->count(), 0);
    // An empty list is kept as such, and reads back as none.
    QVERIFY(store.save(kKey, {}));
    QVERIFY(store.load(kKey).isEmpty());
    QCOMPARE(m_announced->count(), 0);
}

void TestBookmarkStore::damagedFileIsSetAside_data()
{
    QTest::addColumn<QByteArray>("bytes");
    static const char binary[] = "\x00\xff\xfe PK\x03\x04 garbage";
    // The length is given because the bytes begin with a zero, where a plain C string would end.
    // The 1 taken off is the closing zero.
    QTest::newRow("binary") << QByteArray(binary, sizeof(binary) - 1);
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("cut short") << QByteArray(R"({"format": 1, "bookmarks": [{"href": "a", "te)");
    QTest::newRow("a list at the top") << QByteArray(R"([{"href": "a", "textOffset": 1}])");
    QTest::newRow("bookmarks not a list")
        << QByteArray(R"({"format": 1, "bookmarks": {"href": "a"}})");
    // A missing list is damage, though an empty one is not: noFileIsNoBookmarks saves and reads
    // one back.
    QTest::newRow("no bookmarks") << QByteArray(R"({"format": 1})");
    QTest::newRow("format not a number") << QByteArray(R"({"format": "1", "bookmarks": []})");
    // Zero and the text "1" are refused, whereas a file with no format at all loads, as in
    // samePlaceIsOneBookmark.
    QTest::newRow("format zero") << QByteArray(R"({"format": 0, "bookmarks": []})");
    QByteArray huge = R"({"format": 1, "bookmarks": [], "pad": ")";
    // The padding alone reaches the limit and the rest goes past it. The JSON is well formed, so
    // size is the only reason to refuse it.
    huge += QByteArray(BookmarkStore::kMaxFileSize, 'x') + "\"}";
    QTest::newRow("too large") << huge;
}

void TestBookmarkStore::damagedFileIsSetAside()
{
    QFETCH(QByteArray, bytes);
    BookmarkStore store(m_folder);
    const QString path = store.filePath(kKey);
    QVERIFY(writeAll(path, bytes));

    QVERIFY(store.load(kKey).isEmpty());
    // Set aside whole, under a name that says what it is and when.
    QVERIFY(!QFileInfo::exists(path));
    const QStringList aside = asideFiles();
    QCOMPARE(aside.size(), 1);
    // The name must end after the date and time; only a second file within the same second would
    // need more.
    QVERIFY2(QRegularExpression(u"\\.json\\.corrupt-\\d{8}-\\d{6}$"_qs).match(aside[0]).hasMatch(),
             qPrintable(aside[0]));
    QCOMPARE(readAll(QDir(m_folder).filePath(aside[0])), bytes);
    // Said once, naming both files.
    QCOMPARE(m_announced->count(), 1);
    // The first signal's first argument, the message shown to the user.
    const QString text = m_announced->at(0).at(0).toString();
    QVERIFY2(text.contains(QDir::toNativeSeparators(path)) && text.contains(aside[0]),
             qPrintable(text));
    QVERIFY2(text.contains(u"without bookmarks"_qs), qPrintable(text));

    // The book goes on: a new bookmark is kept in a new file.
    Bookmark bookmark{kChapter1, 3, u"words"_qs, {}, {}};
    QVERIFY(store.save(kKey, {bookmark}));
    // A new store reads what was saved, and the count after it shows that neither step announced
    // anything more.
    QCOMPARE(describe(BookmarkStore(m_folder).load(kKey)), describe({bookmark}));
    QCOMPARE(m_announced->count(), 1);
}

void TestBookmarkStore::unreadableEntriesAreLeftOut_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::newRow("number") << QByteArray("42");
    QTest::newRow("text") << QByteArray(R"("epub://local/OEBPS/chapter1.xhtml")");
    QTest::newRow("null") << QByteArray("null");
    QTest::newRow("list") << QByteArray(R"(["epub://local/x.xhtml", 3])");
    QTest::newRow("no href") << QByteArray(R"({"textOffset": 3})");
    QTest::newRow("href a number") << QByteArray(R"({"href": 7, "textOffset": 3})");
    // An href must be there, be text and not be empty; without it the bookmark leads nowhere.
    QTest::newRow("href empty") << QByteArray(R"({"href": "", "textOffset": 3})");
    QTest::newRow("no offset") << QByteArray(R"({"href": "epub://local/x.xhtml"})");
    QTest::newRow("offset text") << QByteArray(
        R"({"href": "epub://local/x.xhtml", "textOffset": "3"})");
    QTest::newRow("offset negative")
        << QByteArray(R"({"href": "epub://local/x.xhtml", "textOffset": -1})");
    // An offset must be a whole number from 0 up that fits 64 bits. It is not rounded, and text or
    // true is not converted to a number.
    QTest::newRow("offset fraction")
        << QByteArray(R"({"href": "epub://local/x.xhtml", "textOffset": 2.5})");
    QTest::newRow("offset huge") << QByteArray(
        R"({"href": "epub://local/x.xhtml", "textOffset": 1e300})");
    QTest::newRow("offset true") << QByteArray(
        R"({"href": "epub://local/x.xhtml", "textOffset": true})");
    // Text and name may be missing, but one of the wrong type makes the whole entry unreadable; it
    // is not just dropped.
    QTest::newRow("text a number")
        << QByteArray(R"({"href": "epub://local/x.xhtml", "textOffset": 3, "text": 5})");
    QTest::newRow("name an object")
        << QByteArray(R"({"href": "epub://local/x.xhtml", "textOffset": 3, "name": {}})");
}

void TestBookmarkStore::unreadableEntriesAreLeftOut()
{
    QFETCH(QByteArray, entry);
    BookmarkStore store(m_folder);
    const QString path = store.filePath(kKey);
    // Kept so that the file set aside can be compared byte for byte with what was there before
    // loading.
    const QByteArray bytes = withEntry(entry);
    QVERIFY(writeAll(path, bytes));

    // The good ones load, in the file's order.
    const QList<Bookmark> bookmarks = store.load(kKey);
    QCOMPARE(describe(bookmarks), describe({Bookmark{kChapter1, 10, u"one"_qs, {}, {}},
                                            Bookmark{kChapter2, 0, {}, u"two"_qs, {}}}));
    // The file as it was is kept aside; the book's file holds the good ones now, so the
    // next open reads it without a word.
    const QStringList aside = asideFiles();
    QCOMPARE(aside.size(), 1);
    QCOMPARE(readAll(QDir(m_folder).filePath(aside[0])), bytes);
    QCOMPARE(m_announced->count(), 1);
    const QString text = m_announced->at(0).at(0).toString();
    // The message begins with the number of entries left out, here the one between the two good
    // ones.
    QVERIFY2(text.startsWith(u"1 of the bookmarks"_qs) && text.contains(aside[0]),
             qPrintable(text));
    // Loading has already rewritten the book's file, so a second store finds only good entries,
    // announces nothing and sets no further file aside.
    QCOMPARE(describe(BookmarkStore(m_folder).load(kKey)), describe(bookmarks));
    QCOMPARE(m_announced->count(), 1);
    QCOMPARE(asideFiles().size(), 1);
}

void TestBookmarkStore::samePlaceIsOneBookmark()
{
    Bookmark a{kChapter1, 10, {}, {}, {}};
    // A place is the href, whatever its case, and the offset; differing text does not make it
    // another place.
    Bookmark b{kChapter1.toUpper(), 10, u"other words"_qs, {}, {}};
    QVERIFY(a.samePlace(b));
    b.textOffset = 11;
    QVERIFY(!a.samePlace(b));
    // A file that holds one place twice reads as one bookmark, the first.
    BookmarkStore store(m_folder);
    // There is no format field either. Dropping the repeat is not a loss to report, so unlike an
    // unreadable entry it is not announced.
    const QByteArray twice = "{\"bookmarks\": ["
                             "{\"href\": \"epub://local/OEBPS/chapter1.xhtml\", \"textOffset\": "
                             "10, \"name\": \"first\"},"
                             "{\"href\": \"EPUB://local/OEBPS/chapter1.xhtml\", \"textOffset\": "
                             "10, \"name\": \"second\"}]}";
    QVERIFY(writeAll(store.filePath(kKey), twice));
    const QList<Bookmark> bookmarks = store.load(kKey);
    QCOMPARE(bookmarks.size(), 1);
    QCOMPARE(bookmarks[0].name, u"first"_qs);
    QCOMPARE(m_announced->count(), 0);
}

void TestBookmarkStore::setAsideFilesKeepTheirOwnNames()
{
    // Damaged twice within a second: both damaged files are kept.
    BookmarkStore store(m_folder);
    const QString path = store.filePath(kKey);
    QVERIFY(writeAll(path, "first damage"));
    QVERIFY(store.load(kKey).isEmpty());
    // The first file was moved away by the load, so this writes a new one under the same name.
    QVERIFY(writeAll(path, "second damage"));
    QVERIFY(store.load(kKey).isEmpty());
    const QStringList aside = asideFiles();
    QCOMPARE(aside.size(), 2);
    QStringList contents;
    for (const QString &name : aside)
        contents.append(QString::fromLatin1(readAll(QDir(m_folder).filePath(name))));
    // The order of the names need not be the order of the damage, so the contents are sorted
    // before comparing.
    contents.sort();
    QCOMPARE(contents, (QStringList{u"first damage"_qs, u"second damage"_qs}));
    // Each damaged file is announced by itself, unlike a failing save, which is announced once.
    QCOMPARE(m_announced->count(), 2);
}

void TestBookmarkStore::unwritableFolderIsReported()
{
    // The data folder's place is taken by a file: no folder can be made there (as root too).
    const QString blocker = m_dir->filePath(u"data"_qs);
    // The store's folder would have to lie inside this plain file, which fails whatever the user's
    // rights.
    QVERIFY(writeAll(blocker, "not a folder"));
    BookmarkStore store(blocker + u"/bookmarks"_qs);
    const Bookmark bookmark{kChapter1, 3, {}, {}, {}};
    QVERIFY(!store.save(kKey, {bookmark}));
    QCOMPARE(m_announced->count(), 1);
    const QString text = m_announced->at(0).at(0).toString();
    QVERIFY2(text.contains(u"cannot save your bookmarks"_qs) && text.contains(u"not a folder"_qs),
             qPrintable(text));
    // Said once: the next bookmark fails as quietly.
    QVERIFY(!store.save(kKey, {bookmark, Bookmark{kChapter2, 0, {}, {}, {}}}));
    QCOMPARE(m_announced->count(), 1);
    QCOMPARE(readAll(blocker), QByteArray("not a folder"));
    // Loading from a place that cannot exist is the same as having no file: no bookmarks.
    QVERIFY(store.load(kKey).isEmpty());
}

void TestBookmarkStore::failedWriteLeavesTheOldFile()
{
    BookmarkStore store(m_folder);
    const QString path = store.filePath(kKey);
    const Bookmark first{kChapter1, 3, u"kept"_qs, {}, {}};
    QVERIFY(store.save(kKey, {first}));
    // The bytes on disk before the failing save; the same bytes must be there after it.
    const QByteArray before = readAll(path);

    // The file cannot be replaced: its folder is read-only, or, for root, whom permissions do
    // not stop, its name is taken by a folder.
    const bool permissionsCount = ::geteuid() != 0;
    if (permissionsCount) {
        // Without the write permission no file can be created or renamed in the folder, so neither
        // a new file nor a replacement can appear.
        QVERIFY(QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::ExeOwner));
    } else {
        // A file cannot be renamed over a folder, and the one inside keeps this folder from being
        // empty.
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(path + u"/inside"_qs));
    }
    // The result is held and checked only after the permissions are back. A failing QVERIFY leaves
    // the function at once, and a folder still read-only could not be cleared away by cleanup.
    const bool saved = store.save(kKey, {first, Bookmark{kChapter2, 0, {}, {}, {}}});
    QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(!saved);
    QCOMPARE(m_announced->count(), 1);
    QVERIFY2(m_announced->at(0).at(0).toString().contains(u"cannot save your bookmarks"_qs),
             qPrintable(m_announced->at(0).at(0).toString()));
    // Nothing half written beside it, and what was there is as it was.
    QCOMPARE(QDir(m_folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QString::fromLatin1(kKey) + u".json"_qs});
    // As root the file was removed above to make way for the folder, so there is no content to
    // compare.
    if (permissionsCount)
        QCOMPARE(readAll(path), before);
}

void TestBookmarkStore::keysThatAreNotDigests_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("parent folder") << QByteArray("../../etc/passwd");
    QTest::newRow("slash") << QByteArray("abc/def");
    QTest::newRow("not hex") << QByteArray("xyz");
    QTest::newRow("dot") << QByteArray("abc.json");
    // The letter "a" is a hexadecimal digit, so only the length of 129 can be at fault.
    QTest::newRow("too long") << QByteArray(129, 'a');
}

void TestBookmarkStore::keysThatAreNotDigests()
{
    QFETCH(QByteArray, key);
    BookmarkStore store(m_folder);
    // An empty path is the sign of a refused key. Save and load must both respect it, or the key's
    // slashes and dots would become part of a path.
    QVERIFY(store.filePath(key).isEmpty());
    QVERIFY(!store.save(key, {Bookmark{kChapter1, 3, {}, {}, {}}}));
    QVERIFY(store.load(key).isEmpty());
    QVERIFY(!QFileInfo::exists(m_folder));
    QVERIFY(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

void TestBookmarkStore::excerpt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("excerpt");
    QTest::newRow("eight words")
        << u"It was a bright cold day in April, and the clocks were striking thirteen."_qs
        << u"It was a bright cold day in April,\u2026"_qs;
    // Nothing was cut, so no ellipsis is added.
    QTest::newRow("all of it") << u"The end."_qs << u"The end."_qs;
    // The no-break space counts as white space too, and becomes a plain space.
    QTest::newRow("whitespace collapsed")
        << u"  Chapter\u00a0One \n\n\tIt   was\r\n"_qs << u"Chapter One It was"_qs;
    // 21 + 1 + 16 characters, and the third word would make 61.
    QTest::newRow("sixty characters first")
        << u"Incomprehensibilities notwithstanding, counterrevolutionaries overwhelmingly"_qs
        << u"Incomprehensibilities notwithstanding,\u2026"_qs;
    // A first word longer than the limit is cut within itself; the ellipsis comes on top of the
    // 60.
    QTest::newRow("no spaces") << QString(70, u'\u6587') << QString(60, u'\u6587') + u'\u2026';
    // The 60th unit is the first half of a pair: the character is left out whole.
    QTest::newRow("pair at the cut")
        << QString(59, u'a') + u"\U0001F600b"_qs << QString(59, u'a') + u'\u2026';
    // White space alone gives an empty excerpt, without an ellipsis.
    QTest::newRow("nothing") << u" \n "_qs << QString();
}

void TestBookmarkStore::excerpt()
{
    QFETCH(QString, text);
    QFETCH(QString, excerpt);
    // At most eight words and 60 UTF-16 units, whichever is reached first.
    QCOMPARE(BookmarkExcerpt(text, 8, 60), excerpt);
}

QTEST_GUILESS_MAIN(TestBookmarkStore)
#include "tst_bookmarkstore.moc"
