/*
 * Checks a store that keeps the last reading place per book in a settings file, up to a fixed
 * number of books. Tests write through one store and read through another on the same file, or put
 * raw values into the file with QSettings to see how the store reads what it did not write itself.
 * They therefore depend on the group and key names in that file. Each test or data row gets a new
 * file, except the test of the default store, which works on user settings redirected into the
 * temporary directory.
 */
#include "PlaceStore.h"

#include <limits>
#include <QCryptographicHash>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace vornelle;

namespace {

// An absent place becomes the word "none", so a data row can expect a miss with the same string
// column as a hit.
QString describe(const std::optional<ReadingPlace> &place)
{
    if (!place)
        return QStringLiteral("none");
    return QStringLiteral("%1 @%2 ~%3")
        .arg(place->href)
        .arg(place->textOffset)
        .arg(place->fraction);
}

// Pads to three digits, so 7 gives "book-007". The key has only letters, digits and a dash, and
// the tests that edit the file use it unchanged as a group name.
QByteArray bookKey(int i)
{
    return QStringLiteral("book-%1").arg(i, 3, 10, QChar(u'0')).toLatin1();
}

// Counts groups only, so a plain value directly under Places, such as LastSerial, is not taken for
// a book. QSettings objects on the same file in one process see each other's changes at once, so
// this works while a store is still open.
int storedBooks(const QString &file)
{
    QSettings settings(file, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Places"));
    return int(settings.childGroups().size());
}

} // namespace

class TestPlaceStore final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void roundTrip_data();
    void roundTrip();
    void defaultStoreIsPerUser();
    void overwriteAndForget();
    void storedValues_data();
    void storedValues();
    void keepsTheMostRecentBooks();
    void counterAtItsEnd();

private:
    QTemporaryDir m_dir;
    QString m_file;
    // Numbers the settings files, so that init() never hands out the same name twice.
    int m_files = 0;
};

void TestPlaceStore::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QStandardPaths::setTestModeEnabled(true);
    // Affects only QSettings objects created afterwards, so it has to run before the first default
    // store is made.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       m_dir.filePath(QStringLiteral("user")));
}

void TestPlaceStore::init()
{
    // Qt Test calls init() before each test and each data row, so every row starts without stored
    // places.
    m_file = m_dir.filePath(QStringLiteral("places-%1.ini").arg(++m_files));
}

void TestPlaceStore::roundTrip_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("href");
    QTest::addColumn<qint64>("textOffset");
    QTest::addColumn<double>("fraction");

    const QByteArray digest =
        QCryptographicHash::hash("a book", QCryptographicHash::Sha256).toHex();
    QTest::newRow("digest key") << digest << QStringLiteral("epub://local/text/ch3.xhtml")
                                << qint64(12345) << 0.375;
    QTest::newRow("unknown offset, start")
        << digest << QStringLiteral("epub://local/a.xhtml") << qint64(-1) << 0.0;
    QTest::newRow("end of document")
        << digest << QStringLiteral("epub://local/a.xhtml") << qint64(0) << 1.0;
    // The sum is not exactly 0.3 in binary, so it needs 17 significant digits to be written
    // without loss.
    QTest::newRow("fraction with many digits")
        << digest << QStringLiteral("epub://local/a.xhtml") << qint64(7) << 0.1 + 0.2;
    QTest::newRow("non-ASCII address")
        << digest << QStringLiteral("epub://local/\u6587/gr\u00fc\u00dfe.xhtml") << qint64(3)
        << 0.5;
    // Separators of settings groups, and bytes beyond ASCII, in the key itself.
    QTest::newRow("key with separators")
        << QByteArray("a/b\\c%2F=;,") << QStringLiteral("epub://local/x.xhtml") << qint64(1)
        << 0.25;
    QTest::newRow("key with raw bytes")
        << QByteArray("\xff\x00\x80 k", 5) << QStringLiteral("epub://local/x.xhtml") << qint64(1)
        << 0.25;
}

void TestPlaceStore::roundTrip()
{
    QFETCH(QByteArray, key);
    QFETCH(QString, href);
    QFETCH(qint64, textOffset);
    QFETCH(double, fraction);

    // This store is gone at the end of the statement, so the place has to come from the file when
    // the next one reads it.
    PlaceStore(m_file).setPlace(key, {href, textOffset, fraction});
    const PlaceStore reopened(m_file);
    const auto place = reopened.place(key);
    QVERIFY(place);
    QCOMPARE(place->href, href);
    QCOMPARE(place->textOffset, textOffset);
    QCOMPARE(place->fraction, fraction); // exactly, not roughly
    // No other key, nor a part of this one, finds it.
    QVERIFY(!reopened.place(key.left(1)));
    QVERIFY(!reopened.place(key + 'x'));
    QVERIFY(!reopened.place(QByteArray()));
}

void TestPlaceStore::defaultStoreIsPerUser()
{
    PlaceStore().setPlace("digest", {QStringLiteral("epub://local/a.xhtml"), 5, 0.5});
    QCOMPARE(describe(PlaceStore().place("digest")),
             describe(ReadingPlace{QStringLiteral("epub://local/a.xhtml"), 5, 0.5}));
    const QSettings user(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Vornelle"),
                         QStringLiteral("Vornelle"));
    // Makes sure the redirection took effect and the test did not write to the real user settings.
    QVERIFY(user.fileName().startsWith(m_dir.path()));
    QVERIFY(user.childGroups().contains(QStringLiteral("Places")));
    // The default store is not renewed by init(), so the test clears its own entry.
    PlaceStore().forget("digest");
}

void TestPlaceStore::overwriteAndForget()
{
    PlaceStore store(m_file);
    const ReadingPlace first{QStringLiteral("epub://local/a.xhtml"), 10, 0.1};
    const ReadingPlace later{QStringLiteral("epub://local/b.xhtml"), -1, 0.9};
    const ReadingPlace other{QStringLiteral("epub://local/c.xhtml"), 3, 0.3};
    store.setPlace("one", first);
    store.setPlace("two", other);
    store.setPlace("one", later);
    QCOMPARE(describe(store.place("one")), describe(later));

    // A place without a document is no place: the last good one stays.
    store.setPlace("one", {QString(), 4, 0.4});
    QCOMPARE(describe(store.place("one")), describe(later));

    store.forget("one");
    // Forgetting an unknown key does nothing; the checks below show that the other book is still
    // there.
    store.forget("never stored");
    QVERIFY(!store.place("one"));
    // A second store on the file shows that the entry is gone from there too.
    QVERIFY(!PlaceStore(m_file).place("one"));
    QCOMPARE(describe(store.place("two")), describe(other));
}

void TestPlaceStore::storedValues_data()
{
    // What the settings file holds for the book; an invalid QVariant is a missing value.
    QTest::addColumn<QVariant>("href");
    QTest::addColumn<QVariant>("textOffset");
    QTest::addColumn<QVariant>("fraction");
    QTest::addColumn<QString>("expected");

    const QVariant href(QStringLiteral("epub://local/a.xhtml"));
    const QString none = QStringLiteral("none");
    QTest::newRow("as written") << href << QVariant(42) << QVariant(0.25)
                                << QStringLiteral("epub://local/a.xhtml @42 ~0.25");
    QTest::newRow("numbers as text")
        << href << QVariant(QStringLiteral(" 42")) << QVariant(QStringLiteral("0.25"))
        << QStringLiteral("epub://local/a.xhtml @42 ~0.25");
    // A number out of range is moved to the nearest limit and the place is kept: 1.5 becomes 1, -3
    // becomes 0, and an offset of -7 becomes -1.
    QTest::newRow("fraction above 1")
        << href << QVariant(42) << QVariant(1.5) << QStringLiteral("epub://local/a.xhtml @42 ~1");
    QTest::newRow("fraction below 0")
        << href << QVariant(42) << QVariant(-3) << QStringLiteral("epub://local/a.xhtml @42 ~0");
    QTest::newRow("offset below -1")
        << href << QVariant(-7) << QVariant(0.5) << QStringLiteral("epub://local/a.xhtml @-1 ~0.5");
    // A failed conversion yields 0 in Qt, which would pass for the start of the document, so the
    // whole place is refused instead.
    QTest::newRow("offset not a number")
        << href << QVariant(QStringLiteral("twelve")) << QVariant(0.5) << none;
    QTest::newRow("offset not whole")
        << href << QVariant(QStringLiteral("1.5")) << QVariant(0.5) << none;
    QTest::newRow("fraction not a number")
        << href << QVariant(42) << QVariant(QStringLiteral("half")) << none;
    // Qt reads "nan" and "inf" as valid doubles, so a successful conversion is not enough.
    // Infinity is not cut down to 1 like other large values.
    QTest::newRow("fraction nan") << href << QVariant(42) << QVariant(QStringLiteral("nan"))
                                  << none;
    QTest::newRow("fraction infinite")
        << href << QVariant(42) << QVariant(QStringLiteral("inf")) << none;
    // QSettings reads an unquoted comma in an INI value as a list separator, so an edited file can
    // well hold a list here.
    QTest::newRow("fraction a list")
        << href << QVariant(42) << QVariant(QStringList{QStringLiteral("0.1"), QStringLiteral("2")})
        << none;
    QTest::newRow("empty href") << QVariant(QString()) << QVariant(42) << QVariant(0.5) << none;
    QTest::newRow("href a list") << QVariant(QStringList{QStringLiteral("epub://local/a.xhtml"),
                                                         QStringLiteral("b")})
                                 << QVariant(42) << QVariant(0.5) << none;
    // Bytes would convert to a string without trouble, but only a value that really is a string
    // counts as an address.
    QTest::newRow("href bytes") << QVariant(QByteArray("epub://local/a.xhtml")) << QVariant(42)
                                << QVariant(0.5) << none;
    QTest::newRow("no href") << QVariant() << QVariant(42) << QVariant(0.5) << none;
    QTest::newRow("no offset") << href << QVariant() << QVariant(0.5) << none;
    QTest::newRow("no fraction") << href << QVariant(42) << QVariant() << none;
}

void TestPlaceStore::storedValues()
{
    QFETCH(QVariant, href);
    QFETCH(QVariant, textOffset);
    QFETCH(QVariant, fraction);
    QFETCH(QString, expected);
    {
        QSettings raw(m_file, QSettings::IniFormat);
        const auto put = [&raw](const QString &name, const QVariant &value) {
            // An invalid QVariant must be skipped, as setValue() would still create the key and it
            // would no longer be missing.
            if (value.isValid())
                raw.setValue(QStringLiteral("Places/digest/") + name, value);
        };
        put(QStringLiteral("Href"), href);
        put(QStringLiteral("TextOffset"), textOffset);
        put(QStringLiteral("Fraction"), fraction);
    }
    // Opened after the block above, whose end destroys the QSettings object and writes its values
    // out.
    PlaceStore store(m_file);
    QCOMPARE(describe(store.place("digest")), expected);

    // Whatever was there, a new place replaces it.
    const ReadingPlace fresh{QStringLiteral("epub://local/b.xhtml"), 8, 0.75};
    store.setPlace("digest", fresh);
    QCOMPARE(describe(PlaceStore(m_file).place("digest")), describe(fresh));
}

void TestPlaceStore::keepsTheMostRecentBooks()
{
    // Offset and address both depend on i, so a place returned for the wrong book would show.
    const auto placeOf = [](int i) {
        return ReadingPlace{QStringLiteral("epub://local/%1.xhtml").arg(i), i, 0.5};
    };
    {
        PlaceStore store(m_file);
        // The keys used later need kMaxBooks to lie above 250 and at most at 500: book 250 has to
        // be among these, and book 500 has to be new.
        for (int i = 0; i < PlaceStore::kMaxBooks; ++i)
            store.setPlace(bookKey(i), placeOf(i));
        QCOMPARE(storedBooks(m_file), PlaceStore::kMaxBooks);
        QVERIFY(store.place(bookKey(0)));

        // Setting the first book again makes it the most recent: the second is dropped.
        store.setPlace(bookKey(0), placeOf(0));
        // The order is now 1, 2 and so on up to the last, then 0. One book too many pushes out
        // book 1 and leaves book 2 as the oldest.
        store.setPlace(bookKey(500), placeOf(500));
        QCOMPARE(storedBooks(m_file), PlaceStore::kMaxBooks);
        QVERIFY(store.place(bookKey(0)));
        QVERIFY(!store.place(bookKey(1)));
        QVERIFY(store.place(bookKey(2)));
        QVERIFY(store.place(bookKey(500)));
    }
    {
        // A book whose order cannot be read goes before the oldest.
        QSettings raw(m_file, QSettings::IniFormat);
        // The store must read this change, so the first store is closed before it and a new one
        // opened after it.
        raw.setValue(QStringLiteral("Places/book-250/Serial"), QStringLiteral("x"));
    }
    PlaceStore store(m_file);
    store.setPlace(bookKey(501), placeOf(501));
    QCOMPARE(storedBooks(m_file), PlaceStore::kMaxBooks);
    QVERIFY(!store.place(bookKey(250)));
    // Book 2 was the oldest with a readable order and would have gone if the broken entry had not
    // been dropped first.
    QVERIFY(store.place(bookKey(2)));
    QCOMPARE(describe(store.place(bookKey(501))), describe(placeOf(501)));
}

void TestPlaceStore::counterAtItsEnd()
{
    // A full store whose order counter was edited to its largest value: the book set next is
    // still the newest, not one that wrapped round to the oldest and is dropped at once.
    {
        QSettings raw(m_file, QSettings::IniFormat);
        raw.setValue(QStringLiteral("Places/LastSerial"), std::numeric_limits<qint64>::max());
        // Fills the store by hand, because setPlace() would assign its own serials. They run from
        // 1 to kMaxBooks, so book 0 is the oldest.
        for (int i = 0; i < PlaceStore::kMaxBooks; ++i) {
            const QString group = QStringLiteral("Places/") + QString::fromLatin1(bookKey(i));
            raw.setValue(group + QStringLiteral("/Href"), QStringLiteral("epub://local/a.xhtml"));
            raw.setValue(group + QStringLiteral("/TextOffset"), 0);
            raw.setValue(group + QStringLiteral("/Fraction"), 0.0);
            raw.setValue(group + QStringLiteral("/Serial"), i + 1);
        }
    }
    PlaceStore store(m_file);
    const ReadingPlace place{QStringLiteral("epub://local/new.xhtml"), 3, 0.5};
    store.setPlace(bookKey(900), place);
    QCOMPARE(describe(PlaceStore(m_file).place(bookKey(900))), describe(place));
    QCOMPARE(storedBooks(m_file), PlaceStore::kMaxBooks);
    // Room was made by dropping the book with serial 1, so the order of the old books still counts
    // when the counter can go no higher.
    QVERIFY(!store.place(bookKey(0)));
}

// The store needs no window, so a core application is enough to run these tests.
QTEST_GUILESS_MAIN(TestPlaceStore)
#include "tst_placestore.moc"
