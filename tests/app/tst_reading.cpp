#include "Browser.h"
#include "Corpus.h"
#include "EpubScheme.h"
#include "MainWindow.h"
#include "MessageBoxes.h"
#include "PageMath.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWebEngineView>

using namespace vornelle;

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
        m_window = std::make_unique<TfrmMain>();
        m_window->resize(700, 600);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->OpenBook(kSample);
    }
    void cleanupTestCase() { m_window.reset(); }

    void pageCountIsTheSumOfTheDocuments_data();
    void pageCountIsTheSumOfTheDocuments();
    void pagesWithinAndAcrossDocuments();
    void typedPageNumbers();
    void scrollBarTurnsPages();
    void contentsEntryWithFragment();
    void zoomCarriesOver();
    void commandsWaitWhileABookOpens();

private:
    QAction *action(const char *name) const
    {
        return m_window->findChild<QAction *>(QLatin1String(name));
    }
    QVariant eval(const QString &script) { return m_window->browser()->RunScript(script); }
    const TBook &book() const { return m_window->book(); }
    QLineEdit *counter() const { return m_window->findChild<QLineEdit *>(u"mmoPage"_qs); }

    std::unique_ptr<TfrmMain> m_window;
};

void TestReading::pageCountIsTheSumOfTheDocuments_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("sample") << kSample;
    // A real book whose manifest is not in reading order, with pictures and a nav document.
    const QString corpus = test::CorpusDir();
    if (!corpus.isEmpty())
        QTest::newRow("childrens-literature")
            << corpus + u"/books/idpf-samples__childrens-literature.epub"_qs;
}

void TestReading::pageCountIsTheSumOfTheDocuments()
{
    QFETCH(QString, path);
    if (path != kSample)
        m_window->OpenBook(path);
    const auto reopenSample = qScopeGuard([this, &path] {
        if (path != kSample)
            m_window->OpenBook(kSample);
    });
    QCOMPARE(book().FCurrPage, 1);
    QCOMPARE(counter()->text(), CounterText(1, book().FPageCount));
    // Measure every document of the reading order in the viewer itself.
    int expected = 0;
    QStringList order;
    for (const THRef *entry : book().FReadingOrder) {
        const QString url = u"epub://local/"_qs + entry->href;
        m_window->browser()->Navigate2(QUrl(url));
        m_window->browser()->WaitForBrowser();
        const QVariantList sizes = eval(u"[document.documentElement.scrollHeight, "
                                        "document.documentElement.clientHeight]"_qs)
                                       .toList();
        const int pages = PageCountOf(sizes.value(0).toLongLong(), sizes.value(1).toInt());
        expected += pages;
        for (int i = 0; i < pages; ++i)
            order.append(url);
    }
    QVERIFY(expected > 2);
    QCOMPARE(book().FPageCount, expected);
    QStringList paged;
    for (const TPageInfo &page : book().FPages)
        paged.append(page.href);
    QCOMPARE(paged, order); // in reading order: cover, chapters 1 to 3
    QCOMPARE(m_window->findChild<QScrollBar *>(u"scbViewer"_qs)->maximum(), expected);
}

void TestReading::pagesWithinAndAcrossDocuments()
{
    const std::vector<TPageInfo> &pages = book().FPages;
    // The first page that starts a second page of the same document.
    size_t second = 0;
    while (second < pages.size() && pages[second].RelPage != 2)
        ++second;
    QVERIFY(second < pages.size());
    m_window->GoToPage(int(second)); // the page before: the document's first
    QVERIFY(m_window->Execute(action("actNextPage")));
    QCOMPARE(book().FCurrPage, int(second) + 1);
    // One view down, or as far as the document goes when its last page is short.
    QCOMPARE(
        eval(u"window.scrollY"_qs).toInt(),
        eval(u"Math.min(document.documentElement.clientHeight, "
             "document.documentElement.scrollHeight - document.documentElement.clientHeight)"_qs)
            .toInt());
    QVERIFY(eval(u"window.scrollY"_qs).toInt() > 0);

    // From the last page of one document to the next document, at its top.
    size_t last = second;
    while (last + 1 < pages.size() && pages[last + 1].href == pages[last].href)
        ++last;
    QVERIFY(last + 1 < pages.size());
    m_window->GoToPage(int(last) + 1);
    QVERIFY(m_window->Execute(action("actNextPage")));
    QCOMPARE(m_window->browser()->LocationURL(), QUrl(pages[last + 1].href).toString());
    QCOMPARE(eval(u"window.scrollY"_qs).toInt(), 0);
    QVERIFY(m_window->Execute(action("actPrevPage")));
    QCOMPARE(book().FCurrPage, int(last) + 1);

    // The ends of the book switch the commands off.
    m_window->GoToPage(1);
    m_window->updateActions();
    QVERIFY(!action("actPrevPage")->isEnabled());
    m_window->GoToPage(book().FPageCount);
    m_window->updateActions();
    QVERIFY(!action("actNextPage")->isEnabled());
    QVERIFY(action("actPrevPage")->isEnabled());
    m_window->GoToPage(book().FPageCount + 1); // ignored
    QCOMPARE(book().FCurrPage, book().FPageCount);
}

void TestReading::typedPageNumbers()
{
    m_window->GoToPage(1);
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
    // Out of range: nothing happens, the typed text stays.
    counter()->setText(u"9999"_qs);
    QTest::keyClick(counter(), Qt::Key_Return);
    QCOMPARE(book().FCurrPage, 4);
    QCOMPARE(counter()->text(), u"9999"_qs);
    counter()->setText(u"/ 2"_qs);
    QTest::keyClick(counter(), Qt::Key_Return);
    QCOMPARE(book().FCurrPage, 4);
}

void TestReading::scrollBarTurnsPages()
{
    auto *bar = m_window->findChild<QScrollBar *>(u"scbViewer"_qs);
    m_window->GoToPage(2);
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
            const THRef *entry = TfrmMain::EntryOf(chapter->child(j));
            if (entry && entry->anchor == u"turning-pages"_qs)
                target = chapter->child(j);
        }
    }
    QVERIFY(target);
    tree->setCurrentItem(target);
    const THRef *entry = TfrmMain::EntryOf(target);
    QVERIFY(m_window->browser()->LocationURL().endsWith(u"#turning-pages"_qs));
    // The section heading is at the top, and the counter names the page holding it.
    QVERIFY(qAbs(eval(u"document.getElementById('turning-pages').getBoundingClientRect().top"_qs)
                     .toDouble()) < 1.5);
    const int top = eval(u"document.documentElement.scrollTop"_qs).toInt();
    const int height = eval(u"document.documentElement.clientHeight"_qs).toInt();
    const int expected = PageFromView(
        book().FPages, u"epub://local/"_qs + entry->href.section(u'#', 0, 0), top, height, -1);
    QVERIFY(expected > 1);
    QCOMPARE(book().FCurrPage, expected);
    QCOMPARE(counter()->text(), CounterText(expected, book().FPageCount));

    // Another section of the same chapter file: nothing is loaded, nothing moves.
    QTreeWidgetItem *sibling = target->parent()->child(0) == target ? target->parent()->child(1)
                                                                    : target->parent()->child(0);
    const int before = book().FCurrPage;
    const QString location = m_window->browser()->LocationURL();
    tree->setCurrentItem(sibling);
    QCOMPARE(m_window->browser()->LocationURL(), location);
    QCOMPARE(book().FCurrPage, before);

    // Clearing the selection shows the built-in blank page.
    tree->setCurrentItem(nullptr);
    QCOMPARE(eval(u"document.body.textContent"_qs).toString(), u"Vornelle"_qs);
    QCOMPARE(book().FCurrPage, before);
}

void TestReading::zoomCarriesOver()
{
    m_window->GoToPage(1);
    QVERIFY(m_window->Execute(action("actZoomIn")));
    QCOMPARE(m_window->zoom(), 1.15f);
    QCOMPARE(eval(u"document.body.style.zoom"_qs).toString(), u"1.15"_qs);
    // The next document is shown at the same factor.
    m_window->GoToPage(book().FPageCount);
    QCOMPARE(eval(u"document.body.style.zoom"_qs).toString(), u"1.15"_qs);
    // And so is the next book.
    m_window->OpenBook(kSample);
    QCOMPARE(m_window->zoom(), 1.15f);
    QCOMPARE(eval(u"document.body.style.zoom"_qs).toString(), u"1.15"_qs);
    QVERIFY(m_window->Execute(action("actZoomOut")));
    QCOMPARE(m_window->zoom(), 1.0f);
}

void TestReading::commandsWaitWhileABookOpens()
{
    // Whatever runs while the book is being cut into pages finds every command refused.
    QList<bool> ran;
    int pageCountSeen = -1;
    QTimer probe;
    connect(&probe, &QTimer::timeout, this, [&] {
        if (!ran.isEmpty())
            return;
        pageCountSeen = book().FPageCount;
        for (const char *name : {"actOpen", "actNextPage", "actZoomIn", "actShowTOC"})
            ran.append(m_window->Execute(action(name)));
    });
    probe.start(0);
    m_window->OpenBook(kSample);
    probe.stop();
    QCOMPARE(ran, (QList<bool>{false, false, false, false}));
    QCOMPARE(pageCountSeen, 0);
    QCOMPARE(book().FCurrPage, 1);
    m_window->updateActions();
    QVERIFY(action("actOpen")->isEnabled());
}

QTEST_MAIN(TestReading)
#include "tst_reading.moc"
