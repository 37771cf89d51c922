/*
 * Exercises the recent-files list together with a real QMenu and a settings store kept in a
 * temporary folder. Most tests attach a list through setUp(), change it by adding, removing,
 * limiting or clicking, and then compare two or three views of the same state: Items(), the
 * captions of the TMRUMenuItem actions, and the values below the list's settings key. The helpers
 * store() and storedValues() go to the settings directly, so a test can prepare or inspect them
 * without going through the list. init() empties the settings before each test row, so rows do not
 * depend on each other or on their order.
 */
#include "Errors.h"
#include "MRU.h"
#include "Settings.h"

#include <QMenu>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace vornelle;

namespace {

using TStored = QMap<QString, QVariant>;

// What the store holds below the list's key.
TStored storedValues()
{
    const auto store = OpenUserSettings();
    // Inside the group childKeys() gives bare names such as MRU1, so the result compares directly
    // with a map from parseStored().
    store->beginGroup(QString::fromUtf16(KMRURegistryPath));
    TStored values;
    for (const QString &name : store->childKeys())
        values.insert(name, store->value(name));
    return values;
}

// Adds or overwrites the given names and leaves other values under the key alone. The click test
// relies on this when it adds Marker beside entries that were saved before.
void store(const TStored &values)
{
    const auto settings = OpenUserSettings();
    settings->beginGroup(QString::fromUtf16(KMRURegistryPath));
    for (auto it = values.begin(); it != values.end(); ++it)
        settings->setValue(it.key(), it.value());
}

// "MRU1=a;MRU3=c" as a map, for readable table rows.
TStored parseStored(const QString &text)
{
    TStored values;
    // Empty parts are skipped, so an empty text gives an empty map. Each pair is cut at its first
    // "=", and later ones stay in the value. A path used in a table row therefore must not contain
    // ";".
    for (const QString &pair : text.split(u';', Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(u'=');
        values.insert(pair.left(eq), pair.mid(eq + 1));
    }
    return values;
}

// Selects by type, so separators and plain actions are left out. An index into the result is a
// position among the list's entries, not a position in the menu.
QList<TMRUMenuItem *> entries(const QMenu &menu)
{
    QList<TMRUMenuItem *> result;
    for (QAction *action : menu.actions())
        if (auto *entry = qobject_cast<TMRUMenuItem *>(action))
            result.append(entry);
    return result;
}

// These are the raw action texts, in which "&" is doubled. They equal Items() as long as full
// paths are shown and no path contains "&".
QStringList menuCaptions(const QMenu &menu)
{
    QStringList result;
    for (TMRUMenuItem *entry : entries(menu))
        result.append(entry->text());
    return result;
}

// Set up as the window does: key, then menu.
void setUp(TadpMRU &mru, QMenu &menu)
{
    // Setting the path already loads the stored entries, and the menu is built from them once it
    // is attached. valueThatIsNotText() needs the opposite order and so does not use this helper.
    mru.setRegistryPath(QString::fromUtf16(KMRURegistryPath));
    mru.setParentMenuItem(&menu);
}

} // namespace

class TestMRU : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void noKeyMeansEmptyList();
    void addItem_data();
    void addItem();
    void saveKeepsTheNewestFour();
    void loadAndSaveAroundGaps_data();
    void loadAndSaveAroundGaps();
    void valueThatIsNotText_data();
    void valueThatIsNotText();
    void maxItems_data();
    void maxItems();
    void captions_data();
    void captions();
    void otherMenuItemsStay();
    void updateBracketBuildsOnce();
    void removeItem();
    void clickNeitherMovesNorSaves_data();
    void clickNeitherMovesNorSaves();

private:
    // Holds the settings for the whole run and is deleted with the test object. Rows share this
    // folder, which is why init() has to clear it.
    QTemporaryDir m_settingsDir;
};

void TestMRU::initTestCase()
{
    QVERIFY(m_settingsDir.isValid());
    QStandardPaths::setTestModeEnabled(true);
    // Applies to QSettings objects created afterwards, so it has to come before the first
    // OpenUserSettings().
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
    // Guards the user's own settings: init() clears the whole store, and a failure here stops the
    // run before any init(). On platforms where setPath() has no effect on the native format, this
    // is the line that notices.
    QVERIFY(OpenUserSettings()->fileName().startsWith(m_settingsDir.path()));
}

void TestMRU::init()
{
    const auto settings = OpenUserSettings();
    // Clears everything in the store, not just the list's key, and sync() writes that out before
    // the test opens the settings again.
    settings->clear();
    settings->sync();
}

void TestMRU::noKeyMeansEmptyList()
{
    QMenu menu;
    TadpMRU mru;
    setUp(mru, menu);
    QVERIFY(mru.Items().isEmpty());
    QVERIFY(menu.actions().isEmpty());
    // The defaults the other tests build on: with a limit of 4, the fifth added name pushes out
    // the oldest, and full paths make the captions equal to the items.
    QCOMPARE(mru.MaxItems(), 4u);
    QVERIFY(mru.ShowFullPath());
}

void TestMRU::addItem_data()
{
    // Names are added from left to right, while the expected list is newest first.
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("five books leave the newest four")
        << QStringList{u"/b/1.epub"_qs, u"/b/2.epub"_qs, u"/b/3.epub"_qs, u"/b/4.epub"_qs,
                       u"/b/5.epub"_qs}
        << QStringList{u"/b/5.epub"_qs, u"/b/4.epub"_qs, u"/b/3.epub"_qs, u"/b/2.epub"_qs};
    // Names match without regard to case, but the spelling added last is the one kept.
    QTest::newRow("same name in another case: one entry, spelled the new way")
        << QStringList{u"C:\\Books\\A.epub"_qs, u"c:\\books\\a.epub"_qs}
        << QStringList{u"c:\\books\\a.epub"_qs};
    QTest::newRow("case beyond ASCII") << QStringList{u"/b/Ärger.epub"_qs, u"/b/ärger.epub"_qs}
                                       << QStringList{u"/b/ärger.epub"_qs};
    // After a, b, c the list reads c, b, a. Adding A takes out the matching a and puts A on top,
    // which gives A, c, b.
    QTest::newRow("an older entry moves to the top")
        << QStringList{u"a"_qs, u"b"_qs, u"c"_qs, u"A"_qs}
        << QStringList{u"A"_qs, u"c"_qs, u"b"_qs};
    QTest::newRow("empty names are ignored")
        << QStringList{u"a"_qs, QString(), u"b"_qs} << QStringList{u"b"_qs, u"a"_qs};
    QTest::newRow("relative names are kept as given")
        << QStringList{u"book.epub"_qs, u"../x.epub"_qs}
        << QStringList{u"../x.epub"_qs, u"book.epub"_qs};
}

void TestMRU::addItem()
{
    QFETCH(QStringList, added);
    QFETCH(QStringList, expected);
    QMenu menu;
    TadpMRU mru;
    setUp(mru, menu);
    for (const QString &name : added)
        mru.AddItem(name);
    QCOMPARE(mru.Items(), expected);
    QCOMPARE(menuCaptions(menu), expected);
    // Tag() is the entry's index in Items(), counted from 0 at the top, and has to be renumbered
    // whenever the order changes.
    for (qsizetype i = 0; i < expected.size(); ++i)
        QCOMPARE(entries(menu).at(i)->Tag(), i);
    // Adding writes nothing.
    QVERIFY(storedValues().isEmpty());
}

void TestMRU::saveKeepsTheNewestFour()
{
    {
        QMenu menu;
        TadpMRU mru;
        setUp(mru, menu);
        // Adds 1 to 5 with a limit of four, so 1 drops out and 5, the newest, is saved as MRU1.
        for (int i = 1; i <= 5; ++i)
            mru.AddItem(u"/books/"_qs + QString::number(i) + u".epub"_qs);
        mru.SaveMRU();
    }
    QCOMPARE(storedValues(), parseStored(u"MRU1=/books/5.epub;MRU2=/books/4.epub;"
                                         u"MRU3=/books/3.epub;MRU4=/books/2.epub"_qs));
    // The next run reads them back in order.
    QMenu menu;
    // A second list with a menu of its own shares nothing with the first except the store, so what
    // it shows must have come from there.
    TadpMRU mru;
    setUp(mru, menu);
    QCOMPARE(mru.Items(), (QStringList{u"/books/5.epub"_qs, u"/books/4.epub"_qs,
                                       u"/books/3.epub"_qs, u"/books/2.epub"_qs}));
    QCOMPARE(menuCaptions(menu), mru.Items());
}

void TestMRU::loadAndSaveAroundGaps_data()
{
    // Each row follows one round trip: what is stored, what a list loads from it, what the store
    // holds after that list saves, and what the next list loads.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("loaded");
    QTest::addColumn<QString>("afterSave");
    QTest::addColumn<QStringList>("reloaded");
    // Loading gives a, c. Saving numbers them anew as MRU1=a and MRU2=c, but the old MRU3 behind
    // the gap stays, so the next load finds c twice.
    QTest::newRow("MRU1 and MRU3: the gap closes, the old MRU3 survives the save")
        << u"MRU1=a;MRU3=c"_qs << QStringList{u"a"_qs, u"c"_qs} << u"MRU1=a;MRU2=c;MRU3=c"_qs
        << QStringList{u"a"_qs, u"c"_qs, u"c"_qs};
    QTest::newRow("no MRU1: nothing is deleted")
        << u"MRU2=b"_qs << QStringList{u"b"_qs} << u"MRU1=b;MRU2=b"_qs
        << QStringList{u"b"_qs, u"b"_qs};
    // MRU5 and MRU6 are not loaded, yet the save removes them. They follow MRU1 without a gap,
    // unlike MRU3 in the first row.
    QTest::newRow("values beyond the limit are not read")
        << u"MRU1=a;MRU2=b;MRU3=c;MRU4=d;MRU5=e;MRU6=f"_qs
        << QStringList{u"a"_qs, u"b"_qs, u"c"_qs, u"d"_qs} << u"MRU1=a;MRU2=b;MRU3=c;MRU4=d"_qs
        << QStringList{u"a"_qs, u"b"_qs, u"c"_qs, u"d"_qs};
    // The name must be MRU and a plain number without a leading zero. Lookalikes are neither
    // loaded nor removed by the save.
    QTest::newRow("names that only look alike are not entries")
        << u"MRU01=x;MRU=y;MRUa=z;MRU2=b"_qs << QStringList{u"b"_qs}
        << u"MRU01=x;MRU=y;MRUa=z;MRU1=b;MRU2=b"_qs << QStringList{u"b"_qs, u"b"_qs};
    // Only adding folds names that differ in case; loading takes the values as they are.
    QTest::newRow("duplicates are loaded as stored")
        << u"MRU1=a;MRU2=A"_qs << QStringList{u"a"_qs, u"A"_qs} << u"MRU1=a;MRU2=A"_qs
        << QStringList{u"a"_qs, u"A"_qs};
    // An unquoted comma separates list items in an INI file, so such a path must come back as one
    // text and not as a list.
    QTest::newRow("paths with commas and quotes")
        << u"MRU1=/b/x, y \"z\".epub"_qs << QStringList{u"/b/x, y \"z\".epub"_qs}
        << u"MRU1=/b/x, y \"z\".epub"_qs << QStringList{u"/b/x, y \"z\".epub"_qs};
}

void TestMRU::loadAndSaveAroundGaps()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, loaded);
    QFETCH(QString, afterSave);
    QFETCH(QStringList, reloaded);
    store(parseStored(stored));
    {
        QMenu menu;
        TadpMRU mru;
        setUp(mru, menu);
        QCOMPARE(mru.Items(), loaded);
        QCOMPARE(menuCaptions(menu), loaded);
        mru.SaveMRU();
    }
    QCOMPARE(storedValues(), parseStored(afterSave));
    TadpMRU next;
    // This list has no menu, which shows that loading does not depend on one.
    next.setRegistryPath(QString::fromUtf16(KMRURegistryPath));
    QCOMPARE(next.Items(), reloaded);
}

void TestMRU::valueThatIsNotText_data()
{
    QTest::addColumn<QVariant>("second");
    // The length is given because the bytes contain a zero, at which a plain C string would end.
    QTest::newRow("bytes") << QVariant(QByteArray("a\0b", 3));
    QTest::newRow("list") << QVariant(QStringList{u"a"_qs, u"b"_qs});
}

void TestMRU::valueThatIsNotText()
{
    QFETCH(QVariant, second);
    store({{u"MRU1"_qs, u"first"_qs}, {u"MRU2"_qs, second}, {u"MRU3"_qs, u"third"_qs}});
    QMenu menu;
    TadpMRU mru;
    // The menu is attached first because setRegistryPath() is expected to throw. With setUp() the
    // exception would leave the list without a menu, and there would be no captions to check.
    mru.setParentMenuItem(&menu);
    try {
        mru.setRegistryPath(QString::fromUtf16(KMRURegistryPath));
        QFAIL("no error raised");
    } catch (const EError &e) {
        QCOMPARE(e.message(), u"Invalid data type for 'MRU2'"_qs);
    }
    // Loading stopped with what it had read, and the menu shows it.
    QCOMPARE(mru.Items(), QStringList{u"first"_qs});
    QCOMPARE(menuCaptions(menu), QStringList{u"first"_qs});
}

void TestMRU::maxItems_data()
{
    // The columns are the value set, the limit then reported, and the number of entries right
    // after setting it and after one more AddItem().
    QTest::addColumn<quint32>("value");
    QTest::addColumn<quint32>("limit");
    QTest::addColumn<int>("countAfterSet");
    QTest::addColumn<int>("countAfterAdd");
    // The list holds four entries when the limit is set.
    QTest::newRow("0 means 1, without shortening at once") << 0u << 1u << 4 << 1;
    QTest::newRow("same value changes nothing") << 4u << 4u << 4 << 4;
    // Four entries become two at once. Adding one then drops another from the end, so the count
    // stays 2.
    QTest::newRow("smaller limit cuts from the end") << 2u << 2u << 2 << 2;
    QTest::newRow("1") << 1u << 1u << 1 << 1;
    QTest::newRow("larger limit keeps all") << 10u << 10u << 4 << 5;
    QTest::newRow("2147483647 is kept") << 2147483647u << 2147483647u << 4 << 5;
    // Values above 2147483647 do not stop at that number but become 2147483646, one less than the
    // largest value that is kept.
    QTest::newRow("2147483648 becomes 2147483646") << 2147483648u << 2147483646u << 4 << 5;
    QTest::newRow("4294967295 becomes 2147483646") << 4294967295u << 2147483646u << 4 << 5;
}

void TestMRU::maxItems()
{
    QFETCH(quint32, value);
    QFETCH(quint32, limit);
    QFETCH(int, countAfterSet);
    QFETCH(int, countAfterAdd);
    QMenu menu;
    TadpMRU mru;
    setUp(mru, menu);
    // Added in reverse, so the list reads a, b, c, d, and a cut from the end leaves a in first
    // place for every limit.
    for (const QString &name : {u"d"_qs, u"c"_qs, u"b"_qs, u"a"_qs})
        mru.AddItem(name);
    mru.setMaxItems(value);
    QCOMPARE(mru.MaxItems(), limit);
    QCOMPARE(mru.Items().size(), countAfterSet);
    QCOMPARE(menuCaptions(menu), mru.Items());
    QCOMPARE(mru.Items().first(), u"a"_qs);
    mru.AddItem(u"new"_qs);
    QCOMPARE(mru.Items().size(), countAfterAdd);
    QCOMPARE(mru.Items().first(), u"new"_qs);
    QCOMPARE(menuCaptions(menu), mru.Items());
}

void TestMRU::captions_data()
{
    // The third column is what the user should read. The test itself works out the doubled "&"
    // expected in the action text.
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("fullPath");
    QTest::addColumn<QString>("shown");
    QTest::newRow("full path") << u"/home/u/Books/War.epub"_qs << true
                               << u"/home/u/Books/War.epub"_qs;
    QTest::newRow("file name only") << u"/home/u/Books/War.epub"_qs << false << u"War.epub"_qs;
    QTest::newRow("no folder") << u"War.epub"_qs << false << u"War.epub"_qs;
    QTest::newRow("& in the path")
        << u"/b/Tom & Jerry.epub"_qs << true << u"/b/Tom & Jerry.epub"_qs;
    // Only the name after the last slash is shown, so the "&" of the folder disappears, and the
    // two in the name become four in text().
    QTest::newRow("&& in the file name") << u"/b&c/A&&B.epub"_qs << false << u"A&&B.epub"_qs;
}

void TestMRU::captions()
{
    QFETCH(QString, path);
    QFETCH(bool, fullPath);
    QFETCH(QString, shown);
    QMenu menu;
    TadpMRU mru;
    setUp(mru, menu);
    mru.AddItem(path);
    // Switched after the entry was added, so an entry already in the menu has to change its
    // caption.
    mru.setShowFullPath(fullPath);
    const QList<TMRUMenuItem *> items = entries(menu);
    QCOMPARE(items.size(), 1);
    // Every "&" is doubled, so the menu draws each one instead of taking it as an access key.
    QCOMPARE(items.first()->text(), QString(shown).replace(u'&', u"&&"_qs));
    QCOMPARE(items.first()->iconText(), shown);
    QCOMPARE(items.first()->shortcut(), QKeySequence());
}

void TestMRU::otherMenuItemsStay()
{
    QMenu first;
    QAction *other = first.addAction(u"Other"_qs);
    first.addSeparator();
    TadpMRU mru;
    setUp(mru, first);
    mru.AddItem(u"a"_qs);
    mru.AddItem(u"b"_qs);
    // Four actions: Other, the separator, and the entries b and a behind them.
    QCOMPARE(first.actions().size(), 4);
    QCOMPARE(first.actions().first(), other);
    QCOMPARE(menuCaptions(first), (QStringList{u"b"_qs, u"a"_qs}));

    // Moving to another menu takes the entries off the first one.
    QMenu second;
    mru.setParentMenuItem(&second);
    QCOMPARE(first.actions().size(), 2);
    QCOMPARE(menuCaptions(second), (QStringList{u"b"_qs, u"a"_qs}));

    // A menu that goes away is forgotten.
    {
        QMenu shortLived;
        mru.setParentMenuItem(&shortLived);
    }
    QCOMPARE(mru.ParentMenuItem(), nullptr);
    // With its menu destroyed the list must still take new names, and must not fall back to the
    // menu it had before.
    mru.AddItem(u"c"_qs);
    QCOMPARE(mru.Items().size(), 3);
    QVERIFY(entries(second).isEmpty());

    // The list going away leaves the menu's own items.
    {
        // This list has no settings path and so holds only x, which makes three actions in the
        // menu until the list is destroyed.
        TadpMRU local;
        local.setParentMenuItem(&first);
        local.AddItem(u"x"_qs);
        QCOMPARE(first.actions().size(), 3);
    }
    QCOMPARE(first.actions().size(), 2);
    QCOMPARE(first.actions().first(), other);
}

void TestMRU::updateBracketBuildsOnce()
{
    QMenu menu;
    TadpMRU mru;
    setUp(mru, menu);
    mru.BeginUpdate();
    mru.AddItem(u"a"_qs);
    mru.AddItem(u"b"_qs);
    // The names are already in the list, but the menu is not touched until EndUpdate().
    QVERIFY(menu.actions().isEmpty());
    mru.EndUpdate();
    QCOMPARE(menuCaptions(menu), (QStringList{u"b"_qs, u"a"_qs}));
}

void TestMRU::removeItem()
{
    QMenu menu;
    TadpMRU mru;
    setUp(mru, menu);
    mru.AddItem(u"/b/One.epub"_qs);
    mru.AddItem(u"/b/Two.epub"_qs);
    // Matching ignores case here as it does when adding, and the result tells whether an entry was
    // found.
    QVERIFY(mru.RemoveItem(u"/B/ONE.EPUB"_qs));
    QVERIFY(!mru.RemoveItem(u"/b/Three.epub"_qs));
    QCOMPARE(mru.Items(), QStringList{u"/b/Two.epub"_qs});
    QCOMPARE(menuCaptions(menu), QStringList{u"/b/Two.epub"_qs});
}

void TestMRU::clickNeitherMovesNorSaves_data()
{
    // The clicked index counts from the newest entry. Adding a, b, c shows c, b, a, so index 1 is
    // b.
    QTest::addColumn<bool>("fullPath");
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<int>("clicked");
    QTest::addColumn<QString>("opened");
    QTest::newRow("second of three")
        << true << QStringList{u"/b/a.epub"_qs, u"/b/b.epub"_qs, u"/b/c.epub"_qs} << 1
        << u"/b/b.epub"_qs;
    // Both entries read book.epub, so the path reported cannot have been worked out from the
    // caption.
    QTest::newRow("same file name in two folders, each opens its own")
        << false << QStringList{u"/x/book.epub"_qs, u"/y/book.epub"_qs} << 1 << u"/x/book.epub"_qs;
    QTest::newRow("an entry with &")
        << true << QStringList{u"/b/R&D.epub"_qs, u"/b/z.epub"_qs} << 1 << u"/b/R&D.epub"_qs;
}

void TestMRU::clickNeitherMovesNorSaves()
{
    QFETCH(bool, fullPath);
    QFETCH(QStringList, added);
    QFETCH(int, clicked);
    QFETCH(QString, opened);
    QMenu menu;
    // Takes the first place in the menu, so an entry's index differs from its position: entry 1 is
    // the third action.
    menu.addAction(u"Other"_qs);
    TadpMRU mru;
    setUp(mru, menu);
    mru.setShowFullPath(fullPath);
    for (const QString &name : added)
        mru.AddItem(name);
    mru.SaveMRU();
    const TStored saved = storedValues();
    const QStringList before = mru.Items();

    QStringList reported;
    mru.setOnClick([&](TadpMRU *sender, const QString &fileName) {
        QCOMPARE(sender, &mru);
        reported.append(fileName);
        // The window opens the book here; change the store behind the list's back to show
        // that the list writes nothing afterwards.
        store({{u"Marker"_qs, u"1"_qs}});
    });
    menu.popup(QPoint(40, 40));
    // The popup must be on screen before its geometry is used to aim the click.
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    TMRUMenuItem *target = entries(menu).at(clicked);
    QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(target).center());
    QTRY_COMPARE(reported, QStringList{opened});
    QCOMPARE(mru.Items(), before);
    // The values saved before the click plus the marker set by the handler; anything else would
    // mean that the click wrote to the store.
    TStored expected = saved;
    expected.insert(u"Marker"_qs, u"1"_qs);
    QCOMPARE(storedValues(), expected);
}

// Supplies main() with a QApplication, which QMenu needs. The moc output is included below because
// the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestMRU)
#include "tst_mru.moc"
