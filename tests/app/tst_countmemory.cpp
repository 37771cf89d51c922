#include "EpubFixture.h"
#include "EpubScheme.h"
#include "MainWindow.h"
#include "MessageBoxes.h"
#include "ReadingSession.h"

#include <algorithm>
#include <QFile>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTest>

using namespace vornelle;
using namespace vornelle::test;

namespace {
const bool kSchemeRegistered = (RegisterEpubScheme(), true);

// The documents counted before the first look at the memory, and in all. The first look
// comes once the engine and the window have made what they keep for good.
constexpr int kSettled = 30;
constexpr int kDocuments = 300;
// The same for page turns.
constexpr int kTurns = 250;
// What the reader may add between the two looks: the engine's caches, the page table. Well
// below what drawing the hidden browsers cost (60 to 90 MiB over these 270 documents).
constexpr qint64 kAllowanceKiB = 32 * 1024;

// The resident memory of this process in KiB (the reader's side of the browser engine lives
// in it), or -1 where the system does not tell.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// A book of that many short chapters, each a page or two of text.
QString bookOf(EpubFixture &epub, int documents)
{
    QByteArray manifest;
    QByteArray spine = "<spine>";
    for (int d = 0; d < documents; ++d) {
        const QByteArray id = "c" + QByteArray::number(d);
        QByteArray body = "<h1>Chapter " + QByteArray::number(d) + "</h1>";
        for (int p = 0; p < 4 + d % 5; ++p)
            body += "<p>Paragraph " + QByteArray::number(p) +
                    " of a chapter, with words enough to fill a few lines of the page and to "
                    "wrap at its edge more than once, as the text of a book does.</p>";
        epub.add(u"OEBPS/"_qs + QString::fromLatin1(id) + u".xhtml"_qs, Xhtml(body));
        manifest += Item(id, id + ".xhtml");
        spine += "<itemref idref=\"" + id + "\"/>";
    }
    epub.add(u"OEBPS/content.opf"_qs,
             Opf("<dc:title>Many chapters</dc:title>", manifest, spine + "</spine>"));
    return epub.save();
}
} // namespace

// The reader's memory while it counts a book of many documents, and while pages are turned, on
// a real X display (the xcb platform under Xvfb), where drawing goes through the window's
// graphics as on a desktop: neither the hidden browsers that count pages nor the view that
// shows them may cost memory for each document they load or each page drawn.
class TestCountMemory : public QObject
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
        if (QGuiApplication::platformName() != u"xcb")
            QSKIP("needs an X display (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
        if (residentKiB() < 0)
            QSKIP("the system does not tell the resident memory (/proc/self/status)");
    }

    void countingDoesNotGrowTheReader()
    {
        EpubFixture epub;
        const QString path = bookOf(epub, kDocuments);
        QVERIFY(!path.isEmpty());
        MainWindow window;
        window.setPageCacheEnabled(false);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        qint64 settled = -1;
        qint64 peak = 0;
        connect(window.session(), &ReadingSession::countingProgress, this, [&](int measured, int) {
            const qint64 now = residentKiB();
            if (measured >= kSettled && settled < 0)
                settled = now;
            if (settled >= 0)
                peak = std::max(peak, now);
        });
        window.openBook(path);
        QVERIFY(window.waitForPages(240000));
        QCOMPARE(window.session()->book().FReadingOrder.size(), size_t(kDocuments));
        QVERIFY(settled > 0);
        const QString report =
            u"%1 MiB after %2 documents, at most %3 MiB up to %4"_qs.arg(settled / 1024)
                .arg(kSettled)
                .arg(peak / 1024)
                .arg(kDocuments);
        qInfo("%s", qPrintable(report));
        QVERIFY2(peak - settled <= kAllowanceKiB, qPrintable(report));
    }

    void turningPagesDoesNotGrowTheReader()
    {
        // Every turn draws the reader's view anew: page after page through many documents.
        EpubFixture epub;
        const QString path = bookOf(epub, kDocuments);
        QVERIFY(!path.isEmpty());
        MainWindow window;
        window.setPageCacheEnabled(false);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.openBook(path);
        QVERIFY(window.waitForPages(240000));
        const int pages = window.book().FPageCount;
        QVERIFY(pages > kTurns);
        qint64 settled = -1;
        qint64 peak = 0;
        for (int turn = 1; turn <= kTurns; ++turn) {
            window.showPage(turn);
            const qint64 now = residentKiB();
            if (turn == kSettled)
                settled = now;
            if (turn >= kSettled)
                peak = std::max(peak, now);
        }
        QCOMPARE(window.book().FCurrPage, kTurns);
        const QString report =
            u"%1 MiB after %2 turns, at most %3 MiB up to %4"_qs.arg(settled / 1024)
                .arg(kSettled)
                .arg(peak / 1024)
                .arg(kTurns);
        qInfo("%s", qPrintable(report));
        QVERIFY2(peak - settled <= kAllowanceKiB, qPrintable(report));
    }
};

QTEST_MAIN(TestCountMemory)
#include "tst_countmemory.moc"
