#include "BookmarksMenu.h"
#include "BookmarkStore.h"
#include "Browser.h"
#include "EpubFixture.h"
#include "EpubScheme.h"
#include "MainWindow.h"
#include "MessageBoxes.h"
#include "PageTableCache.h"
#include "ReadingSession.h"
#include "StoreProblems.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QWebEngineView>

using namespace vornelle;
using namespace vornelle::test;

namespace {

const bool kSchemeRegistered = (RegisterEpubScheme(), true);
const QString kSample = QStringLiteral(VORNELLE_SAMPLE_BOOK);

// A home of this run's own, set before the application starts: bookmarks, settings and
// cached pages go there and never reach the profile of whoever runs the tests.
QTemporaryDir &testHome()
{
    static QTemporaryDir home;
    return home;
}
const bool kOwnHome = [] {
    const QByteArray home = QFile::encodeName(testHome().path());
    qputenv("HOME", home);
    qputenv("XDG_DATA_HOME", home + "/data");
    qputenv("XDG_CONFIG_HOME", home + "/config");
    qputenv("XDG_CACHE_HOME", home + "/cache");
    return true;
}();

QSettings store()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, u"Vornelle"_qs, u"Vornelle"_qs);
}

// Text without its whitespace, which layout and collapsing treat differently.
QString squeezed(QString text)
{
    text.remove(QRegularExpression(u"\\s+"_qs));
    if (text.endsWith(u'\u2026'))
        text.chop(1);
    return text;
}

// The text of the shown page from its first visible character on, found by the characters'
// places on the screen (not by any text offset), without whitespace.
const QString kTextShownScript = QStringLiteral(R"JS((function () {
  var d = document.documentElement, b = document.body || d;
  var W = d.clientWidth, H = d.clientHeight;
  var walker = document.createTreeWalker(b, NodeFilter.SHOW_TEXT);
  var range = document.createRange(), out = '';
  for (var n = walker.nextNode(); n && out.length < 200; n = walker.nextNode()) {
    if (n.parentElement && n.parentElement.closest('script, style')) continue;
    if (!out) {
      range.selectNodeContents(n);
      var whole = range.getBoundingClientRect();
      if (whole.bottom < 0 || whole.top > H) continue;
    }
    for (var i = 0; i < n.data.length && out.length < 200; ++i) {
      if (/\s/.test(n.data[i])) continue;
      if (!out) {
        range.setStart(n, i);
        range.setEnd(n, i + 1);
        var r = range.getBoundingClientRect();
        if (!(r.width > 0 && r.top >= -1 && r.bottom <= H + 1 && r.left >= -1 && r.right <= W + 1))
          continue;
      }
      out += n.data[i];
    }
  }
  return out;
})())JS");

} // namespace

// Bookmarks as the reader uses them: Ctrl+D on a page, the Bookmarks menu with page numbers
// and first words, going back to a bookmark in a window opened later, renaming and deleting
// in the dialog, and bookmark files that are damaged or cannot be written. The real window
// under the offscreen platform, real keys, the sample book.
class TestBookmarks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        Q_UNUSED(kSchemeRegistered);
        Q_UNUSED(kOwnHome);
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(QDir::homePath().startsWith(testHome().path()));
    }
    void init()
    {
        m_boxes.clear();
        SetBoxInterceptor(
            [this](TBoxKind, const QString &, const QString &text) { m_boxes.append(text); });
        StoreProblems::instance().reset();
        QSettings s = store();
        for (const QString &group : {u"Places"_qs, u"View"_qs, u"Window"_qs})
            s.remove(group);
        s.sync();
        QDir(PageTableCache().folder()).removeRecursively();
        const QString folder = BookmarkStore().folder();
        QFile::remove(folder); // a file put in its place by a test
        QDir(folder).removeRecursively();
    }
    void cleanup()
    {
        m_window.reset();
        SetBoxInterceptor({});
        QFile::remove(BookmarkStore().folder());
    }

    void bookmarkOutlivesTheWindow();
    void onePerPlaceInReadingOrder();
    void wordsAsTheReaderSeesThem();
    void renameAndDelete();
    void damagedFile_data();
    void damagedFile();
    void unwritableFolder();

private:
    // waitForPages false: returns while the pages are still being counted.
    void openWindow(const QString &book = kSample, bool waitForPages = true)
    {
        m_window = std::make_unique<MainWindow>();
        m_window->resize(600, 640);
        m_window->show();
        QApplication::setActiveWindow(m_window.get());
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QVERIFY(m_window->openBook(book));
        if (waitForPages)
            QVERIFY(m_window->waitForPages());
    }
    QAction *action(const char *name) const
    {
        return m_window->findChild<QAction *>(QLatin1String(name));
    }
    QWidget *documentWidget() const { return m_window->browser()->view()->focusProxy(); }
    QMenu *bookmarksMenu() const { return m_window->findChild<QMenu *>(u"mnuBookmarks"_qs); }
    // The menu's bookmark items, as the menu shows them: what follows its separator.
    QList<QAction *> entries() const
    {
        const QList<QAction *> all = bookmarksMenu()->actions();
        qsizetype i = 0;
        while (i < all.size() && !all[i]->isSeparator())
            ++i;
        return all.mid(i + 1);
    }
    QStringList labels() const
    {
        QStringList texts;
        for (QAction *entry : entries())
            texts.append(entry->text());
        return texts;
    }
    // Bookmarks the page on show with Ctrl+D and waits for its first words.
    void bookmarkHere()
    {
        m_window->session()->waitForView();
        const qsizetype before = entries().size();
        QTest::keyClick(documentWidget(), Qt::Key_D, Qt::ControlModifier);
        QTRY_COMPARE(entries().size(), before + 1);
        QTRY_VERIFY2(!labels().join(u'\n').contains(u"\u2013 \u2026"_qs),
                     qPrintable(labels().join(u'\n')));
    }
    QString textShown() const
    {
        m_window->session()->waitForView();
        return m_window->browser()->RunScript(kTextShownScript).toString();
    }
    QString bookFile() const { return BookmarkStore().filePath(BookDigest(kSample).toHex()); }

    std::unique_ptr<MainWindow> m_window;
    QStringList m_boxes;
};

void TestBookmarks::bookmarkOutlivesTheWindow()
{
    constexpr int kPage = 5;
    openWindow();
    m_window->showPage(kPage);
    bookmarkHere();
    QCOMPARE(entries().size(), 1);
    const QString label = entries()[0]->text();
    QVERIFY2(label.startsWith(u"p. 5 \u2013 "_qs), qPrintable(label));
    // The words are those the page begins with.
    const QString words = label.mid(label.indexOf(u'\u2013') + 2);
    QVERIFY2(textShown().startsWith(squeezed(words)), qPrintable(words + u" / "_qs + textShown()));
    QVERIFY(QFileInfo::exists(bookFile()));

    // Reading on, then the book in a new window: the bookmark is there as it was.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(documentWidget(), Qt::Key_PageDown);
    QTRY_COMPARE(m_window->session()->currentPage(), kPage + 3);
    // Without counted pages kept from before, the number follows once they are counted.
    m_window.reset();
    QDir(PageTableCache().folder()).removeRecursively();
    openWindow(kSample, false);
    QCOMPARE(labels(), QStringList{u"p. \u2026 \u2013 "_qs + words});
    QVERIFY(m_window->waitForPages());
    QCOMPARE(labels(), QStringList{label});
    QVERIFY(m_window->session()->currentPage() != kPage);

    // Choosing it shows its page: the counter, and the text at the top of the view.
    entries()[0]->trigger();
    QTRY_COMPARE(m_window->session()->currentPage(), kPage);
    QTRY_VERIFY(m_window->counterText().startsWith(u"5 / "_qs));
    QVERIFY2(textShown().startsWith(squeezed(words)), qPrintable(words + u" / "_qs + textShown()));
    QVERIFY(m_boxes.isEmpty());
}

void TestBookmarks::onePerPlaceInReadingOrder()
{
    openWindow();
    QVERIFY(action("actAddBookmark")->isEnabled());
    QCOMPARE(action("actAddBookmark")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_D));
    QCOMPARE(bookmarksMenu()->title(), u"&Bookmarks"_qs);
    // Between View and Help.
    QStringList titles;
    for (QAction *menu : m_window->menuBar()->actions())
        titles.append(menu->objectName());
    QVERIFY2(titles.indexOf(u"mnuBookmarks"_qs) == titles.indexOf(u"View1"_qs) + 1 &&
                 titles.indexOf(u"Help1"_qs) == titles.indexOf(u"mnuBookmarks"_qs) + 1,
             qPrintable(titles.join(u' ')));

    const int last = m_window->session()->pageCount();
    m_window->showPage(last - 1);
    bookmarkHere();
    m_window->showPage(3);
    bookmarkHere();
    // The same place again adds nothing, however it is reached.
    QTest::keyClick(documentWidget(), Qt::Key_D, Qt::ControlModifier);
    m_window->showPage(4);
    m_window->showPage(3);
    QTest::keyClick(documentWidget(), Qt::Key_D, Qt::ControlModifier);
    QTest::qWait(200);
    const QStringList shown = labels();
    QCOMPARE(shown.size(), 2);
    QVERIFY2(shown[0].startsWith(u"p. 3 \u2013 "_qs) &&
                 shown[1].startsWith(QStringLiteral("p. %1 \u2013 ").arg(last - 1)),
             qPrintable(shown.join(u'\n')));
    QCOMPARE(BookmarkStore().load(BookDigest(kSample).toHex()).size(), 2);

    // Without a book there is nothing to bookmark, and no bookmarks show.
    QVERIFY(m_window->execute(action("actCloseBook")));
    m_window->updateActions();
    QVERIFY(!action("actAddBookmark")->isEnabled());
    QVERIFY(!action("actEditBookmarks")->isEnabled());
    QVERIFY(entries().isEmpty());
    QTest::keyClick(documentWidget(), Qt::Key_D, Qt::ControlModifier);
    QVERIFY(entries().isEmpty());
    QCOMPARE(BookmarkStore().load(BookDigest(kSample).toHex()).size(), 2);
}

void TestBookmarks::wordsAsTheReaderSeesThem()
{
    // Words split over inline markup, blocks and a line break without spaces between them in
    // the source, a no-break space, and text that does not show (hidden, a ruby annotation, a
    // script) must come out as the reader reads them.
    EpubFixture fixture;
    fixture.add(u"OEBPS/content.opf"_qs,
                Opf("<dc:title>Words</dc:title><dc:language>en</dc:language>"
                    "<dc:identifier id=\"id\">words</dc:identifier>",
                    Item("c1", "c1.xhtml"), "<spine><itemref idref=\"c1\"/></spine>"));
    fixture.add(u"OEBPS/c1.xhtml"_qs,
                Xhtml("<h1>Chapter One</h1><p>It <i>was</i> a bright&#160;cold<br/>day in "
                      "<span style=\"display: none\">HIDDEN</span>April, "
                      "<ruby>\xe6\xbc\xa2<rt>kan</rt></ruby> and the clocks were striking "
                      "thirteen.</p><script>var x = 1;</script>"));
    const QString book = fixture.save();
    QVERIFY(!book.isEmpty());
    openWindow(book);
    bookmarkHere();
    QCOMPARE(labels(), QStringList{u"p. 1 \u2013 Chapter One It was a bright cold day\u2026"_qs});

    // From a place inside the text: "was" starts after "Chapter One" and "It ".
    const QString url = m_window->session()->currentPlace().href;
    QVERIFY2(url.endsWith(u"/c1.xhtml"_qs), qPrintable(url));
    QString text;
    bool answered = false;
    m_window->session()->textAt(url, 14, 200, [&](const QString &words) {
        text = words;
        answered = true;
    });
    QTRY_VERIFY(answered);
    QCOMPARE(text,
             u"was a bright cold day in April, \u6f22 and the clocks were striking thirteen."_qs);
    // Another document than the one on show has no words to give.
    answered = false;
    m_window->session()->textAt(QString(url).replace(u"/c1.xhtml"_qs, u"/c2.xhtml"_qs), 0, 200,
                                [&](const QString &words) {
                                    text = words;
                                    answered = true;
                                });
    QTRY_VERIFY(answered);
    QCOMPARE(text, QString());
}

void TestBookmarks::renameAndDelete()
{
    openWindow();
    m_window->showPage(3);
    bookmarkHere();
    m_window->showPage(6);
    bookmarkHere();
    m_window->showPage(8);
    bookmarkHere();
    const QStringList before = labels();
    const QString wordsOf3 = before[0].mid(before[0].indexOf(u'\u2013') + 2);

    QVERIFY(m_window->execute(action("actEditBookmarks")));
    auto *dialog = m_window->findChild<QDialog *>(u"dlgBookmarks"_qs);
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    auto *list = dialog->findChild<QTreeWidget *>(u"lstBookmarks"_qs);
    QCOMPARE(list->topLevelItemCount(), 3);
    QCOMPARE(list->topLevelItem(1)->text(0), u"6"_qs);

    // Rename: the button opens the name for editing in place.
    list->setCurrentItem(list->topLevelItem(0));
    QTest::mouseClick(dialog->findChild<QPushButton *>(u"btnRenameBookmark"_qs), Qt::LeftButton);
    QLineEdit *editor = nullptr;
    QTRY_VERIFY((editor = list->viewport()->findChild<QLineEdit *>()) != nullptr);
    QCOMPARE(editor->text(), wordsOf3);
    editor->selectAll();
    QTest::keyClicks(editor, u"Start & here"_qs);
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(labels().value(0), u"p. 3 \u2013 Start && here"_qs);
    QCOMPARE(list->topLevelItem(0)->text(1), u"Start & here"_qs);

    // Delete: the key, then the button.
    list->setFocus();
    list->setCurrentItem(list->topLevelItem(1));
    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(list->topLevelItemCount(), 2);
    QCOMPARE(labels(), (QStringList{u"p. 3 \u2013 Start && here"_qs, before[2]}));
    list->setCurrentItem(list->topLevelItem(1));
    QTest::mouseClick(dialog->findChild<QPushButton *>(u"btnDeleteBookmark"_qs), Qt::LeftButton);
    QCOMPARE(labels(), QStringList{u"p. 3 \u2013 Start && here"_qs});
    QCOMPARE(list->topLevelItemCount(), 1);

    // Both outlive the window.
    m_window.reset();
    openWindow();
    QCOMPARE(labels(), QStringList{u"p. 3 \u2013 Start && here"_qs});

    // A blank name gives the bookmark its words back, and that is kept too.
    m_window->bookmarks()->showEditor();
    list = m_window->findChild<QTreeWidget *>(u"lstBookmarks"_qs);
    list->setCurrentItem(list->topLevelItem(0));
    list->editItem(list->topLevelItem(0), 1);
    QTRY_VERIFY((editor = list->viewport()->findChild<QLineEdit *>()) != nullptr);
    editor->clear();
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(labels(), QStringList{before[0]});
    m_window.reset();
    openWindow();
    QCOMPARE(labels(), QStringList{before[0]});
    QVERIFY(m_boxes.isEmpty());
}

void TestBookmarks::damagedFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("kept"); // bookmarks that still read
    QTest::newRow("garbage") << QByteArray("\x89PNG\r\n\x1a\n\x00\x00 not json", 20) << 0;
    QTest::newRow("wrong shape") << QByteArray("[1, 2, 3]") << 0;
    QTest::newRow("entries of the wrong types")
        << QByteArray("{\"format\": 1, \"bookmarks\": [{\"href\": 5, \"textOffset\": \"x\"}, "
                      "{\"href\": \"epub://local/x.xhtml\", \"textOffset\": -3}, 7, "
                      "{\"href\": \"epub://local/OEBPS/nowhere.xhtml\", \"textOffset\": 0, "
                      "\"name\": \"kept\"}]}")
        << 1;
}

void TestBookmarks::damagedFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, kept);
    const QString file = bookFile();
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }
    openWindow();
    // The book opens, and says once what became of the file.
    QVERIFY(m_window->session()->pageCount() > 1);
    QCOMPARE(m_boxes.size(), 1);
    const QStringList aside =
        QDir(QFileInfo(file).absolutePath())
            .entryList({QFileInfo(file).fileName() + u".corrupt-*"_qs}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QVERIFY2(m_boxes[0].contains(aside[0]), qPrintable(m_boxes[0]));
    QFile setAside(QFileInfo(file).absolutePath() + u'/' + aside[0]);
    QVERIFY(setAside.open(QIODevice::ReadOnly));
    QCOMPARE(setAside.readAll(), bytes);
    QCOMPARE(entries().size(), kept);
    // A bookmark of a document the book does not have shows, but leads nowhere.
    for (QAction *entry : entries())
        QVERIFY(!entry->isEnabled());

    // Bookmarking goes on as usual.
    m_window->showPage(2);
    bookmarkHere();
    QCOMPARE(BookmarkStore().load(BookDigest(kSample).toHex()).size(), kept + 1);
    QCOMPARE(m_boxes.size(), 1);
}

void TestBookmarks::unwritableFolder()
{
    // The bookmarks folder's place is taken by a file: nothing can be written there.
    const QString folder = BookmarkStore().folder();
    QVERIFY(QDir().mkpath(QFileInfo(folder).absolutePath()));
    {
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    openWindow();
    QVERIFY(m_boxes.isEmpty());
    m_window->showPage(3);
    bookmarkHere();
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY2(m_boxes[0].contains(u"cannot save your bookmarks"_qs), qPrintable(m_boxes[0]));
    // The bookmark works for as long as the book is open; the reader is told once.
    m_window->showPage(5);
    bookmarkHere();
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(entries().size(), 2);
    entries()[0]->trigger();
    QTRY_COMPARE(m_window->session()->currentPage(), 3);
    QVERIFY(QFileInfo(folder).isFile());
}

QTEST_MAIN(TestBookmarks)
#include "tst_bookmarks.moc"
