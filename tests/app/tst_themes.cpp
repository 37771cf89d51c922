#include "Browser.h"
#include "EpubScheme.h"
#include "LoadHooks.h"
#include "MainWindow.h"
#include "MessageBoxes.h"
#include "PageTableCache.h"
#include "ReadingSession.h"
#include "ShownPage.h"
#include "TextSettings.h"

#include <algorithm>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMenuBar>
#include <QToolBar>
#include <QTreeWidget>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QWebEngineView>

using namespace vornelle;
using namespace vornelle::test;

namespace {
const bool kSchemeRegistered = (RegisterEpubScheme(), true);
const QString kSample = QStringLiteral(VORNELLE_SAMPLE_BOOK);
constexpr int kCoverPage = 1;

QSettings store()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, u"Vornelle"_qs, u"Vornelle"_qs);
}

bool sameTable(const std::vector<TPageInfo> &a, const std::vector<TPageInfo> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const TPageInfo &x, const TPageInfo &y) {
                          return x.Page == y.Page && x.RelPage == y.RelPage &&
                                 x.PageDocStart == y.PageDocStart && x.PageDocEnd == y.PageDocEnd &&
                                 x.href == y.href && x.axis == y.axis && x.textStart == y.textStart;
                      });
}

// How the shown page looks: the share of dark and of light pixels, from the window's picture
// of the visible view.
struct Look
{
    double dark = 0;
    double light = 0;
};
} // namespace

// Themes as the reader sees them: the page's colours in the window's own picture, pictures left
// as they are, and the reader's style laid out the same in the view and in the measuring views.
class TestThemes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        Q_UNUSED(kSchemeRegistered);
        QStandardPaths::setTestModeEnabled(true);
        SetBoxInterceptor([this](TBoxKind, const QString &, const QString &text) {
            m_boxes.append(text);
        });
    }
    void init()
    {
        m_boxes.clear();
        QSettings s = store();
        for (const QString &group : {u"Places"_qs, u"View"_qs, u"Window"_qs})
            s.remove(group);
        s.sync();
        QDir(PageTableCache().folder()).removeRecursively();
        m_window = std::make_unique<MainWindow>();
        m_window->resize(600, 640);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->openBook(kSample);
        QVERIFY(m_window->waitForPages());
    }
    void cleanup()
    {
        m_window.reset();
        store().remove(u"View"_qs);
    }

    void themesColourThePage_data();
    void themesColourThePage();
    void picturesKeepTheirColours();
    void themeKeepsThePlace();
    void themeIsRemembered();
    void themeKeepsTheCount();
    void userStyleIsLaidOutAlikeEverywhere();
    void windowFollowsTheTheme_data();
    void windowFollowsTheTheme();

private:
    QAction *action(const char *name) const
    {
        return m_window->findChild<QAction *>(QLatin1String(name));
    }
    void choose(const char *theme)
    {
        action(theme)->trigger();
        QVERIFY(m_window->waitForPages());
        QTest::qWait(300); // the new colours reach the screen
    }
    QImage viewPicture() const
    {
        QWidget *view = m_window->browser()->view();
        const QImage window = m_window->grab().toImage();
        const qreal ratio = window.devicePixelRatio();
        const QRect onWindow(view->mapTo(m_window.get(), QPoint(0, 0)), view->size());
        return window.copy(QRect(onWindow.topLeft() * ratio, onWindow.size() * ratio));
    }
    Look look() const
    {
        const QImage picture = viewPicture();
        Look result;
        qint64 all = 0, dark = 0, light = 0;
        for (int y = 0; y < picture.height(); y += 2) {
            for (int x = 0; x < picture.width(); x += 2) {
                const int grey = qGray(picture.pixel(x, y));
                dark += grey < 80;
                light += grey > 170;
                ++all;
            }
        }
        result.dark = double(dark) / double(all);
        result.light = double(light) / double(all);
        return result;
    }
    // A page of the sample book full of running text: one inside a document that goes on over
    // the next page (a document's last page may hold a line or two). Which page that is
    // depends on the window's layout, so it is looked up rather than fixed.
    int textPage() const
    {
        const std::vector<TPageInfo> &pages = m_window->book().FPages;
        for (size_t i = 1; i + 1 < pages.size(); ++i) {
            if (pages[i].RelPage > 1 && pages[i + 1].href == pages[i].href)
                return pages[i].Page;
        }
        return 0;
    }
    ShownPage shown() const
    {
        return ToShownPage(m_window->browser()->RunScript(ShownPageScript()));
    }

    std::unique_ptr<MainWindow> m_window;
    QStringList m_boxes;
};

void TestThemes::themesColourThePage_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<bool>("darkPage");
    QTest::newRow("book") << u"actThemeBook"_qs << false;
    QTest::newRow("light") << u"actThemeLight"_qs << false;
    QTest::newRow("sepia") << u"actThemeSepia"_qs << false;
    QTest::newRow("night") << u"actThemeNight"_qs << true;
}

void TestThemes::themesColourThePage()
{
    QFETCH(QString, theme);
    QFETCH(bool, darkPage);
    const int text = textPage();
    QVERIFY(text > 0);
    m_window->showPage(text);
    choose(qPrintable(theme));
    QCOMPARE(m_window->book().FCurrPage, text);
    const Look page = look();
    // A page is mostly background, with its text in the other shade: light text on a dark
    // night page, dark text on the others.
    if (darkPage) {
        QVERIFY2(page.dark > 0.7, qPrintable(QString::number(page.dark)));
        QVERIFY2(page.light > 0.01, qPrintable(QString::number(page.light)));
    } else {
        QVERIFY2(page.light > 0.7, qPrintable(QString::number(page.light)));
        QVERIFY2(page.dark > 0.01, qPrintable(QString::number(page.dark)));
    }
    QVERIFY(action(qPrintable(theme))->isChecked());
}

void TestThemes::picturesKeepTheirColours()
{
    // The cover picture is the same, pixel for pixel, on a night page: nothing is inverted.
    m_window->showPage(kCoverPage);
    QTest::qWait(300);
    const QImage book = viewPicture();
    choose("actThemeNight");
    QCOMPARE(m_window->book().FCurrPage, kCoverPage);
    const QImage night = viewPicture();
    QCOMPARE(night.size(), book.size());
    const QPoint centre = book.rect().center();
    int same = 0, samples = 0;
    for (int dy = -60; dy <= 60; dy += 10) {
        for (int dx = -60; dx <= 60; dx += 10) {
            const QPoint at = centre + QPoint(dx, dy);
            ++samples;
            const QColor a = book.pixelColor(at), b = night.pixelColor(at);
            same += qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) +
                        qAbs(a.blue() - b.blue()) <
                    12;
        }
    }
    QVERIFY2(same == samples, qPrintable(u"%1 of %2"_qs.arg(same).arg(samples)));
}

void TestThemes::themeKeepsThePlace()
{
    const int text = textPage();
    QVERIFY(text > 0);
    m_window->showPage(text);
    const ShownPage before = shown();
    const int pages = m_window->book().FPageCount;
    for (const char *theme : {"actThemeSepia", "actThemeNight", "actThemeBook"}) {
        choose(theme);
        // Colours only: the same pages, the same place, whole lines.
        QCOMPARE(m_window->book().FPageCount, pages);
        QCOMPARE(m_window->book().FCurrPage, text);
        const ShownPage now = shown();
        QCOMPARE(now.firstLine, before.firstLine);
        QVERIFY2(now.cutLines.isEmpty(), qPrintable(now.cutLines.join(u" | ")));
    }
    QVERIFY(m_boxes.isEmpty());
}

void TestThemes::themeIsRemembered()
{
    choose("actThemeSepia");
    QCOMPARE(store().value(u"View/Theme"_qs).toString(), u"sepia"_qs);
    // The next window starts with it, from the first page of the first book.
    m_window = std::make_unique<MainWindow>();
    QVERIFY(action("actThemeSepia")->isChecked());
    QVERIFY(m_window->session()->themeStyle().contains(u"#f4ecd8"_qs));
    // A value that names no theme is the book's own colours.
    store().setValue(u"View/Theme"_qs, u"purple"_qs);
    m_window = std::make_unique<MainWindow>();
    QVERIFY(action("actThemeBook")->isChecked());
    // No colours; the reader's type is the text settings alone, whatever the theme.
    QCOMPARE(m_window->session()->themeStyle(), QString());
    QCOMPARE(m_window->session()->userStyle(), TextSettingsStyleSheet(TextSettings()));
}

void TestThemes::themeKeepsTheCount()
{
    // A page that ends above the view's bottom, so that the mask below it shows.
    ReadingSession *session = m_window->session();
    int masked = 0;
    for (int page = 1; page <= session->pageCount() && masked == 0; ++page) {
        const TPageInfo &info = m_window->book().FPages[size_t(page - 1)];
        if (info.PageDocEnd - info.PageDocStart < m_window->browser()->view()->height() - 8)
            masked = page;
    }
    QVERIFY(masked > 0);
    m_window->showPage(masked);
    const std::vector<TPageInfo> table = m_window->book().FPages;
    const QString counter = m_window->counterText();
    QVERIFY(!counter.contains(u'~'));
    QSignalSpy counting(session, &ReadingSession::countingChanged);
    QSignalSpy shown(session, &ReadingSession::pageShown);
    for (const char *theme : {"actThemeNight", "actThemeSepia", "actThemeBook"}) {
        action(theme)->trigger();
        // Colours change no page: nothing is counted again, and the count stays exact.
        QVERIFY(!session->isCounting());
        QCOMPARE(m_window->counterText(), counter);
        QVERIFY(m_window->waitForPages());
        QTRY_VERIFY(
            m_window->browser()
                ->RunScript(u"(function () { var s = document.getElementById("
                            "'vornelle-theme-style'); return (s ? s.textContent : '') === "_qs +
                            ScriptString(session->themeStyle()) + u"; })()"_qs)
                .toBool());
        QCOMPARE(m_window->counterText(), counter);
        QCOMPARE(m_window->book().FCurrPage, masked);
        QVERIFY(sameTable(m_window->book().FPages, table));
        // The mask below the page's last line has the page's colour of the new theme.
        const QStringList colours =
            m_window->browser()
                ->RunScript(u"(function () { var m = document.getElementById('vornelle-page-mask');"
                            " var c = function (e) { return getComputedStyle(e).backgroundColor; };"
                            " return [m && m.isConnected ? c(m) : '', c(document.body),"
                            " c(document.documentElement)]; })()"_qs)
                .toStringList();
        QCOMPARE(colours.size(), 3);
        QVERIFY2(!colours[0].isEmpty(), theme);
        const QString page = colours[1] != u"rgba(0, 0, 0, 0)"_qs ? colours[1] : colours[2];
        if (page != u"rgba(0, 0, 0, 0)"_qs)
            QCOMPARE(colours[0], page);
    }
    QCOMPARE(counting.size(), 0);
    QCOMPARE(shown.size(), 0); // the page stayed where it was, only coloured anew
    // The table kept for this layout is the one a later open reuses.
    m_window->openBook(kSample);
    QVERIFY(m_window->waitForPages());
    QVERIFY(session->pagesFromCache());
    QVERIFY(sameTable(m_window->book().FPages, table));
}

void TestThemes::userStyleIsLaidOutAlikeEverywhere()
{
    // A style that changes the layout (type twice as large) is counted with in the measuring
    // views exactly as the view shows it: more pages, and every page of whole lines.
    const int pages = m_window->book().FPageCount;
    m_window->session()->setUserStyle(u"body { font-size: 200% !important; }"_qs);
    QVERIFY(m_window->waitForPages());
    const int larger = m_window->book().FPageCount;
    QVERIFY2(larger > pages, qPrintable(u"%1 -> %2"_qs.arg(pages).arg(larger)));
    for (int page = 1; page <= larger; ++page) {
        m_window->showPage(page);
        const ShownPage seen = shown();
        QVERIFY2(seen.cutLines.isEmpty(),
                 qPrintable(u"page %1: %2"_qs.arg(page).arg(seen.cutLines.join(u" | "))));
    }
    // And back: the pages the book had.
    m_window->session()->setUserStyle({});
    QVERIFY(m_window->waitForPages());
    QCOMPARE(m_window->book().FPageCount, pages);
}

// The share of dark pixels in a picture of widget as the window shows it.
static double darkShare(QWidget *widget)
{
    const QImage picture = widget->grab().toImage();
    qint64 all = 0, dark = 0;
    for (int y = 0; y < picture.height(); y += 2) {
        for (int x = 0; x < picture.width(); x += 2) {
            dark += qGray(picture.pixel(x, y)) < 80;
            ++all;
        }
    }
    return all ? double(dark) / double(all) : 0;
}

void TestThemes::windowFollowsTheTheme_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<bool>("dark");
    QTest::newRow("night") << u"actThemeNight"_qs << true;
    QTest::newRow("sepia") << u"actThemeSepia"_qs << false;
    QTest::newRow("book") << u"actThemeBook"_qs << false;
}

void TestThemes::windowFollowsTheTheme()
{
    QFETCH(QString, theme);
    QFETCH(bool, dark);
    const QColor light = QApplication::palette().color(QPalette::Window);
    QVERIFY(light.lightness() > 150);
    // Not only the page: the toolbar, the contents pane and the page counter.
    auto *toolbar = m_window->findChild<QToolBar *>(u"tlbTop"_qs);
    QVERIFY(action("actShowTOC")->isEnabled());
    action("actShowTOC")->trigger();
    QWidget *tree = m_window->tocTree();
    QTRY_VERIFY(tree->isVisible());
    auto *counter = m_window->findChild<QLineEdit *>(u"mmoPage"_qs);
    QVERIFY(darkShare(toolbar) < 0.3);
    QVERIFY(darkShare(tree) < 0.3);

    choose(qPrintable(theme));
    for (QWidget *widget : {static_cast<QWidget *>(toolbar), tree, static_cast<QWidget *>(counter),
                            static_cast<QWidget *>(m_window->menuBar())}) {
        const double share = darkShare(widget);
        QVERIFY2(dark ? share > 0.7 : share < 0.3,
                 qPrintable(u"%1: %2"_qs.arg(widget->objectName()).arg(share)));
    }
    QCOMPARE(toolbar->palette().color(QPalette::Window).lightness() < 80, dark);
    QCOMPARE(tree->palette().color(QPalette::Base).lightness() < 80, dark);
    // Text stays readable on it.
    const QPalette now = counter->palette();
    QVERIFY(qAbs(now.color(QPalette::Text).lightness() - now.color(QPalette::Base).lightness()) >
            120);

    // The next start comes up in it; another theme gives the desktop's colours back.
    m_window = std::make_unique<MainWindow>();
    QCOMPARE(QApplication::palette().color(QPalette::Window).lightness() < 80, dark);
    choose("actThemeLight");
    QCOMPARE(QApplication::palette().color(QPalette::Window), light);
}

QTEST_MAIN(TestThemes)
#include "tst_themes.moc"
