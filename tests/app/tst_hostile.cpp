#include "EpubFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace vornelle::test;

// Books made to hurt a reader run through the real program, one at a time. Each must end with
// a page or a message, within a time limit, without a crash, and without the reader and its
// engine processes taking more than a bounded amount of memory.

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// To a page or a message. A build with AddressSanitizer runs several times slower and keeps
// much more memory: its limits say only that nothing hangs.
constexpr qint64 kDeadlineMs = kSanitized ? 120000 : 30000;
// The program is stopped only well after the deadline, so that a slow run shows how slow.
constexpr qint64 kKillAfterMs = kDeadlineMs + 30000;
constexpr qint64 kMaxMemoryKiB = 500 * 1024;

// The processes under root: the reader, its engine's zygotes and render processes.
QList<qint64> processTree(qint64 root)
{
    QHash<qint64, QList<qint64>> children;
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat(u"/proc/"_s + entry + u"/stat"_s);
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children[fields.at(1).toLongLong()].append(pid);
    }
    QList<qint64> tree{root};
    for (qsizetype i = 0; i < tree.size(); ++i)
        tree += children.value(tree.at(i));
    return tree;
}

// A process's share of resident memory: pages shared between the engine's processes (its
// libraries) count once over all of them, as they take memory once.
qint64 residentKiB(qint64 pid)
{
    QFile rollup(u"/proc/"_s + QString::number(pid) + u"/smaps_rollup"_s);
    if (rollup.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = rollup.readAll().split('\n');
        for (const QByteArray &line : lines) {
            if (line.startsWith("Pss:"))
                return line.mid(4).trimmed().split(' ').value(0).toLongLong();
        }
    }
    QFile status(u"/proc/"_s + QString::number(pid) + u"/status"_s);
    if (status.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = status.readAll().split('\n');
        for (const QByteArray &line : lines) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return 0;
}

struct Run
{
    bool finished = false;
    bool crashed = false;
    int exitCode = -1;
    qint64 ms = 0;
    qint64 peakKiB = 0;
    QByteArray out;
    QByteArray err;
};

Run runReader(const QStringList &arguments, const QString &home, qint64 killAfterMs)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A home of its own: no place or counted pages of an earlier run help it along.
    env.insert(u"HOME"_s, home);
    env.insert(u"XDG_CONFIG_HOME"_s, home + u"/.config"_s);
    env.insert(u"XDG_CACHE_HOME"_s, home + u"/.cache"_s);
    process.setProcessEnvironment(env);
    Run run;
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(VORNELLE_EXECUTABLE), arguments);
    if (!process.waitForStarted(10000))
        return run;
    const qint64 pid = process.processId();
    while (!process.waitForFinished(100)) {
        qint64 total = 0;
        for (const qint64 member : processTree(pid))
            total += residentKiB(member);
        run.peakKiB = qMax(run.peakKiB, total);
        if (clock.elapsed() > killAfterMs) {
            // Its engine processes end with it: they watch their parent.
            process.kill();
            process.waitForFinished(10000);
            run.ms = clock.elapsed();
            return run;
        }
    }
    run.ms = clock.elapsed();
    run.finished = true;
    run.crashed = process.exitStatus() != QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

QByteArray xhtml(const QByteArray &body, const QByteArray &doctype = {})
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + doctype +
           "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head><body>" +
           body + "</body></html>";
}

QByteArray nested(int depth, const QByteArray &open, const QByteArray &close,
                  const QByteArray &inner = "x")
{
    return open.repeated(depth) + inner + close.repeated(depth);
}

// An EPUB 3 package: the nav item and the documents given, all in the spine.
QByteArray package3(const QByteArray &manifest, const QByteArray &spine)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
           "unique-identifier=\"id\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
           "<dc:title>Hostile</dc:title><dc:identifier id=\"id\">x</dc:identifier>"
           "<dc:language>en</dc:language></metadata><manifest>" +
           manifest + "</manifest><spine>" + spine + "</spine></package>";
}

const QByteArray kSpine1 = "<spine><itemref idref=\"ch1\"/></spine>";
const QByteArray kTitle = "<dc:title>Hostile</dc:title>";

void buildBook(const QString &kind, EpubFixture &epub)
{
    const QString opf = u"OEBPS/content.opf"_s;
    const int deep = 100000;
    if (kind == u"deep content") {
        epub.add(opf, Opf(kTitle, Item("ch1", "ch1.xhtml"), kSpine1));
        epub.add(u"OEBPS/ch1.xhtml"_s, xhtml(nested(deep, "<div>", "</div>")));
    } else if (kind == u"deep nav") {
        epub.add(opf,
                 package3(Item("nav", "nav.xhtml", "application/xhtml+xml", "properties=\"nav\"") +
                              Item("ch1", "ch1.xhtml"),
                          "<itemref idref=\"nav\"/><itemref idref=\"ch1\"/>"));
        const QByteArray entry = "<li><a href=\"ch1.xhtml\">Part</a><ol>";
        epub.add(u"OEBPS/nav.xhtml"_s,
                 xhtml("<nav xmlns:epub=\"http://www.idpf.org/2007/ops\" epub:type=\"toc\"><ol>" +
                       nested(deep, entry, "</ol></li>", "<li><a href=\"ch1.xhtml\">End</a></li>") +
                       "</ol></nav>"));
        epub.add(u"OEBPS/ch1.xhtml"_s, Xhtml());
    } else if (kind == u"billion laughs") {
        epub.add(opf, Opf(kTitle, Item("ch1", "ch1.xhtml"), kSpine1));
        epub.add(u"OEBPS/ch1.xhtml"_s, xhtml("<p>&lol9;</p>", BillionLaughs()));
    } else if (kind == u"%00 in a spine href") {
        epub.add(opf, Opf(kTitle, Item("ch1", "ch1%00.xhtml") + Item("ch2", "ch2.xhtml"),
                          "<spine><itemref idref=\"ch1\"/><itemref idref=\"ch2\"/></spine>"));
        epub.add(u"OEBPS/ch1.xhtml"_s, Xhtml());
        epub.add(u"OEBPS/ch2.xhtml"_s, Xhtml());
    } else if (kind == u"200 MB line") {
        // Repetitive: the archive stays small, only inflating it is large.
        QByteArray line = QByteArray("words ").repeated(200 * 1024 * 1024 / 6);
        epub.add(opf, Opf(kTitle, Item("ch1", "ch1.xhtml"), kSpine1));
        epub.add(u"OEBPS/ch1.xhtml"_s, xhtml("<p>" + line + "</p>"));
    } else if (kind == u"1,000,000 manifest items") {
        QByteArray items;
        items.reserve(70 * 1000 * 1000);
        for (int i = 0; i < 1000000; ++i) {
            const QByteArray n = QByteArray::number(i);
            items += "<item id=\"i" + n + "\" href=\"d/" + n +
                     ".xhtml\" media-type=\"application/xhtml+xml\"/>\n";
        }
        epub.add(opf, Opf(kTitle, Item("ch1", "ch1.xhtml") + items, kSpine1));
        epub.add(u"OEBPS/ch1.xhtml"_s, Xhtml());
    } else if (kind == u"200 MB container.xml") {
        epub.container("<?xml version=\"1.0\"?>\n<container version=\"1.0\" "
                       "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>" +
                       QByteArray(200 * 1024 * 1024, ' ') +
                       "<rootfile full-path=\"OEBPS/content.opf\" "
                       "media-type=\"application/oebps-package+xml\"/></rootfiles></container>");
        epub.add(opf, Opf(kTitle, Item("ch1", "ch1.xhtml"), kSpine1));
        epub.add(u"OEBPS/ch1.xhtml"_s, Xhtml());
    } else if (kind == u"2,000 tiny documents") {
        QByteArray items, spine;
        for (int i = 0; i < 2000; ++i) {
            const QByteArray n = QByteArray::number(i);
            items += Item("d" + n, "d" + n + ".xhtml");
            spine += "<itemref idref=\"d" + n + "\"/>";
            epub.add(u"OEBPS/d"_s + QString::number(i) + u".xhtml"_s, Xhtml("<p>" + n + "</p>"));
        }
        epub.add(opf, Opf(kTitle, items, "<spine>" + spine + "</spine>"));
    }
}

} // namespace

class TestHostile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void endsWithAPageOrAMessage_data();
    void endsWithAPageOrAMessage();

private:
    QTemporaryDir m_dir;
    int m_books = 0;
};

void TestHostile::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(QFile::exists(QStringLiteral(VORNELLE_EXECUTABLE)), VORNELLE_EXECUTABLE);
}

void TestHostile::endsWithAPageOrAMessage_data()
{
    QTest::addColumn<QString>("kind");
    // Whether the book may be refused with a message; else it opens and shows a page (for a
    // document the engine cannot lay out, one that says so).
    QTest::addColumn<bool>("mayRefuse");
    for (const char *kind : {"deep content", "deep nav", "billion laughs", "%00 in a spine href",
                             "200 MB line", "2,000 tiny documents"})
        QTest::newRow(kind) << QString::fromLatin1(kind) << false;
    for (const char *kind : {"1,000,000 manifest items", "200 MB container.xml"})
        QTest::newRow(kind) << QString::fromLatin1(kind) << true;
}

void TestHostile::endsWithAPageOrAMessage()
{
    QFETCH(QString, kind);
    QFETCH(bool, mayRefuse);
    QString book;
    {
        // Built in a scope of its own: the fixture's data is freed before the reader runs.
        EpubFixture epub;
        buildBook(kind, epub);
        const QString saved = epub.save();
        QVERIFY(!saved.isEmpty());
        book = m_dir.filePath(u"book"_s + QString::number(++m_books) + u".epub"_s);
        QFile::remove(book);
        QVERIFY(QFile::rename(saved, book));
    }
    const QString picture = book + u".png"_s;
    const QString home = m_dir.filePath(QFileInfo(book).completeBaseName() + u"-home"_s);
    QVERIFY(QDir().mkpath(home));

    if (kind == u"2,000 tiny documents") {
        // The whole count takes longer than the deadline, and may: the first page shows at
        // once and the count goes on behind it (--timings tells when each happened).
        const Run run = runReader({u"--timings"_s, book}, home, 10 * kKillAfterMs);
        qInfo("%s: %s after %lld ms, exit %d, at most %lld MiB; out: %s", qPrintable(kind),
              run.finished ? "ended" : "stopped", run.ms, run.exitCode, run.peakKiB / 1024,
              run.out.trimmed().constData());
        QVERIFY2(run.finished, "the reader did not end");
        QVERIFY2(!run.crashed, "the reader crashed");
        QCOMPARE(run.exitCode, 0);
        const QJsonObject timings = QJsonDocument::fromJson(run.out).object();
        QVERIFY2(timings.value(u"pages"_s).toInt() >= 2000, run.out.constData());
        const double firstPageMs = timings.value(u"firstPageMs"_s).toDouble(-1);
        QVERIFY2(firstPageMs >= 0 && firstPageMs <= kDeadlineMs, run.out.constData());
        if (!kSanitized) {
            QVERIFY2(run.peakKiB <= kMaxMemoryKiB,
                     qPrintable(u"%1 MiB resident"_s.arg(run.peakKiB / 1024)));
        }
        return;
    }
    const Run run = runReader({u"--screenshot"_s, picture, book}, home, kKillAfterMs);
    qInfo("%s: %s after %lld ms, exit %d, at most %lld MiB; out: %s err: %s", qPrintable(kind),
          run.finished ? "ended" : "stopped", run.ms, run.exitCode, run.peakKiB / 1024,
          run.out.trimmed().constData(), run.err.trimmed().right(300).constData());
    QVERIFY2(run.finished, "the reader did not end");
    QVERIFY2(!run.crashed, "the reader crashed");
    QVERIFY2(run.ms <= kDeadlineMs, qPrintable(u"took %1 ms"_s.arg(run.ms)));
    // In this mode message boxes are printed on standard error, after the window's title.
    const bool message = run.err.startsWith("Vornelle: ") || run.err.contains("\nVornelle: ");
    if (!mayRefuse)
        QVERIFY2(!message, run.err.constData());
    QVERIFY2(run.exitCode == 0 || (mayRefuse && run.exitCode == 1), run.err.constData());
    // The counter ("1 / 3") and a picture of the window: of the book's page, or of the window
    // left as it was before a refused open.
    if (run.exitCode == 0) {
        QVERIFY2(QRegularExpression(uR"(^\d+ / \d+$)"_s)
                     .match(QString::fromUtf8(run.out.trimmed()))
                     .hasMatch(),
                 run.out.constData());
        QVERIFY(QFileInfo(picture).size() > 0);
        QVERIFY2(message || !run.out.startsWith("0 /"), "neither a page nor a message");
    }
    if (!kSanitized) {
        QVERIFY2(run.peakKiB <= kMaxMemoryKiB,
                 qPrintable(u"%1 MiB resident"_s.arg(run.peakKiB / 1024)));
    }
}

QTEST_GUILESS_MAIN(TestHostile)
#include "tst_hostile.moc"
