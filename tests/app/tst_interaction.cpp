/*
 * Drives one MainWindow on the sample book with synthetic key presses, wheel events and triggered
 * actions, then checks the resulting page number, selection, clipboard and PDF files.
 * initTestCase() clears stored settings and page tables, shows the window and waits for the pages;
 * the tests then share that window, so page, focus and search text carry over from one to the
 * next. Each test therefore starts by going to a known page or reopening the book, mostly through
 * find(). Scripts run in the web view supply what the widgets don't show, such as scroll position
 * and selected text.
 */
#include "Browser.h"
#include "EpubScheme.h"
#include "FindBar.h"
#include "MainWindow.h"
#include "MessageBoxes.h"
#include "PageMath.h"
#include "PageTableCache.h"
#include "ReadingSession.h"
#include "ShownPage.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPrinter>
#include <QProcess>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>
#include <QWebEngineView>
#include <QWheelEvent>

using namespace vornelle;
using namespace vornelle::test;

namespace {
// The comma expression runs the registration during static initialization, before QTEST_MAIN
// creates the QApplication. Qt WebEngine needs custom URL schemes registered that early.
const bool kSchemeRegistered = (RegisterEpubScheme(), true);
const QString kSample = QStringLiteral(VORNELLE_SAMPLE_BOOK);

// The text pdftotext finds in a PDF file, or nothing when the tool is missing.
std::optional<QString> pdfText(const QString &file)
{
    QProcess tool;
    tool.start(QStringLiteral("pdftotext"), {file, QStringLiteral("-")});
    // A tool that cannot be started makes waitForFinished() return false, so a missing program, a
    // crash and a 30-second timeout all give nullopt, and the caller skips its text check.
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return QString::fromUtf8(tool.readAllStandardOutput());
}
} // namespace

// Find, copy and print, and the keys and wheel turns that turn pages, in the real window.
class TestInteraction : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        Q_UNUSED(kSchemeRegistered);
        // Has to precede the first use of a standard location: from here on QStandardPaths returns
        // separate test directories.
        QStandardPaths::setTestModeEnabled(true);
        // The texts collect over the whole run and are not cleared between tests, so a check that
        // m_boxes is empty also covers the tests that ran before it.
        SetBoxInterceptor(
            [this](TBoxKind, const QString &, const QString &text) { m_boxes.append(text); });
        // Places and counted tables of earlier runs would move where the books open.
        // Nor the zoom, theme or text settings they left.
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, u"Vornelle"_qs,
                           u"Vornelle"_qs);
        settings.remove(u"Places"_qs);
        settings.remove(u"View"_qs);
        settings.sync();
        // The temporary PageTableCache is only asked for its path. The folder goes before the
        // window exists, so the pages are counted afresh.
        QDir(PageTableCache().folder()).removeRecursively();
        m_window = std::make_unique<MainWindow>();
        // A fixed size keeps the layout alike from run to run; the tests address pages 1 to 4 by
        // number.
        m_window->resize(700, 600);
        m_window->show();
        // hasFocus() is true only in the active window, and find() and the Ctrl+F tests rely on
        // it.
        QApplication::setActiveWindow(m_window.get());
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->openBook(kSample);
        QVERIFY(m_window->waitForPages());
    }
    // Destroys the window and its web view within the test run, while the QApplication still
    // exists.
    void cleanupTestCase() { m_window.reset(); }

    void findNextRuns();
    void findCrossesIntoLaterDocuments();
    void failedFindReturnsToTheStart();
    void emptySearchDoesNothing();
    void findBarOffersTheLastText();
    void copyPutsTheSelectionOnTheClipboard();
    void printAndSaveAsPdf();
    void keysInTheDocument_data();
    void keysInTheDocument();
    void keysInTheCounter();
    void ctrlFInTheDocument();
    void keysOnTheTreeAreItsOwn();
    void wheel();

private:
    QAction *action(const char *name) const
    {
        return m_window->findChild<QAction *>(QLatin1String(name));
    }
    QVariant eval(const QString &script) { return m_window->browser()->RunScript(script); }
    const TBook &book() const { return m_window->book(); }
    // QWebEngineView hands keyboard and mouse input to an inner widget, its focus proxy, so
    // synthetic events must be sent there and not to the view. It can be null, which
    // keysInTheDocument() checks before use.
    QWidget *documentWidget() const { return m_window->browser()->view()->focusProxy(); }
    // Matches the whole href: an entry with a fragment, such as "text/ch2.xhtml#a", is not found
    // by "text/ch2.xhtml". Items without an entry are passed over; no match gives nullptr.
    QTreeWidgetItem *node(const QString &href) const
    {
        QTreeWidget *tree = m_window->tocTree();
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            if (const THRef *entry = MainWindow::entryOf(*it); entry && entry->href == href)
                return *it;
        }
        return nullptr;
    }
    // Expects left, top, width, height in that order, as the script in findNextRuns() returns
    // them. Missing elements read as 0.
    static QRectF rectOf(const QVariant &value)
    {
        const QVariantList r = value.toList();
        return {r.value(0).toDouble(), r.value(1).toDouble(), r.value(2).toDouble(),
                r.value(3).toDouble()};
    }
    QString selection() { return eval(u"window.getSelection().toString()"_qs).toString(); }
    // Performs one complete search as a user would, starting from chapter 2, and returns once a
    // match is selected or the bar reports none. Callers can then read selection, page and
    // contents entry directly.
    void find(const QString &text)
    {
        eval(u"window.getSelection().removeAllRanges()"_qs);
        m_window->openBook(kSample);
        QVERIFY(m_window->waitForPages()); // a fresh start: nothing selected, search text cleared
        // Choosing the contents entry moves the reader to chapter 2, the place a failed search has
        // to come back to.
        m_window->tocTree()->setCurrentItem(node(u"text/ch2.xhtml"_qs));
        m_window->session()->waitForView();
        // Typed into the find bar, and Enter.
        QVERIFY(m_window->execute(action("actFind")));
        QLineEdit *field = m_window->findBar()->field();
        QVERIFY(field->hasFocus());
        // The bar may open with the previous search text in it, so the field is emptied before
        // typing.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
        // Created before Enter is pressed, so a signal emitted while the key is still being
        // handled is counted too.
        QSignalSpy selected(m_window->session(), &ReadingSession::textSelected);
        QTest::keyClick(field, Qt::Key_Return);
        // Blank text is expected to start no search, so waiting for a match or for "No matches"
        // would run into the timeout.
        if (text.trimmed().isEmpty())
            return;
        // A match is selected on its page, or the bar says there is none.
        QTRY_VERIFY_WITH_TIMEOUT(
            !selected.isEmpty() || m_window->findBar()->counterText() == u"No matches"_qs, 30000);
        m_window->session()->waitForView();
    }

    std::unique_ptr<MainWindow> m_window;
    QStringList m_boxes;
};

void TestInteraction::findNextRuns()
{
    find(u"COUNTER"_qs); // letter case does not count
    // The selection holds the book's own spelling, not the typed one, hence the lower case on one
    // side.
    QCOMPARE(selection().toLower(), u"counter"_qs);
    // Scroll position and text node of the first match are kept to tell it from the second one
    // below.
    const double first = eval(u"window.scrollY"_qs).toDouble();
    const QString firstContext =
        eval(u"window.getSelection().anchorNode.textContent"_qs).toString();
    // The match is on the page shown, and the counter names that page.
    const QRectF match = rectOf(eval(u"(function () { var r = window.getSelection()"
                                     ".getRangeAt(0).getBoundingClientRect(); return [r.left, "
                                     "r.top, r.width, r.height]; })()"_qs));
    const ShownPage page = ToShownPage(eval(ShownPageScript()));
    // The rectangle is relative to the viewport, so 0 is the top edge of the page shown and
    // page.visible its lower limit.
    QVERIFY(match.top() >= 0);
    QVERIFY(match.bottom() <= page.visible);
    // FCurrPage counts from 1 and FPages from 0: page 3 is FPages[2].
    const TPageInfo &current = m_window->book().FPages[size_t(m_window->book().FCurrPage - 1)];
    // The view must sit exactly at the start of the page that holds the match, not scrolled to the
    // match itself.
    QCOMPARE(eval(u"window.scrollY"_qs).toInt(), current.PageDocStart);
    QVERIFY(current.href.endsWith(u"text/ch2.xhtml"_qs));
    QCOMPARE(m_window->counterText(), CounterText(current.Page, m_window->book().FPageCount));
    QVERIFY(m_window->execute(action("actFindNext")));
    QCOMPARE(selection().toLower(), u"counter"_qs);
    // The second occurrence lies further on.
    const bool movedOn =
        eval(u"window.scrollY"_qs).toDouble() > first ||
        eval(u"window.getSelection().anchorNode.textContent"_qs).toString() != firstContext ||
        eval(u"window.getSelection().anchorOffset"_qs).toInt() > 0;
    // One sign of progress is enough: two matches can share a page and even a text node, and then
    // only the offset inside the node shows the step.
    QVERIFY(movedOn);
    // The contents follow: the entry of the match's page is selected.
    QVERIFY(MainWindow::entryOf(m_window->tocTree()->currentItem())->href.startsWith(
        u"text/ch2.xhtml"_qs));
}

void TestInteraction::findCrossesIntoLaterDocuments()
{
    find(u"wheel"_qs); // only in chapter 2: found there first
    QCOMPARE(selection().toLower(), u"wheel"_qs);
    // A word of chapter 3 only: the search walks on through the contents to its entry.
    find(u"Everything Else"_qs);
    QCOMPARE(selection(), u"Everything Else"_qs);
    const THRef *entry = MainWindow::entryOf(m_window->tocTree()->currentItem());
    QVERIFY(entry);
    // A prefix is compared because the entry may point to a place inside the chapter, after a "#".
    QVERIFY(entry->href.startsWith(u"text/ch3.xhtml"_qs));
    // The contents entry alone would not show that the view moved, so the loaded document's
    // address is checked as well.
    QVERIFY(m_window->browser()->LocationURL().contains(u"ch3.xhtml"_qs));
}

void TestInteraction::failedFindReturnsToTheStart()
{
    find(u"no such words anywhere"_qs);
    // The full href is compared here: the selected entry must be the very one find() started from.
    QCOMPARE(MainWindow::entryOf(m_window->tocTree()->currentItem())->href, u"text/ch2.xhtml"_qs);
    QCOMPARE(selection(), QString());
}

void TestInteraction::emptySearchDoesNothing()
{
    find(QString());
    QCOMPARE(selection(), QString());
    // Taken before Find Next, to show that an empty search text neither loads another document nor
    // selects anything.
    const QString location = m_window->browser()->LocationURL();
    QVERIFY(m_window->execute(action("actFindNext"))); // F3 with nothing to look for
    QCOMPARE(m_window->browser()->LocationURL(), location);
    QCOMPARE(selection(), QString());
}

void TestInteraction::findBarOffersTheLastText()
{
    find(u"book"_qs);
    QLineEdit *field = m_window->findBar()->field();
    // Escape hides the bar but must not discard the text, which the reopened bar offers again.
    QTest::keyClick(field, Qt::Key_Escape);
    QVERIFY(!m_window->findBar()->isVisible());
    QVERIFY(m_window->execute(action("actFind")));
    // The previous text is offered, selected so that typing replaces it, and kept.
    QCOMPARE(field->text(), u"book"_qs);
    QCOMPARE(field->selectedText(), u"book"_qs);
    QCOMPARE(m_window->findString(), u"book"_qs);
    QTest::keyClick(field, Qt::Key_Escape);
}

void TestInteraction::copyPutsTheSelectionOnTheClipboard()
{
    find(u"counter"_qs);
    // Emptied first, so that a "counter" left from earlier cannot satisfy the check.
    QApplication::clipboard()->clear();
    QVERIFY(m_window->execute(action("actCopy")));
    // Retried because the web engine may fill the clipboard after the action has returned.
    QTRY_COMPARE(QApplication::clipboard()->text().toLower(), u"counter"_qs);
}

void TestInteraction::printAndSaveAsPdf()
{
    m_window->openBook(kSample);
    QVERIFY(m_window->waitForPages());
    m_window->showPage(2);
    QTemporaryDir dir;
    // A printer writing a file stands in for the default printer.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString printed = dir.filePath(u"printed.pdf"_qs);
    printer.setOutputFileName(printed);
    m_window->printDocument(&printer);
    // QFile::size() gives 0 for a missing file; 1000 bytes is just a floor that tells a written
    // document from an empty one. The size is read at once, so printing must be complete when the
    // call returns.
    QVERIFY(QFile(printed).size() > 1000);

    const QString saved = dir.filePath(u"saved.pdf"_qs);
    // Supplies the file name in place of the save dialog, so the action runs without anyone to
    // answer it.
    m_window->setSaveDialogHook([&saved] { return saved; });
    QVERIFY(m_window->execute(action("actSaveAsPdf")));
    QVERIFY(QFile(saved).size() > 1000);
    // The shorter text also accepts a heading that pdftotext breaks after "a".
    if (const auto text = pdfText(saved))
        QVERIFY2(text->contains(u"Opening a Book"_qs) || text->contains(u"Opening a"_qs),
                 qPrintable(text->left(200)));
    QVERIFY(m_boxes.isEmpty());
}

void TestInteraction::keysInTheDocument_data()
{
    // Keys and modifiers travel as int and are cast back to their Qt types in keysInTheDocument().
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to"); // 0: the last page
    QTest::newRow("Page Down") << int(Qt::Key_PageDown) << 0 << 2 << 3;
    QTest::newRow("Down") << int(Qt::Key_Down) << 0 << 2 << 3;
    QTest::newRow("Page Up") << int(Qt::Key_PageUp) << 0 << 3 << 2;
    QTest::newRow("Up") << int(Qt::Key_Up) << 0 << 3 << 2;
    QTest::newRow("Ctrl+End") << int(Qt::Key_End) << int(Qt::ControlModifier) << 2 << 0;
    QTest::newRow("Ctrl+Home") << int(Qt::Key_Home) << int(Qt::ControlModifier) << 3 << 1;
    // In the document Home and End need no Ctrl, and the arrows and Space turn pages, as in
    // other readers.
    QTest::newRow("Home alone") << int(Qt::Key_Home) << 0 << 3 << 1;
    QTest::newRow("End alone") << int(Qt::Key_End) << 0 << 3 << 0;
    // With "from" equal to "to" the test also compares the scroll position, so this row shows that
    // the engine did not scroll by itself when there is no page to turn to.
    QTest::newRow("Page Up at page 1") << int(Qt::Key_PageUp) << 0 << 1 << 1;
    QTest::newRow("Left") << int(Qt::Key_Left) << 0 << 3 << 2;
    QTest::newRow("Right") << int(Qt::Key_Right) << 0 << 2 << 3;
    QTest::newRow("Space") << int(Qt::Key_Space) << 0 << 2 << 3;
    QTest::newRow("Shift+Space") << int(Qt::Key_Space) << int(Qt::ShiftModifier) << 3 << 2;
    QTest::newRow("Left at page 1") << int(Qt::Key_Left) << 0 << 1 << 1;
}

void TestInteraction::keysInTheDocument()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, from);
    QFETCH(int, to);
    m_window->showPage(from);
    // Confirms the starting page, so a key that does nothing cannot pass because showPage()
    // stopped elsewhere.
    QCOMPARE(book().FCurrPage, from);
    const int scrolled = eval(u"window.scrollY"_qs).toInt();
    QVERIFY(documentWidget());
    QTest::keyClick(documentWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // Read straight after the key press without a wait, so the page has to turn while the key is
    // being handled. A "to" of 0 stands for FPageCount.
    QCOMPARE(book().FCurrPage, to ? to : book().FPageCount);
    if (to == from) // the document did not scroll by itself either
        QCOMPARE(eval(u"window.scrollY"_qs).toInt(), scrolled);
}

void TestInteraction::keysInTheCounter()
{
    m_window->showPage(2);
    QLineEdit *counter = m_window->findChild<QLineEdit *>(u"mmoPage"_qs);
    counter->setFocus();
    // Away from the start of the text, so that a caret moved by Home or End would show.
    counter->setCursorPosition(2);
    QTest::keyClick(counter, Qt::Key_Down);
    QCOMPARE(book().FCurrPage, 3);
    QTest::keyClick(counter, Qt::Key_Up);
    QCOMPARE(book().FCurrPage, 2);
    // Home and End neither move the caret nor, without Ctrl, the page.
    counter->setCursorPosition(2);
    QTest::keyClick(counter, Qt::Key_Home);
    QTest::keyClick(counter, Qt::Key_End);
    QCOMPARE(counter->cursorPosition(), 2);
    QCOMPARE(book().FCurrPage, 2);
    QTest::keyClick(counter, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(book().FCurrPage, book().FPageCount);
    // Left and right reach the counter unchanged; F types nothing.
    counter->setCursorPosition(2);
    // The caret goes from 2 to 1, which shows that the counter handles this key itself and the
    // page does not turn.
    QTest::keyClick(counter, Qt::Key_Left);
    QCOMPARE(counter->cursorPosition(), 1);
    const QString text = counter->text();
    QTest::keyClick(counter, Qt::Key_F);
    QCOMPARE(counter->text(), text);
    // Ctrl+F opens the find bar, the focus in its field.
    QTest::keyClick(counter, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(m_window->findBar()->isVisible());
    QVERIFY(m_window->findBar()->field()->hasFocus());
    // Closes the bar, so the next test does not start with the focus in its field.
    QTest::keyClick(m_window->findBar()->field(), Qt::Key_Escape);
}

void TestInteraction::ctrlFInTheDocument()
{
    m_window->showPage(2);
    QTest::keyClick(documentWidget(), Qt::Key_F, Qt::ControlModifier);
    QVERIFY(m_window->findBar()->isVisible());
    QVERIFY(m_window->findBar()->field()->hasFocus());
    // Opening the bar must not turn the page.
    QCOMPARE(book().FCurrPage, 2);
    QTest::keyClick(m_window->findBar()->field(), Qt::Key_Escape);
}

void TestInteraction::keysOnTheTreeAreItsOwn()
{
    m_window->showPage(2);
    QTreeWidget *tree = m_window->tocTree();
    // Without a current item to begin with, one that exists after the key press can only come from
    // the tree's own handling.
    tree->setCurrentItem(nullptr);
    tree->setFocus();
    // The tree's own keys move its selection; they are not page keys there.
    QTest::keyClick(tree, Qt::Key_Down);
    QVERIFY(tree->currentItem());
}

void TestInteraction::wheel()
{
    m_window->showPage(2);
    // Sends a vertical wheel turn to the middle of a widget. Qt counts 120 per notch of a common
    // wheel; negative values go forward in the book. sendEvent() delivers directly, so the result
    // can be checked on the next line.
    const auto turn = [](QWidget *target, QPoint at, int delta) {
        QWheelEvent event(QPointF(at), QPointF(target->mapToGlobal(at)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    };
    QWidget *document = documentWidget();
    const QPoint middle = document->rect().center();
    turn(document, middle, -120);
    QCOMPARE(book().FCurrPage, 3);
    turn(document, middle, -1); // one page whatever the delta
    QCOMPARE(book().FCurrPage, 4);
    // Three notches back still turn one page, from 4 to 3, and a delta of 0 turns none.
    turn(document, middle, 360);
    QCOMPARE(book().FCurrPage, 3);
    turn(document, middle, 0);
    QCOMPARE(book().FCurrPage, 3);
    // The window's own scroll bar turns pages like the document does: 3 to 4.
    auto *bar = m_window->findChild<QScrollBar *>(u"scbViewer"_qs);
    turn(bar, bar->rect().center(), -120);
    QCOMPARE(book().FCurrPage, 4);
    // Over the contents pane and the toolbar nothing turns, and the tree does not scroll.
    QVERIFY(m_window->execute(action("actShowTOC")));
    QTreeWidget *tree = m_window->tocTree();
    // Expanded and set to the top, so the tree has as much as possible to scroll and any movement
    // shows as a value other than 0.
    tree->expandAll();
    tree->verticalScrollBar()->setValue(0);
    // Scroll areas receive wheel events on their viewport, so the event goes there and not to the
    // tree itself.
    turn(tree->viewport(), tree->viewport()->rect().center(), -120);
    QCOMPARE(book().FCurrPage, 4);
    QCOMPARE(tree->verticalScrollBar()->value(), 0);
    auto *toolbar = m_window->findChild<QToolBar *>(u"tlbTop"_qs);
    turn(toolbar, toolbar->rect().center(), -120);
    QCOMPARE(book().FCurrPage, 4);
    // The same action a second time puts the contents pane back as it was before the test.
    QVERIFY(m_window->execute(action("actShowTOC")));
}

QTEST_MAIN(TestInteraction)
#include "tst_interaction.moc"
