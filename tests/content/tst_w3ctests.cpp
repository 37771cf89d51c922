#include "BookModel.h"
#include "Corpus.h"
#include "Errors.h"
#include "PackageReader.h"
#include "ResourceServer.h"
#include "Spreads.h"

#include <QFile>
#include <QTest>

using namespace vornelle;
using namespace vornelle::test;

// The W3C EPUB reading-system tests of the corpus whose outcome shows without looking at a
// page: what the package makes the book's pages, which files are served for an address, how
// pages of fixed size pair into spreads, the metadata. Each row names the test (its file is
// w3c-epub-tests__<test>.epub), what is checked, and what its criterion asks for.
class TestW3cTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void criteria_data();
    void criteria();
};

void TestW3cTests::criteria_data()
{
    QTest::addColumn<QString>("test");
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("expected");
    if (CorpusDir().isEmpty()) {
        // QtTest fails on an empty table: one row that skips.
        QTest::newRow("no corpus") << QString() << QString() << QString();
        return;
    }
    // "order": the book's pages, by document (href from the package folder).
    // A foreign spine item (JSON, XML, an XML type of its own) shows its fallback document.
    QTest::newRow("pub-foreign_json-spine") << u"pub-foreign_json-spine"_qs << u"order"_qs << u"content_001.xhtml"_qs;
    QTest::newRow("pub-foreign_xml-spine") << u"pub-foreign_xml-spine"_qs << u"order"_qs << u"content_001.xhtml"_qs;
    QTest::newRow("pub-foreign_xml-suffix-spine")
        << u"pub-foreign_xml-suffix-spine"_qs << u"order"_qs << u"content_001.xhtml"_qs;
    // A scripted document with a fallback: scripts stay off, so the fallback shows.
    QTest::newRow("scr-support-fallback") << u"scr-support-fallback"_qs << u"order"_qs << u"content_fallback.xhtml"_qs;
    // The nav document, commented out of the spine, is no page; nor is anything off the spine.
    QTest::newRow("pub-xml-non-validating_comment")
        << u"pub-xml-non-validating_comment"_qs << u"order"_qs << u"content_001.xhtml content_002.xhtml"_qs;
    QTest::newRow("pkg-spine-order") << u"pkg-spine-order"_qs << u"order"_qs
                                     << u"d-content_001.xhtml c-content_002.xhtml b-content_003.xhtml a-content_004.xhtml"_qs;
    // A non-linear item is reached by its link only.
    QTest::newRow("pkg-spine-nonlinear-activation")
        << u"pkg-spine-nonlinear-activation"_qs << u"order"_qs << u"content_001.xhtml"_qs;
    QTest::newRow("pkg-spine-unknown") << u"pkg-spine-unknown"_qs << u"order"_qs << u"content_001.xhtml"_qs;
    QTest::newRow("ocf-url_relative") << u"ocf-url_relative"_qs << u"order"_qs << u"qux/content_001.xhtml"_qs;
    QTest::newRow("ocf-url_manifest") << u"ocf-url_manifest"_qs << u"order"_qs << u"foo/content_001.xhtml"_qs;

    // "served": the address a page asks for (from the package folder, as the browser makes it)
    // and the archive entry served for it; "-" for nothing.
    // Links that climb out of the package folder reach the container's root.
    QTest::newRow("ocf-url_link-leaking-relative")
        << u"ocf-url_link-leaking-relative"_qs << u"served"_qs << u"media/imgs/monastery.jpg=media/imgs/monastery.jpg"_qs;
    QTest::newRow("ocf-url_link-path-absolute")
        << u"ocf-url_link-path-absolute"_qs << u"served"_qs << u"media/imgs/monastery.jpg=media/imgs/monastery.jpg"_qs;
    // A picture the manifest does not list is not shown (it is red).
    QTest::newRow("pkg-manifest-unlisted-resource")
        << u"pkg-manifest-unlisted-resource"_qs << u"served"_qs << u"red.png=-"_qs;
    // A picture of a type no browser shows is replaced by its fallback.
    QTest::newRow("pub-foreign_image") << u"pub-foreign_image"_qs << u"served"_qs << u"p009-star.psd=EPUB/Snowflake.png"_qs;
    // A file of META-INF that the package does not list is not the book's either.
    QTest::newRow("ocf-metainf-inc") << u"ocf-metainf-inc"_qs << u"served"_qs
                                     << u"content_001.xhtml=EPUB/content_001.xhtml"_qs;

    // "spreads" / "portrait spreads": the pages of fixed size as they face each other in a
    // view wider than it is tall (or taller than wide), left to right ("23": page 2 on the
    // left facing page 3; "1": page 1 alone).
    QTest::newRow("lay-fxl-page-spread-left") << u"lay-fxl-page-spread-left"_qs << u"spreads"_qs << u"1 23 4"_qs;
    QTest::newRow("lay-fxl-page-spread-right") << u"lay-fxl-page-spread-right"_qs << u"spreads"_qs << u"1 23 4"_qs;
    QTest::newRow("lay-fxl-page-spread-combined") << u"lay-fxl-page-spread-combined"_qs << u"spreads"_qs << u"1 23 4"_qs;
    QTest::newRow("lay-fxl-layout-pre-paginated-spreads")
        << u"lay-fxl-layout-pre-paginated-spreads"_qs << u"spreads"_qs << u"12 34"_qs;
    QTest::newRow("fxl-page-spread-break") << u"fxl-page-spread-break"_qs << u"spreads"_qs << u"12 34"_qs;
    QTest::newRow("lay-fxl-spread-none") << u"lay-fxl-spread-none"_qs << u"spreads"_qs << u"1 2 3 4"_qs;
    QTest::newRow("lay-fxl-spread-both") << u"lay-fxl-spread-both"_qs << u"portrait spreads"_qs << u"12 34"_qs;
    QTest::newRow("lay-fxl-spread-landscape portrait")
        << u"lay-fxl-spread-landscape"_qs << u"portrait spreads"_qs << u"1 2 3 4"_qs;
    QTest::newRow("pkg-spine-progression-pre-paginated")
        << u"pkg-spine-progression-pre-paginated"_qs << u"spreads"_qs << u"12 34"_qs;

    // "layout": each page of the book, F for one of fixed size, f for a reflowable one.
    // Of two layouts an item names, the first counts.
    QTest::newRow("fxl-spine-overrides_duplicate") << u"fxl-spine-overrides_duplicate"_qs << u"layout"_qs << u"Ff"_qs;
    QTest::newRow("lay-page-layout-both-spread") << u"lay-page-layout-both-spread"_qs << u"layout"_qs << u"FfFfF"_qs;
    QTest::newRow("lay-pp-spine-overrides_behave-as-global-bis")
        << u"lay-pp-spine-overrides_behave-as-global-bis"_qs << u"layout"_qs << u"fFf"_qs;
    QTest::newRow("lay-pp-svg-icb_multi") << u"lay-pp-svg-icb_multi"_qs << u"layout"_qs << u"FFF"_qs;

    // "creator": white space of the package's indentation is no part of it.
    QTest::newRow("pkg-meta-whitespace") << u"pkg-meta-whitespace"_qs << u"creator"_qs << u"Dave Cramer"_qs;
}

void TestW3cTests::criteria()
{
    QFETCH(QString, test);
    QFETCH(QString, check);
    QFETCH(QString, expected);
    if (test.isEmpty())
        QSKIP("the corpus is not here");
    const QString path = CorpusDir() + u"/books/w3c-epub-tests__"_qs + test + u".epub"_qs;
    if (!QFile::exists(path))
        QSKIP("this test is not in the corpus");
    TBook book;
    try {
        QCOMPARE(ReadBookPackage(book, path), TOpenOutcome::Ok);
    } catch (const EError &e) {
        QFAIL(qPrintable(e.message()));
    }
    if (check == u"order") {
        QStringList order;
        for (const THRef *document : book.FReadingOrder)
            order.append(document->href);
        QCOMPARE(order.join(u' '), expected);
    } else if (check == u"served") {
        const QString address = expected.section(u'=', 0, 0);
        const QString entry = expected.section(u'=', 1);
        // Entries are found in any letter case.
        QCOMPARE(RequestedEntry(book, address).value_or(u"-"_qs).toLower(), entry.toLower());
    } else if (check.endsWith(u"spreads")) {
        const bool portrait = check.startsWith(u"portrait");
        const std::vector<SpreadPage> pages = SpreadPagesOf(book);
        const std::vector<int> partners = PairSpreads(pages, book.FPackage.rightToLeft(), portrait);
        QStringList spreads;
        for (size_t i = 0; i < partners.size(); ++i) {
            if (partners[i] >= 0 && size_t(partners[i]) < i)
                continue;
            QString spread = QString::number(i + 1);
            if (partners[i] >= 0) {
                const SpreadSide side = ShownSide(pages, partners, i, book.FPackage.rightToLeft(), portrait);
                const QString other = QString::number(partners[i] + 1);
                spread = side == SpreadSide::Left ? spread + other : other + spread;
            }
            spreads.append(spread);
        }
        QCOMPARE(spreads.join(u' '), expected);
    } else if (check == u"layout") {
        QString layout;
        for (const SpreadPage &page : SpreadPagesOf(book))
            layout += page.fixed ? u'F' : u'f';
        QCOMPARE(layout, expected);
    } else if (check == u"creator") {
        QCOMPARE(book.FMetaCreator, expected);
    } else {
        QFAIL(qPrintable(u"no such check: "_qs + check));
    }
}

QTEST_GUILESS_MAIN(TestW3cTests)
#include "tst_w3ctests.moc"
