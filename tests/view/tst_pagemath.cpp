#include "PageMath.h"
#include "Zoom.h"

#include <QTest>

using namespace vornelle;

class TestPageMath : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pageCount_data();
    void pageCount();
    void pageRows();
    void pageFromView_data();
    void pageFromView();
    void counterText_data();
    void counterText();
    void counterCharacters();
    void zoomIn();
    void zoomOut();
    void zoomInThenOut();
};

void TestPageMath::pageCount_data()
{
    QTest::addColumn<qint64>("scrollHeight");
    QTest::addColumn<int>("pageHeight");
    QTest::addColumn<int>("pages");
    QTest::newRow("0.4 of a view") << qint64(40) << 100 << 1;
    QTest::newRow("2.3 views") << qint64(230) << 100 << 3;
    // Exactly n views high is n pages: no page repeats the one before.
    QTest::newRow("exactly one view") << qint64(100) << 100 << 1;
    QTest::newRow("exactly two views") << qint64(200) << 100 << 2;
    QTest::newRow("exactly three views") << qint64(300) << 100 << 3;
    QTest::newRow("one pixel over") << qint64(301) << 100 << 4;
    QTest::newRow("empty document") << qint64(0) << 100 << 0;
    QTest::newRow("view without height") << qint64(500) << 0 << 0;
    QTest::newRow("very tall") << qint64(3000000000LL) << 1000 << 3000000;
}

void TestPageMath::pageCount()
{
    QFETCH(qint64, scrollHeight);
    QFETCH(int, pageHeight);
    QFETCH(int, pages);
    QCOMPARE(PageCountOf(scrollHeight, pageHeight), pages);
}

void TestPageMath::pageRows()
{
    std::vector<TPageInfo> pages;
    AppendPages(pages, 2, 500, u"epub://local/a.xhtml"_qs);
    AppendPages(pages, 0, 500, u"epub://local/empty.xhtml"_qs);
    AppendPages(pages, 3, 480, u"epub://local/b.xhtml"_qs);
    QCOMPARE(pages.size(), size_t(5));
    const int rel[] = {1, 2, 1, 2, 3};
    const int start[] = {0, 500, 0, 480, 960};
    for (size_t i = 0; i < pages.size(); ++i) {
        QCOMPARE(pages[i].Page, int(i) + 1);
        QCOMPARE(pages[i].RelPage, rel[i]);
        QCOMPARE(pages[i].PageDocStart, start[i]);
    }
    QCOMPARE(pages[2].href, u"epub://local/b.xhtml"_qs);
}

void TestPageMath::pageFromView_data()
{
    QTest::addColumn<int>("scrollTop");
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("page");
    // The document's first page is page 40 of the book; the view is 600 high.
    QTest::newRow("2.5 views down") << 1500 << u"epub://local/ch.xhtml"_qs << 42;
    QTest::newRow("exactly 2 views down") << 1200 << u"epub://local/ch.xhtml"_qs << 42;
    QTest::newRow("a pixel less") << 1199 << u"epub://local/ch.xhtml"_qs << 41;
    QTest::newRow("top") << 0 << u"epub://local/ch.xhtml"_qs << 40;
    QTest::newRow("address in other case") << 700 << u"EPUB://LOCAL/CH.XHTML"_qs << 41;
    QTest::newRow("document without pages") << 700 << u"epub://local/other.xhtml"_qs << 7;
}

void TestPageMath::pageFromView()
{
    QFETCH(int, scrollTop);
    QFETCH(QString, url);
    QFETCH(int, page);
    std::vector<TPageInfo> pages;
    AppendPages(pages, 39, 600, u"epub://local/before.xhtml"_qs);
    AppendPages(pages, 4, 600, u"epub://local/ch.xhtml"_qs);
    QCOMPARE(PageFromView(pages, url, scrollTop, 600, 7), page);
}

void TestPageMath::counterText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("page");
    QTest::newRow("digits") << u"12"_qs << 12;
    QTest::newRow("as shown") << u"12 / 240"_qs << 12;
    QTest::newRow("blanks and slash") << u"12   /"_qs << 12;
    QTest::newRow("leading slash") << u"/ 12"_qs << 5;
    QTest::newRow("no number") << u"x"_qs << 5;
    QTest::newRow("empty") << QString() << 5;
}

void TestPageMath::counterText()
{
    QFETCH(QString, text);
    QFETCH(int, page);
    QCOMPARE(ParseCounterText(text, 5), page);
    QCOMPARE(CounterText(3, 120), u"3 / 120"_qs);
}

void TestPageMath::counterCharacters()
{
    for (QChar c : u"0123456789 /-\b"_qs)
        QVERIFY(CounterAcceptsCharacter(c));
    for (QChar c : u"aZ:é"_qs)
        QVERIFY(!CounterAcceptsCharacter(c));
}

void TestPageMath::zoomIn()
{
    const double expected[] = {1.15,  1.322, 1.52,  1.748, 2.01,  2.311,
                               2.658, 3.057, 3.516, 4.043, 4.649, 5.0};
    float zoom = 1.0f;
    for (double value : expected) {
        QVERIFY(CanZoomIn(zoom));
        zoom = NextZoom(zoom, kZoomInStep);
        QCOMPARE(zoom, float(value));
    }
    QVERIFY(!CanZoomIn(zoom));
    QCOMPARE(NextZoom(zoom, kZoomInStep), 5.0f);
}

void TestPageMath::zoomOut()
{
    const double expected[] = {0.87,  0.757, 0.659, 0.573, 0.499, 0.434, 0.378, 0.329, 0.286,
                               0.249, 0.217, 0.189, 0.164, 0.143, 0.124, 0.108, 0.1};
    float zoom = 1.0f;
    for (double value : expected) {
        zoom = NextZoom(zoom, kZoomOutStep);
        QCOMPARE(zoom, float(value));
    }
    // The minimum lies just above 0.1: zooming out stays possible and changes nothing.
    QCOMPARE(zoom, kZoomMin);
    QVERIFY(CanZoomOut(zoom));
    QCOMPARE(NextZoom(zoom, kZoomOutStep), kZoomMin);
}

void TestPageMath::zoomInThenOut()
{
    QCOMPARE(NextZoom(NextZoom(1.0f, kZoomInStep), kZoomOutStep), 1.0f);
    QCOMPARE(NextZoom(NextZoom(1.0f, kZoomOutStep), kZoomInStep), 1.0f);
}

QTEST_GUILESS_MAIN(TestPageMath)
#include "tst_pagemath.moc"
