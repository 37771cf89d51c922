/*
 * Runs the built program as a child process and checks what a caller sees of it: exit code,
 * standard output and standard error. Test functions pass arguments to a shared runner, which
 * returns these three together, and most then compare the JSON of --info or the wording of an
 * error. Functions ending in _data prepare the rows, and often the book files, that the function
 * of the same name then reads. Those files lie in one temporary folder owned by the test object,
 * so they are still there when the rows run. Across the tests, exit code 0 goes with a report, 1
 * with a book that cannot be opened and 2 with a wrong command line.
 */
#include "EpubFixture.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using vornelle::test::EpubFixture;

namespace {

// What one finished run left behind. The output is kept as raw bytes, so comparisons also cover
// line ends and the UTF-8 encoding.
struct Run
{
    // Stays -1 when the program did not start, hung or crashed. The tests expect 0, 1 or 2, so
    // such a run fails their exit code check.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Blocks until the program ends, for at most 60 seconds. On a timeout both outputs stay empty, so
// a check for empty standard error passes and only the exit code shows the failure.
Run runVornelle(const QStringList &args,
                const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    // This replaces the child's whole environment. A test that wants one variable changed
    // therefore starts from a copy of the system environment.
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VORNELLE_EXECUTABLE), args);
    Run run;
    // False for a program that could not be started as well as for one that ran out of time, hence
    // the error string in the warning. The second wait after kill() lets the process end before
    // the QProcess object is destroyed.
    if (!process.waitForFinished(60000)) {
        qWarning("vornelle did not finish: %s", qPrintable(process.errorString()));
        process.kill();
        process.waitForFinished();
        return run;
    }
    // QProcess gives a meaningful exit code only after a normal exit, so a crash is turned into -1
    // here.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// The keys of the outermost JSON object in the order they are written (QJsonObject sorts them).
QStringList topLevelKeys(const QByteArray &json)
{
    QStringList keys;
    int depth = 0;
    // A small scanner rather than a parser: it follows only brackets and strings, which is enough
    // for JSON that the tests also parse properly.
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == '"') {
            // A string is consumed whole, so brackets inside it do not change the depth. The loop
            // ends on the closing quote, and the outer ++i then steps past it.
            const qsizetype start = ++i;
            while (i < json.size() && json[i] != '"')
                i += json[i] == '\\' ? 2 : 1;
            // The text is taken as written, with escapes left undecoded. That is enough for the
            // plain names in kTopLevelKeys.
            const QByteArray text = json.mid(start, i - start);
            qsizetype next = i + 1;
            while (next < json.size() && QChar::isSpace(uchar(json[next])))
                ++next;
            // The colon tells a key from a string value, and depth 1 leaves out nested objects.
            // For {"file": "x", "metadata": {"title": "y"}} the result is file and metadata: "x"
            // has no colon after it, and "title" is met at depth 2.
            if (depth == 1 && next < json.size() && json[next] == ':')
                keys << QString::fromUtf8(text);
        }
    }
    return keys;
}

// For comparisons where order does not matter; an extra key fails them just as a missing one does.
QSet<QString> keySet(const QJsonObject &object)
{
    const QStringList keys = object.keys();
    return QSet<QString>(keys.begin(), keys.end());
}

// True only if every byte was accepted. Empty input also succeeds, since 0 bytes written equals
// size 0, and leaves an empty file. The file is closed when f goes out of scope, before the caller
// starts the program.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Checks the shape of every contents node; collects the hrefs it finds.
void checkTocNodes(const QJsonArray &nodes, QStringList &hrefs)
{
    for (const QJsonValue &value : nodes) {
        QVERIFY(value.isObject());
        const QJsonObject node = value.toObject();
        const QSet<QString> keys = keySet(node);
        // Exactly two shapes pass: href may be left out, but caption and children must be there,
        // so a leaf still carries an empty children array.
        QVERIFY2(keys == (QSet<QString>{u"caption"_s, u"children"_s}) ||
                     keys == (QSet<QString>{u"caption"_s, u"href"_s, u"children"_s}),
                 qPrintable(QStringList(keys.values()).join(u", ")));
        QVERIFY(node.value(u"caption").isString());
        QVERIFY(node.value(u"children").isArray());
        if (node.contains(u"href")) {
            QVERIFY(node.value(u"href").isString());
            hrefs << node.value(u"href").toString();
        }
        // A node's own href is collected before those of its children, so the list follows the
        // order of the contents tree.
        checkTocNodes(node.value(u"children").toArray(), hrefs);
        // A failed QVERIFY returns only from the call it stands in. Without this check the outer
        // levels would carry on after a nested failure.
        if (QTest::currentTestFailed())
            return;
    }
}

// Compared as a list, so the order counts: moving a key in the output fails the tests even though
// the JSON means the same.
const QStringList kTopLevelKeys = {u"file"_s,     u"outcome"_s, u"caption"_s,      u"docRoot"_s,
                                   u"metadata"_s, u"items"_s,   u"readingOrder"_s, u"toc"_s};

} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase before the
// others, and calls each _data slot before the test it feeds.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void infoOnSampleBook_data();
    void infoOnSampleBook();
    void infoReportsEveryMetadataField();
    void openErrors_data();
    void openErrors();
    void bookWithoutRootfile();
    void version();
    void commandLineErrors_data();
    void commandLineErrors();
    void optionsThatAreNotErrors();
    void quietStart();
    void help();

private:
    // A member rather than a local, because files made in a _data function must still exist when
    // its rows run. The folder is removed along with the test object.
    QTemporaryDir m_dir;
};

// If a check fails here, Qt Test runs none of the tests, so a missing program or sample book is
// reported once instead of by every test.
void TestCli::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(QFile::exists(QStringLiteral(VORNELLE_EXECUTABLE)), VORNELLE_EXECUTABLE);
    QVERIFY2(QFile::exists(QStringLiteral(VORNELLE_SAMPLE_BOOK)), VORNELLE_SAMPLE_BOOK);
}

void TestCli::infoOnSampleBook_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("as built") << QStringLiteral(VORNELLE_SAMPLE_BOOK);
    // The path goes through the command line, the archive library and the JSON escaping.
    const QString odd = m_dir.filePath(u"Bj\u00F8rn's \"guide\" \u00E9t\u00E9 \U0001F4D6.epub"_s);
    // QFile::copy does not overwrite, so the name must still be free in the temporary folder.
    QVERIFY(QFile::copy(QStringLiteral(VORNELLE_SAMPLE_BOOK), odd));
    QTest::newRow("spaces, quotes and non-ASCII in the path") << odd;
}

// Both rows hold the same book, so all expected values but the path are shared between them.
void TestCli::infoOnSampleBook()
{
    QFETCH(QString, path);
    const Run run = runVornelle({u"--info"_s, path});
    // Checked before the exit code so that, if the program fails, its own message appears in the
    // test log.
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    QCOMPARE(run.exitCode, 0);

    QCOMPARE(topLevelKeys(run.out), kTopLevelKeys);
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(run.out, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    const QJsonObject info = json.object();

    // The path must come back exactly as it was passed, after the command line and JSON escaping
    // have both handled it.
    QCOMPARE(info.value(u"file").toString(), path);
    QCOMPARE(info.value(u"outcome").toString(), u"ok"_s);
    QCOMPARE(info.value(u"caption").toString(), u"A Short Guide to Vornelle - Vornelle"_s);
    QCOMPARE(info.value(u"docRoot").toString(), u"OEBPS/"_s);

    const QJsonObject metadata = info.value(u"metadata").toObject();
    // The lookups below yield empty values for a missing key. This check is what shows that a
    // field expected to be empty, such as subjects, is really written.
    QCOMPARE(keySet(metadata),
             (QSet<QString>{u"title"_s, u"creator"_s, u"language"_s, u"description"_s,
                            u"publisher"_s, u"rights"_s, u"identifier"_s, u"creators"_s,
                            u"contributors"_s, u"languages"_s, u"date"_s, u"modified"_s,
                            u"subjects"_s, u"series"_s, u"seriesIndex"_s}));
    QCOMPARE(metadata.value(u"title").toString(), u"A Short Guide to Vornelle"_s);
    QCOMPARE(metadata.value(u"language").toString(), u"en"_s);
    QCOMPARE(metadata.value(u"languages").toArray(), (QJsonArray{u"en"_s}));
    // A creator without a role still gets a roles array, an empty one, so a reader of the JSON
    // need not test for the key.
    QCOMPARE(metadata.value(u"creators").toArray(),
             (QJsonArray{QJsonObject{{u"name"_s, u"The Vornelle developers"_s},
                                     {u"roles"_s, QJsonArray{}}}}));
    QCOMPARE(metadata.value(u"modified").toString(), u"2026-12-16T00:00:00Z"_s);
    QCOMPARE(metadata.value(u"subjects").toArray(), QJsonArray());
    QCOMPARE(metadata.value(u"identifier").toString(),
             u"urn:uuid:6b1f3c2e-8d4a-4e57-9a0c-2f7d5e91b4a8"_s);

    const QJsonArray items = info.value(u"items").toArray();
    QVERIFY(!items.isEmpty());
    const QSet<QString> itemKeys{u"caption"_s, u"filename"_s, u"href"_s,
                                 u"anchor"_s,  u"order"_s,    u"id"_s};
    QSet<QString> itemHrefs;
    for (const QJsonValue &value : items) {
        const QJsonObject item = value.toObject();
        // Every item carries all six keys as strings. Their values may be empty, since only
        // presence and type are checked.
        QCOMPARE(keySet(item), itemKeys);
        for (const QString &key : itemKeys)
            QVERIFY2(item.value(key).isString(), qPrintable(key));
        itemHrefs.insert(item.value(u"href").toString());
    }

    const QJsonArray order = info.value(u"readingOrder").toArray();
    // Only the first four entries are pinned by name; those after them just have to be among the
    // items.
    QVERIFY(order.size() >= 4);
    const QStringList start{u"text/cover.xhtml"_s, u"text/ch1.xhtml"_s, u"text/ch2.xhtml"_s,
                            u"text/ch3.xhtml"_s};
    for (int i = 0; i < start.size(); ++i)
        QCOMPARE(order.at(i).toString(), start.at(i));
    for (const QJsonValue &href : order)
        QVERIFY2(itemHrefs.contains(href.toString()), qPrintable(href.toString()));

    // Every contents entry with a target points at one of the items.
    QStringList tocHrefs;
    // The helper reports failure through the test's state and returns nothing, so the state has to
    // be asked before its result is used.
    checkTocNodes(info.value(u"toc").toArray(), tocHrefs);
    if (QTest::currentTestFailed())
        return;
    // Keeps the loop below from passing on an empty list.
    QVERIFY(tocHrefs.contains(u"text/ch1.xhtml"_s));
    for (const QString &href : std::as_const(tocHrefs))
        QVERIFY2(itemHrefs.contains(href), qPrintable(href));
}

// Uses a book written for the purpose, as the sample book has no roles, subjects or series to
// report.
void TestCli::infoReportsEveryMetadataField()
{
    EpubFixture book;
    // Roles are given in both forms: as meta elements that refine the id of a person, and as an
    // opf:role attribute on the person. The contributor has two refining elements for one id, and
    // the quotes in one name also test the JSON escaping.
    book.add(u"OEBPS/content.opf"_s,
             vornelle::test::Opf(
                 "<dc:title>Rich</dc:title>"
                 "<dc:creator id=\"c1\">Ann Author</dc:creator>"
                 "<meta refines=\"#c1\" property=\"role\" scheme=\"marc:relators\">aut</meta>"
                 "<dc:creator opf:role=\"edt\">Ed \"Quoted\" Editor</dc:creator>"
                 "<dc:contributor id=\"k\">Tim Translator</dc:contributor>"
                 "<meta refines=\"#k\" property=\"role\">trl</meta>"
                 "<meta refines=\"#k\" property=\"role\">nrt</meta>"
                 "<dc:language>en</dc:language><dc:language>ja</dc:language>"
                 "<dc:date>2011-09-01</dc:date>"
                 "<meta property=\"dcterms:modified\">2012-01-02T03:04:05Z</meta>"
                 "<dc:subject>Whales</dc:subject><dc:subject>\u00C9t\u00E9</dc:subject>"
                 "<meta name=\"calibre:series\" content=\"Sea Tales\"/>"
                 "<meta name=\"calibre:series_index\" content=\"2.0\"/>",
                 vornelle::test::Item("ch1", "ch1.xhtml"),
                 "<spine><itemref idref=\"ch1\"/></spine>"));
    book.add(u"OEBPS/ch1.xhtml"_s, vornelle::test::Xhtml());
    const QString path = book.save();
    QVERIFY(!path.isEmpty());

    const Run run = runVornelle({u"--info"_s, path});
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    QCOMPARE(run.exitCode, 0);
    QJsonParseError error;
    // The lookup runs before the parse error is checked. That does no harm: a failed parse gives
    // an empty document, and with it an empty object.
    const QJsonObject metadata =
        QJsonDocument::fromJson(run.out, &error).object().value(u"metadata").toObject();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    // The first creator as before, then every one with its roles as written.
    QCOMPARE(metadata.value(u"creator").toString(), u"Ann Author"_s);
    QCOMPARE(
        metadata.value(u"creators").toArray(),
        (QJsonArray{QJsonObject{{u"name"_s, u"Ann Author"_s}, {u"roles"_s, QJsonArray{u"aut"_s}}},
                    QJsonObject{{u"name"_s, u"Ed \"Quoted\" Editor"_s},
                                {u"roles"_s, QJsonArray{u"edt"_s}}}}));
    // Two role elements for the same id end up in one entry, in the order they are written, and do
    // not make the contributor appear twice.
    QCOMPARE(metadata.value(u"contributors").toArray(),
             (QJsonArray{QJsonObject{{u"name"_s, u"Tim Translator"_s},
                                     {u"roles"_s, QJsonArray{u"trl"_s, u"nrt"_s}}}}));
    QCOMPARE(metadata.value(u"languages").toArray(), (QJsonArray{u"en"_s, u"ja"_s}));
    QCOMPARE(metadata.value(u"date").toString(), u"2011-09-01"_s);
    QCOMPARE(metadata.value(u"modified").toString(), u"2012-01-02T03:04:05Z"_s);
    QCOMPARE(metadata.value(u"subjects").toArray(), (QJsonArray{u"Whales"_s, u"\u00C9t\u00E9"_s}));
    QCOMPARE(metadata.value(u"series").toString(), u"Sea Tales"_s);
    // The index is reported as text, so "2.0" keeps its decimal; as a JSON number it could come
    // out as 2.
    QCOMPARE(metadata.value(u"seriesIndex").toString(), u"2.0"_s);
}

// Each row puts one kind of unusable book, or none at all, on the command line. The exit code
// separates the two: 1 when a book was named but cannot be opened, 2 when --info has no book.
void TestCli::openErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<bool>("wholeMessage"); // else err is the start of the message

    const QString empty = m_dir.filePath(u"empty.epub"_s);
    QVERIFY(writeFile(empty, {}));
    const QString text = m_dir.filePath(u"text.epub"_s);
    QVERIFY(writeFile(text, "Not an archive at all.\n"));

    EpubFixture noContainer{QString()};
    // The package document is present, so the missing container is what the message has to be
    // about. The mimetype entry is stored uncompressed, as EPUB requires.
    noContainer.add(u"mimetype"_s, "application/epub+zip", vornelle::ZipWriter::Method::Stored)
        .add(u"OEBPS/content.opf"_s, vornelle::test::Opf({}, {}));
    const QString noContainerPath = m_dir.filePath(u"no-container.epub"_s);
    // The copy gives the book a fixed name for the message to quote, and a place in a folder that
    // outlives this function.
    QVERIFY(QFile::copy(noContainer.save(), noContainerPath));

    // The book by its file name, what is wrong in words, then the technical text.
    const QByteArray folder = QFileInfo(m_dir.path()).fileName().toUtf8();
    QTest::newRow("missing file")
        << QStringList{u"--info"_s, m_dir.filePath(u"missing.epub"_s)} << 1
        << QByteArray("\u201Cmissing.epub\u201D cannot be opened: the file was not found.\n\n"
                      "File not found.\n")
        << true;
    // The temporary folder gets a different name on each run, so the expected text is put together
    // from it. A folder is reported in the same words as a missing file.
    QTest::newRow("folder") << QStringList{u"--info"_s, m_dir.path()} << 1
                            << "\u201C" + folder +
                                   "\u201D cannot be opened: the file was not found.\n\n"
                                   "File not found.\n"
                            << true;
    QTest::newRow("empty file")
        << QStringList{u"--info"_s, empty} << 1
        << QByteArray("\u201Cempty.epub\u201D is not an EPUB book: the file is empty.\n\n"
                      "Invalid Stream.\n")
        << true;
    QTest::newRow("not an archive")
        << QStringList{u"--info"_s, text} << 1
        << QByteArray("\u201Ctext.epub\u201D is not an EPUB book: it is not a zip archive.\n\n"
                      "Unhandled Archive Type.\n")
        << true;
    QTest::newRow("archive without container")
        << QStringList{u"--info"_s, noContainerPath} << 1
        << QByteArray("\u201Cno-container.epub\u201D has no package document "
                      "(META-INF/container.xml is missing).\n")
        << false;
    // A protected book says so, and which scheme protects it.
    using namespace vornelle::test;
    // The licence file holds just an empty JSON object, so its presence is all there is to name
    // the scheme by. The last paragraph of the message comes from the encryption list: the
    // encrypted entry and its algorithm.
    EpubFixture locked;
    locked
        .add(u"OEBPS/content.opf"_s, Opf("<dc:title>T</dc:title>", Item("ch1", "ch1.xhtml"),
                                         "<spine><itemref idref=\"ch1\"/></spine>"))
        .add(u"OEBPS/ch1.xhtml"_s, Xhtml())
        .add(u"META-INF/license.lcpl"_s, "{}")
        .add(u"META-INF/encryption.xml"_s, EncryptionXml({{"OEBPS/ch1.xhtml", kAes256}}));
    const QString lockedPath = m_dir.filePath(u"locked.epub"_s);
    QVERIFY(QFile::copy(locked.save(), lockedPath));
    QTest::newRow("protected by DRM")
        << QStringList{u"--info"_s, lockedPath} << 1
        << QByteArray("\u201Clocked.epub\u201D is protected by DRM (Readium LCP) and cannot be "
                      "opened.\n\nOEBPS/ch1.xhtml is encrypted with "
                      "http://www.w3.org/2001/04/xmlenc#aes256-cbc.\n")
        << true;
    QTest::newRow("--info without a book")
        << QStringList{u"--info"_s} << 2 << QByteArray("vornelle: --info") << false;
}

void TestCli::openErrors()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, err);
    QFETCH(bool, wholeMessage);

    const Run run = runVornelle(args);
    QCOMPARE(run.exitCode, exitCode);
    // After an error standard output must stay empty, so a script reading the JSON never gets half
    // a report.
    QCOMPARE(run.out, QByteArray());
    if (wholeMessage)
        QCOMPARE(run.err, err);
    else
        QVERIFY2(run.err.startsWith(err), run.err.constData());
}

// A container that lists no package document is not an open error, unlike a missing container: the
// program exits with 0 and gives the reason in outcome.
void TestCli::bookWithoutRootfile()
{
    EpubFixture book;
    book.container("<?xml version=\"1.0\"?>\n"
                   "<container version=\"1.0\" "
                   "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
                   "<rootfiles/></container>\n");
    const QString path = book.save();
    QVERIFY(!path.isEmpty());

    const Run run = runVornelle({u"--info"_s, path});
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    QCOMPARE(run.exitCode, 0);
    // The full set of keys is written even here. This check also gives the two isEmpty() checks
    // below their meaning, as a missing key would read as an empty array too.
    QCOMPARE(topLevelKeys(run.out), kTopLevelKeys);
    const QJsonObject info = QJsonDocument::fromJson(run.out).object();
    QCOMPARE(info.value(u"outcome").toString(), u"Unknown ebook format."_s);
    QCOMPARE(info.value(u"file").toString(), path);
    QVERIFY(info.value(u"items").toArray().isEmpty());
    QVERIFY(info.value(u"toc").toArray().isEmpty());
}

// The whole output is compared, line end included, so this text has to change together with the
// version.
void TestCli::version()
{
    const Run run = runVornelle({u"--version"_s});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray("Vornelle 1.1\n")); // the project version
    QCOMPARE(run.err, QByteArray());
}

void TestCli::commandLineErrors_data()
{
    // Only the start of the message is given, which is why some rows stop in the middle of a
    // sentence.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("firstLine");
    // A mistyped or unknown option is said as such, with the usage, before any window: never
    // taken for the name of a book.
    QTest::newRow("unknown option")
        << QStringList{u"--fullscreen"_s}
        << QByteArray("vornelle: unknown option \u201c--fullscreen\u201d");
    QTest::newRow("unknown option before a book")
        << QStringList{u"-x"_s, QStringLiteral(VORNELLE_SAMPLE_BOOK)}
        << QByteArray("vornelle: unknown option \u201c-x\u201d");
    // The unknown option comes after a complete and valid request, and still the book must not be
    // reported.
    QTest::newRow("unknown option with --info")
        << QStringList{u"--info"_s, QStringLiteral(VORNELLE_SAMPLE_BOOK), u"--json"_s}
        << QByteArray("vornelle: unknown option \u201c--json\u201d");
    QTest::newRow("--page without a number")
        << QStringList{u"--screenshot"_s, u"x.png"_s, u"--page"_s}
        << QByteArray("vornelle: --page needs a page number");
    // Zero is a number but no page, so it is refused too, and the message quotes what was given.
    QTest::newRow("--page zero") << QStringList{u"--screenshot"_s, u"x.png"_s, u"--page"_s, u"0"_s}
                                 << QByteArray(
                                        "vornelle: --page needs a page number, not \u201c0\u201d");
    QTest::newRow("--screenshot without a file")
        << QStringList{u"--screenshot"_s} << QByteArray("vornelle: --screenshot needs the path");
    QTest::newRow("--timings without a book")
        << QStringList{u"--timings"_s}
        << QByteArray("vornelle: --timings needs the path of a book");
    QTest::newRow("--search without text")
        << QStringList{u"--search"_s}
        << QByteArray("vornelle: --search needs the text to look for");
    QTest::newRow("--search without a book")
        << QStringList{u"--search"_s, u"whale"_s}
        << QByteArray("vornelle: --search needs the path of a book");
    // Blanks count as an argument, so this is not the case of missing text above, and the message
    // differs: "some text" instead of "the text".
    QTest::newRow("--search for blanks")
        << QStringList{u"--search"_s, u"  "_s, QStringLiteral(VORNELLE_SAMPLE_BOOK)}
        << QByteArray("vornelle: --search needs some text to look for");
}

void TestCli::commandLineErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, firstLine);
    // No display is needed to hear it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With these three removed, a program that set up its window before reading its arguments
    // would be likely to fail with an error about the display instead of the expected line.
    environment.remove(u"QT_QPA_PLATFORM"_s);
    environment.remove(u"DISPLAY"_s);
    environment.remove(u"WAYLAND_DISPLAY"_s);
    const Run run = runVornelle(args, environment);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.startsWith(firstLine), run.err.constData());
    // The blank line sets the usage apart from the error. Both go to standard error, whereas
    // --help writes to standard output.
    QVERIFY2(run.err.contains("\n\nUsage: vornelle [BOOK.epub]"), run.err.constData());
    // The message for a missing book contains "not found", so finding it here would mean the
    // option was taken for a file name.
    QVERIFY(!run.err.contains("not found"));
}

void TestCli::optionsThatAreNotErrors()
{
    // "--" ends the options: a book whose name starts with a dash is still a book.
    QTemporaryDir dir;
    const QString dashed = dir.filePath(u"-guide.epub"_s);
    QVERIFY(QFile::copy(QStringLiteral(VORNELLE_SAMPLE_BOOK), dashed));
    QProcess process;
    // The bare name has to be the argument: a full path would not start with a dash and would
    // prove nothing. That needs a working folder, which runVornelle does not set, so the process
    // is started directly.
    process.setWorkingDirectory(dir.path());
    process.start(QStringLiteral(VORNELLE_EXECUTABLE), {u"--info"_s, u"--"_s, u"-guide.epub"_s});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(process.readAllStandardOutput().contains("A Short Guide to Vornelle"));

    // Qt's own options go to Qt: the window starts on the platform named.
    const Run run =
        runVornelle({u"-platform"_s, u"offscreen"_s, u"--screenshot"_s, dir.filePath(u"shot.png"_s),
                     QStringLiteral(VORNELLE_SAMPLE_BOOK)});
    QCOMPARE(run.exitCode, 0);
    // The count depends on the sample book and on how its pages are laid out, so a change to
    // either can alter it.
    QCOMPARE(run.out, QByteArray("1 / 10\n")); // the status line takes a row of the page
}

void TestCli::quietStart()
{
    // A normal start says nothing on standard error: not the engine's switches, not its
    // graphics set-up.
    QTemporaryDir dir;
    // Both runs use the same arguments, so the logging rule is the only difference between them.
    const QStringList args{u"--screenshot"_s, dir.filePath(u"shot.png"_s),
                           QStringLiteral(VORNELLE_SAMPLE_BOOK)};
    const Run run = runVornelle(args);
    QCOMPARE(run.exitCode, 0);
    // Looks for known phrases instead of demanding empty output, so an unrelated message from the
    // system does not fail the test.
    for (const char *noise :
         {"Init Parameters", "GL Type", "browser-subprocess-path", "WebEngineContext used before"})
        QVERIFY2(!run.err.contains(noise), run.err.constData());
    // The user's own logging rules still win.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // This rule asks for one of the messages that must be absent above. Finding it shows that the
    // message is held back by default but can still be switched on.
    environment.insert(u"QT_LOGGING_RULES"_s, u"qt.webenginecontext.info=true"_s);
    const Run told = runVornelle(args, environment);
    QCOMPARE(told.exitCode, 0);
    QVERIFY2(told.err.contains("Init Parameters"), told.err.constData());
}

// Help that was asked for is a normal result: standard output and exit code 0, not the 2 that goes
// with the usage shown after an error.
void TestCli::help()
{
    const Run run = runVornelle({u"--help"_s});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains("--info"), run.out.constData());
    QCOMPARE(run.err, QByteArray());
}

// The test itself opens no window, only the program it starts does, so an application object
// without a GUI is enough. The .moc include that follows is needed because a class with Q_OBJECT
// is defined in a source file.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
