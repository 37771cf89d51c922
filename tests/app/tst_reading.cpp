#include "Browser.h"
#include "Corpus.h"
#include "EpubFixture.h"
#include "EpubScheme.h"
#include "MainWindow.h"
#include "MessageBoxes.h"
#include "PageMath.h"
#include "PageScripts.h"
#include "PageTableCache.h"
#include "PlaceStore.h"
#include "ShownPage.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWebEngineView>

using namespace vornelle;
using namespace vornelle::test;

namespace {
const bool kSchemeRegistered = (RegisterEpubScheme(), true);
const QString kSample = QStringLiteral(VORNELLE_SAMPLE_BOOK);
} // namespace

// Reading a book in the real window: pages, the counter, the scroll bar, the contents, zoom.
class TestReading : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        Q_UNUSED(kSchemeRegistered);
        QStandardPaths::setTestModeEnabled(true);
        SetBoxInterceptor([](TBoxKind, const QString &, const QString &text) {
            qWarning("unexpected box: %s", qPrintable(text));
        });
        // Counted tables from earlier runs would make every open a cache hit.
        QDir(PageTableCache().folder()).removeRecursively();
        // Nor may places from earlier runs move the books' first pages.
        // Nor the zoom, theme or text settings they left.
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, u"Vornelle"_qs,
                           u"Vornelle"_qs);
        settings.remove(u"Places"_qs);
        settings.remove(u"View"_qs);
        settings.sync();
        m_window = std::make_unique<MainWindow>();
        m_window->resize(700, 600);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->openBook(kSample);
        QVERIFY(m_window->waitForPages());
    }
    void cleanupTestCase() { m_window.reset(); }

    void pageTableIsTheViewsLayout_data();
    void pageTableIsTheViewsLayout();
    void consecutivePagesShowWholeNewLines_data();
    void consecutivePagesShowWholeNewLines();
    void commandLineAndMenuCutTheSamePages_data();
    void commandLineAndMenuCutTheSamePages();
    void pagesWithinAndAcrossDocuments();
    void typedPageNumbers();
    void typedNumberOutlivesCounting();
    void scrollBarTurnsPages();
    void contentsEntryWithFragment();
    void zoomCarriesOver();
    void windowWorksWhileABookIsCounted();
    void reopeningTakesPagesFromTheCache();
    void placeIsKeptAcrossLayouts();

private:
    QAction *action(const char *name) const
    {
        return m_window->findChild<QAction *>(QLatin1String(name));
    }
    QVariant eval(const QString &script) { return m_window->browser()->RunScript(script); }
    const TBook &book() const { return m_window->book(); }
    QLineEdit *counter() const { return m_window->findChild<QLineEdit *>(u"mmoPage"_qs); }
    ShownPage shown() { return ToShownPage(eval(ShownPageScript())); }
    // Opens path in the test's window and the sample book again when the test ends.
    auto openForTest(const QString &path)
    {
        if (path != kSample)
            m_window->openBook(path);
        m_window->waitForPages();
        return qScopeGuard([this, path] {
            if (path != kSample)
                m_window->openBook(kSample);
            m_window->waitForPages();
        });
    }

    std::unique_ptr<MainWindow> m_window;
};

namespace {

QString corpusBook(const char *name)
{
    const QString corpus = CorpusDir();
    return corpus.isEmpty() ? QString() : corpus + u"/books/"_qs + QLatin1String(name);
}

} // namespace

void TestReading::pageTableIsTheViewsLayout_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("sample") << kSample;
    // A real book whose manifest is not in reading order, with pictures and a nav document.
    if (const QString book = corpusBook("idpf-samples__childrens-literature.epub"); !book.isEmpty())
        QTest::newRow("childrens-literature") << book;
}

void TestReading::pageTableIsTheViewsLayout()
{
    QFETCH(QString, path);
    const auto restore = openForTest(path);
    QCOMPARE(book().FCurrPage, 1);
    QCOMPARE(counter()->text(), CounterText(1, book().FPageCount));
    // Every document measured again in the visible view itself, as loaded there, gives the
    // pages the table holds: the table was cut on the layout the reader shows.
    std::vector<TPageInfo> expected;
    for (const THRef *entry : book().FReadingOrder) {
        const QString url = u"epub://local/"_qs + entry->href;
        m_window->browser()->Navigate2(QUrl(url));
        m_window->browser()->WaitForBrowser();
        const MeasuredDocument measured = PagesFromMeasurement(eval(MeasurePageScript()));
        AppendPages(expected, measured.pages, measured.axis, url);
    }
    QVERIFY(expected.size() > 2);
    QCOMPARE(book().FPages.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const TPageInfo &page = book().FPages[i];
        QCOMPARE(page.href, expected[i].href); // in reading order: cover, chapters 1 to 3
        QCOMPARE(page.RelPage, expected[i].RelPage);
        QCOMPARE(page.PageDocStart, expected[i].PageDocStart);
        QCOMPARE(page.PageDocEnd, expected[i].PageDocEnd);
    }
    QCOMPARE(m_window->findChild<QScrollBar *>(u"scbViewer"_qs)->maximum(), book().FPageCount);
    // The view was navigated behind the session's back: the book is opened again, so that the
    // next test does not find the last document in the view while the session shows page 1.
    m_window->openBook(path);
    QVERIFY(m_window->waitForPages());
}

void TestReading::consecutivePagesShowWholeNewLines_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("count");
    QTest::newRow("sample") << kSample << 1 << 1000;
    const struct
    {
        const char *row;
        const char *file;
        int from;
        int count;
    } books[] = {
        {"prose", "idpf-samples__moby-dick.epub", 30, 30},
        {"verse", "se__ambrose-bierce_the-devils-dictionary.epub", 20, 30},
        {"pictures", "idpf-samples__childrens-literature.epub", 1, 40},
        {"right to left", "idpf-samples__israelsailing.epub", 1, 20},
        {"vertical", "readest__sample-vertical-rl.epub", 1, 14},
    };
    for (const auto &b : books) {
        if (const QString path = corpusBook(b.file); !path.isEmpty())
            QTest::newRow(b.row) << path << b.from << b.count;
    }
}

void TestReading::consecutivePagesShowWholeNewLines()
{
    QFETCH(QString, path);
    QFETCH(int, from);
    QFETCH(int, count);
    const auto restore = openForTest(path);
    const int to = qMin(book().FPageCount, from + count - 1);
    QVERIFY(to > from);
    ShownPage before;
    QString beforeDocument;
    for (int n = from; n <= to; ++n) {
        m_window->showPage(n);
        QCOMPARE(book().FCurrPage, n);
        const TPageInfo &page = book().FPages[size_t(n - 1)];
        const ShownPage now = shown();
        const QString where = QStringLiteral("page %1 of %2 (%3)")
                                  .arg(n)
                                  .arg(page.href.section(u'/', -1))
                                  .arg(now.axis);
        // Nothing is cut at the start of the view or at the page's end.
        QVERIFY2(now.cutLines.isEmpty(),
                 qPrintable(where + u": "_qs + now.cutLines.join(u", "_qs)));
        QVERIFY2(now.cutBoxes.isEmpty(),
                 qPrintable(where + u": "_qs + now.cutBoxes.join(u", "_qs)));
        QVERIFY2(now.showsSomething(), qPrintable(where + u": shows nothing"_qs));
        // Within a document, a page begins with the line after the last one of the page
        // before: none shows twice, none is skipped.
        if (page.href == beforeDocument && now.lineCount > 0 && before.lineCount > 0)
            QVERIFY2(now.firstLine == before.lastLine + 1,
                     qPrintable(where + QStringLiteral(": lines %1..%2 after %3..%4")
                                            .arg(now.firstLine)
                                            .arg(now.lastLine)
                                            .arg(before.firstLine)
                                            .arg(before.lastLine)));
        if (page.RelPage == 1 && now.lineCount > 0)
            QVERIFY2(now.firstLine == 0,
                     qPrintable(where + u": the document's first line is not shown"_qs));
        if (now.lineCount > 0 || page.href != beforeDocument) {
            before = now;
            beforeDocument = page.href;
        }
    }
}

void TestReading::commandLineAndMenuCutTheSamePages_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("sample") << kSample;
    if (const QString book = corpusBook("idpf-samples__moby-dick.epub"); !book.isEmpty())
        QTest::newRow("moby-dick") << book;
}

void TestReading::commandLineAndMenuCutTheSamePages()
{
    QFETCH(QString, path);
    // The program opened with the book on its command line, at its first size...
    QTemporaryDir folder;
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(VORNELLE_EXECUTABLE),
                  {u"--no-cache"_qs, u"--screenshot"_qs, folder.filePath(u"page.png"_qs),
                   u"--page"_qs, u"2"_qs, path});
    QVERIFY(program.waitForFinished(120000));
    QCOMPARE(program.exitCode(), 0);
    const QString printed = QString::fromUtf8(program.readAllStandardOutput()).trimmed();
    // ...and a shown window of that size (the picture's) that opens the book from the menu.
    const QImage picture(folder.filePath(u"page.png"_qs));
    QVERIFY(!picture.isNull());
    const QSize size = m_window->size();
    const auto restore = qScopeGuard([this, size] {
        m_window->resize(size);
        m_window->openBook(kSample);
        QVERIFY(m_window->waitForPages());
    });
    m_window->resize(picture.size());
    QTRY_COMPARE(m_window->size(), picture.size());
    m_window->openBook(path);
    QVERIFY(m_window->waitForPages());
    QCOMPARE(printed, CounterText(2, book().FPageCount));
}

void TestReading::pagesWithinAndAcrossDocuments()
{
    const std::vector<TPageInfo> &pages = book().FPages;
    // The first page that starts a second page of the same document.
    size_t second = 0;
    while (second < pages.size() && pages[second].RelPage != 2)
        ++second;
    QVERIFY(second < pages.size());
    m_window->showPage(int(second)); // the page before: the document's first
    QVERIFY(m_window->execute(action("actNextPage")));
    QCOMPARE(book().FCurrPage, int(second) + 1); // at once, while the view follows
    QVERIFY(m_window->waitForPages());
    // The page's start is at the top of the view, also on the document's last page.
    QCOMPARE(eval(u"window.scrollY"_qs).toInt(), pages[second].PageDocStart);
    QVERIFY(eval(u"window.scrollY"_qs).toInt() > 0);

    // From the last page of one document to the next document, at its top.
    size_t last = second;
    while (last + 1 < pages.size() && pages[last + 1].href == pages[last].href)
        ++last;
    QVERIFY(last + 1 < pages.size());
    m_window->showPage(int(last) + 1);
    QVERIFY(m_window->execute(action("actNextPage")));
    QVERIFY(m_window->waitForPages());
    QCOMPARE(m_window->browser()->LocationURL(), QUrl(pages[last + 1].href).toString());
    QCOMPARE(eval(u"window.scrollY"_qs).toInt(), 0);
    QVERIFY(m_window->execute(action("actPrevPage")));
    QCOMPARE(book().FCurrPage, int(last) + 1);

    // The ends of the book switch the commands off.
    m_window->showPage(1);
    m_window->updateActions();
    QVERIFY(!action("actPrevPage")->isEnabled());
    m_window->showPage(book().FPageCount);
    m_window->updateActions();
    QVERIFY(!action("actNextPage")->isEnabled());
    QVERIFY(action("actPrevPage")->isEnabled());
    m_window->showPage(book().FPageCount + 1); // ignored
    QCOMPARE(book().FCurrPage, book().FPageCount);
}

void TestReading::typedPageNumbers()
{
    m_window->showPage(1);
    QApplication::setActiveWindow(m_window.get());
    counter()->setFocus();
    QTRY_COMPARE(counter()->selectedText(), counter()->text()); // all selected on entry
    QTest::keyClicks(counter(), u"3x"_qs);                      // the letter does not go in
    QCOMPARE(counter()->text(), u"3"_qs);
    QTest::keyClick(counter(), Qt::Key_Return);
    QCOMPARE(book().FCurrPage, 3);
    QCOMPARE(counter()->text(), CounterText(3, book().FPageCount));

    counter()->setText(u"4 / 99"_qs);
    QTest::keyClick(counter(), Qt::Key_Enter);
    QCOMPARE(book().FCurrPage, 4);
    // Out of range once every page is counted: no page turns, and the counter names the page
    // on show again rather than keeping a number that leads nowhere.
    counter()->setText(u"9999"_qs);
    QTest::keyClick(counter(), Qt::Key_Return);
    QCOMPARE(book().FCurrPage, 4);
    QCOMPARE(counter()->text(), CounterText(4, book().FPageCount));
    counter()->setText(u"/ 2"_qs);
    QTest::keyClick(counter(), Qt::Key_Return);
    QCOMPARE(book().FCurrPage, 4);
}

void TestReading::typedNumberOutlivesCounting()
{
    // A book of many long chapters: it is still being counted while a number is typed.
    EpubFixture epub;
    QByteArray manifest;
    QByteArray spine;
    const QByteArray paragraph =
        "<p>" +
        QByteArray("Far out on the plain the riders kept their pace until dusk. ").repeated(6) +
        "</p>";
    for (int i = 1; i <= 200; ++i) {
        const QByteArray id = "c" + QByteArray::number(i);
        manifest += Item(id, id + ".xhtml");
        spine += "<itemref idref=\"" + id + "\"/>";
        epub.add(u"OEBPS/"_qs + QString::fromLatin1(id) + u".xhtml"_qs,
                 Xhtml("<h1>Chapter " + QByteArray::number(i) + "</h1>" + paragraph.repeated(14)));
    }
    epub.add(u"OEBPS/content.opf"_qs,
             Opf("<dc:title>Long</dc:title>", manifest, "<spine>" + spine + "</spine>"));
    const QString path = epub.save(u"long.epub"_qs);
    m_window->setPageCacheEnabled(false);
    const auto restore = qScopeGuard([this] {
        m_window->setPageCacheEnabled(true);
        m_window->openBook(kSample);
        m_window->waitForPages();
    });
    m_window->openBook(path);
    QTRY_COMPARE(book().FCurrPage, 1);
    QVERIFY(m_window->isCounting());
    QApplication::setActiveWindow(m_window.get());
    QSignalSpy counted(m_window->session(), &ReadingSession::pagesKnown);
    const auto nextCount = [&] {
        counted.clear();
        return counted.wait(20000);
    };

    // Typed a digit at a time, each outlives an update of the count.
    m_window->browser()->view()->setFocus();
    QTRY_VERIFY(!counter()->hasFocus());
    counter()->setFocus();
    QTRY_COMPARE(counter()->selectedText(), counter()->text());
    const int target = m_window->session()->estimatedTotal() * 2 / 3;
    const QString number = QString::number(target);
    QVERIFY(nextCount());
    for (qsizetype i = 0; i < number.size(); ++i) {
        QTest::keyClick(counter(), number.at(i).toLatin1());
        QVERIFY(nextCount());
        QCOMPARE(counter()->text(), number.left(i + 1));
    }
    QVERIFY(m_window->isCounting());
    QVERIFY2(book().FPageCount < target, qPrintable(u"%1 counted"_qs.arg(book().FPageCount)));
    // Entered beyond the pages counted so far: kept, and said to be on its way.
    QTest::keyClick(counter(), Qt::Key_Return);
    QVERIFY(m_window->session()->waitingForPage());
    const QString going = u"going to %1\u2026"_qs.arg(target);
    QCOMPARE(counter()->text(), going);
    QVERIFY(nextCount());
    QCOMPARE(counter()->text(), going);
    QVERIFY(m_window->waitForPages());
    QCOMPARE(book().FCurrPage, target);
    QCOMPARE(counter()->text(), CounterText(target, book().FPageCount));

    // A number left without Enter: the field shows the counter again.
    m_window->browser()->view()->setFocus();
    QTRY_VERIFY(!counter()->hasFocus());
    counter()->setFocus();
    QTRY_COMPARE(counter()->selectedText(), counter()->text());
    QTest::keyClicks(counter(), u"12"_qs);
    QCOMPARE(counter()->text(), u"12"_qs);
    m_window->browser()->view()->setFocus();
    QTRY_VERIFY(!counter()->hasFocus());
    QCOMPARE(counter()->text(), CounterText(target, book().FPageCount));
    QCOMPARE(book().FCurrPage, target);
}

void TestReading::scrollBarTurnsPages()
{
    auto *bar = m_window->findChild<QScrollBar *>(u"scbViewer"_qs);
    m_window->showPage(2);
    QCOMPARE(bar->value(), 2);
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(book().FCurrPage, 3);
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    QCOMPARE(book().FCurrPage, 2);
    // Dragging changes no page until the thumb is let go.
    bar->setSliderDown(true);
    bar->setValue(5);
    QCOMPARE(book().FCurrPage, 2);
    bar->setSliderDown(false);
    QCOMPARE(book().FCurrPage, 5);
}

void TestReading::contentsEntryWithFragment()
{
    QTreeWidget *tree = m_window->tocTree();
    QTreeWidgetItem *target = nullptr;
    for (int i = 0; i < tree->topLevelItemCount() && !target; ++i) {
        QTreeWidgetItem *chapter = tree->topLevelItem(i);
        for (int j = 0; j < chapter->childCount() && !target; ++j) {
            const THRef *entry = MainWindow::entryOf(chapter->child(j));
            if (entry && entry->anchor == u"turning-pages"_qs)
                target = chapter->child(j);
        }
    }
    QVERIFY(target);
    tree->setCurrentItem(target);
    QVERIFY(m_window->waitForPages());
    const THRef *entry = MainWindow::entryOf(target);
    QVERIFY(m_window->browser()->LocationURL().endsWith(u"#turning-pages"_qs));
    // The view shows the page that holds the section heading, and the counter names it.
    const double top =
        eval(u"document.getElementById('turning-pages').getBoundingClientRect().top"_qs).toDouble();
    QVERIFY(top >= 0);
    QVERIFY(top < shown().visible);
    const int offset = eval(u"window.scrollY"_qs).toInt() + int(top);
    const int expected = PageFromView(
        book().FPages, u"epub://local/"_qs + entry->href.section(u'#', 0, 0), offset, -1);
    QVERIFY(expected > 1);
    QCOMPARE(book().FCurrPage, expected);
    QCOMPARE(eval(u"window.scrollY"_qs).toInt(), book().FPages[size_t(expected - 1)].PageDocStart);
    QCOMPARE(counter()->text(), CounterText(expected, book().FPageCount));

    // Another section of the same chapter file: the document is not loaded again, and the
    // page that holds that section's heading shows, the counter naming it.
    QTreeWidgetItem *sibling = target->parent()->child(0) == target ? target->parent()->child(1)
                                                                    : target->parent()->child(0);
    const THRef *siblingEntry = MainWindow::entryOf(sibling);
    QVERIFY(siblingEntry && !siblingEntry->anchor.isEmpty());
    eval(u"window.__sameDocument = true"_qs);
    tree->setCurrentItem(sibling);
    m_window->session()->waitForView();
    QVERIFY(eval(u"window.__sameDocument === true"_qs).toBool());
    const QString siblingId = eval(u"(function () { var a = '%1'; var all = "
                                   "document.querySelectorAll('[id]'); for (var i = 0; i < "
                                   "all.length; ++i) if (all[i].id.toLowerCase() === a) return "
                                   "all[i].id; return ''; })()"_qs.arg(siblingEntry->anchor))
                                  .toString();
    QVERIFY(!siblingId.isEmpty());
    const double siblingTop =
        eval(u"document.getElementById('%1').getBoundingClientRect().top"_qs.arg(siblingId))
            .toDouble();
    QVERIFY(siblingTop >= 0);
    QVERIFY(siblingTop < shown().visible);
    const int siblingPage =
        PageFromView(book().FPages, u"epub://local/"_qs + siblingEntry->href.section(u'#', 0, 0),
                     eval(u"window.scrollY"_qs).toInt() + int(siblingTop), -1);
    QCOMPARE(book().FCurrPage, siblingPage);
    QCOMPARE(counter()->text(), CounterText(siblingPage, book().FPageCount));
    const int before = book().FCurrPage;

    // Clearing the selection shows the built-in blank page.
    tree->setCurrentItem(nullptr);
    QTRY_COMPARE(eval(u"document.body.textContent"_qs).toString(), u"Vornelle"_qs);
    QCOMPARE(book().FCurrPage, before);
}

void TestReading::zoomCarriesOver()
{
    // A page in the middle of a chapter: its first line stays in view when the zoom changes.
    const std::vector<TPageInfo> &pages = book().FPages;
    int middle = 1;
    while (middle < int(pages.size()) && pages[size_t(middle - 1)].RelPage < 2)
        ++middle;
    m_window->showPage(middle);
    QVERIFY(shown().lineCount > 0);
    const int countBefore = book().FPageCount;
    QVERIFY(m_window->execute(action("actZoomIn")));
    QVERIFY(m_window->waitForPages());
    QCOMPARE(m_window->zoom(), 1.15f);
    QCOMPARE(eval(u"document.body.style.zoom"_qs).toString(), u"1.15"_qs);
    // The book is cut anew for the larger text, and the reader's place is kept.
    QVERIFY(book().FPageCount > countBefore);
    QVERIFY(eval(FirstNodeStillShownScript()).toBool());
    QCOMPARE(counter()->text(), CounterText(book().FCurrPage, book().FPageCount));
    const ShownPage zoomed = shown();
    QVERIFY2(zoomed.cutLines.isEmpty(), qPrintable(zoomed.cutLines.join(u", "_qs)));
    m_window->showPage(1);
    // The next document is shown at the same factor.
    m_window->showPage(book().FPageCount);
    QCOMPARE(eval(u"document.body.style.zoom"_qs).toString(), u"1.15"_qs);
    // And so is the next book.
    m_window->openBook(kSample);
    QVERIFY(m_window->waitForPages());
    QCOMPARE(m_window->zoom(), 1.15f);
    QCOMPARE(eval(u"document.body.style.zoom"_qs).toString(), u"1.15"_qs);
    QVERIFY(m_window->execute(action("actZoomOut")));
    QVERIFY(m_window->waitForPages());
    QCOMPARE(m_window->zoom(), 1.0f);
}

void TestReading::windowWorksWhileABookIsCounted()
{
    // A book of many documents: its first page shows long before the last is counted, and
    // the window takes commands meanwhile.
    const QString path = corpusBook("idpf-samples__moby-dick.epub");
    if (path.isEmpty())
        QSKIP("the corpus folder is not there");
    m_window->setPageCacheEnabled(false);
    const auto restore = qScopeGuard([this] {
        m_window->setPageCacheEnabled(true);
        m_window->openBook(kSample);
        m_window->waitForPages();
    });
    PlaceStore().forget(BookDigest(path).toHex()); // read from its start
    m_window->openBook(path);
    QVERIFY(m_window->isCounting());
    QTRY_COMPARE(book().FCurrPage, 1);
    QVERIFY(m_window->isCounting());
    QVERIFY(counter()->text().contains(u"~"_qs)); // the total is an estimate until counted
    // A page key in the document turns the page, the contents pane opens, and the menus
    // show, all while counting goes on.
    QTRY_VERIFY(book().FPageCount >= 3);
    QTest::keyClick(m_window->browser()->view()->focusProxy(), Qt::Key_PageDown);
    QCOMPARE(book().FCurrPage, 2);
    QVERIFY(m_window->execute(action("actShowTOC")));
    QVERIFY(m_window->execute(action("actShowTOC")));
    auto *file = m_window->findChild<QMenu *>(u"File1"_qs);
    QVERIFY(file);
    file->popup(m_window->mapToGlobal(QPoint(10, 10)));
    QTRY_VERIFY(file->isVisible());
    file->close();
    QVERIFY(m_window->isCounting());
    // A page far beyond those counted waits for them with the wait cursor; Esc gives up.
    QWidget *document = m_window->browser()->view()->focusProxy();
    m_window->session()->goToPage(830);
    QVERIFY(m_window->session()->waitingForPage());
    QVERIFY(QApplication::overrideCursor());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    QTest::keyClick(document, Qt::Key_Escape);
    QVERIFY(!m_window->session()->waitingForPage());
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(book().FCurrPage, 2);
    // A page beyond those counted is shown once counting reaches it.
    m_window->showPage(600);
    QVERIFY(m_window->waitForPages());
    QCOMPARE(book().FCurrPage, 600);
    QCOMPARE(counter()->text(), CounterText(600, book().FPageCount));
    // Opening the same book again while it is counted starts over, and the old count's
    // results do not leak into the new table.
    const TPageInfo place = book().FPages[599];
    QTest::qWait(600); // the place is kept a moment after the last turn
    m_window->openBook(path);
    m_window->openBook(path);
    // The place, far into the book, shows at once; its number follows once the documents
    // before it are counted.
    QTRY_COMPARE(m_window->browser()->LocationURL().section(u'#', 0, 0),
                 QUrl(place.href).toString());
    // Meanwhile, once a document is counted to go by, the counter says about where the place
    // is: "~N / ~M", N near the place's page.
    static const QRegularExpression estimate(u"^~(\\d+) / ~\\d+$"_qs);
    QRegularExpressionMatch guess;
    QTRY_VERIFY_WITH_TIMEOUT((guess = estimate.match(counter()->text())).hasMatch() ||
                                 !m_window->isCounting() || book().FPageCount >= place.Page,
                             60000);
    if (guess.hasMatch()) {
        QVERIFY2(qAbs(guess.captured(1).toInt() - place.Page) <= place.Page / 10,
                 qPrintable(guess.captured(0) + u" for page "_qs + QString::number(place.Page)));
    }
    QVERIFY(m_window->waitForPages());
    QCOMPARE(book().FPages.back().Page, book().FPageCount);
    for (size_t i = 0; i < book().FPages.size(); ++i)
        QCOMPARE(book().FPages[i].Page, int(i) + 1);
    QCOMPARE(book().FCurrPage, 600);
    QCOMPARE(shown().cutLines, QStringList());
    // Ctrl+End while counting: the end of the book shows at once, its number once known.
    m_window->openBook(path);
    // The engine may have put the page in a widget of its own since (a new render host).
    document = m_window->browser()->view()->focusProxy();
    QTest::keyClick(document, Qt::Key_End, Qt::ControlModifier);
    const QString lastDocument =
        QUrl(u"epub://local/"_qs + book().FReadingOrder.back()->href).toString();
    QTRY_COMPARE(m_window->browser()->LocationURL().section(u'#', 0, 0), lastDocument);
    QVERIFY(m_window->waitForPages());
    QCOMPARE(book().FCurrPage, book().FPageCount);
    QCOMPARE(m_window->browser()->LocationURL().section(u'#', 0, 0), lastDocument);
    QCOMPARE(shown().cutLines, QStringList());
}

void TestReading::reopeningTakesPagesFromTheCache()
{
    QDir(PageTableCache().folder()).removeRecursively();
    m_window->openBook(kSample);
    QVERIFY(m_window->waitForPages());
    QVERIFY(!m_window->pagesFromCache());
    const std::vector<TPageInfo> counted = book().FPages;
    m_window->showPage(1);
    // Again, at the same size and zoom: the exact count at once, nothing to count.
    m_window->openBook(kSample);
    QVERIFY(!m_window->isCounting());
    QVERIFY(m_window->pagesFromCache());
    QCOMPARE(book().FPageCount, int(counted.size()));
    QVERIFY(m_window->waitForPages()); // the first page on its way
    for (size_t i = 0; i < counted.size(); ++i) {
        QCOMPARE(book().FPages[i].href, counted[i].href);
        QCOMPARE(book().FPages[i].PageDocStart, counted[i].PageDocStart);
        QCOMPARE(book().FPages[i].PageDocEnd, counted[i].PageDocEnd);
    }
    QCOMPARE(book().FCurrPage, 1);
    QCOMPARE(counter()->text(), CounterText(1, book().FPageCount));
    QCOMPARE(shown().cutLines, QStringList());
    // Another window size is another layout: counted anew, not taken from the cache.
    const QSize size = m_window->size();
    const auto restore = qScopeGuard([this, size] {
        m_window->resize(size);
        m_window->openBook(kSample);
        m_window->waitForPages();
    });
    m_window->resize(size + QSize(60, -40));
    QTRY_COMPARE(m_window->size(), size + QSize(60, -40));
    m_window->openBook(kSample);
    QVERIFY(!m_window->pagesFromCache());
    QVERIFY(m_window->waitForPages());
}

void TestReading::placeIsKeptAcrossLayouts()
{
    // A page in the middle of a chapter.
    m_window->openBook(kSample);
    QVERIFY(m_window->waitForPages());
    const std::vector<TPageInfo> &pages = book().FPages;
    int middle = 1;
    while (middle < int(pages.size()) && pages[size_t(middle - 1)].RelPage < 3)
        ++middle;
    m_window->showPage(middle);
    QVERIFY(shown().lineCount > 0);
    // The page's first line, looked for on the page shown after each new layout.
    // The node as the how-manieth text node of its document, to find it in a fresh load.
    const QString textNodes = u"(function () { var w = document.createTreeWalker(document.body, "
                              "NodeFilter.SHOW_TEXT), all = []; for (var n = w.nextNode(); n; "
                              "n = w.nextNode()) all.push(n); return all; })()"_qs;
    QString firstText;
    int nodeIndex = -1;
    const auto notePlace = [&] {
        eval(u"window.__placeNode = window.__shownFirstNode"_qs);
        firstText = eval(u"window.__placeNode.data"_qs).toString();
        nodeIndex = eval(textNodes + u".indexOf(window.__placeNode)"_qs).toInt();
    };
    notePlace();
    QVERIFY(nodeIndex >= 0);
    const auto stillThere = [this] {
        eval(u"window.__shownFirstNode = window.__placeNode"_qs);
        const bool there = eval(FirstNodeStillShownScript()).toBool();
        if (!there)
            qWarning() << "page" << book().FCurrPage << "of" << book().FPageCount << "starts"
                       << book().FPages[size_t(book().FCurrPage - 1)].PageDocStart << "node at"
                       << eval(u"(function(){var r=document.createRange();"
                               "r.selectNodeContents(window.__placeNode);"
                               "return r.getClientRects()[0].top + scrollY;})()"_qs)
                       << "view" << m_window->browser()->view()->size() << "counted for"
                       << m_window->pagesViewSize() << m_window->browser()->LocationURL();
        return there;
    };
    // The window grows and shrinks, the contents pane opens: each time the book is counted
    // anew for the viewer's new size, and the same text stays on the page shown.
    const QSize size = m_window->size();
    const auto restore = qScopeGuard([this, size] {
        if (m_window->findChild<QWidget *>(u"pnlTOC"_qs)->isVisible())
            m_window->execute(action("actShowTOC"));
        m_window->resize(size);
        m_window->openBook(kSample);
        m_window->waitForPages();
    });
    // Counted anew for the viewer's size as it is now, and the place shown again.
    const auto relaidOut = [this] {
        QTest::qWait(400); // the size settles
        QVERIFY(m_window->waitForPages());
        QCOMPARE(m_window->pagesViewSize(), m_window->browser()->view()->size());
        QVERIFY(book().FCurrPage > 0);
        QCOMPARE(shown().cutLines, QStringList());
        QCOMPARE(counter()->text(), CounterText(book().FCurrPage, book().FPageCount));
    };
    for (const QSize &grown : {size + QSize(0, 150), size - QSize(120, 80)}) {
        m_window->resize(grown);
        QTRY_COMPARE(m_window->size(), grown);
        relaidOut();
        QVERIFY2(stillThere(), qPrintable(firstText));
    }
    QVERIFY(m_window->execute(action("actShowTOC")));
    relaidOut();
    QVERIFY2(stillThere(), qPrintable(firstText));
    // A zoom lays the text out anew as well.
    QVERIFY(m_window->execute(action("actZoomIn")));
    relaidOut();
    QVERIFY2(stillThere(), qPrintable(firstText));
    QVERIFY(m_window->execute(action("actZoomOut")));
    relaidOut();
    QVERIFY2(stillThere(), qPrintable(firstText));
    // Opening the pane moved nowhere: at most it selected the entry of the page on show.
    QTest::qWait(200);
    QVERIFY2(stillThere(), qPrintable(firstText));
    // After the new layout every line of the document shows once, page after page.
    const TPageInfo current = book().FPages[size_t(book().FCurrPage - 1)];
    int first = book().FCurrPage - current.RelPage + 1;
    ShownPage before;
    for (int n = first;
         n < int(book().FPages.size()) && book().FPages[size_t(n - 1)].href == current.href; ++n) {
        m_window->showPage(n);
        const ShownPage now = shown();
        QCOMPARE(now.cutLines, QStringList());
        if (n == first)
            QCOMPARE(now.firstLine, 0);
        else if (now.lineCount > 0)
            QCOMPARE(now.firstLine, before.lastLine + 1);
        if (now.lineCount > 0)
            before = now;
    }
    QCOMPARE(before.lastLine + 1, before.totalLines);

    // Opening the book again returns to the place, also in a new window after the old one
    // was closed, as after a restart of the program.
    m_window->showPage(middle);
    const int place = book().FCurrPage;
    QVERIFY(shown().lineCount > 0);
    notePlace();
    QVERIFY(nodeIndex >= 0);
    QTest::qWait(600); // the place is kept a moment after the last turn
    m_window->openBook(kSample);
    QVERIFY(m_window->waitForPages());
    QCOMPARE(book().FCurrPage, place);
    const QSize windowSize = m_window->size();
    m_window->close();
    m_window.reset();
    m_window = std::make_unique<MainWindow>();
    m_window->resize(windowSize);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->openBook(kSample);
    QVERIFY(m_window->waitForPages());
    // (Its contents pane is closed: another layout, so maybe another page number.)
    QVERIFY(book().FCurrPage > 0);
    eval(u"window.__placeNode = "_qs + textNodes + u"[%1]"_qs.arg(nodeIndex));
    QCOMPARE(eval(u"window.__placeNode.data"_qs).toString(), firstText);
    QVERIFY2(stillThere(), qPrintable(firstText));
}

QTEST_MAIN(TestReading)
#include "tst_reading.moc"
