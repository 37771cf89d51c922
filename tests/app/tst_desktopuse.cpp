#include "AboutBox.h"
#include "BookmarkStore.h"
#include "BookmarksMenu.h"
#include "Browser.h"
#include "EpubScheme.h"
#include "MainWindow.h"
#include "MessageBoxes.h"
#include "MRU.h"
#include "PageNumberBox.h"
#include "PageTableCache.h"
#include "SearchPanel.h"
#include "ShownPage.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScopeGuard>
#include <QSettings>
#include <QSplitter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QScrollBar>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QWebEngineView>

using namespace vornelle;
using namespace vornelle::test;

namespace {
const bool kSchemeRegistered = (RegisterEpubScheme(), true);
const QString kSample = QStringLiteral(VORNELLE_SAMPLE_BOOK);

QSettings store()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, u"Vornelle"_qs, u"Vornelle"_qs);
}
} // namespace

// Takes the web addresses the program would open in the web browser.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

// What a desktop user expects of the window in the first minutes: the usual shortcuts, menus
// reached by keyboard, help, full screen with a counter, the window's size kept, and books
// dropped on it. Real keys and events on the real window under the offscreen platform.
class TestDesktopUse : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        Q_UNUSED(kSchemeRegistered);
        QStandardPaths::setTestModeEnabled(true);
    }
    void init()
    {
        m_boxes.clear();
        SetBoxInterceptor(
            [this](TBoxKind, const QString &, const QString &text) { m_boxes.append(text); });
        QSettings s = store();
        for (const QString &group :
             {u"Places"_qs, u"Software/EPub"_qs, u"Window"_qs, u"Files"_qs, u"View"_qs})
            s.remove(group);
        s.sync();
        QDir(PageTableCache().folder()).removeRecursively();
        m_window = std::make_unique<MainWindow>();
    }
    void cleanup()
    {
        m_window.reset();
        SetBoxInterceptor({});
    }

    void zoomKeys_data();
    void zoomKeys();
    void closeAndQuitKeys();
    void fullScreenCounterAndEsc();
    void menusByKeyboard();
    void helpWindow();
    void openDialog();
    void windowStateIsRemembered();
    void damagedWindowSettings_data();
    void damagedWindowSettings();
    void dropABook_data();
    void dropABook();
    void counterFitsTheToolbar();
    void programIcon();
    void homeIsTheFirstPage();
    void bookmarkFeedback();
    void searchPanelCounter();

private:
    void showWithBook(const QString &book = kSample)
    {
        m_window->show();
        QApplication::setActiveWindow(m_window.get());
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        if (book.isEmpty())
            return;
        m_window->openBook(book);
        QVERIFY(m_window->waitForPages());
    }
    QAction *action(const char *name) const
    {
        return m_window->findChild<QAction *>(QLatin1String(name));
    }
    QWidget *documentWidget() const { return m_window->browser()->view()->focusProxy(); }
    QString counter() const { return m_window->findChild<QLineEdit *>(u"mmoPage"_qs)->text(); }
    ShownPage shown() const
    {
        return ToShownPage(m_window->browser()->RunScript(ShownPageScript()));
    }
    // Sends a drag carrying data over the middle of the page, then drops it; whether the
    // window took the drag.
    bool drop(QMimeData *data)
    {
        QWidget *target = documentWidget();
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
        return dropped.isAccepted();
    }

    std::unique_ptr<MainWindow> m_window;
    QStringList m_boxes;
};

void TestDesktopUse::zoomKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("direction"); // 1 in, -1 out
    QTest::newRow("Ctrl+plus") << int(Qt::Key_Plus) << int(Qt::ControlModifier) << 1;
    QTest::newRow("Ctrl+=") << int(Qt::Key_Equal) << int(Qt::ControlModifier) << 1;
    QTest::newRow("keypad Ctrl+plus")
        << int(Qt::Key_Plus) << int(Qt::ControlModifier | Qt::KeypadModifier) << 1;
    QTest::newRow("Ctrl+minus") << int(Qt::Key_Minus) << int(Qt::ControlModifier) << -1;
    QTest::newRow("keypad Ctrl+minus")
        << int(Qt::Key_Minus) << int(Qt::ControlModifier | Qt::KeypadModifier) << -1;
}

void TestDesktopUse::zoomKeys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, direction);
    showWithBook();
    const int pages = m_window->book().FPageCount;
    const double lineHeight = shown().visible / qMax(1, shown().lineCount);

    // From the document, as a reader presses it.
    QTest::keyClick(documentWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(m_window->zoom() > 1.0f, direction > 0);
    QCOMPARE(m_window->zoom() < 1.0f, direction < 0);
    QVERIFY(m_window->waitForPages());
    // Larger type makes more pages, smaller fewer.
    QVERIFY2(direction > 0 ? m_window->book().FPageCount > pages
                           : m_window->book().FPageCount < pages,
             qPrintable(QString::number(m_window->book().FPageCount)));

    // Ctrl+0 puts the book back at its own size: the same pages as before.
    QTest::keyClick(documentWidget(), Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(m_window->zoom(), 1.0f);
    QVERIFY(m_window->waitForPages());
    QCOMPARE(m_window->book().FPageCount, pages);
    QCOMPARE(shown().visible / qMax(1, shown().lineCount), lineHeight);
}

void TestDesktopUse::closeAndQuitKeys()
{
    showWithBook();
    m_window->showPage(3);
    QVERIFY(m_window->tocTree()->topLevelItemCount() > 0);

    // Ctrl+W closes the book: the window is as it was at the start, with nothing to act on.
    QTest::keyClick(documentWidget(), Qt::Key_W, Qt::ControlModifier);
    QVERIFY(!m_window->book().IsBookOpen());
    QCOMPARE(m_window->windowTitle(), u"Vornelle"_qs);
    QCOMPARE(m_window->tocTree()->topLevelItemCount(), 0);
    QCOMPARE(counter(), u"1 / 1"_qs);
    m_window->updateActions();
    for (const char *name : {"actCloseBook", "actProperties", "actZoomIn", "actZoomOut",
                             "actZoomReset", "actFind", "actPrint", "actNextPage"})
        QVERIFY2(!action(name)->isEnabled(), name);
    QVERIFY(action("actOpen")->isEnabled());
    QTRY_VERIFY(m_window->browser()->Loaded());
    QTRY_COMPARE(m_window->browser()->RunScript(u"document.body.innerText.trim()"_qs).toString(),
                 u"Vornelle"_qs);
    // Keys that turn pages do nothing now.
    QTest::keyClick(documentWidget(), Qt::Key_PageDown);
    QCOMPARE(m_window->book().FCurrPage, 0);

    // Opened again, the book is where it was left.
    m_window->openBook(kSample);
    QVERIFY(m_window->waitForPages());
    QCOMPARE(m_window->book().FCurrPage, 3);
    QVERIFY(m_boxes.isEmpty());

    // Ctrl+Q ends the program: the window closes.
    QTest::keyClick(documentWidget(), Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY(!m_window->isVisible());
}

void TestDesktopUse::fullScreenCounterAndEsc()
{
    showWithBook();
    m_window->showPage(2);
    auto *overlay = m_window->findChild<QLabel *>(u"lblFullScreenCounter"_qs);
    QVERIFY(overlay);
    QVERIFY(!overlay->isVisible());
    // Esc outside full screen changes nothing.
    QTest::keyClick(documentWidget(), Qt::Key_Escape);
    QVERIFY(!m_window->isFullScreenMode());

    QTest::keyClick(documentWidget(), Qt::Key_F11);
    QVERIFY(m_window->isFullScreenMode());
    QVERIFY(!m_window->findChild<QToolBar *>(u"tlbTop"_qs)->isVisible());
    // The counter shows over the page's lower edge, inside what the viewer shows.
    QTRY_VERIFY(overlay->isVisible());
    QCOMPARE(overlay->text(), counter());
    QCOMPARE(overlay->text(), u"2 / %1"_qs.arg(m_window->book().FPageCount));
    QWidget *view = m_window->browser()->view();
    const QRect onView(view->mapFrom(overlay->parentWidget(), overlay->geometry().topLeft()),
                       overlay->size());
    QTRY_VERIFY(view->rect().contains(onView));
    QVERIFY(onView.bottom() > view->height() * 3 / 4);

    // It is drawn over the page: the window's picture is dark where the overlay is, on a
    // page that is white.
    const QImage picture = m_window->grab().toImage();
    const QPoint centre = overlay->mapTo(m_window.get(), overlay->rect().center());
    const qreal ratio = picture.devicePixelRatio();
    int dark = 0;
    for (int dx = -overlay->width() / 2 + 2; dx < overlay->width() / 2 - 2; ++dx) {
        const QColor c = picture.pixelColor(QPoint(centre.x() + dx, centre.y()) * ratio);
        dark += qGray(c.rgb()) < 150;
    }
    QVERIFY2(dark > overlay->width() / 3, qPrintable(QString::number(dark)));

    // It follows the pages.
    QTest::keyClick(documentWidget(), Qt::Key_Right);
    QCOMPARE(overlay->text(), u"3 / %1"_qs.arg(m_window->book().FPageCount));

    // Esc leaves full screen, and the counter goes back to the toolbar.
    QTest::keyClick(documentWidget(), Qt::Key_Escape);
    QVERIFY(!m_window->isFullScreenMode());
    QVERIFY(!overlay->isVisible());
    QVERIFY(m_window->findChild<QLineEdit *>(u"mmoPage"_qs)->isVisible());
    QCOMPARE(counter(), u"3 / %1"_qs.arg(m_window->book().FPageCount));
}

void TestDesktopUse::menusByKeyboard()
{
    showWithBook({});
    QMenuBar *bar = m_window->menuBar();
    // F10 reaches the menu bar at its first menu.
    QTest::keyClick(m_window.get(), Qt::Key_F10);
    QTRY_VERIFY(bar->activeAction());
    QCOMPARE(bar->activeAction()->objectName(), u"File1"_qs);
    QTest::keyClick(bar, Qt::Key_Escape);
    QTest::keyClick(bar, Qt::Key_Escape);
    QTRY_VERIFY(!QApplication::activePopupWidget());

    // Alt and a title's letter open that menu.
    QTimer::singleShot(0, [] {}); // let the bar settle
    QTest::keyClick(m_window.get(), Qt::Key_H, Qt::AltModifier);
    QTRY_VERIFY(QApplication::activePopupWidget());
    QCOMPARE(QApplication::activePopupWidget()->objectName(), u"Help1"_qs);
    QApplication::activePopupWidget()->close();

    // The toolbar's tooltips name the keys.
    QCOMPARE(action("actOpen")->toolTip(), u"Open new book (Ctrl+O)"_qs);
    QCOMPARE(action("actZoomIn")->toolTip(), u"Zoom in (Ctrl++)"_qs);
}

void TestDesktopUse::helpWindow()
{
    showWithBook({});
    QTest::keyClick(m_window.get(), Qt::Key_F1);
    QDialog *help = m_window->helpWindow();
    QVERIFY(help);
    QTRY_VERIFY(help->isVisible());
    // The README's use section, rendered, and only that section.
    auto *browser = help->findChild<QTextBrowser *>(u"HelpText"_qs);
    const QString text = browser->toPlainText();
    QVERIFY2(text.startsWith(u"Using it"_qs), qPrintable(text.left(80)));
    // It starts with how to read (open, turn pages, contents, search, bookmarks, themes); the
    // command line comes after all that.
    const qsizetype options = text.indexOf(u"--screenshot"_qs);
    QVERIFY(options > 0);
    QVERIFY2(text.section(u'\n', 1, 1, QString::SectionSkipEmpty).startsWith(u"Open a book"_qs),
             qPrintable(text.left(200)));
    for (const QString &use : {u"Page Down"_qs, u"Contents"_qs, u"Search in book"_qs,
                               u"Bookmarks"_qs, u"Theme"_qs, u"keys"_qs}) {
        const qsizetype at = text.indexOf(use);
        QVERIFY2(at > 0 && at < options, qPrintable(use));
    }
    // No line runs off the window's edge: every line, code too, is laid out within the view.
    QTRY_VERIFY(browser->viewport()->width() > 0);
    const qreal width = browser->document()->textWidth();
    QVERIFY(width > 0 && width <= browser->viewport()->width());
    browser->document()->documentLayout()->documentSize(); // laid out to the end
    int codeLines = 0;
    for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        for (int i = 0; layout && i < layout->lineCount(); ++i) {
            const qreal right = layout->position().x() + layout->lineAt(i).naturalTextWidth();
            QVERIFY2(right <= width + 0.5, qPrintable(block.text().left(80)));
        }
        if (block.text().startsWith(u"vornelle --"_qs) && layout && layout->lineCount() > 0)
            ++codeLines;
    }
    QVERIFY(codeLines > 3);
    QCOMPARE(browser->horizontalScrollBar()->maximum(), 0);
    QVERIFY(!text.contains(u"## "_qs)); // headings are shown as headings
    QVERIFY(!text.contains(u"Building by hand"_qs));
    // It does not stop the reading: the window still takes commands.
    QVERIFY(!help->isModal());
    QVERIFY(m_window->execute(action("actShowTOC")));
    // Asked again, the same window comes forward.
    QVERIFY(m_window->execute(action("actHelp")));
    QCOMPARE(m_window->helpWindow(), help);
    help->close();
    QTRY_VERIFY(!m_window->helpWindow());
}

void TestDesktopUse::openDialog()
{
    showWithBook({});
    // The dialog itself, as a user meets it: where it starts and what it lists.
    QStringList seen;
    const auto cancelOnceShown = [&] {
        // Looked at once the dialog shows, then cancelled, as a user would.
        auto *timer = new QTimer(m_window.get());
        timer->setInterval(50);
        connect(timer, &QTimer::timeout, timer, [&seen, timer] {
            QFileDialog *dialog = nullptr;
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible())
                    dialog = d;
            }
            if (!dialog)
                return;
            timer->deleteLater();
            seen.append(dialog->directory().absolutePath());
            seen.append(dialog->nameFilters().value(0));
            dialog->reject();
        });
        timer->start();
    };
    cancelOnceShown();
    QVERIFY(m_window->execute(action("actOpen")));
    QCOMPARE(seen, (QStringList{QDir::homePath(), u"EPUB books (*.epub)"_qs}));
    QVERIFY(!m_window->book().IsBookOpen());

    // A book chosen (the dialog's answer taken from a hook)...
    m_window->setOpenDialogHook([](const QString &) { return kSample; });
    QVERIFY(m_window->execute(action("actOpen")));
    QVERIFY(m_window->waitForPages());
    QCOMPARE(m_window->book().FCurrBook, kSample);
    m_window->setOpenDialogHook({});

    // ...the next time, and in the next run, the dialog starts where the book was.
    seen.clear();
    cancelOnceShown();
    QVERIFY(m_window->execute(action("actOpen")));
    QCOMPARE(seen.value(0), QFileInfo(kSample).absolutePath());
    m_window = std::make_unique<MainWindow>();
    showWithBook({});
    seen.clear();
    cancelOnceShown();
    QVERIFY(m_window->execute(action("actOpen")));
    QCOMPARE(seen.value(0), QFileInfo(kSample).absolutePath());
}

void TestDesktopUse::windowStateIsRemembered()
{
    m_window->rememberWindowState();
    showWithBook({});
    m_window->resize(760, 540); // within the offscreen screen's 800 x 600
    QVERIFY(m_window->execute(action("actShowTOC")));
    auto *splitter = m_window->findChild<QSplitter *>(u"Splitter1"_qs);
    splitter->setSizes({310, splitter->width() - 310});
    QCOMPARE(splitter->sizes().value(0), 310);
    m_window->close();

    // The next start: the same size, and the pane comes back as wide as it was.
    m_window = std::make_unique<MainWindow>();
    m_window->rememberWindowState();
    showWithBook({});
    QCOMPARE(m_window->size(), QSize(760, 540));
    splitter = m_window->findChild<QSplitter *>(u"Splitter1"_qs);
    QVERIFY(m_window->execute(action("actShowTOC")));
    QCOMPARE(splitter->sizes().value(0), 310);

    // Closed in full screen, the window keeps the size it had before.
    m_window->resize(640, 500);
    QTest::keyClick(m_window.get(), Qt::Key_F11);
    QVERIFY(m_window->isFullScreenMode());
    m_window->close();
    m_window = std::make_unique<MainWindow>();
    m_window->rememberWindowState();
    showWithBook({});
    QCOMPARE(m_window->size(), QSize(640, 500));

    // A window that does not remember (tests, --screenshot) keeps nothing either.
    m_window = std::make_unique<MainWindow>();
    showWithBook({});
    m_window->resize(400, 300);
    m_window->close();
    QCOMPARE(store().value(u"Window/Width"_qs).toInt(), 640);
}

void TestDesktopUse::damagedWindowSettings_data()
{
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("contents");
    QTest::newRow("not numbers") << u"wide"_qs << u"12abc"_qs;
    QTest::newRow("huge") << u"99999999999"_qs << u"2147483647"_qs;
    QTest::newRow("negative") << u"-800"_qs << u"-5"_qs;
    QTest::newRow("tiny") << u"3"_qs << u"0"_qs;
}

void TestDesktopUse::damagedWindowSettings()
{
    QFETCH(QString, width);
    QFETCH(QString, contents);
    {
        QSettings s = store();
        s.setValue(u"Window/Width"_qs, width);
        s.setValue(u"Window/Height"_qs, width);
        s.setValue(u"Window/Left"_qs, width);
        s.setValue(u"Window/Top"_qs, width);
        s.setValue(u"Window/ContentsWidth"_qs, contents);
    }
    const QSize first = m_window->size();
    m_window->rememberWindowState();
    showWithBook();
    // The values are passed over: the first size, and a pane of its usual width.
    QCOMPARE(m_window->size(), first);
    QVERIFY(m_window->execute(action("actShowTOC")));
    QCOMPARE(m_window->findChild<QSplitter *>(u"Splitter1"_qs)->sizes().value(0), 225);
    QVERIFY(m_boxes.isEmpty());
}

void TestDesktopUse::dropABook_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<bool>("opensSample");
    const QUrl sample = QUrl::fromLocalFile(kSample);
    QTest::newRow("an .epub file") << QList<QUrl>{sample} << true << true;
    QTest::newRow("a web address")
        << QList<QUrl>{QUrl(u"https://example.org/book.epub"_qs)} << false << false;
    QTest::newRow("two files") << QList<QUrl>{sample, sample} << false << false;
    QTest::newRow("a folder") << QList<QUrl>{QUrl::fromLocalFile(QDir::tempPath())} << false
                              << false;
    QTest::newRow("a missing file")
        << QList<QUrl>{QUrl::fromLocalFile(u"/nonexistent/book.epub"_qs)} << false << false;
}

void TestDesktopUse::dropABook()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(bool, taken);
    QFETCH(bool, opensSample);
    showWithBook({});
    QMimeData data;
    data.setUrls(urls);
    QCOMPARE(drop(&data), taken);
    if (!opensSample) {
        QTest::qWait(100);
        QVERIFY(!m_window->book().IsBookOpen());
        return;
    }
    QTRY_VERIFY(m_window->book().IsBookOpen());
    QVERIFY(m_window->waitForPages());
    QCOMPARE(m_window->book().FCurrBook, kSample);
    QCOMPARE(counter(), u"1 / %1"_qs.arg(m_window->book().FPageCount));
    QVERIFY(shown().showsSomething());
    // Like any book opened, it joins the recent files.
    QCOMPARE(m_window->recentFiles()->Items().value(0), kSample);
    QVERIFY(m_boxes.isEmpty());
}

void TestDesktopUse::counterFitsTheToolbar()
{
    // The default width, a long book still being counted: the counter at its widest and the
    // counting bar beside it leave every button on the toolbar.
    showWithBook({});
    auto *toolbar = m_window->findChild<QToolBar *>(u"tlbTop"_qs);
    auto *field = m_window->findChild<QLineEdit *>(u"mmoPage"_qs);
    QWidget *progress = m_window->findChild<QWidget *>(u"pbCounting"_qs);
    QVERIFY(progress);
    m_window->counterBox()->setText(u"12345 / ~67890"_qs);
    QCOMPARE(field->text(), u"12345 / ~67890"_qs);
    m_window->counterBox()->setCounting(true);
    QVERIFY(progress->isVisible());
    const auto extension = [toolbar] {
        for (QWidget *w : toolbar->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (w->objectName() == u"qt_toolbar_ext_button")
                return w;
        }
        return static_cast<QWidget *>(nullptr);
    };
    QTest::qWait(50);
    // The whole number shows.
    QVERIFY(field->fontMetrics().horizontalAdvance(field->text()) < field->width() - 8);
    QWidget *more = extension();
    QVERIFY2(!more || !more->isVisible(), "buttons went into the overflow menu");
    for (QAction *a : toolbar->actions()) {
        QWidget *w = toolbar->widgetForAction(a);
        if (w && a->isVisible() && !a->isSeparator())
            QVERIFY2(w->isVisible() && toolbar->rect().contains(w->geometry()),
                     qPrintable(a->objectName()));
    }
}

void TestDesktopUse::programIcon()
{
    // The window and the About box show the program's own icon.
    QVERIFY(!m_window->windowIcon().isNull());
    QVERIFY(!m_window->windowIcon().pixmap(QSize(48, 48)).isNull());
    TAboutBox box;
    auto *icon = box.findChild<QLabel *>(u"ProgramIcon"_qs);
    QVERIFY(icon && !icon->pixmap().isNull());
    // Not blank: the icon has colour in it.
    const QImage image = icon->pixmap().toImage();
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            opaque += qAlpha(image.pixel(x, y)) > 0;
    }
    QVERIFY(opaque > image.width() * image.height() / 4);
}

void TestDesktopUse::homeIsTheFirstPage()
{
    UrlCatcher catcher;
    for (const QString &scheme : {u"http"_qs, u"https"_qs})
        QDesktopServices::setUrlHandler(scheme, &catcher, "open");
    const auto unset = qScopeGuard([] {
        for (const QString &scheme : {u"http"_qs, u"https"_qs})
            QDesktopServices::unsetUrlHandler(scheme);
    });
    showWithBook();
    m_window->showPage(5);
    auto *toolbar = m_window->findChild<QToolBar *>(u"tlbTop"_qs);
    QWidget *home = toolbar->widgetForAction(action("actHome"));
    QVERIFY(home && home->isVisible());
    m_window->updateActions();
    QVERIFY(home->isEnabled());

    // The toolbar's Home goes to the book's first page; no web page opens.
    QTest::mouseClick(home, Qt::LeftButton);
    QTRY_COMPARE(m_window->book().FCurrPage, 1);
    QCOMPARE(counter(), u"1 / %1"_qs.arg(m_window->book().FPageCount));
    QVERIFY(catcher.urls.isEmpty());
    m_window->updateActions();
    QVERIFY(!home->isEnabled()); // already there

    // The project's site is in the Help menu.
    QAction *website = action("Website1");
    QVERIFY(website);
    QVERIFY(m_window->findChild<QMenu *>(u"Help1"_qs)->actions().contains(website));
    website->trigger();
    QCOMPARE(catcher.urls, QList<QUrl>{QUrl(HomePageAddress())});
    QCOMPARE(m_window->book().FCurrPage, 1);
}

void TestDesktopUse::bookmarkFeedback()
{
    QDir(BookmarkStore().folder()).removeRecursively(); // those of an earlier run
    showWithBook();
    m_window->showPage(3);
    auto *status = m_window->findChild<QLabel *>(u"lblStatus"_qs);
    QVERIFY(status && !status->isVisible());

    // Ctrl+D on the page says that the bookmark is there, and where.
    QTest::keyClick(documentWidget(), Qt::Key_D, Qt::ControlModifier);
    QCOMPARE(m_window->bookmarks()->bookmarks().size(), 1);
    QCOMPARE(m_window->statusText(), u"Bookmark added on page 3."_qs);
    QVERIFY(status->isVisible());
    // Over the page, where it can be read.
    QVERIFY(m_window->browser()->view()->geometry().intersects(status->geometry()));

    // The same place again adds nothing, and says so.
    QTest::keyClick(documentWidget(), Qt::Key_D, Qt::ControlModifier);
    QCOMPARE(m_window->bookmarks()->bookmarks().size(), 1);
    QCOMPARE(m_window->statusText(), u"This place is bookmarked already."_qs);
    QVERIFY(m_boxes.isEmpty());
}

void TestDesktopUse::searchPanelCounter()
{
    showWithBook();
    m_window->showPage(4);
    const int pages = m_window->book().FPageCount;
    // Everything the counter says while the search panel opens and the page, now narrower,
    // is cut anew.
    QStringList said;
    auto *field = m_window->findChild<QLineEdit *>(u"mmoPage"_qs);
    connect(field, &QLineEdit::textChanged, this,
            [&said](const QString &text) { said.append(text); });
    QTest::keyClick(documentWidget(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY(m_window->searchPanel()->isVisible());
    QVERIFY(m_window->waitForPages());
    QVERIFY(!said.isEmpty()); // the pages were counted anew
    // Never a book of no pages: while the new count starts, the total is the old one's.
    for (const QString &text : std::as_const(said))
        QVERIFY2(!text.endsWith(u"/ ~0"_qs) && !text.endsWith(u"/ 0"_qs), qPrintable(text));
    QVERIFY2(said.first().endsWith(u"/ ~%1"_qs.arg(pages)), qPrintable(said.join(u" | ")));
    QVERIFY(m_window->book().FPageCount > 0);
    QCOMPARE(counter(),
             u"%1 / %2"_qs.arg(m_window->book().FCurrPage).arg(m_window->book().FPageCount));
}

QTEST_MAIN(TestDesktopUse)
#include "tst_desktopuse.moc"
