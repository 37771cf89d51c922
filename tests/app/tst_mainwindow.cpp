/*
 * Drives a real main window through Qt Test and checks what a reader would see: layout, command
 * states, menus, opening and failing books, printing, stored settings and recovery from damage.
 * Before each test or data row a fixture clears the stored settings, installs an interceptor that
 * turns message boxes into list entries, and builds a new window. Tests then act through keys,
 * clicks, actions or hooks that stand in for modal dialogs, wait for page counting to finish, and
 * compare the window's state with the recorded boxes. Helpers above the class build books, flatten
 * contents trees to text and record painted words. The order matters: the settings must be written
 * or cleared before a window is constructed, because the window loads them then.
 */
#include "Browser.h"
#include "Corpus.h"
#include "EpubFixture.h"
#include "EpubScheme.h"
#include "MainWindow.h"
#include "PageTableCache.h"
#include "MessageBoxes.h"
#include "MRU.h"
#include "ReadingSession.h"
#include "Settings.h"
#include "StoreProblems.h"
#include "UpdateCheck.h"
#include "WebServerProbe.h"

#include <csignal>
#include <optional>
#include <QWebEnginePage>
#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QScrollBar>
#include <QMessageBox>
#include <QPaintEngine>
#include <QPrinter>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QWebEngineView>

using namespace vornelle;
using namespace vornelle::test;

namespace {

// The comma expression runs the registration during static initialisation and then yields true. Qt
// WebEngine wants custom schemes registered before the application object exists, and QTEST_MAIN
// creates that object in main, so a call from initTestCase would come too late.
const bool kSchemeRegistered = (RegisterEpubScheme(), true);

// Path of the sample book, fixed at build time through a macro. Many tests rely on its shape:
// several pages, more than one document, and at least three top-level contents entries of which
// the second and third have children.
const QString kSample = QStringLiteral(VORNELLE_SAMPLE_BOOK);

// One intercepted message box. The fixture fills it by aggregate initialisation, so the field
// order kind, caption, text must match the braces in init().
struct Box
{
    TBoxKind kind;
    QString caption;
    QString text;
};

// Walks up the parent chain from the widget that has the focus. A plain comparison would not do
// for the web view, which hands the focus to a child widget of its own. Without any focus widget
// the loop does not start and the answer is false.
bool focusIsIn(const QWidget *widget)
{
    for (const QWidget *w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (w == widget)
            return true;
    }
    return false;
}

// The tree widget's nodes as "caption" lines indented by depth, each with its entry's href.
void treeLines(const QTreeWidgetItem *item, int depth, QStringList &out)
{
    // Null for a node without an entry; such a node gets its caption alone. An entry "Intro" at
    // depth 1 with href "ch1.xhtml" gives "  Intro -> ch1.xhtml".
    const THRef *ref = MainWindow::entryOf(item);
    out.append(QString(depth * 2, u' ') + item->text(0) +
               (ref ? u" -> "_qs + ref->href : QString()));
    // The parent's line is added before its children, in the same order as modelLines(), so that
    // the two lists can be compared line by line.
    for (int i = 0; i < item->childCount(); ++i)
        treeLines(item->child(i), depth + 1, out);
}

// The same listing taken from the book's own contents model. Indentation, arrow and visiting order
// must stay equal to those of treeLines(), because openBookFillsTheTree() compares both results as
// whole lists.
void modelLines(const std::vector<TTocNode> &nodes, int depth, QStringList &out)
{
    for (const TTocNode &node : nodes) {
        // A node's reference may be absent, as in a heading that leads nowhere, so it is tested
        // before its href is read.
        out.append(QString(depth * 2, u' ') + node.caption +
                   (node.ref ? u" -> "_qs + node.ref->href : QString()));
        modelLines(node.children, depth + 1, out);
    }
}

// A paint device that keeps the text painted on it, for what a widget shows as words.
class TextRecorder final : public QPaintDevice
{
public:
    // The engine gets a pointer to a device that is still being built. This works because the
    // engine's constructor does not use it; an engine that called back into the device there would
    // read m_size before it is set.
    explicit TextRecorder(QSize size) : m_engine(this), m_size(size) {}
    // The function is const in Qt's interface but must return a writable engine, which is why
    // m_engine is mutable.
    QPaintEngine *paintEngine() const override { return &m_engine; }
    QStringList texts() const { return m_engine.texts; }

protected:
    // Answers the questions a painter asks about its target. Width and height follow the size
    // given, so that a widget rendered here gets the same room as on the screen; the resolution is
    // a plain 96 dots per inch.
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            // Qt divides this value by the same scale to get the ratio as a fraction, so returning
            // the scale itself means exactly 1 and agrees with the unscaled ratio above.
            return int(QPaintDevice::devicePixelRatioFScale());
        default:
            // Covers the metrics not listed above, such as the sizes in millimetres and the number
            // of colours. They need a positive value but do not influence the recorded text.
            return 1000;
        }
    }

private:
    // A paint engine that draws nothing and keeps the strings. It has to implement the pure
    // virtual functions of QPaintEngine, and most of them are therefore empty.
    struct Engine final : QPaintEngine
    {
        // Claiming the full set of features keeps QPainter from replacing operations with emulated
        // ones, so text arrives as text items and not in some other drawn form.
        explicit Engine(TextRecorder *device) : QPaintEngine(QPaintEngine::AllFeatures)
        {
            Q_UNUSED(device);
        }
        // Must report success: a painter whose engine fails to begin stays inactive and would
        // deliver no text.
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState &) override {}
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF &, const QTextItem &item) override
        {
            // Stores the string as it is painted, that is after the view has shortened it. This is
            // how a test can see an ellipsis that the item's own text does not contain.
            texts.append(item.text());
        }
        Type type() const override { return QPaintEngine::User; }
        QStringList texts;
    };
    mutable Engine m_engine;
    QSize m_size;
};

// How many pages a PDF file has.
int pdfPages(const QString &file)
{
    QFile pdf(file);
    // A file that cannot be opened gives -1, so it cannot be mistaken for a file in which no page
    // was found.
    if (!pdf.open(QIODevice::ReadOnly))
        return -1;
    // Latin-1 turns each byte into exactly one character, so the binary parts of the file pass
    // through without decoding errors or lost positions.
    const QString bytes = QString::fromLatin1(pdf.readAll());
    // Counts page objects by their type entry. "/Type /Page" counts, while "/Type /Pages", the
    // node of the page tree, is refused by the lookahead because an s follows. The count works
    // only where page dictionaries are written as plain text, not inside compressed streams.
    return int(bytes.count(QRegularExpression(u"/Type\\s*/Page(?![s\\w])"_qs)));
}

// A book of long chapters: a cover and a contents page before them, then chapters whose
// contents entries (in the NCX) name their documents; one title longer than any pane.
QString bookWithFrontMatter(EpubFixture &epub, const QByteArray &longTitle)
{
    // The manifest, spine and navigation points grow side by side; the loop adds each chapter to
    // all three. An item left out of the spine would have no place in the reading order.
    QByteArray manifest = Item("cover", "cover.xhtml") + Item("toc", "toc.xhtml") +
                          Item("ncx", "toc.ncx", "application/x-dtbncx+xml");
    // The cover and the contents page come first in the reading order but get no navigation point
    // below. That leaves pages 1 and 2 outside the contents entries, which
    // contentsBeforeTheFirstEntry() depends on.
    QByteArray spine = "<spine toc=\"ncx\"><itemref idref=\"cover\"/><itemref idref=\"toc\"/>";
    QByteArray navPoints;
    // Eight sentences a paragraph and thirty paragraphs a chapter make 240 sentences, enough for a
    // chapter to run over several pages at the window's default size.
    const QByteArray paragraph =
        "<p>" +
        QByteArray("The sea was calm and the ship went on through the night. ").repeated(8) +
        "</p>";
    for (int i = 1; i <= 3; ++i) {
        const QByteArray id = "ch" + QByteArray::number(i);
        manifest += Item(id, id + ".xhtml");
        spine += "<itemref idref=\"" + id + "\"/>";
        // Only the second contents entry carries the caller's title. The heading inside that
        // document stays "Chapter 2", so the long title reaches the contents tree and not the page
        // text.
        const QByteArray title = i == 2 ? longTitle : "Chapter " + QByteArray::number(i);
        const QByteArray file = id + ".xhtml";
        navPoints += NavPoint(title.constData(), file.constData());
        epub.add(u"OEBPS/"_qs + QString::fromLatin1(id) + u".xhtml"_qs,
                 Xhtml("<h1>Chapter " + QByteArray::number(i) + "</h1>" + paragraph.repeated(30)));
    }
    epub.add(u"OEBPS/cover.xhtml"_qs, Xhtml("<h1>The cover</h1>"));
    epub.add(u"OEBPS/toc.xhtml"_qs, Xhtml("<h1>Contents</h1>"));
    epub.add(u"OEBPS/toc.ncx"_qs, Ncx(navPoints));
    epub.add(u"OEBPS/content.opf"_qs,
             Opf("<dc:title>Front matter</dc:title>", manifest, spine + "</spine>"));
    // Written last, once the container has its documents, the NCX and the package document. The
    // result is the path to give to openBook().
    return epub.save(u"front.epub"_qs);
}

} // namespace

// The fixture and the tests. A test gets a fresh window and an empty box list; one that needs a
// second program run replaces m_window, and the new window then loads what the earlier one stored.
class TestMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Mentions the constant so that it counts as used; the registration itself has already
        // happened before main.
        Q_UNUSED(kSchemeRegistered);
        // Moves the locations handed out by QStandardPaths to test folders, so that files stored
        // there do not mix with the account's own.
        QStandardPaths::setTestModeEnabled(true);
    }
    void init()
    {
        // Boxes are recorded across a whole test, so the list must be empty at its start; tests
        // that compare the count clear it again after steps that are expected to raise one.
        m_boxes.clear();
        // Installed before the window is built, so that a warning raised by the window's
        // constructor is recorded as well. Without an interceptor a modal box would wait for a
        // person and hang the run.
        SetBoxInterceptor([this](TBoxKind kind, const QString &caption, const QString &text) {
            m_boxes.append({kind, caption, text});
        });
        // Places and counted tables of earlier runs would move where the books open, and their
        // recent files would fill the menu.
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, u"Vornelle"_qs,
                        u"Vornelle"_qs);
        store.remove(u"Places"_qs);
        store.remove(u"Software/EPub"_qs);
        store.remove(u"Window"_qs);
        store.remove(u"Files"_qs);
        store.remove(u"View"_qs);
        // Writes the removals out before the window is constructed below; otherwise it might still
        // load the groups from the file.
        store.sync();
        // Cached page tables would let a window skip the counting of pages, and a test would then
        // start from the result of another one.
        QDir(PageTableCache().folder()).removeRecursively();
        m_window = std::make_unique<MainWindow>();
    }
    void cleanup()
    {
        // The window goes while the interceptor is still in place, so a message raised on closing
        // is recorded instead of opening a real box. The interceptor captures this object, which
        // is a further reason to take it out afterwards.
        m_window.reset();
        SetBoxInterceptor({});
    }

    // Qt Test runs these slots in the order declared. A slot whose name ends in _data fills the
    // table for the test of the same name, and init() and cleanup() run around each of its rows.
    void layout();
    void commandTable_data();
    void commandTable();
    void disabledCommandsDoNothing();
    void menus();
    void contentsPaneAndFocus();
    void contentsTreeExpandsTheSelection();
    void fullScreen();
    void fullScreenFromMaximized();
    void openBookFillsTheTree();
    void unknownFormatMessage_data();
    void unknownFormatMessage();
    void noDocumentsToRead_data();
    void noDocumentsToRead();
    void legacyOebDocumentsAreHtml_data();
    void legacyOebDocumentsAreHtml();
    void contentsBeforeTheFirstEntry();
    void printDialogAndNoPrinter();
    void failuresReachTheErrorBox();
    void messagesArePlainText();
    void openCommand();
    void commandLine();
    void recentFiles();
    void recentFilesKept_data();
    void recentFilesKept();
    void reopenLastBook_data();
    void reopenLastBook();
    void noOpenInsideARunningCommand();
    void missingRecentFile_data();
    void missingRecentFile();
    void unwritableStoresWarnOnce();
    void damagedSettingsFile_data();
    void damagedSettingsFile();
    void killedRenderProcess();
    void bookFileChangesWhileOpen_data();
    void bookFileChangesWhileOpen();
    void propertiesAndAbout();
    void checkForUpdates();
    void screenshot();

private:
    // Finds a command by its object name and does not return null: a wrong name ends the whole run
    // with a message. Callers can therefore use the result without a check.
    QAction *action(const char *name) const
    {
        auto *found = m_window->findChild<QAction *>(QLatin1String(name));
        if (!found)
            qFatal("no action %s", name);
        return found;
    }
    // Returns null when no child of that type and name exists, unlike action(). Most callers use
    // the result at once, so a renamed widget shows up as a crash unless the test checks it.
    template <typename T> T *child(const char *name) const
    {
        return m_window->findChild<T *>(QLatin1String(name));
    }
    // Needed by tests that look at visibility, focus or geometry, since a window that was not
    // shown has no settled layout.
    void showWindow()
    {
        m_window->show();
        // Makes the window the active one inside Qt, which keyboard focus needs; without it
        // hasFocus() could stay false however long a test waits.
        QApplication::setActiveWindow(m_window.get());
        // A failure here is recorded and returns from this helper only, so the calling test still
        // goes on with its next line.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Rebuilt for each test. Assigning a new window constructs it before the old one is destroyed,
    // so a test that needs the old one to finish first calls reset() on its own line.
    std::unique_ptr<MainWindow> m_window;
    // What the interceptor saw, oldest first. An empty list after a step proves that the step
    // raised no message.
    QList<Box> m_boxes;
};

// Pins the start-up geometry, with the pane closed and without a book. The numbers depend on one
// another: a change to the toolbar or the scroll bar moves several of them.
void TestMainWindow::layout()
{
    showWindow();
    QCOMPARE(m_window->windowTitle(), u"Vornelle"_qs);
    QCOMPARE(m_window->centralWidget()->width() + 0, 567);
    auto *toolbar = child<QToolBar>("tlbTop");
    QVERIFY(toolbar && toolbar->isVisible());
    // The toolbar takes its height from the central widget, so the sum is fixed and not the single
    // heights. The menu bar is outside this sum.
    QCOMPARE(m_window->centralWidget()->height() + toolbar->height(), 672);
    QCOMPARE(toolbar->iconSize(), QSize(32, 32));
    auto *counter = child<QLineEdit>("mmoPage");
    QVERIFY(counter && counter->isVisible());
    QCOMPARE(counter->text(), u"1 / 1"_qs);
    QCOMPARE(counter->size(), QSize(105, 38));
    QCOMPARE(toolbar->widgetForAction(action("actOpen"))->size(), QSize(44, 38));

    // Buttons on show, left to right; hidden ones take no room.
    QStringList shown;
    // Separators have a widget in the toolbar too, so the visibility test applies to them as well,
    // and a separator that belongs to hidden buttons drops out of the list.
    for (QAction *a : toolbar->actions()) {
        QWidget *w = toolbar->widgetForAction(a);
        if (w && w->isVisible())
            shown.append(a->isSeparator() ? u"|"_qs
                         : w == counter   ? u"mmoPage"_qs
                                          : a->objectName());
    }
    QCOMPARE(shown, (QStringList{u"actOpen"_qs, u"actShowTOC"_qs, u"|"_qs, u"actPrint"_qs, u"|"_qs,
                                 u"actPrevPage"_qs, u"actNextPage"_qs, u"mmoPage"_qs, u"|"_qs,
                                 u"actZoomIn"_qs, u"actZoomOut"_qs, u"|"_qs, u"actHome"_qs}));
    QVERIFY(!child<QToolButton>("ToolButton17")->isVisible());
    QVERIFY(!child<QToolButton>("btnSendMail2")->isVisible());

    QVERIFY(!child<QWidget>("pnlTOC")->isVisible());
    // The window is on show here, and the question is asked relative to it: the bar must be hidden
    // by its own state or that of a parent below the window.
    QVERIFY(!child<QToolBar>("ToolBar1")->isVisibleTo(m_window.get()));
    auto *tree = child<QTreeWidget>("tvTOC");
    QCOMPARE(tree->indentation(), 20);
    QCOMPARE(tree->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(tree->selectionBehavior(), QAbstractItemView::SelectRows);
    // Equal colours in both states keep the selected entry clearly visible while the focus is in
    // the page and the tree is inactive.
    QCOMPARE(tree->palette().color(QPalette::Inactive, QPalette::Highlight),
             tree->palette().color(QPalette::Active, QPalette::Highlight));
    QCOMPARE(child<QSplitter>("Splitter1")->handleWidth(), 4);
    auto *scrollBar = child<QScrollBar>("scbViewer");
    QCOMPARE(scrollBar->width(), 18);
    QCOMPARE(scrollBar->orientation(), Qt::Vertical);
    // The range before a book is open: 1 to 50 at position 1, counted from 1 like the pages.
    QCOMPARE(scrollBar->minimum(), 1);
    QCOMPARE(scrollBar->maximum(), 50);
    QCOMPARE(scrollBar->value(), 1);
    // The scroll bar sits at the right edge of the viewer, the browser fills the rest.
    QCOMPARE(scrollBar->geometry().right(), child<QWidget>("pnlViewer")->width() - 1);
    // The viewer's width is shared between the browser and the scroll bar, whose 18 pixels were
    // checked above, so no gap may remain between them.
    QCOMPARE(m_window->browser()->view()->width() + 18, child<QWidget>("pnlViewer")->width());
}

// One row for each command, with its looks and its enabled state before and after a book is
// opened. The fields in a row must follow the column order, because Qt Test checks their types but
// not their meaning.
void TestMainWindow::commandTable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QKeySequence>("shortcut");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("hasImage");
    QTest::addColumn<bool>("enabledWithoutBook");
    QTest::addColumn<bool>("enabledWithBook");

    const auto ctrl = [](Qt::Key key) {
        return QKeySequence(Qt::CTRL | key);
    };
    // Page commands follow the page shown: a book opens at page 1 of several. Commands that
    // work on a book are off without one.
    QTest::newRow("actOpen") << u"actOpen"_qs << u"&Open"_qs << u"Open new book"_qs
                             << ctrl(Qt::Key_O) << true << true << true << true;
    // Hidden and off in both states, yet still given its shortcut; disabledCommandsDoNothing()
    // presses that key to check that nothing runs.
    QTest::newRow("actSave") << u"actSave"_qs << u"actSave"_qs << u"Save book"_qs << ctrl(Qt::Key_S)
                             << false << true << false << false;
    QTest::newRow("actPrint") << u"actPrint"_qs << u"&Print"_qs
                              << u"Print document or individual pages"_qs << ctrl(Qt::Key_P) << true
                              << true << false << true;
    // Off even with a book, since the sample opens at page 1 and there is no page before it. The
    // next-page row below differs for the same reason: a second page exists.
    QTest::newRow("actPrevPage") << u"actPrevPage"_qs << u"actPrevPage"_qs
                                 << u"Go to previous page"_qs << QKeySequence() << true << true
                                 << false << false;
    QTest::newRow("actNextPage") << u"actNextPage"_qs << u"actNextPage"_qs << u"Go to next page"_qs
                                 << QKeySequence() << true << true << false << true;
    // Off in both columns, because with the book opened at page 1 the reader is already where the
    // command leads.
    QTest::newRow("actHome") << u"actHome"_qs << u"actHome"_qs << u"Go to the first page"_qs
                             << QKeySequence() << true << true << false << false;
    QTest::newRow("actShowTOC") << u"actShowTOC"_qs << u"&Contents"_qs << u"Table of contents"_qs
                                << QKeySequence(Qt::Key_F9) << true << true << true << true;
    QTest::newRow("actAddBookmark") << u"actAddBookmark"_qs << u"&Add bookmark"_qs
                                    << u"Bookmark this place"_qs << ctrl(Qt::Key_D) << true << true
                                    << false << true;
    QTest::newRow("actEmail") << u"actEmail"_qs << u"eMail"_qs << QString() << QKeySequence()
                              << true << true << false << true;
    QTest::newRow("actDelBookmark") << u"actDelBookmark"_qs << u"actDelBookmark"_qs << QString()
                                    << QKeySequence() << true << true << false << false;
    QTest::newRow("actZoomIn") << u"actZoomIn"_qs << u"Zoom &in"_qs << u"Zoom in"_qs
                               << ctrl(Qt::Key_Plus) << true << true << false << true;
    QTest::newRow("actSendMail2") << u"actSendMail2"_qs << u"eMail"_qs << QString()
                                  << QKeySequence() << true << true << false << true;
    QTest::newRow("actZoomOut") << u"actZoomOut"_qs << u"Zoom &out"_qs << u"Zoom out"_qs
                                << ctrl(Qt::Key_Minus) << true << true << false << true;
    QTest::newRow("actProperties") << u"actProperties"_qs << u"Propert&ies"_qs << QString()
                                   << QKeySequence() << true << false << false << true;
    // Off with and without a book: this entry names the list of recent files and is not a command
    // to run.
    QTest::newRow("actRecentFiles")
        << u"actRecentFiles"_qs << u"Recently opened ePub files"_qs << QString() << QKeySequence()
        << true << false << false << false;
    QTest::newRow("actFullScreen") << u"actFullScreen"_qs << u"&Full screen"_qs << QString()
                                   << QKeySequence(Qt::Key_F11) << true << false << true << true;
    QTest::newRow("actCopy") << u"actCopy"_qs << u"&Copy"_qs << QString() << ctrl(Qt::Key_C) << true
                             << false << false << true;
    QTest::newRow("actFind") << u"actFind"_qs << u"&Find"_qs << QString() << ctrl(Qt::Key_F) << true
                             << false << false << true;
    QTest::newRow("actFindNext") << u"actFindNext"_qs << u"Find &next..."_qs << QString()
                                 << QKeySequence(Qt::Key_F3) << true << false << false << true;
    QTest::newRow("actExit") << u"actExit"_qs << u"E&xit"_qs << QString() << ctrl(Qt::Key_Q)
                             << true << false << true << true;
    QTest::newRow("actSaveAsPdf") << u"actSaveAsPdf"_qs << u"Save as P&DF..."_qs
                                  << u"Save the shown document as a PDF file"_qs << QKeySequence()
                                  << true << false << false << true;
    QTest::newRow("actCloseBook") << u"actCloseBook"_qs << u"&Close"_qs << u"Close the book"_qs
                                  << ctrl(Qt::Key_W) << true << false << false << true;
    QTest::newRow("actZoomReset") << u"actZoomReset"_qs << u"&Reset zoom"_qs << QString()
                                  << ctrl(Qt::Key_0) << true << false << false << true;
    QTest::newRow("actHelp") << u"actHelp"_qs << u"Vornelle &help"_qs << u"How to use the reader"_qs
                             << QKeySequence(Qt::Key_F1) << true << false << true << true;
    QTest::newRow("actEditBookmarks") << u"actEditBookmarks"_qs << u"&Edit bookmarks..."_qs
                                      << u"Rename or delete"_qs << QKeySequence() << true << false
                                      << false << true;
    // Shares the F key with the find command and differs by Shift, so the shortcut column must
    // compare the whole key sequence.
    QTest::newRow("actSearchInBook")
        << u"actSearchInBook"_qs << u"&Search in book..."_qs << u"List every match in the book"_qs
        << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F) << true << false << false << true;
    QTest::newRow("actTextSettings") << u"actTextSettings"_qs << u"Text &settings..."_qs
                                     << u"Font, size"_qs << QKeySequence() << true << false << true
                                     << true;
}

// Checks one row in two stages: first the fixed properties on the window without a book, then the
// enabled state again after the sample is open.
void TestMainWindow::commandTable()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QString, hint);
    QFETCH(QKeySequence, shortcut);
    QFETCH(bool, visible);
    QFETCH(bool, hasImage);
    QFETCH(bool, enabledWithoutBook);
    QFETCH(bool, enabledWithBook);

    // The window's own actions come first, in the table's order.
    int position = -1;
    const QList<QAction *> all = m_window->actions();
    // Stops at the first action with the name, because position is no longer negative then. A name
    // that is not found leaves it at -1.
    for (int i = 0; i < all.size() && position < 0; ++i) {
        if (all[i]->objectName() == name)
            position = i;
    }
    // The expected sequence of commands. It repeats the names of the data rows in the same order,
    // so a new command needs an entry here, a row in the table and its place in the window.
    static const QStringList order{
        u"actOpen"_qs,     u"actSave"_qs,        u"actPrint"_qs,       u"actPrevPage"_qs,
        u"actNextPage"_qs, u"actHome"_qs,        u"actShowTOC"_qs,     u"actAddBookmark"_qs,
        u"actEmail"_qs,    u"actDelBookmark"_qs, u"actZoomIn"_qs,      u"actSendMail2"_qs,
        u"actZoomOut"_qs,  u"actProperties"_qs,  u"actRecentFiles"_qs, u"actFullScreen"_qs,
        u"actCopy"_qs,     u"actFind"_qs,        u"actFindNext"_qs,    u"actExit"_qs,
        u"actSaveAsPdf"_qs, u"actCloseBook"_qs,  u"actZoomReset"_qs,   u"actHelp"_qs,
        u"actEditBookmarks"_qs, u"actSearchInBook"_qs, u"actTextSettings"_qs};
    // Compares absolute positions, so these actions must be the window's first ones without a
    // stranger between them. Save, for instance, has to be at index 1.
    QCOMPARE(position, int(order.indexOf(name)));

    QAction *a = action(qPrintable(name));
    QCOMPARE(a->text(), caption);
    // The tooltip says what the command does and names its key.
    if (!hint.isEmpty())
        QVERIFY2(a->toolTip().startsWith(hint), qPrintable(a->toolTip()));
    // For the Open command the tooltip starts with "Open new book" and ends with " (Ctrl+O)" where
    // the platform writes its keys that way. Native text is used on both sides, so the check holds
    // on platforms with other key names.
    if (!shortcut.isEmpty())
        QVERIFY2(a->toolTip().endsWith(u" ("_qs + shortcut.toString(QKeySequence::NativeText) +
                                       u')'),
                 qPrintable(a->toolTip()));
    QCOMPARE(a->shortcut(), shortcut);
    QCOMPARE(a->isVisible(), visible);
    // The table records whether an icon exists, not which one.
    QCOMPARE(!a->icon().isNull(), hasImage);

    // Brings the enabled states up to date at this moment instead of relying on whatever refreshed
    // them last. The same is done after the book is open.
    m_window->updateActions();
    QCOMPARE(a->isEnabled(), enabledWithoutBook);
    m_window->openBook(kSample);
    // Page counting must be over first: whether the next-page command is on depends on there being
    // more than one page.
    QVERIFY(m_window->waitForPages());
    m_window->updateActions();
    QCOMPARE(a->isEnabled(), enabledWithBook);
}

void TestMainWindow::disabledCommandsDoNothing()
{
    showWindow();
    // Watches the signal and not the effect, so even a command that ran and changed nothing
    // visible would be noticed.
    QSignalSpy saves(action("actSave"), &QAction::triggered);
    QTest::keyClick(m_window.get(), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(saves.count(), 0);
    // execute() reports whether the command ran. For a disabled one it returns false and does
    // nothing, which protects callers that do not come through a key or a menu.
    QVERIFY(!m_window->execute(action("actSave")));
    // Print needs a book.
    QVERIFY(!m_window->execute(action("actPrint")));
    // An enabled command runs through the same path.
    QVERIFY(m_window->execute(action("actShowTOC")));
}

// Compares menus by object name, so a change of wording does not disturb the lists; access keys
// are checked separately on the captions.
void TestMainWindow::menus()
{
    QStringList titles;
    for (QAction *a : m_window->menuBar()->actions())
        titles.append(a->text());
    // Each title has its access key (Alt+F opens File).
    QCOMPARE(titles, (QStringList{u"&File"_qs, u"&Edit"_qs, u"&View"_qs, u"&Bookmarks"_qs,
                                  u"&Help"_qs}));

    const auto items = [this](const char *menu) {
        QStringList names;
        // A hidden item is marked instead of being left out, so its place in the menu stays part
        // of the check. A separator has no object name and appears as an empty string.
        for (QAction *a : child<QMenu>(menu)->actions())
            names.append(a->objectName() + (a->isVisible() ? QString() : u" (hidden)"_qs));
        return names;
    };
    // "Save as PDF..." stands beside Print.
    QCOMPARE(items("File1"),
             (QStringList{u"actOpen"_qs, u"actProperties"_qs, u"actPrint"_qs, u"actSaveAsPdf"_qs,
                          u"RecentlyopenedePubfiles1"_qs, QString(), u"actCloseBook"_qs,
                          u"actExit"_qs}));
    QCOMPARE(items("Edit2"), (QStringList{u"Cut1 (hidden)"_qs, u"actCopy"_qs, u"Paste1 (hidden)"_qs,
                                          u"actFind"_qs, u"actFindNext"_qs,
                                          u"actSearchInBook"_qs}));
    QCOMPARE(items("View1"),
             (QStringList{u"P1 (hidden)"_qs, u"Readmode1 (hidden)"_qs, u"actShowTOC"_qs,
                          u"actStatusLine"_qs, QString(), u"actZoomIn"_qs, u"actZoomOut"_qs, u"actZoomReset"_qs,
                          QString(), u"actTextSettings"_qs, u"mnuTheme"_qs,
                          u"actFullScreen"_qs}));
    // Ends in a separator with nothing after it, since no bookmarks are listed without a book.
    QCOMPARE(items("mnuBookmarks"),
             (QStringList{u"actAddBookmark"_qs, u"actEditBookmarks"_qs, QString()}));
    QCOMPARE(items("P1"), (QStringList{u"Singlepage1"_qs, u"Doublepage1"_qs}));
    QCOMPARE(items("Help1"),
             (QStringList{u"actHelp"_qs, u"Website1"_qs, u"About1"_qs, u"Checkforupdates1"_qs}));
    QCOMPARE(child<QMenu>("RecentlyopenedePubfiles1")->title(), u"&Recent ePub files"_qs);
    // Every item that shows has an access key, and none is used twice in one menu.
    for (const char *name : {"File1", "Edit2", "View1", "mnuBookmarks", "Help1"}) {
        // Starts anew for each menu: the same letter may be used in two menus, because only one of
        // them is open at a time.
        QList<QKeySequence> keys;
        for (QAction *a : child<QMenu>(name)->actions()) {
            if (!a->isVisible() || a->isSeparator())
                continue;
            // Turns a caption into its access key: "&Open" gives Alt+O. A caption without a marked
            // letter gives an empty sequence, which the next check refuses.
            const QKeySequence key = QKeySequence::mnemonic(a->text());
            QVERIFY2(!key.isEmpty(), qPrintable(a->text()));
            QVERIFY2(!keys.contains(key), qPrintable(a->text()));
            keys.append(key);
        }
    }
    // Empty because init() removed the stored list before this window was built.
    QVERIFY(child<QMenu>("RecentlyopenedePubfiles1")->actions().isEmpty());

    // "E&xit" reads "Exit" with x as its access key.
    QCOMPARE(action("actExit")->iconText(), u"Exit"_qs);
    QCOMPARE(QKeySequence::mnemonic(action("actExit")->text()), QKeySequence(Qt::ALT | Qt::Key_X));
    // The full-screen exit item exists but shows only in full-screen mode.
    QVERIFY(!action("ExitFullScreen")->isVisible());
    QCOMPARE(action("ExitFullScreen")->text(), u"F11 - Exit full screen"_qs);
}

// Follows the contents pane through its two ways of being switched, the command and the toolbar
// button, and checks where the focus is after each kind of change.
void TestMainWindow::contentsPaneAndFocus()
{
    showWindow();
    auto *pane = child<QWidget>("pnlTOC");
    auto *counter = child<QLineEdit>("mmoPage");
    // Puts the focus somewhere other than the browser or the tree, so that a move caused by the
    // pane could not go unnoticed.
    counter->setFocus();
    QTRY_VERIFY(counter->hasFocus());

    // Showing the pane leaves the focus where it was.
    QVERIFY(m_window->execute(action("actShowTOC")));
    QVERIFY(pane->isVisible());
    QCOMPARE(pane->width(), 225);
    QVERIFY(action("actShowTOC")->isChecked());
    QVERIFY(counter->hasFocus());

    // Hiding it puts the focus into the browser.
    QVERIFY(m_window->execute(action("actShowTOC")));
    QVERIFY(!pane->isVisible());
    QVERIFY(!action("actShowTOC")->isChecked());
    // The focus may arrive through the event loop, hence the waiting form. The widget that holds
    // it can be a child of the view, so the test asks focusIsIn() and not the view itself.
    QTRY_VERIFY(focusIsIn(m_window->browser()->view()));

    // The toolbar button toggles it too, and its pressed look follows the pane.
    auto *button = qobject_cast<QToolButton *>(
        child<QToolBar>("tlbTop")->widgetForAction(action("actShowTOC")));
    // The cast gives null if the toolbar holds some other kind of widget for this action, and the
    // clicks below would then have no target.
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(pane->isVisible());
    QVERIFY(button->isChecked());
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(!pane->isVisible());
    QVERIFY(!button->isChecked());
}

// Moves the current item by code, as the arrow keys or a page turn would, and checks which
// branches open and close as a result.
void TestMainWindow::contentsTreeExpandsTheSelection()
{
    m_window->openBook(kSample);
    QVERIFY(m_window->waitForPages());
    QTreeWidget *tree = m_window->tocTree();
    // Indexes 1 and 2 are used below, so there must be three top-level entries; both must have
    // children, as expansion means nothing for a leaf.
    QVERIFY(tree->topLevelItemCount() >= 3);
    QTreeWidgetItem *first = tree->topLevelItem(1);
    QTreeWidgetItem *second = tree->topLevelItem(2);
    QVERIFY(first->childCount() > 0);
    QVERIFY(second->childCount() > 0);

    tree->setCurrentItem(first);
    QVERIFY(first->isExpanded());
    // Into its own child: the parent stays open.
    tree->setCurrentItem(first->child(0));
    QVERIFY(first->isExpanded());
    // Elsewhere: the one that lost the selection closes.
    tree->setCurrentItem(second);
    QVERIFY(second->isExpanded());
    tree->setCurrentItem(first);
    // The entry that was current before has no claim to stay open, because the new current item is
    // not below it.
    QVERIFY(!second->isExpanded());
}

// Goes through the mode three times, leaving by a different route or entering by one: F11, the
// menu bar's button, and the View menu's item. Each time the widgets, the checked state and the
// window state have to agree.
void TestMainWindow::fullScreen()
{
    showWindow();
    auto *toolbar = child<QToolBar>("tlbTop");
    auto *exitButton = child<QToolButton>("btnExitFullScreen");
    QVERIFY(exitButton);

    QTest::keyClick(m_window.get(), Qt::Key_F11);
    QVERIFY(m_window->isFullScreenMode());
    // The mode is a frameless, maximised window and not Qt's own full-screen state, which is why
    // the flag and the state are tested separately.
    QVERIFY(m_window->windowFlags() & Qt::FramelessWindowHint);
    // The window state can change only after the platform has answered, so it is polled, while the
    // flags above are set at once.
    QTRY_VERIFY(m_window->windowState() & Qt::WindowMaximized);
    QVERIFY(!toolbar->isVisible());
    // The menu bar stays on show during the mode, since it carries the button that leaves it.
    QVERIFY(m_window->menuBar()->isVisible());
    QVERIFY(action("actFullScreen")->isChecked());
    QVERIFY(action("ExitFullScreen")->isVisible());
    QVERIFY(exitButton->isVisible());
    QCOMPARE(m_window->menuBar()->cornerWidget(Qt::TopRightCorner), exitButton);
    // At the right end of the bar.
    QVERIFY(exitButton->geometry().right() >= m_window->menuBar()->width() - 8);

    // The menu bar's item leaves the mode, as F11 does.
    exitButton->click();
    QVERIFY(!m_window->isFullScreenMode());
    QVERIFY(!(m_window->windowFlags() & Qt::FramelessWindowHint));
    // This window was not maximised before, so leaving must also undo that state;
    // fullScreenFromMaximized() covers the opposite case.
    QTRY_VERIFY(!(m_window->windowState() & Qt::WindowMaximized));
    QVERIFY(toolbar->isVisible());
    QVERIFY(child<QLineEdit>("mmoPage")->isVisible());
    QVERIFY(!action("actFullScreen")->isChecked());
    QVERIFY(!action("ExitFullScreen")->isVisible());
    QVERIFY(!exitButton->isVisible());

    // And the View menu's item switches both ways.
    action("actFullScreen")->trigger();
    QVERIFY(m_window->isFullScreenMode());
    QVERIFY(action("actFullScreen")->isChecked());
    action("actFullScreen")->trigger();
    QVERIFY(!m_window->isFullScreenMode());
    QVERIFY(!action("actFullScreen")->isChecked());
}

// Entering the mode from a maximised window changes only the frame, so the state before has to be
// remembered: "maximised" alone cannot tell whether the mode or the reader caused it.
void TestMainWindow::fullScreenFromMaximized()
{
    showWindow();
    m_window->showMaximized();
    QTRY_VERIFY(m_window->windowState() & Qt::WindowMaximized);
    QTest::keyClick(m_window.get(), Qt::Key_F11);
    QVERIFY(m_window->isFullScreenMode());
    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    // Leaving ends in the state before: a framed window, still maximised.
    QVERIFY(!m_window->isFullScreenMode());
    // Qt hides a window when its flags change and it has to be shown again, so both visibility and
    // state are waited for.
    QTRY_VERIFY(m_window->isVisible());
    QTRY_VERIFY(m_window->windowState() & Qt::WindowMaximized);
    QVERIFY(!(m_window->windowFlags() & Qt::FramelessWindowHint));
    QVERIFY(child<QToolBar>("tlbTop")->isVisible());
}

// Compares the tree widget with the contents model it was filled from, on the sample and on larger
// books where those are present.
void TestMainWindow::openBookFillsTheTree()
{
    const QStringList books{
        kSample, CorpusDir() + u"/books/palace__nestedtoc.epub"_qs,
        CorpusDir() + u"/books/readest__war-peace-noimages.epub"_qs};
    for (const QString &path : books) {
        if (!QFileInfo::exists(path))
            continue; // the corpus may be absent
        m_window->openBook(path);
        QVERIFY(m_window->waitForPages());
        const TBook &book = m_window->book();
        QCOMPARE(m_window->windowTitle(), book.FMetaTitle + u" - Vornelle"_qs);
        QCOMPARE(book.FCurrBook, path);
        // Both sides are flattened to text, so a failure shows the differing line. Comparing
        // depth, caption and target together catches a node that was attached to the wrong parent.
        QStringList fromTree;
        for (int i = 0; i < m_window->tocTree()->topLevelItemCount(); ++i)
            treeLines(m_window->tocTree()->topLevelItem(i), 0, fromTree);
        QStringList fromModel;
        modelLines(book.FToc, 0, fromModel);
        QVERIFY(!fromTree.isEmpty());
        // Equal empty lists would prove nothing, so the line above first makes sure that the tree
        // has entries.
        QCOMPARE(fromTree, fromModel);
        // No entry is chosen by the open; the pane only follows the page on show: the entry
        // selected, if any, starts in its document or before it.
        if (const QTreeWidgetItem *current = m_window->tocTree()->currentItem()) {
            const THRef *entry = MainWindow::entryOf(current);
            // Page numbers count from 1 while FPages is indexed from 0, so page 1 is element 0. A
            // current page of 0 would index before the start and is ruled out here.
            QVERIFY(entry && book.FCurrPage > 0);
            ReadingSession *session = m_window->session();
            const int shown =
                session->readingOrderIndex(book.FPages[size_t(book.FCurrPage - 1)].href);
            // The part after "#" is cut off, because the reading order knows documents and not
            // places in them: "ch1.xhtml#s2" is looked up as "ch1.xhtml".
            const int chosen = session->readingOrderIndex(
                ReadingSession::documentUrl(entry->href.section(u'#', 0, 0)));
            // A negative index would mean that the entry's document is not in the reading order.
            // Otherwise the entry may be for the document on show or for an earlier one, as when
            // several documents share one chapter entry.
            QVERIFY2(chosen >= 0 && chosen <= shown, qPrintable(entry->href));
        }
        QVERIFY(m_boxes.isEmpty());
    }
    // Follows the last book of the list. Where that file is absent the title is compared with
    // itself, so the check has no effect there.
    QCOMPARE(m_window->windowTitle(), QFileInfo::exists(books[2]) ? u"War and Peace - Vornelle"_qs
                                                                  : m_window->windowTitle());
}

// Faults that lie inside a well-formed zip archive: the container names no package document, or
// the package document has no manifest. Each row gives the exact words expected.
void TestMainWindow::unknownFormatMessage_data()
{
    QTest::addColumn<QByteArray>("container");
    QTest::addColumn<QByteArray>("package"); // OEBPS/content.opf; none when null
    QTest::addColumn<QString>("text");
    const QByteArray opened =
        "<container xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">";
    // The null byte array tells the test to leave the package document out of the book altogether.
    QTest::newRow("no rootfile") << opened + "<rootfiles/></container>" << QByteArray()
                                 << u"\u201Codd.epub\u201D has no package document (its "
                                    "META-INF/container.xml names none)."_qs;
    QTest::newRow("rootfile without full-path")
        << opened + "<rootfiles><rootfile full-path=\"\"/></rootfiles></container>" << QByteArray()
        << u"\u201Codd.epub\u201D has no package document (its META-INF/container.xml names "
           "none)."_qs;
    const QByteArray rootfile =
        opened + "<rootfiles><rootfile full-path=\"OEBPS/content.opf\"/></rootfiles></container>";
    QTest::newRow("no manifest")
        << rootfile << QByteArray("<package xmlns=\"http://www.idpf.org/2007/opf\"/>")
        << u"\u201Codd.epub\u201D is damaged: its package document OEBPS/content.opf has no "
           "manifest, the list of the book's files."_qs;
}

// Opens a good book first and moves to page 2, then tries the broken one. Page 2 matters: a reader
// thrown back to the start of the same book would show as page 1.
void TestMainWindow::unknownFormatMessage()
{
    QFETCH(QByteArray, container);
    QFETCH(QByteArray, package);
    QFETCH(QString, text);
    m_window->openBook(kSample);
    QVERIFY(m_window->waitForPages());
    m_window->showPage(2);
    const QString title = m_window->windowTitle();
    const int entries = m_window->tocTree()->topLevelItemCount();
    const int pages = m_window->book().FPageCount;
    const QStringList recent = m_window->recentFiles()->Items();
    EpubFixture epub;
    epub.container(container);
    // Asks for null and not for empty, so that a row could still ask for a package document
    // without contents.
    if (!package.isNull())
        epub.add(u"OEBPS/content.opf"_qs, package);
    const QString path = epub.save(QStringLiteral("odd.epub"));
    // Uses the entry point of the command line, because the error box and the list of recent files
    // are part of what is checked.
    m_window->openArguments({path});
    QVERIFY(m_window->waitForPages());
    // In the error box, in the words of every other book that cannot be opened.
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].kind, TBoxKind::Error);
    QCOMPARE(m_boxes[0].caption, u"Vornelle"_qs);
    QCOMPARE(m_boxes[0].text, text);
    // The book that was open stays open and working, and the failure is no recent file.
    QCOMPARE(m_window->windowTitle(), title);
    QCOMPARE(m_window->tocTree()->topLevelItemCount(), entries);
    QCOMPARE(m_window->book().FCurrBook, kSample);
    QCOMPARE(m_window->book().FPageCount, pages);
    QCOMPARE(m_window->book().FCurrPage, 2);
    QCOMPARE(m_window->recentFiles()->Items(), recent);
    QVERIFY(m_window->execute(m_window->findChild<QAction *>(u"actNextPage"_qs)));
    QVERIFY(m_window->waitForPages());
    // From page 2 to page 3: the book that was kept still answers commands and has not merely kept
    // its title and numbers.
    QCOMPARE(m_window->book().FCurrPage, 3);
    QVERIFY(m_window->browser()->LocationURL().startsWith(u"epub://local/"_qs));
}

// Books that are valid enough to read but leave nothing to show: the spine is empty, names an item
// whose file is not in the archive, or marks its one document as outside the linear order.
void TestMainWindow::noDocumentsToRead_data()
{
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<QByteArray>("spine");
    QTest::newRow("empty spine") << Item("ch1", "ch1.xhtml") << QByteArray("<spine/>");
    QTest::newRow("spine of missing files")
        << Item("gone", "gone.xhtml") << QByteArray("<spine><itemref idref=\"gone\"/></spine>");
    QTest::newRow("every document non-linear")
        << Item("ch1", "ch1.xhtml")
        << QByteArray("<spine><itemref idref=\"ch1\" linear=\"no\"/></spine>");
}

// The same pattern as unknownFormatMessage(): an open book at page 2, a failed open, then a
// comparison of the state before and after.
void TestMainWindow::noDocumentsToRead()
{
    QFETCH(QByteArray, manifest);
    QFETCH(QByteArray, spine);
    m_window->openArguments({kSample});
    QVERIFY(m_window->waitForPages());
    m_window->showPage(2);
    const QString counter = m_window->counterText();
    const QStringList recent = m_window->recentFiles()->Items();
    EpubFixture epub;
    // The chapter file is put into each of these books. In the row about missing files the
    // manifest names another file, so the archive is not empty and yet the spine leads nowhere.
    epub.add(u"OEBPS/content.opf"_qs, Opf("<dc:title>Empty</dc:title>", manifest, spine))
        .add(u"OEBPS/ch1.xhtml"_qs, Xhtml());
    m_window->openArguments({epub.save(u"empty.epub"_qs)});
    QVERIFY(m_window->waitForPages());
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].kind, TBoxKind::Error);
    QCOMPARE(m_boxes[0].text,
             u"\u201Cempty.epub\u201D has no documents to read: its reading order (the spine of "
             "its package document) lists none that the book holds."_qs);
    // Not half open at "0 / 0": the book before stays as it was.
    QCOMPARE(m_window->book().FCurrBook, kSample);
    // The counter text holds page and total in one string, so the comparison covers both.
    QCOMPARE(m_window->counterText(), counter);
    QCOMPARE(m_window->book().FCurrPage, 2);
    QCOMPARE(m_window->recentFiles()->Items(), recent);
    QVERIFY(m_window->browser()->LocationURL().startsWith(u"epub://local/"_qs));
}

// The media types of the older OEB format stand for HTML and CSS here. The corpus book is
// optional, so a second book is built on the spot and the test does not depend on the corpus.
void TestMainWindow::legacyOebDocumentsAreHtml_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("heading");
    // An OEBPS 1.2 book of the corpus, and one built here with an OEB style sheet.
    const QString corpus =
        CorpusDir() + u"/books/epubcheck__epub2__opf-legacy-oebps12-mediatype-html-warning.epub"_qs;
    if (QFileInfo::exists(corpus))
        QTest::newRow("corpus OEBPS 1.2") << corpus << u"Loomings"_qs;
    // An empty path asks the test to build the book itself.
    QTest::newRow("OEB document and style sheet") << QString() << u"Old times"_qs;
}

// Asks the rendered page through scripts, since a document treated as plain text would also load
// without an error and merely look wrong.
void TestMainWindow::legacyOebDocumentsAreHtml()
{
    QFETCH(QString, path);
    QFETCH(QString, heading);
    EpubFixture epub;
    if (path.isEmpty()) {
        epub.add(u"OEBPS/content.opf"_qs, Opf("<dc:title>Old</dc:title>",
                                              Item("doc", "doc.htm", "text/x-oeb1-document") +
                                                  Item("css", "old.css", "text/x-oeb1-css"),
                                              "<spine><itemref idref=\"doc\"/></spine>"))
            .add(u"OEBPS/doc.htm"_qs,
                 "<!DOCTYPE html><html><head><link rel=\"stylesheet\" "
                 "href=\"old.css\"/></head><body><h1>Old times</h1><p>In the days of the "
                 "first readers.</p></body></html>")
            .add(u"OEBPS/old.css"_qs, "h1 { color: rgb(0, 128, 0); }");
        // The fetched variable is a local copy, so from here on both rows run through the same
        // lines.
        path = epub.save(u"old.epub"_qs);
    }
    m_window->openArguments({path});
    QVERIFY(m_window->waitForPages());
    QVERIFY(m_boxes.isEmpty());
    // Both books are a single short document, which has to fit on one page at the default window
    // size.
    QCOMPARE(m_window->book().FPageCount, 1);
    // Rendered: a heading element with its words, not the markup shown as text.
    TBrowser *browser = m_window->browser();
    QCOMPARE(browser
                 ->RunScript(u"document.querySelector('h1') ? "
                             "document.querySelector('h1').textContent : ''"_qs)
                 .toString(),
             heading);
    const QString text = browser->RunScript(u"document.body.innerText"_qs).toString();
    // If the document were shown as text, its tags would be part of the visible text. Only the
    // first 200 characters go into the failure message.
    QVERIFY2(!text.contains(u"<h1>"_qs) && !text.contains(u"<p>"_qs), qPrintable(text.left(200)));
    // Only the built book has a style sheet with a known colour. A green heading, rgb(0, 128, 0),
    // proves that the sheet was accepted under its old media type and applied.
    if (heading == u"Old times")
        QCOMPARE(browser->RunScript(u"getComputedStyle(document.querySelector('h1')).color"_qs)
                     .toString(),
                 u"rgb(0, 128, 0)"_qs);
}

// Covers two things that need a long book and a narrow pane: which contents entry is selected as
// pages turn, and how a title too long for the pane is drawn.
void TestMainWindow::contentsBeforeTheFirstEntry()
{
    showWindow();
    const QByteArray longTitle = "The Second Chapter, in which the Ship Sails on through a Long "
                                 "Night and Nobody on Board Sleeps a Wink until the Morning Comes";
    EpubFixture epub;
    m_window->openBook(bookWithFrontMatter(epub, longTitle));
    QVERIFY(m_window->waitForPages());
    QVERIFY(m_window->execute(action("actShowTOC")));
    // The pane takes room from the page: the pages are cut anew first.
    QTRY_VERIFY(!m_window->relayoutPending());
    // Second wait, for the count that follows the new layout. Page numbers taken before it would
    // belong to the wider page and could point into another chapter.
    QVERIFY(m_window->waitForPages());
    QTreeWidget *tree = m_window->tocTree();
    QCOMPARE(tree->topLevelItemCount(), 3);
    QTreeWidgetItem *second = tree->topLevelItem(1);
    const TBook &book = m_window->book();
    // The chapters' first pages: the cover and the contents are a page each.
    int secondPage = 0;
    // Keeps the first page whose document is the second chapter; after that secondPage is no
    // longer 0 and the condition fails. A result of 0 would mean that the chapter has no page.
    for (const TPageInfo &page : book.FPages) {
        if (!secondPage && page.href.endsWith(u"ch2.xhtml"_qs))
            secondPage = page.Page;
    }
    // Pages 1 and 2 are the cover and the contents and chapter one begins at 3, so chapter two
    // must begin later. This also confirms the page numbers used further down.
    QVERIFY(secondPage > 3);
    // One page into the chapter, so the entry has to be found from a page in the middle of its
    // document and not only from the first one.
    m_window->showPage(secondPage + 1);
    QTRY_COMPARE(tree->currentItem(), second);
    QVERIFY(second->isSelected());
    // The cover and the contents page are in no entry: none is selected there.
    for (int page : {2, 1}) {
        m_window->showPage(page);
        // Both the current item and the selection must be gone; Qt keeps the two apart, and a
        // current item alone would still be drawn as chosen.
        QTRY_VERIFY2(!tree->currentItem() && tree->selectedItems().isEmpty(),
                     qPrintable(u"page %1"_qs.arg(page)));
    }
    // Turning on into the first chapter selects it again.
    m_window->showPage(3);
    QTRY_COMPARE(tree->currentItem(), tree->topLevelItem(0));
    QCOMPARE(book.FCurrPage, 3);

    // The long title is cut with an ellipsis, on one line, and shows whole as a tooltip.
    const QString title = QString::fromLatin1(longTitle);
    QCOMPARE(second->text(0), title);
    QCOMPARE(second->toolTip(0), title);
    const QRect row = tree->visualItemRect(second);
    QVERIFY(row.isValid());
    // Makes sure that the title really is too wide for its row; in a wider pane the ellipsis check
    // below would have nothing to show.
    QVERIFY(tree->fontMetrics().horizontalAdvance(title) > row.width());
    // Less than two lines of height means that the title was cut and not wrapped.
    QVERIFY2(row.height() < 2 * tree->fontMetrics().lineSpacing(),
             qPrintable(u"row %1 px high"_qs.arg(row.height())));
    // The item still holds the whole title, so the shortened form can be seen only in what is
    // painted. The recorder takes the place of the screen for one rendering.
    TextRecorder painted(tree->viewport()->size());
    tree->viewport()->render(&painted);
    QString shown;
    for (const QString &text : painted.texts()) {
        if (text.startsWith(u"The Second"_qs))
            shown = text;
    }
    QVERIFY2(shown.endsWith(u"\u2026"_qs), qPrintable(painted.texts().join(u" | "_qs)));
    // Takes the ellipsis off, and a space that may stand before it; what remains must be the
    // beginning of the title.
    QVERIFY(title.startsWith(shown.chopped(1).trimmed()));
}

// Runs the print command through its cases in turn: no printer with both answers to the offer,
// then a printer with the dialog accepted and cancelled. The hooks replace the system's printer
// list and dialogs.
void TestMainWindow::printDialogAndNoPrinter()
{
    EpubFixture epub;
    m_window->openBook(bookWithFrontMatter(epub, "Two"));
    QVERIFY(m_window->waitForPages());
    m_window->showPage(4);
    QTemporaryDir dir;
    const QString printed = dir.filePath(u"printed.pdf"_qs);
    int asked = 0;
    bool cancel = false;
    bool installed = false;
    // The first hook says whether a printer exists, the second plays the dialog and returns false
    // for Cancel. Both refer to local variables, so nothing may print once this method has
    // returned.
    m_window->setPrintHooks([&] { return installed; },
                            [&](QPrinter &printer) {
                                // Counts the dialogs. The count stays 0 while no printer is
                                // installed and shows that the dialog is not offered in vain.
                                ++asked;
                                if (cancel)
                                    return false;
                                // As a person would in the dialog: a printer (here one that writes
                                // a file).
                                printer.setOutputFormat(QPrinter::PdfFormat);
                                printer.setOutputFileName(printed);
                                return true;
                            });

    // No printer: said so, with Save as PDF offered; No leaves it there.
    SetQuestionAnswer(false);
    // The command counts as run although nothing was printed: it was enabled and asked its
    // question, which is what the return value reports.
    QVERIFY(m_window->execute(action("actPrint")));
    QCOMPARE(asked, 0);
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].kind, TBoxKind::Question);
    QCOMPARE(m_boxes[0].text, u"No printer is installed, so the document cannot be printed.\n\n"
                              "Save it as a PDF file instead? (File \u25B8 Save as PDF does the "
                              "same.)"_qs);
    // Yes: the document is saved as a PDF where the save dialog says.
    const QString saved = dir.filePath(u"saved.pdf"_qs);
    // The hook's answer is the path the save dialog would have returned.
    m_window->setSaveDialogHook([&saved] { return saved; });
    SetQuestionAnswer(true);
    QVERIFY(m_window->execute(action("actPrint")));
    // The answer is global and would otherwise stay at Yes for later questions, in other tests
    // too.
    SetQuestionAnswer(false);
    // A size above 1000 bytes tells a written document from an empty or barely begun file.
    QVERIFY(QFile(saved).size() > 1000);

    // With a printer: the print dialog, then the document on the printer it set up.
    installed = true;
    m_boxes.clear();
    QVERIFY(m_window->execute(action("actPrint")));
    QCOMPARE(asked, 1);
    QVERIFY(m_boxes.isEmpty());
    // The page on show, as the reader sees it.
    QCOMPARE(pdfPages(printed), 1);
    // Cancel prints nothing.
    QVERIFY(QFile::remove(printed));
    cancel = true;
    QVERIFY(m_window->execute(action("actPrint")));
    QCOMPARE(asked, 2);
    QVERIFY(!QFile::exists(printed));
    QVERIFY(m_boxes.isEmpty());
}

// The one test that lets the real message box open, to read the format it uses for its text.
void TestMainWindow::messagesArePlainText()
{
    // The real box this time: a name that looks like markup shows as written.
    SetBoxInterceptor({});
    const QString markup = u"<img src=\"file:///etc/hostname\"><b>chapter</b>.xhtml"_qs;
    // Starts with the value that must not come out, so the test also fails if the box was never
    // found.
    Qt::TextFormat format = Qt::RichText;
    QString shown;
    // ErrorBox() blocks until the box is closed, so the reading and closing are scheduled
    // beforehand and run inside the box's own event loop.
    QTimer::singleShot(200, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            format = box->textFormat();
            shown = box->text();
            box->accept();
        }
    });
    ErrorBox(m_window.get(), markup);
    QCOMPARE(format, Qt::PlainText);
    // Compares the beginning only, which leaves room for text that the box may add after the
    // message.
    QVERIFY(shown.startsWith(markup));
}

// Different kinds of failure, from a missing file to an encrypted book, must each end in one error
// box with its own text and leave the open book alone.
void TestMainWindow::failuresReachTheErrorBox()
{
    QTemporaryDir dir;
    const QString notZip = dir.filePath(QStringLiteral("notes.epub"));
    {
        // The inner block closes the file, and with that writes it out, before the window tries to
        // read it.
        QFile file(notZip);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("plain text");
    }
    EpubFixture noPackage;
    // The fixture's container still points to OEBPS/content.opf, while the archive holds a package
    // document under another name only.
    noPackage.add(QStringLiteral("OEBPS/other.opf"), "<package/>");
    const QString missingPackage = noPackage.save();
    EpubFixture locked;
    locked
        .add(u"OEBPS/content.opf"_qs, Opf("<dc:title>T</dc:title>", Item("ch1", "ch1.xhtml"),
                                          "<spine><itemref idref=\"ch1\"/></spine>"))
        .add(u"OEBPS/ch1.xhtml"_qs, Xhtml())
        .add(u"META-INF/encryption.xml"_qs,
             EncryptionXml({{"OEBPS/ch1.xhtml", "http://example.com/drm"}}));
    // Each book gets a file name of its own where the message is expected to quote it; the one
    // saved without a name appears as "book.epub".
    const QString protectedBook = locked.save(u"locked.epub"_qs);

    const QList<QPair<QString, QString>> cases{
        {dir.filePath(QStringLiteral("missing.epub")),
         u"\u201Cmissing.epub\u201D cannot be opened: the file was not found.\n\nFile not found."_qs},
        {notZip, u"\u201Cnotes.epub\u201D is not an EPUB book: it is not a zip archive.\n\n"
                 "Unhandled Archive Type."_qs},
        {missingPackage, u"\u201Cbook.epub\u201D has no package document (OEBPS/content.opf is "
                         "missing)."_qs},
        {protectedBook, u"\u201Clocked.epub\u201D is protected by DRM and cannot be opened.\n\n"
                        "OEBPS/ch1.xhtml is encrypted with http://example.com/drm."_qs},
    };
    // A good book first: every failure after it leaves it open, and out of the recent files.
    m_window->openArguments({kSample});
    QVERIFY(m_window->waitForPages());
    const QString title = m_window->windowTitle();
    const QStringList recent = m_window->recentFiles()->Items();
    for (const auto &[path, text] : cases) {
        // Cleared for each case, so a count of 1 means one box for this failure and not the sum so
        // far.
        m_boxes.clear();
        m_window->openArguments({path});
        QVERIFY(m_window->waitForPages());
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].kind, TBoxKind::Error);
        QCOMPARE(m_boxes[0].caption, u"Vornelle"_qs);
        QCOMPARE(m_boxes[0].text, text);
        QCOMPARE(m_window->book().FCurrBook, kSample);
        QCOMPARE(m_window->windowTitle(), title);
        // The tree and the pages belong to the book opened first; a failed open that cleared them
        // before noticing the fault would be caught here.
        QVERIFY(m_window->tocTree()->topLevelItemCount() > 0);
        QVERIFY(m_window->book().FPageCount > 0);
        QCOMPARE(m_window->recentFiles()->Items(), recent);
    }
    // The program goes on: the next command works.
    m_boxes.clear();
    m_window->openArguments({kSample});
    QVERIFY(m_window->waitForPages());
    QVERIFY(m_boxes.isEmpty());
    QVERIFY(m_window->tocTree()->topLevelItemCount() > 0);
}

// Steps through the Open command with a hook in place of the file dialog and records the folder
// offered each time.
void TestMainWindow::openCommand()
{
    QStringList offered;
    QString answer;
    // The hook receives the folder the dialog would start in and returns the chosen path; an empty
    // path stands for Cancel. It reads answer anew on each call, so changing the variable changes
    // the next choice.
    m_window->setOpenDialogHook([&](const QString &folder) {
        offered.append(folder);
        return answer;
    });
    // Cancel: nothing happens; the first time the dialog starts in the home folder.
    QVERIFY(m_window->execute(action("actOpen")));
    QCOMPARE(offered, QStringList{QDir::homePath()});
    QVERIFY(!m_window->book().IsBookOpen());

    answer = kSample;
    QVERIFY(m_window->execute(action("actOpen")));
    QVERIFY(m_window->book().IsBookOpen());
    QCOMPARE(m_window->windowTitle(), u"A Short Guide to Vornelle - Vornelle"_qs);

    answer = u"/nonexistent/book.epub"_qs;
    QVERIFY(m_window->execute(action("actOpen")));
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(
        m_boxes[0].text,
        u"\u201Cbook.epub\u201D cannot be opened: the file was not found.\n\nFile not found."_qs);
    // Then it starts where the last book was chosen; a folder that is not there is not kept.
    QCOMPARE(offered.size(), 3);
    // The third call shows what the second one stored: the sample's folder. The failed choice came
    // out of that third dialog, and its folder does not exist, so the setting below still names
    // the sample's.
    QCOMPARE(offered.last(), QFileInfo(kSample).absolutePath());
    QCOMPARE(TextSetting(u"Files/OpenFolder"_qs, {}), QFileInfo(kSample).absolutePath());
    // A new window (the next run) starts there too.
    m_window = std::make_unique<MainWindow>();
    // The new window knows nothing of the old hook and needs its own; without it the real dialog
    // would open and wait.
    m_window->setOpenDialogHook([&](const QString &folder) {
        offered.append(folder);
        return QString();
    });
    QVERIFY(m_window->execute(action("actOpen")));
    QCOMPARE(offered.last(), QFileInfo(kSample).absolutePath());
}

// Covers the arguments a program start can pass: more than one, none, and one that does not exist.
void TestMainWindow::commandLine()
{
    // Only the first argument is opened.
    m_window->openArguments({kSample, u"/nonexistent/second.epub"_qs});
    QVERIFY(m_window->waitForPages());
    // The second path does not exist, so an attempt to open it would have left an error box here.
    QVERIFY(m_boxes.isEmpty());
    QCOMPARE(m_window->book().FCurrBook, kSample);

    // Without arguments nothing is opened.
    auto fresh = std::make_unique<MainWindow>();
    // A second window, side by side with the fixture's, that starts without a book. This shows the
    // state after a failure when there is nothing earlier to keep.
    fresh->openArguments({});
    QVERIFY(fresh->waitForPages());
    QVERIFY(!fresh->book().IsBookOpen());
    QCOMPARE(fresh->windowTitle(), u"Vornelle"_qs);

    // A missing file: the error box, then the empty window.
    fresh->openArguments({u"/nonexistent/first.epub"_qs});
    QVERIFY(fresh->waitForPages());
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(
        m_boxes[0].text,
        u"\u201Cfirst.epub\u201D cannot be opened: the file was not found.\n\nFile not found."_qs);
    QCOMPARE(fresh->tocTree()->topLevelItemCount(), 0);
}

// Follows the list of recent files in the places where it exists: the window's own list, the
// stored settings and the menu. They have to agree after successful and failed opens.
void TestMainWindow::recentFiles()
{
    OpenUserSettings()->remove(u"Software/EPub"_qs);
    m_window = std::make_unique<MainWindow>(); // loads the (now empty) list
    // Reads the stored list with a settings object of its own. Entries are numbered from 1 without
    // gaps, so the loop stops at the first missing number.
    const auto stored = [] {
        QStringList values;
        const auto settings = OpenUserSettings();
        settings->beginGroup(u"Software/EPub"_qs);
        for (int i = 1; settings->contains(u"MRU"_qs + QString::number(i)); ++i)
            values.append(settings->value(u"MRU"_qs + QString::number(i)).toString());
        return values;
    };

    // Opened from the command line: first in the list, and stored.
    m_window->openArguments({kSample});
    QVERIFY(m_window->waitForPages());
    QCOMPARE(m_window->recentFiles()->Items(), QStringList{kSample});
    QCOMPARE(stored(), QStringList{kSample});
    // A failed open stays out.
    m_window->openArguments({u"/nonexistent/book.epub"_qs});
    // The error box of this failed open stays in the list, and so does the next one; both are
    // cleared together before the last part.
    QVERIFY(m_window->waitForPages());
    QCOMPARE(m_window->recentFiles()->Items(), QStringList{kSample});

    // A book of unknown format, chosen through the Open command, does not open: it stays out.
    EpubFixture epub;
    epub.container(
        "<container "
        "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles/></container>");
    const QString unknown = epub.save(QStringLiteral("unknown.epub"));
    m_window->setOpenDialogHook([&unknown](const QString &) { return unknown; });
    QVERIFY(m_window->execute(action("actOpen")));
    QCOMPARE(m_window->recentFiles()->Items(), QStringList{kSample});
    m_boxes.clear();

    // Opened through the Open command: it goes to the top.
    const QString odd = epub.dir() + u"/odd.epub"_qs;
    // A copy under another name, since the list tells books by their path. Opening the sample
    // again would only move the entry that is there.
    QVERIFY(QFile::copy(kSample, odd));
    m_window->setOpenDialogHook([&odd](const QString &) { return odd; });
    QVERIFY(m_window->execute(action("actOpen")));
    QCOMPARE(m_window->recentFiles()->Items(), (QStringList{odd, kSample}));
    QCOMPARE(stored(), (QStringList{odd, kSample}));

    // A click on an entry reopens it, and it is the most recent again.
    auto *menu = child<QMenu>("RecentlyopenedePubfiles1");
    QAction *sampleEntry = nullptr;
    for (QAction *entry : menu->actions()) {
        // Looks for the file name inside the caption and not for an equal caption, because the
        // menu may add a number or a folder to it.
        if (entry->text().contains(QFileInfo(kSample).fileName()))
            sampleEntry = entry;
    }
    QVERIFY(sampleEntry);
    sampleEntry->trigger();
    QCOMPARE(m_window->book().FCurrBook, kSample);
    // The reopened book moves to the front and is not listed twice: from odd, sample to sample,
    // odd.
    QCOMPARE(m_window->recentFiles()->Items(), (QStringList{kSample, odd}));
    QCOMPARE(stored(), (QStringList{kSample, odd}));
    // The menu shows that order too.
    QTRY_VERIFY(menu->actions().size() == 2 &&
                menu->actions().constFirst()->text().contains(QFileInfo(kSample).fileName()));
    OpenUserSettings()->remove(u"Software/EPub"_qs);
}

// The number of entries kept, with values that are not usable as a count falling back to the
// default of ten: here a word and zero.
void TestMainWindow::recentFilesKept_data()
{
    QTest::addColumn<QString>("setting"); // Files/RecentCount; empty: not set
    QTest::addColumn<int>("kept");
    QTest::newRow("ten by default") << QString() << 10;
    QTest::newRow("a setting of 3") << u"3"_qs << 3;
    QTest::newRow("a setting of 15") << u"15"_qs << 15;
    QTest::newRow("no number") << u"many"_qs << 10;
    QTest::newRow("zero") << u"0"_qs << 10;
}

// Stores twenty entries, more than the largest limit tested, so that it is the limit and not the
// supply that decides the length.
void TestMainWindow::recentFilesKept()
{
    QFETCH(QString, setting);
    QFETCH(int, kept);
    {
        // In a block of its own, so that the settings object is destroyed, and its changes
        // written, before the new window loads the list.
        const auto settings = OpenUserSettings();
        settings->remove(u"Software/EPub"_qs);
        for (int i = 1; i <= 20; ++i)
            settings->setValue(u"Software/EPub/MRU%1"_qs.arg(i), u"/books/%1.epub"_qs.arg(i));
        if (!setting.isEmpty())
            settings->setValue(u"Files/RecentCount"_qs, setting);
    }
    // Runs on each way out, also when a comparison fails and returns early, so the short list does
    // not reach later tests.
    const auto cleanUp = qScopeGuard([] {
        OpenUserSettings()->remove(u"Software/EPub"_qs);
        OpenUserSettings()->remove(u"Files"_qs);
    });
    m_window = std::make_unique<MainWindow>();
    // The most recent ones, in their order, in the list and in the menu.
    QStringList expected;
    // The files need not exist. Entries are listed as stored, and a missing file matters only when
    // someone picks it.
    for (int i = 1; i <= kept; ++i)
        expected.append(u"/books/%1.epub"_qs.arg(i));
    QCOMPARE(m_window->recentFiles()->Items(), expected);
    QCOMPARE(child<QMenu>("RecentlyopenedePubfiles1")->actions().size(), kept);

    // A book opened goes first, and the last one drops off.
    m_window->openArguments({kSample});
    QVERIFY(m_window->waitForPages());
    // With three kept, the list 1, 2, 3 becomes sample, 1, 2: the length stays the same and the
    // oldest entry gives way.
    expected.prepend(kSample);
    expected.removeLast();
    QCOMPARE(m_window->recentFiles()->Items(), expected);
    const auto settings = OpenUserSettings();
    QCOMPARE(settings->value(u"Software/EPub/MRU1"_qs).toString(), kSample);
    QCOMPARE(settings->value(u"Software/EPub/MRU%1"_qs.arg(kept)).toString(), expected.last());
    // The slot after the last must be gone from the store. Twenty were written before, so a save
    // that only overwrote the first ones would leave old entries behind.
    QVERIFY(!settings->contains(u"Software/EPub/MRU%1"_qs.arg(kept + 1)));
}

// The setting is on unless it is "0". The last row leaves the setting alone but takes the file
// away.
void TestMainWindow::reopenLastBook_data()
{
    QTest::addColumn<QString>("setting"); // Files/ReopenLastBook; empty: not set
    QTest::addColumn<bool>("bookThere");
    QTest::addColumn<bool>("opens");
    QTest::newRow("by default") << QString() << true << true;
    QTest::newRow("asked for") << u"1"_qs << true << true;
    QTest::newRow("switched off") << u"0"_qs << true << false;
    QTest::newRow("its file gone") << QString() << false << false;
}

// Plays a program start after an earlier run: the list is in the store, a new window loads it and
// is asked to open the last book.
void TestMainWindow::reopenLastBook()
{
    QFETCH(QString, setting);
    QFETCH(bool, bookThere);
    QFETCH(bool, opens);
    QTemporaryDir dir;
    const QString last = dir.filePath(u"last.epub"_qs);
    // Without the copy the path stays in the list but leads to no file.
    if (bookThere)
        QVERIFY(QFile::copy(kSample, last));
    {
        const auto settings = OpenUserSettings();
        settings->remove(u"Software/EPub"_qs);
        settings->setValue(u"Software/EPub/MRU1"_qs, last);
        // A second entry that does exist. If the first file is gone this one must not be opened in
        // its place, which the check for no open book confirms.
        settings->setValue(u"Software/EPub/MRU2"_qs, kSample);
        if (!setting.isEmpty())
            settings->setValue(u"Files/ReopenLastBook"_qs, setting);
    }
    const auto cleanUp = qScopeGuard([] {
        OpenUserSettings()->remove(u"Software/EPub"_qs);
        OpenUserSettings()->remove(u"Files"_qs);
    });
    m_window = std::make_unique<MainWindow>();
    showWindow();
    // The return value says whether a book was opened, and the window's state is compared with the
    // same expectation below.
    QCOMPARE(m_window->openLastBook(), opens);
    QVERIFY(m_window->waitForPages());
    QCOMPARE(m_window->book().IsBookOpen(), opens);
    if (opens) {
        QCOMPARE(m_window->book().FCurrBook, last);
        QVERIFY(m_window->book().FPageCount > 1);
    }
    // A book that is gone is passed over without a word: the list still offers it.
    QVERIFY(m_boxes.isEmpty());
    QCOMPARE(m_window->recentFiles()->Items().value(0), last);
}

// A command with a dialog runs an event loop of its own, so other actions can arrive while it is
// unfinished. The test triggers two of them from inside the hook, at the point where a person
// could click.
void TestMainWindow::noOpenInsideARunningCommand()
{
    OpenUserSettings()->remove(u"Software/EPub"_qs);
    m_window = std::make_unique<MainWindow>();
    QTemporaryDir dir;
    const QString other = dir.filePath(u"other.epub"_qs);
    QVERIFY(QFile::copy(kSample, other));
    m_window->openArguments({other});
    QVERIFY(m_window->waitForPages());
    m_window->openArguments({kSample});
    QVERIFY(m_window->waitForPages());
    // Opened in this order so that the sample is the current book and the other one has a menu
    // entry to click.
    QCOMPARE(m_window->recentFiles()->Items(), (QStringList{kSample, other}));
    auto *menu = child<QMenu>("RecentlyopenedePubfiles1");
    QAction *otherEntry = nullptr;
    for (QAction *entry : menu->actions()) {
        if (entry->text().contains(u"other.epub"_qs))
            otherEntry = entry;
    }
    QVERIFY(otherEntry);

    // While a command still runs (here the Open command's own dialog; Find and Print wait the
    // same way), neither a recent file nor a second Open may pull the book from under it.
    bool menuEnabled = true;
    // Both flags start with the value that must not come out, so a hook that was never called also
    // fails the checks.
    bool secondOpenRan = true;
    m_window->setOpenDialogHook([&](const QString &) {
        menuEnabled = menu->isEnabled();
        // Must have no effect: the check after the command finds the sample still open.
        otherEntry->trigger();
        secondOpenRan = m_window->execute(action("actOpen"));
        return QString(); // the dialog is cancelled
    });
    // The outer command still counts as run; only the nested one was refused.
    QVERIFY(m_window->execute(action("actOpen")));
    QVERIFY(!menuEnabled);
    QVERIFY(!secondOpenRan);
    QCOMPARE(m_window->book().FCurrBook, kSample);
    QVERIFY(m_boxes.isEmpty());
    // Once the command ended, both work again.
    QVERIFY(menu->isEnabled());
    // The same entry, now outside a command, opens its book. This shows that the earlier click
    // failed because of the running command and not because of the entry.
    otherEntry->trigger();
    QCOMPARE(m_window->book().FCurrBook, other);
    OpenUserSettings()->remove(u"Software/EPub"_qs);
}

void TestMainWindow::missingRecentFile_data()
{
    QTest::addColumn<bool>("remove");
    QTest::newRow("removed") << true;
    QTest::newRow("kept") << false;
}

// Picks a recent file that was deleted since it was opened. The window asks whether to drop the
// entry, and the answer decides what the list and the store hold afterwards.
void TestMainWindow::missingRecentFile()
{
    QFETCH(bool, remove);
    OpenUserSettings()->remove(u"Software/EPub"_qs);
    m_window = std::make_unique<MainWindow>();
    QTemporaryDir dir;
    const QString gone = dir.filePath(u"gone.epub"_qs);
    QVERIFY(QFile::copy(kSample, gone));
    m_window->openArguments({gone});
    QVERIFY(m_window->waitForPages());
    m_window->openArguments({kSample});
    QVERIFY(m_window->waitForPages());
    // Deleted only now: the file had to exist to get into the list in the first place.
    QVERIFY(QFile::remove(gone));

    auto *menu = child<QMenu>("RecentlyopenedePubfiles1");
    QAction *goneEntry = nullptr;
    for (QAction *entry : menu->actions()) {
        if (entry->text().contains(u"gone.epub"_qs))
            goneEntry = entry;
    }
    QVERIFY(goneEntry);
    // Fixed before the click, because the intercepted question is answered at once and leaves no
    // moment to do it later.
    SetQuestionAnswer(remove);
    m_boxes.clear();
    goneEntry->trigger();
    // Back to No, so that the Yes of the first row does not answer questions of later tests.
    SetQuestionAnswer(false);
    // One question that names the file, and the open book stays.
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].kind, TBoxKind::Question);
    QVERIFY2(m_boxes[0].text.contains(gone), qPrintable(m_boxes[0].text));
    QCOMPARE(m_window->book().FCurrBook, kSample);
    const QStringList expected = remove ? QStringList{kSample} : QStringList{kSample, gone};
    QCOMPARE(m_window->recentFiles()->Items(), expected);
    // What was answered is what a new window finds.
    m_window = std::make_unique<MainWindow>();
    QCOMPARE(m_window->recentFiles()->Items(), expected);
    OpenUserSettings()->remove(u"Software/EPub"_qs);
}

// Makes both folders the program writes to unusable and expects the reading to go on, with one
// warning for each folder and not one for each failed write.
void TestMainWindow::unwritableStoresWarnOnce()
{
    // The settings folder and the page-table folder are plain files here: nothing can be
    // written below them, whoever runs the test (root included).
    QTemporaryDir dir;
    const QString blocker = dir.filePath(u"blocker"_qs);
    {
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Goes two levels up from the settings file to find the base folder: "/c/Org/App.conf" gives
    // "/c/Org" and then "/c". That is the level at which QSettings::setPath() takes a path.
    const QString settingsBase =
        QFileInfo(QFileInfo(OpenUserSettings()->fileName()).absolutePath()).absolutePath();
    const QString tables = PageTableCache().folder();
    // The folder must go before a file can take its name, and its parent must exist for the copy
    // below to succeed.
    QDir(tables).removeRecursively();
    QVERIFY(QDir().mkpath(QFileInfo(tables).absolutePath()));
    QVERIFY(QFile::copy(blocker, tables));
    // A path below a plain file can be neither created nor written. The call affects only settings
    // objects made after it, which is why the window is rebuilt further down.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, blocker + u"/config"_qs);
    // Both changes outlast this test if left alone: the path holds for the whole process and the
    // file stays on disk. The guard undoes them even after a failed check.
    const auto restore = qScopeGuard([&] {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsBase);
        QFile::remove(tables);
    });
    // Forgets the problems already reported in this process; otherwise a warning given earlier
    // could keep the expected one from showing.
    StoreProblems::instance().reset();

    // The old window goes first and the boxes are cleared after it, so that a message from its
    // closing does not count among the new window's.
    m_window.reset();
    m_boxes.clear();
    m_window = std::make_unique<MainWindow>();
    // Opening twice gives each store a second occasion to fail; the number of warnings must still
    // be the same as after one.
    for (int round = 0; round < 2; ++round) {
        m_window->openArguments({kSample});
        QVERIFY(m_window->waitForPages());
    }
    // Asks for a write of the reading place right away, so that the settings store is used before
    // the warnings are counted.
    m_window->session()->savePlace();
    // The book reads as ever.
    QCOMPARE(m_window->book().FCurrBook, kSample);
    QVERIFY(m_window->book().FPageCount > 1);
    QVERIFY(m_window->execute(action("actNextPage")));
    // One warning a folder, each naming it and saying what is lost.
    QStringList warnings;
    for (const Box &box : std::as_const(m_boxes)) {
        QCOMPARE(box.kind, TBoxKind::Warning);
        warnings.append(box.text);
    }
    // The settings folder is reported first and the page tables second, and the checks below rely
    // on that order.
    QCOMPARE(warnings.size(), 2);
    QVERIFY2(warnings[0].contains(blocker), qPrintable(warnings[0]));
    QVERIFY2(warnings[0].contains(u"will not be remembered"_qs), qPrintable(warnings[0]));
    QVERIFY2(warnings[1].contains(tables), qPrintable(warnings[1]));
    QVERIFY2(warnings[1].contains(u"counted anew"_qs), qPrintable(warnings[1]));
    // The window is destroyed while the stores are still blocked. The guard restores the paths
    // only at the end of the method, so nothing from this window is written into the restored
    // folders.
    m_window.reset();
    StoreProblems::instance().reset();
}

// Contents that a settings file might have after damage. The columns say whether the user is told
// and whether the old file is set aside; the two are separate, as the row with a list shows.
void TestMainWindow::damagedSettingsFile_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("warned");
    QTest::addColumn<bool>("setAside");
    // Repeatable noise: byte 0 is 13, byte 1 is (7919 + 13) % 256 = 252, and so on. The multiplier
    // is odd, so each of the 256 byte values turns up within every 256 bytes.
    QByteArray noise(3000, '\0');
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + 13) % 256);
    // Lines that make no sense as settings are passed over quietly, hence no warning and no file
    // set aside.
    QTest::newRow("noise") << noise << false << false;
    // A list, not a text: the list shows what it could read and says the rest.
    QTest::newRow("recent file not text")
        << QByteArray("[Software]\nEPub\\MRU1=a, b\n") << true << false;
    // Found by fuzzing: the store trusts the length inside an encoded value and tries to
    // allocate gigabytes.
    QTest::newRow("forged encoded value")
        << QByteArray(
                      "[Places]\n"
                      "LastSerial=9223354775807\n"
                      "\n"
                      "[Places/ab12]\n"
                      "Href=@Variant(\\0\\0\\0\\11QStringList\\0)\n"
                      "Tex1QStringList\\0)\n"
                      "TextOffset=,9999999)999999999999\n"
                      "Fraction=nan\n"
                      "Seria\n"
                      "Frace308\n")
        << true << true;
    // Ten bytes more than the limit in the value alone, so the file is over the limit whatever the
    // header adds.
    QTest::newRow("far too large")
        << QByteArray("[General]\nx=") + QByteArray(kMaxSettingsFileSize + 10, 'a') << true
        << true;
}

// Writes the damaged file, starts a window on it, then checks the warning, the copy set aside and
// that the store can be used again.
void TestMainWindow::damagedSettingsFile()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, warned);
    QFETCH(bool, setAside);
    // The window has to go before the file is overwritten, since anything it saves while closing
    // would replace the damaged contents.
    m_window.reset();
    StoreProblems::instance().reset();
    const QString path = OpenUserSettings()->fileName();
    // A file can be set aside under one of two names, depending on the reason. The test accepts
    // either.
    const QStringList asides{path + u".too-large"_qs, path + u".unreadable"_qs};
    // Leftovers of an earlier run would look like a file set aside now.
    for (const QString &aside : asides)
        QFile::remove(aside);
    {
        // The block closes the file before the window is built, so the window reads the complete
        // contents.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
    }
    m_boxes.clear();
    m_window = std::make_unique<MainWindow>();
    if (warned) {
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].kind, TBoxKind::Warning);
        QVERIFY2(m_boxes[0].text.contains(path), qPrintable(m_boxes[0].text));
    } else {
        QVERIFY(m_boxes.isEmpty());
    }
    // What could not be read is kept aside, not lost.
    QCOMPARE(QFileInfo::exists(asides[0]) || QFileInfo::exists(asides[1]), setAside);
    // The reader goes on: a book opens, and the store takes the recent files again.
    m_window->openArguments({kSample});
    QVERIFY(m_window->waitForPages());
    QCOMPARE(m_window->book().FCurrBook, kSample);
    QCOMPARE(m_window->recentFiles()->Items().value(0), kSample);
    // Small again even in the row that began above the limit, so the next start will not refuse
    // the file.
    QVERIFY(QFileInfo(path).size() < kMaxSettingsFileSize);
    // Again the window first and the file second; a save during closing would bring the file back.
    m_window.reset();
    QFile::remove(path);
    for (const QString &aside : asides)
        QFile::remove(aside);
    StoreProblems::instance().reset();
}

// Kills the web engine's render process from outside, twice. The first loss is repaired in
// silence, the second makes the reader give up the document, warn, and move on.
void TestMainWindow::killedRenderProcess()
{
    showWindow();
    m_window->openArguments({kSample});
    QVERIFY(m_window->waitForPages());
    const std::vector<TPageInfo> &pages = m_window->book().FPages;
    QVERIFY(pages.size() > 2);
    m_window->showPage(2);
    QWebEnginePage *page = m_window->browser()->view()->page();
    // Returns an empty string while there is no body, so it can be polled during loading without a
    // script error.
    const auto shownText = [this] {
        return m_window->browser()->RunScript(u"document.body ? document.body.innerText : ''"_qs)
            .toString();
    };
    const QString before = shownText();
    QVERIFY(!before.trimmed().isEmpty());

    // Killed once (out of memory, say): the page is shown again, and nobody is bothered.
    const qint64 first = page->renderProcessPid();
    // Zero would mean that no render process is running, and kill() with 0 addresses the whole
    // process group, the test included.
    QVERIFY(first > 0);
    QCOMPARE(::kill(pid_t(first), SIGKILL), 0);
    // A new process is recognised by a different number above 0, since the value may be 0 between
    // the two. Restart and loading take time, hence the long limit.
    QTRY_VERIFY_WITH_TIMEOUT(page->renderProcessPid() > 0 && page->renderProcessPid() != first,
                             20000);
    m_window->session()->waitForView();
    // The same words as before on the same page: the place survived the loss as well as the
    // document.
    QTRY_COMPARE_WITH_TIMEOUT(shownText(), before, 20000);
    QCOMPARE(m_window->book().FCurrPage, 2);
    QVERIFY(m_boxes.isEmpty());

    // Killed again at once: the document is given up with a message naming the book and the
    // part, and the reader goes on with the next document.
    const qint64 second = page->renderProcessPid();
    QCOMPARE(::kill(pid_t(second), SIGKILL), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.size(), 1, 20000);
    QCOMPARE(m_boxes[0].kind, TBoxKind::Warning);
    QVERIFY2(m_boxes[0].text.contains(QFileInfo(kSample).fileName()), qPrintable(m_boxes[0].text));
    const QString part = QUrl(pages[1].href).path().mid(1);
    QVERIFY2(m_boxes[0].text.contains(part), qPrintable(m_boxes[0].text));
    // An index from 0: it starts at the page after page 2 and moves on while the document stays
    // the same. Element 4 would be page 5, hence the + 1 below. If no later document exists it
    // ends at the size, and the checks are skipped.
    int nextDocument = 2;
    while (nextDocument < int(pages.size()) && pages[size_t(nextDocument)].href == pages[1].href)
        ++nextDocument;
    if (nextDocument < int(pages.size())) {
        QTRY_COMPARE_WITH_TIMEOUT(m_window->book().FCurrPage, nextDocument + 1, 20000);
        m_window->session()->waitForView();
        QTRY_VERIFY_WITH_TIMEOUT(!shownText().trimmed().isEmpty(), 20000);
    }
    // And it still takes commands: back to the page given up, which loads anew.
    m_window->showPage(2);
    QTRY_COMPARE_WITH_TIMEOUT(shownText(), before, 20000);
}

// Ways in which a book's file can change under an open reader, and whether the reader is asked to
// open it again.
void TestMainWindow::bookFileChangesWhileOpen_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("asked");
    // Deleted: the open file lives on until the reader lets go of it, so reading goes on.
    QTest::newRow("deleted") << u"deleted"_qs << false;
    QTest::newRow("truncated") << u"truncated"_qs << true;
    QTest::newRow("overwritten") << u"overwritten"_qs << true;
}

// Opens the book twice so that the second window takes its pages from the stored table, then
// changes the file and turns to a document that has not been read yet.
void TestMainWindow::bookFileChangesWhileOpen()
{
    QFETCH(QString, change);
    QFETCH(bool, asked);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"changing.epub"_qs);
    QVERIFY(QFile::copy(kSample, path));
    // The copy takes over the permissions of the original, which may be read-only, and two of the
    // changes need to write to it.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    m_window->openArguments({path});
    QVERIFY(m_window->waitForPages());
    // Opened again in a new window, the pages come from the stored table: no document is
    // loaded for counting, so the one asked for below is read from the file then (a document
    // the engine loaded once it may keep).
    m_window.reset();
    // The old window was destroyed on the line above and not by this assignment, which would have
    // built the new one first, while the old still had the book open.
    m_window = std::make_unique<MainWindow>();
    m_window->openArguments({path});
    QVERIFY(m_window->waitForPages());
    // Confirms the precondition. If pages had been counted anew, the documents would have been
    // loaded and a change to the file might not show.
    QVERIFY(m_window->pagesFromCache());
    m_window->showPage(1);
    const std::vector<TPageInfo> &pages = m_window->book().FPages;
    // The first page of the last document: one the view has not loaded yet.
    int later = int(pages.size());
    // Steps back while the page before belongs to the same document. With documents a, a, b, b the
    // number goes from 4 to 3 and stops, because page 2 is in a: 3 is the first page of b.
    while (later > 1 && pages[size_t(later - 2)].href == pages[size_t(later - 1)].href)
        --later;
    // At least two documents are needed, or the target would be the one already loaded. It also
    // ensures that later is 2 or more, so page later - 1 exists.
    QVERIFY(pages[size_t(later - 1)].href != pages[0].href);

    const qint64 size = QFileInfo(path).size();
    if (change == u"deleted") {
        QVERIFY(QFile::remove(path));
    } else if (change == u"truncated") {
        // Keeps the first third. A zip archive has its directory at the end, so that is lost along
        // with the later files.
        QVERIFY(QFile::resize(path, size / 3));
    } else {
        QFile file(path);
        // This mode does not cut the file to nothing, so the size stays the same and only the
        // contents change.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(0));
        file.write(QByteArray(size, 'x'));
    }
    m_boxes.clear();
    // Declines the offer to reopen, so the book stays as it is and the number of questions can be
    // counted.
    SetQuestionAnswer(false);
    m_window->showPage(later);
    // The page number moves even when the document behind it cannot be loaded.
    QCOMPARE(m_window->book().FCurrPage, later);
    const QString shown =
        m_window->browser()->RunScript(u"document.body ? document.body.innerText : ''"_qs)
            .toString();
    if (!asked) {
        QVERIFY(m_boxes.isEmpty());
        QVERIFY(!shown.trimmed().isEmpty());
        QVERIFY(!shown.contains(u"cannot be shown"_qs));
        return;
    }
    // The page says it cannot be shown; one question names the book and offers to reopen it.
    QVERIFY2(shown.contains(u"cannot be shown"_qs), qPrintable(shown + pages[size_t(later - 1)].href));
    // Waited for, because the question may come after the page has already been replaced by its
    // notice.
    QTRY_COMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].kind, TBoxKind::Question);
    QVERIFY2(m_boxes[0].text.contains(u"\u201cchanging.epub\u201d was changed"_qs),
             qPrintable(m_boxes[0].text));
    QVERIFY2(m_boxes[0].text.contains(u"Open it again"_qs), qPrintable(m_boxes[0].text));
    // Asked once, not at every part that fails; the window goes on taking commands.
    m_window->showPage(later - 1);
    QCOMPARE(m_window->book().FCurrPage, later - 1);
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_window->book().FCurrBook, path);
}

// Opens two modal dialogs for real. Each blocks its caller, so the closing has to be scheduled
// before the dialog opens.
void TestMainWindow::propertiesAndAbout()
{
    // The dialog that opens is closed again from the event loop; its caption tells which.
    QStringList shown;
    const auto closeWhatOpens = [&shown] {
        QTimer::singleShot(300, [&shown] {
            // Finds nothing if no dialog opened, and then the list of captions stays as it was.
            // That is how the first part shows that a disabled command opens none.
            if (QWidget *dialog = QApplication::activeModalWidget()) {
                shown.append(dialog->windowTitle());
                dialog->close();
            }
        });
    };
    closeWhatOpens();
    QVERIFY(!m_window->execute(action("actProperties"))); // no book: the command is off
    // Longer than the 300 ms of the timer, so the timer has run out before the next part and
    // cannot close a dialog that it was not meant for.
    QTest::qWait(400);
    QVERIFY(shown.isEmpty());

    m_window->openBook(kSample);
    QVERIFY(m_window->waitForPages());
    closeWhatOpens();
    QVERIFY(m_window->execute(action("actProperties")));
    // The command returned only after the dialog was closed, so the caption is already in the list
    // and needs no waiting.
    QCOMPARE(shown, QStringList{u"About this book..."_qs});

    closeWhatOpens();
    action("About1")->trigger();
    QCOMPARE(shown.size(), 2);
}

// Runs the update check against a local server that accepts connections and gives no answer, so
// the test needs no network and the result does not vary.
void TestMainWindow::checkForUpdates()
{
    // The maker's site is a local server that closes every connection unanswered: the check
    // says that it could not check, not that this is the latest version.
    WebServerProbe site;
    QVERIFY(site.listening());
    // Points the check at the local server through the setting that holds the address of the
    // version file.
    OpenUserSettings()->setValue(u"Web/VersionFile"_qs,
                                 QString::fromLatin1(site.origin() + "/version.html"));
    // It runs in the background; the command given again meanwhile starts no second check.
    action("Checkforupdates1")->trigger();
    action("Checkforupdates1")->trigger();
    // Taken out before the checks below, so that a failing one cannot leave the address of a
    // server that is gone for later tests.
    OpenUserSettings()->remove(u"Web/VersionFile"_qs);
    // The running check is a child object of the window, so the number of such objects is the
    // number of checks. Two triggers and one object mean that the second was ignored.
    QCOMPARE(m_window->findChildren<UpdateCheck *>().size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.size(), 1, 30000);
    QCOMPARE(m_boxes[0].kind, TBoxKind::Error);
    QCOMPARE(m_boxes[0].text, u"Could not check for a new version: the server closed the "
                              u"connection without a complete answer."_qs);
    QVERIFY(site.connections() > 0);
    // The object disappears by itself once the check is over, perhaps a little after the message,
    // so this is polled. If it stayed, it could block the next check.
    QTRY_VERIFY(m_window->findChildren<UpdateCheck *>().isEmpty());
}

// Starts the built program as a separate process, which covers the way through main that the other
// tests do not take. The picture file and the exit code are the results.
void TestMainWindow::screenshot()
{
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("window.png"));
    QProcess program;
    // Passes the program's error output on to the test's own, so a failing start explains itself
    // in the log.
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(VORNELLE_EXECUTABLE),
                  {QStringLiteral("--screenshot"), picture, kSample});
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitCode(), 0);
    const QImage image(picture);
    QVERIFY(!image.isNull());
    // The picture is at least as large as the content area that layout() checks; the menu bar adds
    // to its height.
    QVERIFY(image.width() >= 567);
    QVERIFY(image.height() >= 672);

    // A book that cannot be opened still gives a picture; the message goes to standard error.
    QProcess failing;
    // This process keeps its error channel to itself, since the message is read from it below. The
    // exit code is still 0, because the picture of the empty window was made.
    failing.start(QStringLiteral(VORNELLE_EXECUTABLE),
                  {QStringLiteral("--screenshot"), picture, QStringLiteral("/nonexistent.epub")});
    QVERIFY(failing.waitForFinished(60000));
    QCOMPARE(failing.exitCode(), 0);
    QVERIFY(failing.readAllStandardError().contains(
        "Vornelle: \u201Cnonexistent.epub\u201D cannot be opened: the file was not found."));

    // Started without HOME (a service, env -i): it still shows the book. The user folders are
    // pointed into the test's own folder, so the account's real ones stay untouched.
    QProcess homeless;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removed from a copy of the environment that is given to the child alone; the test process
    // keeps its own.
    environment.remove(u"HOME"_qs);
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
        environment.insert(QLatin1String(name), dir.filePath(QLatin1String(name)));
    homeless.setProcessEnvironment(environment);
    // The earlier runs wrote to the same path, so without this the last check would pass on an old
    // picture.
    QFile::remove(picture);
    homeless.start(QStringLiteral(VORNELLE_EXECUTABLE),
                   {QStringLiteral("--screenshot"), picture, kSample});
    QVERIFY(homeless.waitForFinished(60000));
    QCOMPARE(homeless.exitCode(), 0);
    QVERIFY(!QImage(picture).isNull());
}

// Supplies main: it creates the application object and runs the slots. The include after it brings
// in the meta-object code, which has to be compiled here because the class is defined in this
// source and not in a header.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
