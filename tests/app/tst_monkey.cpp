#include "Browser.h"
#include "Corpus.h"
#include "EpubFixture.h"
#include "EpubScheme.h"
#include "MainWindow.h"
#include "MessageBoxes.h"
#include "PageNumberBox.h"
#include "PageTableCache.h"
#include "ReadingSession.h"
#include "SearchPanel.h"
#include "TextSettingsDialog.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QWebEngineView>
#include <thread>
#include <unistd.h>

using namespace vornelle;
using namespace vornelle::test;

// A random walk through the reader's window ("monkey test"): keys, commands, menus, the text
// settings dialog, themes, resizes, searches, contents clicks and books opened and closed, in
// an order drawn from a seed, with many of them landing while pages are being counted, a
// page is on its way or a search runs. After each step the window must still be there and
// answer, and say a sensible page. A failure names the seed and the step, so that the walk
// can be replayed:
//   VORNELLE_MONKEY_SEED   the seed of the one walk to take (else a fixed seed and one drawn
//                          from the clock, which is printed)
//   VORNELLE_MONKEY_STEPS  how many steps each walk takes
//   VORNELLE_MONKEY_STUCK  seconds a single step may take before the walk counts as hung
// Run it under the sanitizers and on a real display with a window manager as well as
// offscreen: what is destroyed and made anew while something is under way differs there.

namespace {

const bool kSchemeRegistered = (RegisterEpubScheme(), true);
const QString kSample = QStringLiteral(VORNELLE_SAMPLE_BOOK);
constexpr quint32 kFixedSeed = 20261218;
constexpr int kDefaultSteps = 150;

quint32 EnvironmentNumber(const char *name, quint32 fallback)
{
    bool ok = false;
    const quint32 value = qEnvironmentVariable(name).toUInt(&ok);
    return ok ? value : fallback;
}

// A book of verse in many short documents, long enough that counting it takes a while: the
// walk acts on it while it is being counted.
QString PoetryBook(EpubFixture &fixture, int documents, int stanzas)
{
    QByteArray manifest;
    QByteArray spine;
    QByteArray navMap;
    for (int d = 1; d <= documents; ++d) {
        const QByteArray id = "c" + QByteArray::number(d);
        const QByteArray file = "canto" + QByteArray::number(d) + ".xhtml";
        manifest += Item(id, file);
        spine += "<itemref idref=\"" + id + "\"/>";
        QByteArray body = "<h2 id=\"top\">Canto " + QByteArray::number(d) + "</h2>";
        QByteArray nested;
        for (int s = 1; s <= stanzas; ++s) {
            const QByteArray anchor = "s" + QByteArray::number(s);
            body += "<div class=\"stanza\" id=\"" + anchor + "\">";
            for (int line = 1; line <= 4; ++line)
                body += "<p class=\"verse\">Line " + QByteArray::number(line) + " of stanza " +
                        QByteArray::number(s) + ", where the river bends toward the sea</p>";
            body += "</div>";
            if (s % 10 == 1) {
                const QByteArray label = "Stanza " + QByteArray::number(s);
                const QByteArray target = file + "#" + anchor;
                nested += NavPoint(label.constData(), target.constData());
            }
        }
        const QByteArray label = "Canto " + QByteArray::number(d);
        navMap += NavPoint(label.constData(), file.constData(), nested);
        fixture.add(u"OEBPS/"_qs + QString::fromLatin1(file), Xhtml(body));
    }
    manifest += Item("ncx", "toc.ncx", "application/x-dtbncx+xml");
    fixture.add(u"OEBPS/content.opf"_qs,
                Opf("<dc:title>Cantos</dc:title><dc:language>en</dc:language>"
                    "<dc:identifier id=\"id\">monkey-cantos</dc:identifier>",
                    manifest, "<spine toc=\"ncx\">" + spine + "</spine>"));
    fixture.add(u"OEBPS/toc.ncx"_qs, Ncx(navMap, "Cantos"));
    return fixture.save(u"cantos.epub"_qs);
}

// Ends the process when a step does not come back: a hang names its seed and step rather than
// running into the test's time limit without a word.
class HangWatch
{
public:
    explicit HangWatch(int seconds) : m_limit(seconds), m_thread([this] { watch(); }) {}
    ~HangWatch()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    void beat(const QByteArray &what)
    {
        const std::lock_guard lock(m_mutex);
        m_what = what;
        m_since = std::chrono::steady_clock::now();
    }

private:
    void watch()
    {
        std::unique_lock lock(m_mutex);
        while (!m_done) {
            m_wake.wait_for(lock, std::chrono::seconds(1));
            if (!m_done && std::chrono::steady_clock::now() - m_since > m_limit) {
                std::fprintf(stderr, "MONKEY HANG: no progress for %d s in %s\n",
                             int(m_limit.count()), m_what.constData());
                std::fflush(stderr);
                // A fault on the stuck thread: the sanitizers (or a core) show where it is.
                pthread_kill(m_stuck, SIGSEGV);
                lock.unlock();
                sleep(20);
                std::abort();
            }
        }
    }

    std::chrono::seconds m_limit;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    QByteArray m_what = "start";
    std::chrono::steady_clock::time_point m_since = std::chrono::steady_clock::now();
    pthread_t m_stuck = pthread_self(); // the thread that runs the walk
    std::thread m_thread;
};

// Ctrl+A as a keyboard sends it: with the control character as its text, which fields that
// take only some characters let through.
void selectAll(QWidget *widget)
{
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_A, QStringLiteral("\x01"),
                        Qt::ControlModifier);
}

} // namespace

class TestMonkey : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void walk_data();
    void walk();
    void reportedSequence();
    // What walks found, replayed step by step.
    void counterSaysThePageAfterEnter_data();
    void counterSaysThePageAfterEnter();
    void recountWithAListOfMatches();

private:
    enum class Act
    {
        PageKey,
        Find,
        FindNext,
        SearchInBook,
        SearchResult,
        SearchOption,
        SearchClose,
        Bookmark,
        Contents,
        ContentsClick,
        FullScreen,
        Zoom,
        Counter,
        Theme,
        TextSettingsOpen,
        TextSize,
        TextSetting,
        TextSettingsClose,
        Resize,
        Maximise,
        OpenBook,
        CloseBook,
        Wait,
        NewWindow,
    };
    struct Weighted
    {
        Act act;
        int weight;
        bool deferrable; // may land later, in whatever runs then
    };

    void makeWindow();
    void openBook(const QString &book);
    void step(int number, QRandomGenerator &walk);
    void run(Act act, QRandomGenerator &rng, const QByteArray &label);
    QByteArray describe(Act act, QRandomGenerator &rng);
    void checkInvariants(const QByteArray &label);
    void focusMainWindow();
    void sendToWindow(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void pageKey(QRandomGenerator &rng, QByteArray &what);
    void findKey(bool next, QRandomGenerator &rng, QByteArray &what);
    void searchInBook(QRandomGenerator &rng, QByteArray &what);
    void clickContents(QRandomGenerator &rng, QByteArray &what);
    void typePage(QRandomGenerator &rng, QByteArray &what);
    void typeInCounter(int page);
    void typeTextSize(int value);
    void textSize(QRandomGenerator &rng, QByteArray &what);
    void textSetting(QRandomGenerator &rng, QByteArray &what);
    void resize(QRandomGenerator &rng, QByteArray &what);
    void answerDialogs();
    QString pickWord(QRandomGenerator &rng) const;
    QAction *action(const char *name) const
    {
        return m_window ? m_window->findChild<QAction *>(QLatin1String(name)) : nullptr;
    }
    TextSettingsDialog *textDialog() const
    {
        return m_window ? m_window->textSettingsDialog() : nullptr;
    }

    std::unique_ptr<MainWindow> m_window;
    QStringList m_books;       // good books to open
    QStringList m_brokenBooks; // files that are no book, or a damaged one
    EpubFixture m_poetryFixture;
    QTemporaryDir m_junk;
    QStringList m_boxes;
    QString m_findText;
    QString m_openNext;
    QTimer m_dialogs;
    quint32 m_seed = 0;
    int m_step = 0;
    std::unique_ptr<HangWatch> m_hang;
};

void TestMonkey::initTestCase()
{
    Q_UNUSED(kSchemeRegistered);
    QStandardPaths::setTestModeEnabled(true);
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, u"Vornelle"_qs,
                       u"Vornelle"_qs);
    for (const QString &group : {u"Places"_qs, u"View"_qs, u"Window"_qs, u"Bookmarks"_qs})
        settings.remove(group);
    settings.sync();
    QDir(PageTableCache().folder()).removeRecursively();
    // Boxes are part of the walk (a broken book says so): taken, not shown, and counted.
    SetBoxInterceptor([this](TBoxKind, const QString &, const QString &text) {
        m_boxes.append(text);
        if (m_boxes.size() > 50)
            m_boxes.removeFirst();
    });

    m_books << kSample;
    const QString poetry = PoetryBook(m_poetryFixture, 40, 60);
    QVERIFY(!poetry.isEmpty());
    m_books << poetry;
    // Real books when the corpus is there: a long book of verse, prose, a small one.
    for (const char *name : {"idpf-samples__mahabharata.epub", "idpf-samples__moby-dick.epub",
                             "idpf-samples__childrens-literature.epub",
                             "se__ambrose-bierce_the-devils-dictionary.epub"}) {
        const QString path = CorpusDir() + u"/books/"_qs + QLatin1String(name);
        if (!CorpusDir().isEmpty() && QFile::exists(path))
            m_books << path;
    }
    QVERIFY(m_junk.isValid());
    const QString notZip = m_junk.filePath(u"not-a-book.epub"_qs);
    QFile file(notZip);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    m_brokenBooks << notZip;
    const QString broken = CorpusDir() + u"/broken/palace__broken.epub"_qs;
    if (!CorpusDir().isEmpty() && QFile::exists(broken))
        m_brokenBooks << broken;
    qInfo().noquote() << "monkey books:" << m_books.join(u", ")
                      << "| broken:" << m_brokenBooks.join(u", ");

    // Modal dialogs are answered as a person would, so that the walk never stops on one.
    m_dialogs.setInterval(50);
    connect(&m_dialogs, &QTimer::timeout, this, &TestMonkey::answerDialogs);
}

void TestMonkey::cleanup()
{
    m_dialogs.stop();
    m_window.reset();
    m_hang.reset();
}

void TestMonkey::walk_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("steps");
    const int steps = int(EnvironmentNumber("VORNELLE_MONKEY_STEPS", kDefaultSteps));
    if (qEnvironmentVariableIsSet("VORNELLE_MONKEY_SEED")) {
        const quint32 seed = EnvironmentNumber("VORNELLE_MONKEY_SEED", kFixedSeed);
        QTest::addRow("seed %u", seed) << seed << steps;
        return;
    }
    QTest::addRow("seed %u", kFixedSeed) << kFixedSeed << steps;
    // One more walk each run, from the clock: printed, so that a failure can be replayed.
    const auto clock = quint32(QDateTime::currentMSecsSinceEpoch() & 0x7fffffff);
    QTest::addRow("seed %u (from the clock)", clock) << clock << steps / 2;
}

void TestMonkey::makeWindow()
{
    m_window.reset();
    m_window = std::make_unique<MainWindow>();
    m_window->setOpenDialogHook([this](const QString &) { return m_openNext; });
    m_window->resize(760, 640);
    m_window->show();
    QApplication::setActiveWindow(m_window.get());
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestMonkey::walk()
{
    QFETCH(quint32, seed);
    QFETCH(int, steps);
    m_seed = seed;
    std::fprintf(stderr,
                 "MONKEY walk: seed %u, %d steps (replay: VORNELLE_MONKEY_SEED=%u "
                 "VORNELLE_MONKEY_STEPS=%d)\n",
                 seed, steps, seed, steps);
    std::fflush(stderr);
    m_hang = std::make_unique<HangWatch>(int(EnvironmentNumber("VORNELLE_MONKEY_STUCK", 240)));
    QRandomGenerator walk(seed);
    makeWindow();
    m_dialogs.start();
    openBook(m_books.at(int(walk.bounded(int(m_books.size())))));
    for (m_step = 1; m_step <= steps; ++m_step) {
        step(m_step, walk);
        if (QTest::currentTestFailed())
            return;
    }
    // The walk ends settled: whatever was under way comes to an end.
    const QByteArray end = "seed " + QByteArray::number(seed) + " after the last step";
    m_hang->beat(end + ": settling");
    m_dialogs.stop();
    if (m_window->textSettingsDialog())
        m_window->textSettingsDialog()->close();
    // A book of thousands of documents may still be counted under the sanitizers: the
    // page on show settles.
    m_window->session()->waitForView(120000);
    checkInvariants(end);
    if (m_window->book().IsBookOpen() && m_window->book().FPageCount > 0 && !m_window->isCounting())
        QVERIFY2(m_window->book().FCurrPage > 0 || m_window->session()->outsideReadingOrder(),
                 end.constData());
    // And the window goes while a new count is under way.
    m_hang->beat(end + ": closing");
    m_window->applyZoom(1.1f);
    QTest::qWait(50);
    m_window.reset();
}

void TestMonkey::reportedSequence()
{
    // A reader's session that once ended in a damaged heap: a long book of verse in a
    // maximised window with its contents open; Search in book, Find and Find next; the night
    // theme; a contents entry; page 300 asked for while counting; then a larger type in the
    // text settings, typed.
    m_seed = 0;
    m_hang = std::make_unique<HangWatch>(int(EnvironmentNumber("VORNELLE_MONKEY_STUCK", 240)));
    const QString mahabharata = CorpusDir() + u"/books/idpf-samples__mahabharata.epub"_qs;
    const QString book = !CorpusDir().isEmpty() && QFile::exists(mahabharata)
                             ? mahabharata
                             : m_books.at(1); // the cantos
    makeWindow();
    m_dialogs.start();
    m_window->showMaximized();
    QTest::qWait(300);
    openBook(book);
    QTest::qWait(500);
    const auto beat = [this](const char *what) {
        m_hang->beat(QByteArray("reported sequence: ") + what);
        std::fprintf(stderr, "MONKEY reported sequence: %s\n", what);
    };
    beat("F9");
    sendToWindow(Qt::Key_F9);
    QTRY_VERIFY(m_window->tocTree()->isVisible());
    beat("Search in book");
    QRandomGenerator fixed(1);
    QByteArray what;
    searchInBook(fixed, what);
    QTest::qWait(300);
    beat("Find");
    m_window->searchPanel()->field()->clearFocus();
    findKey(false, fixed, what);
    beat("F3");
    findKey(true, fixed, what);
    findKey(true, fixed, what);
    beat("Night");
    action("actThemeNight")->trigger();
    QTest::qWait(100);
    beat("contents entry");
    clickContents(fixed, what);
    QTest::qWait(100);
    beat("300 in the counter");
    typeInCounter(300);
    QTest::qWait(100);
    beat("text settings: size 150 typed");
    action("actTextSettings")->trigger();
    QVERIFY(textDialog());
    QVERIFY(QTest::qWaitForWindowExposed(textDialog()));
    typeTextSize(150);
    for (int i = 0; i < 20; ++i) {
        QTest::qWait(250);
        checkInvariants("reported sequence");
    }
    beat("settling");
    textDialog()->close();
    m_dialogs.stop();
    // Counting a book of two thousand documents under the sanitizers takes long: the
    // sequence is over once the new count is well under way.
    QVERIFY(m_window->isCounting() || m_window->waitForPages(120000));
    checkInvariants("reported sequence");
    QCOMPARE(m_window->textSettings().fontSize, 150);
}

void TestMonkey::counterSaysThePageAfterEnter_data()
{
    QTest::addColumn<int>("typed"); // 0: the page on show; -1: past the end
    QTest::newRow("the page on show") << 0;
    QTest::newRow("past the end") << -1;
}

void TestMonkey::counterSaysThePageAfterEnter()
{
    // A number that turns no page leaves the counter naming the page on show, not the digits
    // typed.
    QFETCH(int, typed);
    makeWindow();
    m_window->openBook(kSample);
    QVERIFY(m_window->waitForPages());
    m_window->showPage(2);
    const int pages = m_window->book().FPageCount;
    typeInCounter(typed == 0 ? 2 : pages + 5);
    QCOMPARE(m_window->book().FCurrPage, 2);
    QCOMPARE(m_window->counterText(), u"2 / %1"_qs.arg(pages));
    // And it still takes the next number typed.
    typeInCounter(3);
    QTRY_COMPARE(m_window->counterText(), u"3 / %1"_qs.arg(pages));
}

namespace {

// Counts how often the view asks a column's rows for their size.
class CountingDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        ++asked;
        return QStyledItemDelegate::sizeHint(option, index);
    }
    mutable int asked = 0;
};

} // namespace

void TestMonkey::recountWithAListOfMatches()
{
    // A new layout (a zoom or a text setting) counts the pages anew, and every match listed in
    // the search panel waits for its page again. The page column is sized once for them all: sized
    // for each row it read every row again each time, and a list of thousands of matches froze the
    // window for minutes (as closing the book did). Nothing of the walks before: no theme, and no
    // pages counted for these layouts.
    {
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, u"Vornelle"_qs,
                           u"Vornelle"_qs);
        settings.remove(u"View"_qs);
        settings.remove(u"Places"_qs);
    }
    QDir(PageTableCache().folder()).removeRecursively();
    makeWindow();
    m_window->openBook(m_books.at(1)); // the cantos
    QVERIFY(m_window->waitForPages());
    QVERIFY(m_window->execute(action("actSearchInBook")));
    SearchPanel *panel = m_window->searchPanel();
    panel->search(u"stanza 12,"_qs);
    QTRY_VERIFY_WITH_TIMEOUT(!panel->isSearching(), 120000);
    const qsizetype hits = panel->hits().size();
    QCOMPARE(hits, 4 * 40);
    QTRY_VERIFY_WITH_TIMEOUT(panel->pageOfHit(hits - 1) > 0, 120000);
    QTreeWidget *results = panel->results();
    auto *counting = new CountingDelegate(results);
    results->setItemDelegateForColumn(0, counting);
    int rows = 0;
    for (QTreeWidgetItemIterator it(results); *it; ++it)
        ++rows;

    // A new layout (a theme changes colours only and counts nothing anew), counted for real.
    // (The walks before may have left any zoom in the settings.)
    m_window->session()->setPageCacheEnabled(false);
    m_window->session()->setZoom(m_window->session()->zoom() == 1.0f ? 1.25f : 1.0f);
    QVERIFY(m_window->isCounting());
    QCOMPARE(panel->pageOfHit(0), 0); // waiting for its page again
    QVERIFY2(counting->asked < 3 * rows,
             qPrintable(u"%1 size questions for %2 rows"_qs.arg(counting->asked).arg(rows)));
    QVERIFY(m_window->waitForPages());
    QTRY_VERIFY_WITH_TIMEOUT(panel->pageOfHit(hits - 1) > 0, 120000);
    counting->asked = 0;
    // Closing the book while counting marks what has no page yet, then empties the list.
    m_window->session()->setZoom(m_window->session()->zoom() == 1.0f ? 1.25f : 1.0f);
    QVERIFY(m_window->isCounting());
    counting->asked = 0;
    QVERIFY(m_window->execute(action("actCloseBook")));
    QVERIFY2(counting->asked < 3 * rows,
             qPrintable(u"%1 size questions for %2 rows"_qs.arg(counting->asked).arg(rows)));
    QCOMPARE(panel->hits().size(), 0);
}

void TestMonkey::openBook(const QString &book)
{
    m_openNext = book;
    focusMainWindow();
    sendToWindow(Qt::Key_O, Qt::ControlModifier);
}

QString TestMonkey::pickWord(QRandomGenerator &rng) const
{
    static const QStringList words = {u"the"_qs,   u"river"_qs, u"Stanza 4"_qs,    u"sea"_qs,
                                      u"whale"_qs, u"and"_qs,   u"zzqx"_qs,        u"page"_qs,
                                      u"Canto"_qs, u"e"_qs,     u"bends toward"_qs};
    return words.at(int(rng.bounded(int(words.size()))));
}

void TestMonkey::step(int number, QRandomGenerator &walk)
{
    static const Weighted acts[] = {
        {Act::PageKey, 14, true},
        {Act::Find, 3, false},
        {Act::FindNext, 4, false},
        {Act::SearchInBook, 4, true},
        {Act::SearchResult, 4, true},
        {Act::SearchOption, 2, true},
        {Act::SearchClose, 2, true},
        {Act::Bookmark, 2, true},
        {Act::Contents, 3, true},
        {Act::ContentsClick, 7, true},
        {Act::FullScreen, 3, true},
        {Act::Zoom, 4, true},
        {Act::Counter, 6, true},
        {Act::Theme, 6, true},
        {Act::TextSettingsOpen, 4, true},
        {Act::TextSize, 8, true},
        {Act::TextSetting, 4, true},
        {Act::TextSettingsClose, 2, true},
        {Act::Resize, 4, true},
        {Act::Maximise, 3, true},
        {Act::OpenBook, 4, false},
        {Act::CloseBook, 1, true},
        {Act::Wait, 8, false},
        {Act::NewWindow, 1, false},
    };
    int total = 0;
    for (const Weighted &w : acts)
        total += w.weight;
    int pick = int(walk.bounded(total));
    const Weighted *chosen = &acts[0];
    for (const Weighted &w : acts) {
        if (pick < w.weight) {
            chosen = &w;
            break;
        }
        pick -= w.weight;
    }
    // Each step draws its details from a generator of its own: what the window holds at the
    // time changes them, but never the steps that follow.
    const quint32 stepSeed = walk.generate();
    const bool defer = chosen->deferrable && walk.bounded(100) < 20;
    const int delay = int(walk.bounded(900));
    const int pause = int(walk.bounded(100)) < 60 ? int(walk.bounded(250)) : 0;
    const Act act = chosen->act;
    const QByteArray label =
        "seed " + QByteArray::number(m_seed) + " step " + QByteArray::number(number);
    if (defer) {
        // Lands later, in the middle of whatever the next steps started.
        std::fprintf(stderr, "MONKEY %s: deferred %d ms\n", label.constData(), delay);
        QTimer::singleShot(delay, m_window.get(), [this, act, stepSeed, label] {
            QRandomGenerator rng(stepSeed);
            run(act, rng, label + " (deferred)");
        });
    } else {
        QRandomGenerator rng(stepSeed);
        run(act, rng, label);
        if (QTest::currentTestFailed())
            return;
    }
    if (pause > 0)
        QTest::qWait(pause);
    checkInvariants(label);
}

void TestMonkey::run(Act act, QRandomGenerator &rng, const QByteArray &label)
{
    if (!m_window)
        return;
    QByteArray what = describe(act, rng);
    m_hang->beat(label + ": " + what);
    std::fprintf(stderr, "MONKEY %s: %s\n", label.constData(), what.constData());
    std::fflush(stderr);
    QRandomGenerator detail(rng.generate());
    switch (act) {
    case Act::PageKey:
        pageKey(detail, what);
        break;
    case Act::Find:
        findKey(false, detail, what);
        break;
    case Act::FindNext:
        findKey(true, detail, what);
        break;
    case Act::SearchInBook:
        searchInBook(detail, what);
        break;
    case Act::SearchResult: {
        QTreeWidget *results = m_window->searchPanel()->results();
        const auto &hits = m_window->searchPanel()->hits();
        if (!m_window->searchPanel()->isVisible() || hits.isEmpty())
            break;
        QTreeWidgetItem *item =
            m_window->searchPanel()->itemOfHit(qsizetype(detail.bounded(int(hits.size()))));
        if (!item)
            break;
        results->scrollToItem(item);
        const QRect box = results->visualItemRect(item);
        if (box.isValid())
            QTest::mouseClick(results->viewport(), Qt::LeftButton, {}, box.center());
        break;
    }
    case Act::SearchOption: {
        if (!m_window->searchPanel()->isVisible())
            break;
        auto *box = m_window->searchPanel()->findChild<QCheckBox *>(
            detail.bounded(2) ? u"chkMatchCase"_qs : u"chkWholeWords"_qs);
        if (box)
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
        break;
    }
    case Act::SearchClose:
        if (m_window->searchPanel()->isVisible())
            QTest::keyClick(m_window->searchPanel()->field(), Qt::Key_Escape);
        break;
    case Act::Bookmark:
        focusMainWindow();
        sendToWindow(Qt::Key_D, Qt::ControlModifier);
        break;
    case Act::Contents:
        focusMainWindow();
        sendToWindow(Qt::Key_F9);
        break;
    case Act::ContentsClick:
        clickContents(detail, what);
        break;
    case Act::FullScreen:
        focusMainWindow();
        sendToWindow(detail.bounded(3) == 0 ? Qt::Key_Escape : Qt::Key_F11);
        break;
    case Act::Zoom: {
        focusMainWindow();
        const int which = int(detail.bounded(3));
        sendToWindow(which == 0   ? Qt::Key_Plus
                     : which == 1 ? Qt::Key_Minus
                                  : Qt::Key_0,
                     Qt::ControlModifier);
        break;
    }
    case Act::Counter:
        typePage(detail, what);
        break;
    case Act::Theme: {
        static const char *const themes[] = {"actThemeBook", "actThemeLight", "actThemeSepia",
                                             "actThemeNight"};
        if (QAction *theme = action(themes[detail.bounded(4)]))
            theme->trigger(); // as a click on the menu item does
        break;
    }
    case Act::TextSettingsOpen:
        if (QAction *open = action("actTextSettings"))
            open->trigger();
        break;
    case Act::TextSize:
        textSize(detail, what);
        break;
    case Act::TextSetting:
        textSetting(detail, what);
        break;
    case Act::TextSettingsClose:
        if (TextSettingsDialog *dialog = textDialog()) {
            if (auto *close = dialog->findChild<QPushButton *>(u"btnClose"_qs))
                QTest::mouseClick(close, Qt::LeftButton);
        }
        break;
    case Act::Resize:
        resize(detail, what);
        break;
    case Act::Maximise:
        if (m_window->isMaximized())
            m_window->showNormal();
        else
            m_window->showMaximized();
        break;
    case Act::OpenBook: {
        const bool broken = detail.bounded(6) == 0;
        const QStringList &from = broken ? m_brokenBooks : m_books;
        const QString book = from.at(int(detail.bounded(int(from.size()))));
        std::fprintf(stderr, "MONKEY %s: opens %s\n", label.constData(), qPrintable(book));
        openBook(book);
        break;
    }
    case Act::CloseBook:
        focusMainWindow();
        sendToWindow(Qt::Key_W, Qt::ControlModifier);
        break;
    case Act::Wait:
        QTest::qWait(int(detail.bounded(1500)));
        break;
    case Act::NewWindow: {
        // The window goes with whatever is under way, and another takes its place.
        makeWindow();
        openBook(m_books.at(int(detail.bounded(int(m_books.size())))));
        break;
    }
    }
    if (what != describe(act, rng)) {
        std::fprintf(stderr, "MONKEY %s: ... %s\n", label.constData(), what.constData());
        std::fflush(stderr);
    }
}

QByteArray TestMonkey::describe(Act act, QRandomGenerator &)
{
    switch (act) {
    case Act::PageKey:
        return "page key";
    case Act::Find:
        return "Ctrl+F";
    case Act::FindNext:
        return "F3";
    case Act::SearchInBook:
        return "Ctrl+Shift+F";
    case Act::SearchResult:
        return "search result clicked";
    case Act::SearchOption:
        return "search option";
    case Act::SearchClose:
        return "search panel Esc";
    case Act::Bookmark:
        return "Ctrl+D";
    case Act::Contents:
        return "F9";
    case Act::ContentsClick:
        return "contents entry clicked";
    case Act::FullScreen:
        return "F11/Esc";
    case Act::Zoom:
        return "zoom key";
    case Act::Counter:
        return "page typed in the counter";
    case Act::Theme:
        return "theme";
    case Act::TextSettingsOpen:
        return "View > Text settings";
    case Act::TextSize:
        return "text size";
    case Act::TextSetting:
        return "text setting";
    case Act::TextSettingsClose:
        return "text settings closed";
    case Act::Resize:
        return "resize";
    case Act::Maximise:
        return "maximise/restore";
    case Act::OpenBook:
        return "Ctrl+O";
    case Act::CloseBook:
        return "Ctrl+W";
    case Act::Wait:
        return "wait";
    case Act::NewWindow:
        return "new window";
    }
    return "?";
}

void TestMonkey::focusMainWindow()
{
    if (!m_window || QApplication::activeWindow() == m_window.get())
        return;
    m_window->raise();
    m_window->activateWindow();
    QApplication::setActiveWindow(m_window.get());
    // Under a window manager that keeps another window in front, the keys still go in.
    Q_UNUSED(QTest::qWaitForWindowActive(m_window.get(), 1000));
}

void TestMonkey::sendToWindow(int key, Qt::KeyboardModifiers modifiers)
{
    // To the widget with the focus, as the keyboard does; the window's own when none has it.
    QWidget *target = QApplication::focusWidget();
    if (!target || target->window() != m_window.get())
        target = m_window.get();
    QTest::keyClick(target, Qt::Key(key), modifiers);
}

void TestMonkey::pageKey(QRandomGenerator &rng, QByteArray &what)
{
    static const Qt::Key keys[] = {
        Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_Space, Qt::Key_Down,
        Qt::Key_Up,       Qt::Key_Right,    Qt::Key_Left,   Qt::Key_Home,  Qt::Key_End};
    const Qt::Key key = keys[rng.bounded(int(std::size(keys)))];
    const int presses = rng.bounded(4) == 0 ? 1 + int(rng.bounded(8)) : 1;
    what += " " + QKeySequence(key).toString().toLatin1() + " x" + QByteArray::number(presses);
    focusMainWindow();
    QWidget *view = m_window->browser()->view();
    QWidget *document = view->focusProxy() ? view->focusProxy() : view;
    for (int i = 0; i < presses && m_window; ++i)
        QTest::keyClick(document, key);
}

void TestMonkey::findKey(bool next, QRandomGenerator &rng, QByteArray &what)
{
    m_findText = pickWord(rng);
    if (!next)
        what += " \"" + m_findText.toUtf8() + "\"";
    focusMainWindow();
    // Ctrl+F asks for the text in a dialog, answered by answerDialogs(); where it asks in a
    // field of the window instead, the text is typed there.
    QPointer<QWidget> before = QApplication::focusWidget();
    sendToWindow(next ? Qt::Key_F3 : Qt::Key_F, next ? Qt::NoModifier : Qt::ControlModifier);
    if (next || !m_window)
        return;
    auto *field = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    if (field && field != before && field->window() == m_window.get() &&
        field != m_window->counterBox()->field() && field != m_window->searchPanel()->field()) {
        selectAll(field);
        QTest::keyClicks(field, m_findText);
        QTest::keyClick(field, Qt::Key_Return);
    }
}

void TestMonkey::searchInBook(QRandomGenerator &rng, QByteArray &what)
{
    const QString text = pickWord(rng);
    what += " \"" + text.toUtf8() + "\"";
    focusMainWindow();
    sendToWindow(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    if (!m_window || !m_window->searchPanel()->isVisible())
        return;
    QLineEdit *field = m_window->searchPanel()->field();
    selectAll(field);
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

void TestMonkey::clickContents(QRandomGenerator &rng, QByteArray &what)
{
    QTreeWidget *tree = m_window->tocTree();
    if (!tree->isVisible()) {
        focusMainWindow();
        sendToWindow(Qt::Key_F9);
        if (!m_window || !tree->isVisible())
            return;
        QTest::qWait(20);
    }
    QList<QTreeWidgetItem *> items;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        bool shown = true;
        for (QTreeWidgetItem *up = (*it)->parent(); up && shown; up = up->parent())
            shown = up->isExpanded();
        if (shown)
            items.append(*it);
    }
    if (items.isEmpty())
        return;
    QTreeWidgetItem *item = items.at(int(rng.bounded(int(items.size()))));
    what += " \"" + item->text(0).left(40).toUtf8() + "\"";
    tree->scrollToItem(item);
    const QRect box = tree->visualItemRect(item);
    if (box.isValid())
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, box.center());
}

void TestMonkey::typePage(QRandomGenerator &rng, QByteArray &what)
{
    const int estimate = qMax(1, m_window->session()->estimatedTotal());
    const int choice = int(rng.bounded(5));
    const int page = choice == 0   ? 300
                     : choice == 1 ? estimate + 1 + int(rng.bounded(50))
                                   : 1 + int(rng.bounded(estimate));
    what += " " + QByteArray::number(page);
    focusMainWindow();
    typeInCounter(page);
    // Sometimes the reader gives up waiting for a page not counted yet.
    if (m_window && rng.bounded(4) == 0)
        QTest::keyClick(m_window->counterBox()->field(), Qt::Key_Escape);
}

void TestMonkey::typeInCounter(int page)
{
    QLineEdit *field = m_window->counterBox()->field();
    QTest::mouseClick(field, Qt::LeftButton);
    QCoreApplication::processEvents(); // a person is slower than the click's own answer
    selectAll(field);
    QTest::keyClicks(field, QString::number(page));
    QTest::keyClick(field, Qt::Key_Return);
}

void TestMonkey::textSize(QRandomGenerator &rng, QByteArray &what)
{
    TextSettingsDialog *dialog = textDialog();
    if (!dialog) {
        if (QAction *open = action("actTextSettings"))
            open->trigger();
        dialog = textDialog();
        if (!dialog)
            return;
    }
    auto *size = dialog->findChild<QSpinBox *>(u"spnFontSize"_qs);
    if (!size)
        return;
    QPointer<TextSettingsDialog> alive(dialog);
    if (rng.bounded(3) == 0) {
        // Arrow presses, a burst.
        const int presses = 1 + int(rng.bounded(5));
        const bool up = rng.bounded(2);
        what += up ? " up x" : " down x";
        what += QByteArray::number(presses);
        for (int i = 0; i < presses && alive; ++i)
            QTest::keyClick(size, up ? Qt::Key_Up : Qt::Key_Down);
        return;
    }
    const int value = kFontSizeMin + 10 * int(rng.bounded((kFontSizeMax - kFontSizeMin) / 10 + 1));
    what += " typed " + QByteArray::number(value);
    typeTextSize(value);
}

void TestMonkey::typeTextSize(int value)
{
    // Typed: select all, the number, Tab.
    TextSettingsDialog *dialog = textDialog();
    QPointer<QSpinBox> size = dialog ? dialog->findChild<QSpinBox *>(u"spnFontSize"_qs) : nullptr;
    if (!size)
        return;
    selectAll(size);
    for (const QChar digit : QString::number(value)) {
        if (size)
            QTest::keyClick(size, digit.toLatin1());
    }
    if (size)
        QTest::keyClick(size, Qt::Key_Tab);
}

void TestMonkey::textSetting(QRandomGenerator &rng, QByteArray &what)
{
    TextSettingsDialog *dialog = textDialog();
    if (!dialog)
        return;
    switch (rng.bounded(6)) {
    case 0:
        if (auto *reset = dialog->findChild<QPushButton *>(u"btnReset"_qs)) {
            what += " reset";
            QTest::mouseClick(reset, Qt::LeftButton);
        }
        return;
    case 1:
    case 2: {
        const char *names[] = {"cmbFontFamily", "cmbLineSpacing", "cmbJustify"};
        auto *box = dialog->findChild<QComboBox *>(QLatin1String(names[rng.bounded(3)]));
        if (!box)
            return;
        what += " " + box->objectName().toLatin1();
        QTest::keyClick(box, rng.bounded(2) ? Qt::Key_Down : Qt::Key_Up);
        return;
    }
    default: {
        auto *box =
            dialog->findChild<QSpinBox *>(rng.bounded(2) ? u"spnMargins"_qs : u"spnLineLength"_qs);
        if (!box)
            return;
        what += " " + box->objectName().toLatin1();
        QTest::keyClick(box, rng.bounded(2) ? Qt::Key_Up : Qt::Key_Down);
        return;
    }
    }
}

void TestMonkey::resize(QRandomGenerator &rng, QByteArray &what)
{
    if (m_window->isMaximized() || m_window->isFullScreenMode())
        return;
    const QRect screen =
        m_window->screen() ? m_window->screen()->availableGeometry() : QRect(0, 0, 1280, 1024);
    const int width = 420 + int(rng.bounded(qMax(1, screen.width() - 420)));
    const int height = 360 + int(rng.bounded(qMax(1, screen.height() - 360)));
    what += " " + QByteArray::number(width) + "x" + QByteArray::number(height);
    m_window->resize(width, height);
}

void TestMonkey::answerDialogs()
{
    // A menu left open closes; a dialog that waits for an answer gets one.
    if (QWidget *popup = QApplication::activePopupWidget())
        popup->close();
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal)
        return;
    std::fprintf(stderr, "MONKEY answers the dialog %s\n", modal->metaObject()->className());
    if (auto *input = qobject_cast<QInputDialog *>(modal)) {
        if (auto *field = input->findChild<QLineEdit *>()) {
            selectAll(field);
            QTest::keyClicks(field, m_findText);
            QTest::keyClick(field, Qt::Key_Return);
        } else {
            input->setTextValue(m_findText);
            input->accept();
        }
        return;
    }
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        box->reject();
        return;
    }
    if (auto *dialog = qobject_cast<QDialog *>(modal))
        dialog->reject();
}

void TestMonkey::checkInvariants(const QByteArray &label)
{
    QVERIFY2(m_window, label.constData());
    // The window answers: the step came back, and the event loop turns.
    bool turned = false;
    QTimer::singleShot(0, m_window.get(), [&turned] { turned = true; });
    QTRY_VERIFY2_WITH_TIMEOUT(turned, label.constData(), 30000);
    QVERIFY2(m_window->isVisible(), label.constData());
    // The counter says "N / M", "N / ~M" while counting, "~N / ~M" (or "? / ~M" before any
    // estimate) while a place waits for its number, "– / M" outside the reading order, and "going
    // to N…" while a page asked for is not counted yet.
    static const QRegularExpression counter(
        u"^((\\d+|~\\d+|\\?|\u2013) / ~?\\d+|going to \\d+\u2026)$"_qs);
    // What the reader is typing into it is theirs.
    static const QRegularExpression typed(u"^\\d*$"_qs);
    const QString text = m_window->counterText();
    const bool editing = m_window->counterBox()->field()->hasFocus();
    QVERIFY2(counter.match(text).hasMatch() || (editing && typed.match(text).hasMatch()),
             qPrintable(QString::fromLatin1(label) + u": counter \u201c"_qs + text + u'\u201d'));
    const TBook &book = m_window->book();
    QVERIFY2(book.FCurrPage >= 0 && book.FCurrPage <= book.FPageCount,
             qPrintable(QString::fromLatin1(label) +
                        u": page %1 of %2"_qs.arg(book.FCurrPage).arg(book.FPageCount)));
    QVERIFY2(
        size_t(book.FPageCount) == book.FPages.size(),
        qPrintable(QString::fromLatin1(label) +
                   u": %1 pages, table of %2"_qs.arg(book.FPageCount).arg(book.FPages.size())));
    if (book.FCurrPage > 0 && !m_window->session()->isCounting() && !editing) {
        const int shown = text.section(u" / "_qs, 0, 0).toInt();
        QVERIFY2(shown == book.FCurrPage || text.startsWith(u'\u2013'),
                 qPrintable(QString::fromLatin1(label) + u": counter \u201c"_qs + text +
                            u"\u201d on page %1"_qs.arg(book.FCurrPage)));
    }
}

QTEST_MAIN(TestMonkey)
#include "tst_monkey.moc"
