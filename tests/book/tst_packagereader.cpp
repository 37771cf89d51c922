/*
 * Builds small EPUB archives on disk, opens each one into a TBook and compares what the book then
 * holds: metadata, entries, contents tree, reading order, error text. The usual path is fixture,
 * save(), OpenInto, then checks on the TBook's fields, with file-local constants and functions
 * supplying the common package parts. No state passes from one test to the next, since each builds
 * its own fixtures and books. Where a case has to show what a failed or repeated open keeps or
 * clears, one TBook is opened twice, and the order of those two opens is the point of the test.
 */
#include "BookTestHelpers.h"
#include "EpubArchive.h"
#include "EpubFixture.h"
#include "TocBuilder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace vornelle;
using namespace vornelle::test;

namespace {

// Several tests compare against these exact values, the caption "The Book - Vornelle" among them,
// so a change here has to be followed there.
const QByteArray kMeta = "<dc:title>The Book</dc:title><dc:creator>Ann Author</dc:creator>"
                         "<dc:language>en</dc:language><dc:identifier>urn:x:1</dc:identifier>";

// Five items, with ch2 listed before ch1. A reading order taken from the manifest would therefore
// differ from the one the spine gives, and tests that compare the two can tell which was used.
// Tests also rely on the count: 5 entries here, or 7 together with two covers.
const QByteArray kThreeChapters = Item("ncx", "toc.ncx", "application/x-dtbncx+xml") +
                                  Item("ch2", "Text/ch2.xhtml") + Item("ch1", "Text/ch1.xhtml") +
                                  Item("css", "Styles/book.css", "text/css") +
                                  Item("ch3", "Text/ch3.xhtml");

// The toc attribute refers to the id "ncx" in kThreeChapters, so the two constants belong
// together.
const QByteArray kSpine123 = "<spine toc=\"ncx\"><itemref idref=\"ch1\"/><itemref idref=\"ch2\"/>"
                             "<itemref idref=\"ch3\"/></spine>";

// The folder is put directly before the file name, so it must end in a slash. Tests that compare
// the reading order need these entries, because a spine document that the archive lacks is left
// out of it; tests that look only at the contents tree can do without them.
void addChapters(EpubFixture &epub, const QString &folder = QStringLiteral("OEBPS/Text/"))
{
    for (const char *name : {"ch1.xhtml", "ch2.xhtml", "ch3.xhtml"})
        epub.add(folder + QLatin1String(name), Xhtml());
}

// Text that deflates poorly, the same on every run.
QByteArray varied(int lines)
{
    QByteArray text;
    // A fixed seed and unsigned 32-bit arithmetic, which wraps by definition, give the same digits
    // on every platform. Each line is an XML comment of at most 20 bytes, so 20000 lines make a
    // little under 400,000 bytes and can stand inside a manifest without spoiling its XML.
    quint32 x = 12345;
    for (int i = 0; i < lines; ++i) {
        x = x * 1103515245u + 12345u;
        text += "<!-- " + QByteArray::number(x) + " -->\n";
    }
    return text;
}

// Overwrites the middle of the compressed data of the archive's entry name.
bool corruptEntry(const QString &path, const QByteArray &name)
{
    // Works on the saved file by walking the zip local file headers. The compressed size is taken
    // from that header, so the archive must have been written with the sizes there. The name has
    // to match byte for byte, letter case included.
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    // The casts to quint8 matter: a plain char may be signed, and a byte such as 0xC8 would then
    // spread its sign bit over the result. The bytes 0x2C 0x01 give 0x2C + 0x01 * 256 = 300.
    const auto le16 = [&bytes](qsizetype at) {
        return qsizetype(quint8(bytes[at]) | quint8(bytes[at + 1]) << 8);
    };
    // The signature can also turn up by chance within compressed data; the comparison of the name
    // in the loop passes over such hits. Searching on from at + 4 steps past the signature just
    // seen.
    for (qsizetype at = bytes.indexOf("PK\x03\x04"); at >= 0;
         at = bytes.indexOf("PK\x03\x04", at + 4)) {
        if (bytes.mid(at + 30, le16(at + 26)) != name)
            continue;
        // A local header has 30 fixed bytes, then the name (length at offset 26) and the extra
        // field (length at offset 28); the data follow. The compressed size is the four bytes at
        // offset 18, put together from two halves.
        const qsizetype data = at + 30 + le16(at + 26) + le16(at + 28);
        const qsizetype size = le16(at + 18) | le16(at + 20) << 16;
        // For 300 bytes of data this overwrites the bytes from 100 up to and including 199.
        // Headers, sizes and the archive's directory stay as they were, so the entry is still
        // found and the failure comes only when its contents are read.
        for (qsizetype i = data + size / 3; i < data + 2 * size / 3; ++i)
            bytes[i] = char(0xFF);
        // readAll() left the position at the end of the file, where the write would append a
        // second copy. The length has not changed, so writing from the start replaces everything.
        file.seek(0);
        return file.write(bytes) == bytes.size();
    }
    // No entry has that name. Callers must check the result, or they would go on to test an
    // undamaged archive.
    return false;
}

// The argument goes in as it stands and has to be well-formed XML by itself, since the rows that
// use it are about what the container names and not about broken markup.
QByteArray containerWith(const QByteArray &rootfiles)
{
    return "<?xml version=\"1.0\"?><container version=\"1.0\" "
           "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">" +
           rootfiles + "</container>";
}

// A complete small book in OEBPS/ with the given title, to open before a case that must show
// what it keeps from the previous book.
QString firstBook(EpubFixture &epub, const QByteArray &title)
{
    // The manifest lists no NCX, so the contents come from the spine alone. The file is saved as
    // first.epub while the cases themselves open book.epub, so a caption left over from this book
    // would be noticed.
    epub.add(QStringLiteral("OEBPS/content.opf"),
             Opf("<dc:title>" + title + "</dc:title><dc:creator>First Creator</dc:creator>",
                 Item("ch1", "Text/ch1.xhtml"), "<spine><itemref idref=\"ch1\"/></spine>"));
    addChapters(epub);
    return epub.save(QStringLiteral("first.epub"));
}

} // namespace

// Qt Test calls the private slots in the order declared here. A slot ending in _data is not a
// test: it fills the table for the slot of the same name without the ending, which then runs once
// for each row. A new test must be declared in this section to be run at all.
class TestPackageReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsACompleteBook();
    void packageAtArchiveRoot();
    void namesIgnoreLetterCase();
    void unknownFormat_data();
    void unknownFormat();
    void failures_data();
    void failures();
    void failureKeepsWhatWasRead();
    void metadata_data();
    void metadata();
    void blankTitleTakesNcxDocTitle();
    void coverEntries();
    void firstNcxWins();
    void spineWithoutContents();
    void readingOrder_data();
    void readingOrder();
    void renditionProperties();
    void reopenRebuilds();
    void prefixedPackageAndNcx();
    void percentEscapedAddresses();
    void missingDocumentsLeftOut();
    void refusedHrefs_data();
    void refusedHrefs();
    void caps_data();
    void caps();
    void manyCovers();
    void eachEntryReadOnce();
    void unknownFormatMessage();
    void legacyMediaTypes();
};

void TestPackageReader::readsACompleteBook()
{
    EpubFixture epub;
    // The contents name chapters 1 and 2 and a place inside chapter 1, but not chapter 3, while
    // the spine lists all three. This keeps apart what comes from the NCX and what comes from the
    // spine.
    epub.add(QStringLiteral("OEBPS/content.opf"), Opf(kMeta, kThreeChapters, kSpine123));
    epub.add(QStringLiteral("OEBPS/toc.ncx"),
             Ncx(NavPoint("One", "Text/ch1.xhtml", NavPoint("One, part 2", "Text/ch1.xhtml#p2")) +
                 NavPoint("Two", "Text/ch2.xhtml")));
    addChapters(epub);
    const QString path = epub.save();

    TBook book;
    // The error text is compared before the outcome, here and in other tests, so that an open that
    // fails prints its message and not merely two differing outcomes.
    const OpenResult result = OpenInto(book, path);
    QCOMPARE(result.error, QString());
    QCOMPARE(result.outcome, TOpenOutcome::Ok);
    QVERIFY(book.IsBookOpen());
    // FCurrBook is filled only when the open ends well; the failing cases further down expect it
    // to be empty.
    QCOMPARE(book.FCurrBook, path);
    QCOMPARE(book.FDocRoot, QStringLiteral("OEBPS/"));
    QCOMPARE(book.FCaption, QStringLiteral("The Book - Vornelle"));
    QCOMPARE(book.FMetaTitle, QStringLiteral("The Book"));
    QCOMPARE(book.FMetaCreator, QStringLiteral("Ann Author"));
    QCOMPARE(book.FMetaIdent, QStringLiteral("urn:x:1"));

    // Manifest entries in manifest order, positions counted over the manifest's child nodes;
    // the place inside chapter 1 comes last, numbered after its navPoint's position.
    QCOMPARE(ItemLines(book),
             (QStringList{
                 u"0|ncx|toc.ncx||ncx|OEBPS/toc.ncx"_qs,
                 u"1|ch2|text/ch2.xhtml||Two|OEBPS/text/ch2.xhtml"_qs,
                 u"2|ch1|text/ch1.xhtml||One|OEBPS/text/ch1.xhtml"_qs,
                 u"3|css|styles/book.css||css|OEBPS/styles/book.css"_qs,
                 u"4|ch3|text/ch3.xhtml||ch3|OEBPS/text/ch3.xhtml"_qs,
                 u"2.2|ch1|text/ch1.xhtml#p2|p2|One, part 2|OEBPS/text/ch1.xhtml"_qs,
             }));
    // Two spaces of indentation stand for one level of nesting. Entries are shown with the
    // lower-cased href, although the NCX writes "Text/".
    QCOMPARE(TocLines(book),
             (QStringList{u"One -> text/ch1.xhtml"_qs, u"  One, part 2 -> text/ch1.xhtml#p2"_qs,
                          u"Two -> text/ch2.xhtml"_qs}));
    // Chapter 3 is here although no navPoint leads to it, and chapter 1 comes before chapter 2
    // although the manifest has them the other way round: the order is the spine's.
    QCOMPARE(ReadingOrder(book),
             (QStringList{u"text/ch1.xhtml"_qs, u"text/ch2.xhtml"_qs, u"text/ch3.xhtml"_qs}));
}

void TestPackageReader::packageAtArchiveRoot()
{
    // With the package outside any folder the document root is empty, and archive paths are built
    // with nothing in front of the href.
    EpubFixture epub(QStringLiteral("content.opf"));
    epub.add(QStringLiteral("content.opf"), Opf(kMeta, kThreeChapters, kSpine123));
    epub.add(QStringLiteral("toc.ncx"), Ncx(NavPoint("One", "Text/ch1.xhtml")));
    addChapters(epub, QStringLiteral("Text/"));

    TBook book;
    QCOMPARE(OpenInto(book, epub.save()).outcome, TOpenOutcome::Ok);
    QCOMPARE(book.FDocRoot, QString());
    // This equality needs contents without fragments. An entry for a place inside a document keeps
    // "#..." in its href but not in its filename, as "One, part 2" shows in readsACompleteBook.
    for (const auto &item : book.FItems)
        QCOMPARE(item->filename, item->href);
    QCOMPARE(TocLines(book), QStringList{u"One -> text/ch1.xhtml"_qs});
}

void TestPackageReader::namesIgnoreLetterCase()
{
    // The container, manifest and NCX spell the names differently from the archive.
    EpubFixture epub(QStringLiteral("oebps/CONTENT.opf"));
    // Chapter 1 is "Text/CH1.xhtml" in the manifest, "TEXT/ch1.XHTML" in the NCX and
    // "text/Ch1.xhtml" in the archive. No two of them agree, so one exact comparison along the way
    // would lose the chapter.
    epub.add(QStringLiteral("OEBPS/Content.OPF"),
             Opf(kMeta, Item("ncx", "TOC.Ncx", "application/x-dtbncx+xml") +
                            Item("ch1", "Text/CH1.xhtml")));
    epub.add(QStringLiteral("OEBPS/toc.ncx"), Ncx(NavPoint("One", "TEXT/ch1.XHTML")));
    epub.add(QStringLiteral("OEBPS/text/Ch1.xhtml"), Xhtml());

    TBook book;
    const OpenResult result = OpenInto(book, epub.save());
    QCOMPARE(result.error, QString());
    QCOMPARE(result.outcome, TOpenOutcome::Ok);
    // The package path is kept as written; hrefs are stored lower-cased.
    QCOMPARE(book.FDocRoot, QStringLiteral("oebps/"));
    // Index 1, because the NCX is itself a manifest item and takes index 0.
    QCOMPARE(book.FItems[1]->href, QStringLiteral("text/ch1.xhtml"));
    QCOMPARE(TocLines(book), QStringList{u"One -> text/ch1.xhtml"_qs});
}

void TestPackageReader::unknownFormat_data()
{
    // An empty opf means that no package entry is written; the rows that stop at the container
    // have no use for one.
    QTest::addColumn<QByteArray>("container");
    QTest::addColumn<QByteArray>("opf");
    QTest::addColumn<QString>("title");     // FMetaTitle afterwards
    QTest::addColumn<QString>("caption");   // window caption afterwards
    QTest::addColumn<QStringList>("items"); // ids of the entries made
    QTest::addColumn<QStringList>("toc");
    QTest::addColumn<QString>("reason"); // what the message says after the book's name

    const QByteArray rootfile = containerWith(
        "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"x\"/></rootfiles>");
    // The entry made for a cover gets the reference's id followed by "cover", so "c" becomes
    // "ccover" in the rows below. Covers come in front of the manifest's entries, and a cover
    // alone does not count as a table of contents: the last row has one and is still refused.
    const QByteArray guide =
        "<guide><reference type=\"cover\" id=\"c\" title=\"Cover\" href=\"cover.xhtml\"/></guide>";

    // Stopped before the package is read: the previous book's metadata stay.
    const QString noPackage = u"has no package document (its META-INF/container.xml names none)"_qs;
    // Title and caption part ways here. The caption is already taken from the new file's name,
    // while FMetaTitle still says "First"; the old entries and contents are gone.
    QTest::newRow("no rootfile") << containerWith("<rootfiles/>") << QByteArray() << u"First"_qs
                                 << u"book.epub - Vornelle"_qs << QStringList() << QStringList()
                                 << noPackage;
    // A rootfile whose path is empty is treated like no rootfile at all, with the same message.
    QTest::newRow("empty full-path")
        << containerWith("<rootfiles><rootfile full-path=\"\"/></rootfiles>") << QByteArray()
        << u"First"_qs << u"book.epub - Vornelle"_qs << QStringList() << QStringList() << noPackage;
    // Stopped at the manifest: new metadata and the covers.
    QTest::newRow("no manifest")
        << rootfile
        << QByteArray("<package><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                      "<dc:title>Second</dc:title></metadata>" +
                      guide + "</package>")
        << u"Second"_qs << u"Second - Vornelle"_qs << QStringList{u"ccover"_qs}
        << QStringList{u"Cover -> cover.xhtml"_qs}
        << u"is damaged: its package document OEBPS/content.opf has no manifest, the list of "
           "the book's files"_qs;
    // Stopped for want of contents and spine: the manifest entries are there too.
    QTest::newRow("no ncx, nav or spine")
        << rootfile << Opf("<dc:title>Third</dc:title>", Item("ch1", "Text/ch1.xhtml"), {}, guide)
        << u"Third"_qs << u"Third - Vornelle"_qs << QStringList{u"ccover"_qs, u"ch1"_qs}
        << QStringList{u"Cover -> cover.xhtml"_qs}
        << u"is damaged: its package document OEBPS/content.opf has neither a spine nor a "
           "table of contents"_qs;
}

void TestPackageReader::unknownFormat()
{
    QFETCH(QByteArray, container);
    QFETCH(QByteArray, opf);
    QFETCH(QString, title);
    QFETCH(QString, caption);
    QFETCH(QStringList, items);
    QFETCH(QStringList, toc);
    QFETCH(QString, reason);

    // The first book goes into the same TBook, so that each check below tells apart what was
    // cleared, what was replaced and what stayed.
    EpubFixture first;
    TBook book;
    QCOMPARE(OpenInto(book, firstBook(first, "First")).outcome, TOpenOutcome::Ok);

    EpubFixture epub;
    epub.container(container);
    if (!opf.isEmpty())
        epub.add(QStringLiteral("OEBPS/content.opf"), opf);
    const QString path = epub.save();
    // An unknown format is an outcome and not an error: result.error stays empty, and the reason
    // has to be asked for separately.
    const OpenResult result = OpenInto(book, path);
    QCOMPARE(result.error, QString());
    QCOMPARE(result.outcome, TOpenOutcome::UnknownFormat);
    // Why, in the words of the other failures, for the error box.
    TBook again;
    QString why;
    // A second TBook takes this read, so that it cannot disturb the state of the first one, which
    // is checked afterwards.
    QCOMPARE(ReadBookPackage(again, path, &why), TOpenOutcome::UnknownFormat);
    QCOMPARE(why, reason);
    QCOMPARE(UnknownFormatMessage(path, why), u"\u201Cbook.epub\u201D "_qs + reason + u"."_qs);
    QVERIFY(book.IsBookOpen()); // the archive was found: it counts as opened
    // IsBookOpen() and FCurrBook answer different questions. The book counts as open once the
    // archive is found, but it becomes the current book only after a complete read.
    QCOMPARE(book.FCurrBook, QString());
    QCOMPARE(book.FMetaTitle, title);
    QCOMPARE(book.FCaption, caption);
    QStringList ids;
    for (const auto &item : book.FItems)
        ids.append(item->id);
    QCOMPARE(ids, items);
    QCOMPARE(TocLines(book), toc);
    QVERIFY(book.FReadingOrder.empty());
    QCOMPARE(UnknownEbookFormatText(), QStringLiteral("Unknown ebook format."));
}

void TestPackageReader::failures_data()
{
    // The kind is a key that failures() turns into a file on disk. A new row with a new kind needs
    // a branch there too, or it is tested as an archive with no package document.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // the plain words after the book's name
    QTest::addColumn<QString>("detail"); // the start of the technical text ("none": none)
    // Only a path without a file, a folder and an empty file leave the book closed. From the plain
    // text file on, each row expects it to count as open although reading it failed.
    QTest::addColumn<bool>("open");      // IsBookOpen afterwards

    const QString noPackage = u"has no package document (OEBPS/content.opf is missing)"_qs;
    QTest::newRow("missing file") << u"missing"_qs << u"cannot be opened: the file was not found"_qs
                                  << u"File not found"_qs << false;
    QTest::newRow("folder") << u"folder"_qs << u"cannot be opened: the file was not found"_qs
                            << u"File not found"_qs << false;
    QTest::newRow("empty file") << u"empty"_qs << u"is not an EPUB book: the file is empty"_qs
                                << u"Invalid Stream"_qs << false;
    QTest::newRow("not an archive")
        << u"text"_qs << u"is not an EPUB book: it is not a zip archive"_qs
        << u"Unhandled Archive Type"_qs << true;
    QTest::newRow("no container")
        << u"nocontainer"_qs << u"has no package document (META-INF/container.xml is missing)"_qs
        << u"none"_qs << true;
    QTest::newRow("container malformed")
        << u"badcontainer"_qs << u"is damaged: its META-INF/container.xml is not well-formed XML"_qs
        << u"Start-end tags mismatch"_qs << true;
    QTest::newRow("package missing") << u"nopackage"_qs << noPackage << u"none"_qs << true;
    // The fixture for this row closes package while metadata is still open, on the second line of
    // its text, which is where "Line: 2" comes from.
    QTest::newRow("package malformed")
        << u"badpackage"_qs
        << u"is damaged: its package document OEBPS/content.opf is not well-formed XML"_qs
        << u"Start-end tags mismatch\nLine: 2\n"_qs << true;
    // The empty detail differs from "none". Some technical text must follow after a blank line,
    // but its wording is left free.
    QTest::newRow("package cannot be inflated")
        << u"corruptpackage"_qs << u"is damaged: the entry OEBPS/content.opf cannot be read"_qs
        << QString() << true;
    QTest::newRow("package too large")
        << u"hugepackage"_qs
        << u"cannot be read: the entry OEBPS/content.opf is larger than 16 MiB"_qs
        << u"The entry \"OEBPS/content.opf\" is too large to read"_qs << true;
    // The only row that fails after the manifest was read, and so the only one in which entries of
    // the new book remain.
    QTest::newRow("contents file missing")
        << u"nototoc"_qs << u"is damaged: its contents file OEBPS/toc.ncx is missing"_qs
        << u"none"_qs << true;
}

void TestPackageReader::failures()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QFETCH(QString, detail);
    QFETCH(bool, open);

    // As in unknownFormat, a good book is opened first, so that the checks at the end can show
    // that nothing of it is left after the failure.
    EpubFixture first;
    TBook book;
    QCOMPARE(OpenInto(book, firstBook(first, "First")).outcome, TOpenOutcome::Ok);

    // The row without a container passes an empty package path, so that the archive has no
    // META-INF/container.xml.
    EpubFixture epub(kind == u"nocontainer" ? QString() : QStringLiteral("OEBPS/content.opf"));
    // For the missing file this path is used as it is: the folder exists, but nothing is saved in
    // it.
    QString path = epub.dir() + QStringLiteral("/book.epub");
    if (kind == u"missing") {
        // nothing written
    } else if (kind == u"folder") {
        path = epub.dir();
    } else if (kind == u"empty" || kind == u"text") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (kind == u"text")
            file.write("This is a plain text file, not a zip archive.\n");
    } else {
        // The archive gets one entry, so that it is a real zip file that merely lacks a container,
        // and not an empty one.
        if (kind == u"nocontainer")
            epub.add(QStringLiteral("mimetype"), "application/epub+zip");
        if (kind == u"badcontainer")
            epub.container("<container><rootfiles></container>");
        if (kind == u"badpackage")
            epub.add(QStringLiteral("OEBPS/content.opf"), "<package>\n<metadata></package>");
        // The poorly compressible text makes the entry's data large, so that the third overwritten
        // later is a long run of damaged bytes and not just a few.
        if (kind == u"corruptpackage")
            epub.add(QStringLiteral("OEBPS/content.opf"),
                     Opf(kMeta, kThreeChapters + varied(20000)));
        if (kind == u"hugepackage") {
            // 17 MiB against the limit of 16 MiB. A comment after the root element is still
            // well-formed XML, so the size is the only thing wrong with this package.
            const QByteArray padding = "<!--" + QByteArray(17 * 1024 * 1024, 'x') + "-->";
            epub.add(QStringLiteral("OEBPS/content.opf"), Opf(kMeta, kThreeChapters) + padding);
        }
        if (kind == u"nototoc")
            epub.add(QStringLiteral("OEBPS/content.opf"), Opf(kMeta, kThreeChapters, kSpine123));
        path = epub.save();
        // The damage is done after save(), since it is applied to the finished archive on disk.
        if (kind == u"corruptpackage")
            QVERIFY(corruptEntry(path, "OEBPS/content.opf"));
    }

    const OpenResult result = OpenInto(book, path);
    // A failed open has no outcome at all, only an error text. This separates it from
    // UnknownFormat, which is an outcome without an error text.
    QVERIFY(!result.outcome);
    // The book's file name, what is wrong in words, then the technical detail.
    const QString name = QFileInfo(path).fileName();
    // The full stop belongs to the compared text, so a reason that merely begins with the expected
    // words does not pass.
    const QString head = u"\u201C"_qs + name + u"\u201D "_qs + reason + u"."_qs;
    QVERIFY2(result.error.startsWith(head), qPrintable(result.error));
    // A missing entry has nothing to add to its reason: the parser's words would say nothing
    // to a reader.
    if (detail == u"none")
        QCOMPARE(result.error, head);
    else
        QVERIFY2(result.error.mid(head.size()).startsWith(u"\n\n"_qs + detail),
                 qPrintable(result.error));
    QCOMPARE(book.IsBookOpen(), open);
    // Whatever failed, the previous book is gone.
    QVERIFY(book.FItems.empty() || kind == u"nototoc");
    // This holds for the missing contents file too: its manifest entries stay, but no part of a
    // tree is built.
    QVERIFY(book.FToc.empty());
    QCOMPARE(book.FCurrBook, QString());
    // The document root is known as soon as the container has named the package, even if that
    // package is then missing, damaged or too large. In the kinds excluded here the reading ended
    // before that point.
    const bool packageNamed =
        open && kind != u"text" && kind != u"nocontainer" && kind != u"badcontainer";
    QCOMPARE(book.FDocRoot, packageNamed ? u"OEBPS/"_qs : QString());
}

void TestPackageReader::failureKeepsWhatWasRead()
{
    // A damaged NCX ends the open after the manifest was read: its entries stay, no tree.
    EpubFixture epub;
    epub.add(QStringLiteral("OEBPS/content.opf"), Opf(kMeta, kThreeChapters, kSpine123));
    epub.add(QStringLiteral("OEBPS/toc.ncx"), "<ncx><navMap>");
    TBook book;
    const OpenResult result = OpenInto(book, epub.save());
    QVERIFY(!result.outcome);
    QVERIFY2(result.error.contains(u"\nLine: 1\n"_qs), qPrintable(result.error));
    // The five items of kThreeChapters. Metadata and entries are stored as they are read and are
    // not taken back when a later step fails; only FCurrBook stays empty.
    QCOMPARE(book.FItems.size(), size_t(5));
    QCOMPARE(book.FMetaTitle, QStringLiteral("The Book"));
    QCOMPARE(book.FCurrBook, QString());
}

void TestPackageReader::metadata_data()
{
    QTest::addColumn<QByteArray>("metadata");
    // The order has to match the list that metadata() puts together from the book's fields. Each
    // row gives all seven, with an empty string for a field that must stay blank.
    QTest::addColumn<QStringList>(
        "fields"); // title, creator, language, description, publisher, rights, identifier

    QTest::newRow("all seven")
        << QByteArray("<dc:title>T</dc:title><dc:creator>C</dc:creator><dc:language>L</dc:language>"
                      "<dc:description>D</dc:description><dc:publisher>P</dc:publisher>"
                      "<dc:rights>R</dc:rights><dc:identifier>I</dc:identifier>")
        << QStringList{u"T"_qs, u"C"_qs, u"L"_qs, u"D"_qs, u"P"_qs, u"R"_qs, u"I"_qs};
    // The indentation of a package is no part of its one-line fields; a description keeps
    // its lines.
    QTest::newRow("white space of one-line fields")
        << QByteArray("<dc:title>\n\t  Spaced   Out \n</dc:title><dc:creator> \t Some\n  One </dc:creator>"
                      "<dc:description> Line one.\n Line two. </dc:description>"
                      "<dc:identifier>\n urn:x \n</dc:identifier>")
        << QStringList{u"Spaced Out"_qs, u"Some One"_qs, {}, u" Line one.\n Line two. "_qs, {}, {}, u"urn:x"_qs};
    // The second creator is dropped: it is neither appended nor does it replace the first.
    QTest::newRow("first of two creators")
        << QByteArray("<dc:creator>First</dc:creator><dc:creator>Second</dc:creator>")
        << QStringList{{}, u"First"_qs, {}, {}, {}, {}, {}};
    // XML itself keeps "DC:Title" and "dc:title" apart; the reader is expected to take both for
    // the same field.
    QTest::newRow("prefix in other letter case")
        << QByteArray("<DC:Title>Upper</DC:Title>")
        << QStringList{u"Upper"_qs, {}, {}, {}, {}, {}, {}};
    // Here the prefix is an arbitrary word, and only the namespace address bound to it makes the
    // element a title. The next row does the same without any prefix.
    QTest::newRow("other prefix bound to Dublin Core")
        << QByteArray(
               "<purl:title xmlns:purl=\"http://purl.org/dc/elements/1.1/\">Bound</purl:title>")
        << QStringList{u"Bound"_qs, {}, {}, {}, {}, {}, {}};
    QTest::newRow("no prefix, Dublin Core default namespace")
        << QByteArray("<creator xmlns=\"http://purl.org/dc/elements/1.1/\">Plain</creator>")
        << QStringList{{}, u"Plain"_qs, {}, {}, {}, {}, {}};
    // The counterpart of the two rows before: a fitting local name is not enough without the
    // namespace or the usual prefix.
    QTest::newRow("same local name in another namespace")
        << QByteArray("<title>Not Dublin Core</title>") << QStringList{{}, {}, {}, {}, {}, {}, {}};
    // The text on both sides of the comment is joined and the inner element gives only its text:
    // "Foo " and "Bar" make "Foo Bar". Markup inside CDATA is plain text and is kept as written.
    QTest::newRow("comment and markup in the text")
        << QByteArray("<dc:title>Foo <!-- note --><i>Bar</i></dc:title>"
                      "<dc:description><![CDATA[<b>raw</b>]]></dc:description>")
        << QStringList{u"Foo Bar"_qs, {}, {}, u"<b>raw</b>"_qs, {}, {}, {}};
}

void TestPackageReader::metadata()
{
    QFETCH(QByteArray, metadata);
    QFETCH(QStringList, fields);

    EpubFixture epub;
    // The package has a spine but no NCX. With one, a row without a title could take its caption
    // from the NCX's doc title, and the last check would no longer hold.
    epub.add(QStringLiteral("OEBPS/content.opf"), Opf(metadata, Item("ch1", "Text/ch1.xhtml"),
                                                      "<spine><itemref idref=\"ch1\"/></spine>"));
    addChapters(epub);
    TBook book;
    const OpenResult result = OpenInto(book, epub.save());
    QCOMPARE(result.error, QString());
    QCOMPARE(result.outcome, TOpenOutcome::Ok);
    QCOMPARE((QStringList{book.FMetaTitle, book.FMetaCreator, book.FMetaLang, book.FMetaDesc,
                          book.FMetaPublisher, book.FMetaRights, book.FMetaIdent}),
             fields);
    // A blank title keeps the caption that the file name gave.
    QCOMPARE(book.FCaption,
             fields[0].isEmpty() ? u"book.epub - Vornelle"_qs : fields[0] + u" - Vornelle"_qs);
}

void TestPackageReader::blankTitleTakesNcxDocTitle()
{
    EpubFixture epub;
    // A title of two spaces counts as blank. The doc title then goes into the caption only;
    // FMetaTitle stays empty, so it continues to say what the package itself gives.
    epub.add(QStringLiteral("OEBPS/content.opf"),
             Opf("<dc:title>  </dc:title>", kThreeChapters, kSpine123));
    epub.add(QStringLiteral("OEBPS/toc.ncx"), Ncx(NavPoint("One", "Text/ch1.xhtml"), "From NCX"));
    addChapters(epub);
    TBook book;
    QCOMPARE(OpenInto(book, epub.save()).outcome, TOpenOutcome::Ok);
    QCOMPARE(book.FCaption, QStringLiteral("From NCX - Vornelle"));
    QCOMPARE(book.FMetaTitle, QString());

    // With a title, the NCX's doc title changes nothing.
    EpubFixture titled;
    titled.add(QStringLiteral("OEBPS/content.opf"), Opf(kMeta, kThreeChapters, kSpine123));
    titled.add(QStringLiteral("OEBPS/toc.ncx"), Ncx(NavPoint("One", "Text/ch1.xhtml"), "From NCX"));
    // The same TBook is used again, so the caption "From NCX" of the first open has to be replaced
    // as well.
    QCOMPARE(OpenInto(book, titled.save()).outcome, TOpenOutcome::Ok);
    QCOMPARE(book.FCaption, QStringLiteral("The Book - Vornelle"));
}

void TestPackageReader::coverEntries()
{
    // The type is compared without regard to letter case, so "COVER" counts, but the element name
    // is not: "Reference" is passed over. The toc reference makes no entry either. Of the four,
    // two covers remain.
    const QByteArray guide =
        "<guide>"
        "<reference type=\"cover\" id=\"front\" title=\"Front\" href=\"Text/Cover.xhtml\"/>"
        "<reference type=\"toc\" title=\"Contents\" href=\"Text/ch1.xhtml\"/>"
        "<Reference type=\"cover\" title=\"Wrong name\" href=\"Text/ch2.xhtml\"/>"
        "<reference type=\"COVER\" title=\"Back\" href=\"Text/back.xhtml\"/>"
        "</guide>";
    EpubFixture epub;
    epub.add(QStringLiteral("OEBPS/content.opf"), Opf(kMeta, kThreeChapters, kSpine123, guide));
    epub.add(QStringLiteral("OEBPS/toc.ncx"), Ncx(NavPoint("One", "Text/ch1.xhtml")));
    addChapters(epub);
    for (const char *name : {"OEBPS/Text/cover.xhtml", "OEBPS/Text/back.xhtml"})
        epub.add(QLatin1String(name), Xhtml());
    TBook book;
    QCOMPARE(OpenInto(book, epub.save()).outcome, TOpenOutcome::Ok);

    const QStringList items = ItemLines(book);
    // Entries follow the order of the guide. The id is the reference's id with "cover" after it,
    // "frontcover" here, or plain "cover" when the reference has no id.
    QCOMPARE(items.mid(0, 2),
             (QStringList{u"0|frontcover|text/cover.xhtml||Front|OEBPS/text/cover.xhtml"_qs,
                          u"0|cover|text/back.xhtml||Back|OEBPS/text/back.xhtml"_qs}));
    // Two covers and the five manifest items.
    QCOMPARE(items.size(), 7);
    // Each cover goes in front of the tree: the later one ends up first.
    QCOMPARE(TocLines(book),
             (QStringList{u"Back -> text/back.xhtml"_qs, u"Front -> text/cover.xhtml"_qs,
                          u"One -> text/ch1.xhtml"_qs}));
    // Covers that the spine does not list are no pages of the book.
    QCOMPARE(ReadingOrder(book),
             (QStringList{u"text/ch1.xhtml"_qs, u"text/ch2.xhtml"_qs, u"text/ch3.xhtml"_qs}));
}

void TestPackageReader::firstNcxWins()
{
    EpubFixture epub;
    // The spine's toc attribute names a third NCX, the item "ncx" of kThreeChapters, and the first
    // one in the manifest is used all the same. That third file is not in the archive; an attempt
    // to read it would end the open with the error for a missing contents file.
    epub.add(QStringLiteral("OEBPS/content.opf"),
             Opf(kMeta,
                 Item("a", "a.ncx", "application/x-dtbncx+xml") +
                     Item("b", "b.ncx", "application/x-dtbncx+xml") + kThreeChapters,
                 kSpine123));
    epub.add(QStringLiteral("OEBPS/a.ncx"), Ncx(NavPoint("From A", "Text/ch1.xhtml")));
    epub.add(QStringLiteral("OEBPS/b.ncx"), Ncx(NavPoint("From B", "Text/ch1.xhtml")));
    TBook book;
    QCOMPARE(OpenInto(book, epub.save()).outcome, TOpenOutcome::Ok);
    QCOMPARE(TocLines(book), QStringList{u"From A -> text/ch1.xhtml"_qs});
}

void TestPackageReader::spineWithoutContents()
{
    EpubFixture epub;
    // An itemref with an unknown id, one with an empty id and a comment between them are passed
    // over without failing the book. "CH1" finds the item "ch1", as ids are matched in any letter
    // case.
    epub.add(QStringLiteral("OEBPS/content.opf"),
             Opf(kMeta, Item("ch2", "Text/ch2.xhtml") + Item("ch1", "Text/ch1.xhtml"),
                 "<spine><itemref idref=\"ch2\"/><itemref idref=\"nowhere\"/><itemref idref=\"\"/>"
                 "<!-- a comment --><itemref idref=\"CH1\"/></spine>"));
    TBook book;
    QCOMPARE(OpenInto(book, epub.save()).outcome, TOpenOutcome::Ok);
    // One root node per spine item that names a manifest item, captioned with its id.
    QCOMPARE(TocLines(book),
             (QStringList{u"ch2 -> text/ch2.xhtml"_qs, u"ch1 -> text/ch1.xhtml"_qs}));
    // The tree's nodes make no further entries when they lead to whole documents. The chapters are
    // not in the archive, which the contents do not mind.
    QCOMPARE(book.FItems.size(), size_t(2));
}

void TestPackageReader::readingOrder_data()
{
    // The spine column holds only the itemrefs; readingOrder() puts the element around them. In
    // the first row ch1 is listed twice and appears once, at its first place, while the cover
    // moves from the last place to the front.
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<QByteArray>("spine");
    QTest::addColumn<QStringList>("expected");

    // Manifest out of reading order; a picture in the spine; HTML documents outside the
    // spine; a document listed twice; the cover listed in the guide (in other letter case)
    // and late in the spine.
    QTest::newRow("spine order, cover first")
        << Item("ch3", "Text/ch3.xhtml") + Item("extra", "Text/extra.html") +
               Item("pic", "Images/plate.jpg", "image/jpeg") + Item("ch1", "Text/ch1.xhtml") +
               Item("notes", "Text/notes.xml") + Item("cover", "Text/cover.xhtml") +
               Item("ch2", "Text/ch2.xhtml")
        << QByteArray("<itemref idref=\"ch1\"/><itemref idref=\"pic\"/><itemref idref=\"ch2\"/>"
                      "<itemref idref=\"ch1\"/><itemref idref=\"ch3\"/><itemref idref=\"cover\"/>")
        << QStringList{u"text/cover.xhtml"_qs, u"text/ch1.xhtml"_qs, u"images/plate.jpg"_qs,
                       u"text/ch2.xhtml"_qs, u"text/ch3.xhtml"_qs};
    // linear="no" removes the notes, but the guide also names the cover, and that keeps it in the
    // order. An explicit "yes" is the same as no attribute.
    QTest::newRow("non-linear documents are left out, a non-linear cover is not")
        << Item("cover", "Text/cover.xhtml") + Item("ch1", "Text/ch1.xhtml") +
               Item("notes", "Text/notes.xhtml") + Item("ch2", "Text/ch2.xhtml")
        << QByteArray("<itemref idref=\"cover\" linear=\"no\"/><itemref idref=\"ch1\"/>"
                      "<itemref idref=\"notes\" linear=\"no\"/><itemref idref=\"ch2\" "
                      "linear=\"yes\"/>")
        << QStringList{u"text/cover.xhtml"_qs, u"text/ch1.xhtml"_qs, u"text/ch2.xhtml"_qs};
    // The chain is followed over more than one step: json leads to mid, whose type is no document
    // to show either, and mid leads to html. The result stands where json stood in the spine.
    QTest::newRow("foreign documents give way to their fallback documents")
        << Item("json", "Text/data.json", "application/json", "fallback=\"mid\"") +
               Item("mid", "Text/data.xml", "application/dtc+xml", "fallback=\"html\"") +
               Item("html", "Text/data.xhtml") + Item("ch1", "Text/ch1.xhtml")
        << QByteArray("<itemref idref=\"json\"/><itemref idref=\"ch1\"/>")
        << QStringList{u"text/data.xhtml"_qs, u"text/ch1.xhtml"_qs};
    QTest::newRow("a scripted document gives way to its fallback; scripts stay off")
        << Item("ch1", "Text/ch1.xhtml", "application/xhtml+xml",
                "properties=\"scripted\" fallback=\"plain\"") +
               Item("plain", "Text/plain.xhtml")
        << QByteArray("<itemref idref=\"ch1\"/>") << QStringList{u"text/plain.xhtml"_qs};
    // Following a leads to b and back to a, so the search has to notice the circle and end. When
    // no usable fallback is found the spine's own document stays, rather than leaving a gap.
    QTest::newRow("fallbacks in a loop, or to nothing, keep the document")
        << Item("a", "Text/a.json", "application/json", "fallback=\"b\"") +
               Item("b", "Text/b.json", "application/json", "fallback=\"a\"") +
               Item("c", "Text/c.json", "application/json", "fallback=\"missing\"")
        << QByteArray("<itemref idref=\"a\"/><itemref idref=\"c\"/>")
        << QStringList{u"text/a.json"_qs, u"text/c.json"_qs};
}

void TestPackageReader::readingOrder()
{
    QFETCH(QByteArray, manifest);
    QFETCH(QByteArray, spine);
    QFETCH(QStringList, expected);
    // The guide names the cover in every row, but only the first two rows list it in their spine.
    // In the others it must not turn up in the reading order.
    const QByteArray guide =
        "<guide><reference type=\"cover\" title=\"Cover\" href=\"Text/Cover.xhtml\"/></guide>";
    EpubFixture epub;
    epub.add(QStringLiteral("OEBPS/content.opf"),
             Opf(kMeta, manifest, "<spine>" + spine + "</spine>", guide));
    // All the files that the rows name are put into each archive. Otherwise a document could be
    // absent from the order merely because the archive lacks it, and the row would prove nothing.
    for (const char *name :
         {"Text/ch1.xhtml", "Text/ch2.xhtml", "Text/ch3.xhtml", "Text/extra.html",
          "Images/plate.jpg", "Text/notes.xml", "Text/notes.xhtml", "Text/cover.xhtml",
          "Text/data.json", "Text/data.xml", "Text/data.xhtml", "Text/plain.xhtml", "Text/a.json",
          "Text/b.json", "Text/c.json"})
        epub.add(u"OEBPS/"_qs + QLatin1String(name), Xhtml());
    TBook book;
    QCOMPARE(OpenInto(book, epub.save()).outcome, TOpenOutcome::Ok);
    QCOMPARE(ReadingOrder(book), expected);
    // front() needs a list that is not empty, so each row has to expect at least one document.
    if (expected.front() == u"text/cover.xhtml") {
        // The cover document comes through its guide entry, the first one in the list.
        QCOMPARE(book.FReadingOrder.front(), book.FItems.front().get());
    }
}

void TestPackageReader::renditionProperties()
{
    EpubFixture epub;
    // The third meta refines a single item, so it must not replace the layout of the whole
    // package, even though it comes later. The spaces around "landscape" are trimmed.
    epub.add(QStringLiteral("OEBPS/content.opf"),
             Opf(kMeta +
                     "<meta property=\"rendition:layout\">pre-paginated</meta>"
                     "<meta property=\"rendition:spread\"> landscape </meta>"
                     "<meta refines=\"#ch1\" property=\"rendition:layout\">reflowable</meta>",
                 Item("ch1", "Text/ch1.xhtml") + Item("ch2", "Text/ch2.xhtml"),
                 "<spine page-progression-direction=\"rtl\"><itemref idref=\"ch1\" "
                 "properties=\"page-spread-right  rendition:layout-reflowable\"/>"
                 "<itemref idref=\"CH2\" linear=\"no\"/><itemref idref=\"gone\"/></spine>"));
    addChapters(epub);
    TBook book;
    QCOMPARE(OpenInto(book, epub.save()).outcome, TOpenOutcome::Ok);
    const TPackageInfo &package = book.FPackage;
    QCOMPARE(package.layout, u"pre-paginated"_qs);
    QCOMPARE(package.spread, u"landscape"_qs);
    QVERIFY(package.rightToLeft());
    // CH2 is found in spite of its capitals and is kept although it is not linear. Unlike
    // FReadingOrder, this list leaves non-linear documents in and only marks them.
    QCOMPARE(package.spine.size(), size_t(2)); // the itemref that names nothing is left out
    // A spine entry holds the index of its manifest item. The index must be valid for each entry
    // kept, which is why an itemref without an item is dropped.
    QCOMPARE(package.manifest[size_t(package.spine[0].item)].id, u"ch1"_qs);
    // The attribute has two spaces between its values, and no empty string may come out of the
    // split.
    QCOMPARE(package.spine[0].properties,
             (QStringList{u"page-spread-right"_qs, u"rendition:layout-reflowable"_qs}));
    QVERIFY(package.spine[0].linear);
    QCOMPARE(package.manifest[size_t(package.spine[1].item)].id, u"ch2"_qs);
    QVERIFY(!package.spine[1].linear);
    QCOMPARE(package.manifest[0].path, u"OEBPS/text/ch1.xhtml"_qs);
    // The lookup takes an archive path in any letter case. The addresses are compared, so it has
    // to return the manifest's own element and not an equal copy.
    QCOMPARE(package.itemAt(u"OEBPS/Text/CH2.xhtml"_qs), &package.manifest[1]);
}

void TestPackageReader::reopenRebuilds()
{
    EpubFixture epub;
    epub.add(QStringLiteral("OEBPS/content.opf"), Opf(kMeta, kThreeChapters, kSpine123));
    // The contents lead to a place inside a chapter because such places add entries of their own
    // to FItems. Those have to be cleared on the second open along with the manifest's.
    epub.add(QStringLiteral("OEBPS/toc.ncx"), Ncx(NavPoint("One", "Text/ch1.xhtml#a")));
    const QString path = epub.save();
    TBook book;
    QCOMPARE(OpenInto(book, path).outcome, TOpenOutcome::Ok);
    const QStringList items = ItemLines(book);
    const QStringList toc = TocLines(book);
    // Both fields are set by hand to values that a fresh book does not have, so that the reset by
    // the second open can be seen.
    book.FFindString = QStringLiteral("needle");
    book.FCurrPage = 3;
    QCOMPARE(OpenInto(book, path).outcome, TOpenOutcome::Ok);
    QCOMPARE(ItemLines(book), items);
    QCOMPARE(TocLines(book), toc);
    QCOMPARE(book.FFindString, QString());
    QCOMPARE(book.FCurrPage, 0);
}

void TestPackageReader::prefixedPackageAndNcx()
{
    EpubFixture epub;
    // Here each package element carries a prefix, and the NCX below does the same. Names compared
    // as written, such as "manifest" against "opf:manifest", would find nothing in either
    // document.
    epub.add(QStringLiteral("OEBPS/content.opf"),
             "<?xml version=\"1.0\"?>\n"
             "<opf:package xmlns:opf=\"http://www.idpf.org/2007/opf\" version=\"2.0\">"
             "<opf:metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>P</dc:title>"
             "</opf:metadata><opf:manifest>"
             "<opf:item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>"
             "<opf:item id=\"ch1\" href=\"Text/ch1.xhtml\" media-type=\"application/xhtml+xml\"/>"
             "</opf:manifest><opf:spine><opf:itemref idref=\"ch1\"/></opf:spine>"
             "<opf:guide><opf:reference type=\"cover\" title=\"C\" href=\"Text/ch1.xhtml\"/>"
             "</opf:guide></opf:package>");
    epub.add(QStringLiteral("OEBPS/toc.ncx"),
             "<ncx:ncx xmlns:ncx=\"http://www.daisy.org/z3986/2005/ncx/\"><ncx:navMap>"
             "<ncx:navPoint><ncx:navLabel><ncx:text>Prefixed</ncx:text></ncx:navLabel>"
             "<ncx:content src=\"Text/ch1.xhtml#x\"/></ncx:navPoint></ncx:navMap></ncx:ncx>");
    TBook book;
    const OpenResult result = OpenInto(book, epub.save());
    QCOMPARE(result.error, QString());
    QCOMPARE(result.outcome, TOpenOutcome::Ok);
    QCOMPARE(book.FMetaTitle, QStringLiteral("P"));
    // The cover and the navPoint lead to the same chapter and still remain two separate root
    // nodes.
    QCOMPARE(TocLines(book),
             (QStringList{u"C -> text/ch1.xhtml"_qs, u"Prefixed -> text/ch1.xhtml#x"_qs}));
}

void TestPackageReader::percentEscapedAddresses()
{
    EpubFixture epub;
    // The escapes stand for a space and, as two UTF-8 bytes, for an accented letter. The NCX's own
    // address is escaped too, so finding the contents file already depends on the decoding.
    epub.add(QStringLiteral("OEBPS/content.opf"),
             Opf(kMeta,
                 Item("ncx", "my%20toc.ncx", "application/x-dtbncx+xml") +
                     Item("one", "page%20one.xhtml") + Item("two", "Caf%C3%A9.xhtml"),
                 "<spine><itemref idref=\"one\"/></spine>"));
    // The first navPoint writes the space plainly, the nested one escapes it, and the last has its
    // hex digits in lower case. All three have to find their manifest items, and the tree then
    // shows the manifest's spelling.
    epub.add(QStringLiteral("OEBPS/my toc.ncx"),
             Ncx(NavPoint("One", "page one.xhtml", NavPoint("Deep", "page%20one.xhtml#deep")) +
                 NavPoint("Two", "caf%c3%a9.xhtml")));
    epub.add(QStringLiteral("OEBPS/page one.xhtml"), Xhtml());
    TBook book;
    const OpenResult result = OpenInto(book, epub.save());
    QCOMPARE(result.error, QString());
    QCOMPARE(result.outcome, TOpenOutcome::Ok);
    // hrefs stay as written (lower-cased); matching decodes them.
    QCOMPARE(TocLines(book),
             (QStringList{u"One -> page%20one.xhtml"_qs, u"  Deep -> page%20one.xhtml#deep"_qs,
                          u"Two -> caf%c3%a9.xhtml"_qs}));
}

void TestPackageReader::missingDocumentsLeftOut()
{
    // Spine and manifest name documents the archive lacks; one is spelled in another case than
    // its entry, one is remote.
    const QByteArray manifest = Item("ch1", "Text/CH1.xhtml") + Item("gone", "Text/gone.xhtml") +
                                Item("ch2", "Text/ch2.xhtml") + Item("lost", "Text/lost.html") +
                                Item("far", "https://example.org/far.xhtml");
    const QByteArray spine = "<spine><itemref idref=\"gone\"/><itemref idref=\"ch1\"/>"
                             "<itemref idref=\"far\"/><itemref idref=\"ch2\"/></spine>";
    EpubFixture epub;
    epub.add(QStringLiteral("OEBPS/content.opf"), Opf(kMeta, manifest, spine));
    addChapters(epub);
    TBook book;
    QCOMPARE(OpenInto(book, epub.save()).outcome, TOpenOutcome::Ok);
    // The spine lists four documents and two are left: "gone" has no entry in the archive and
    // "far" lies outside it. Chapter 1 stays despite its different letter case.
    QCOMPARE(ReadingOrder(book), (QStringList{u"text/ch1.xhtml"_qs, u"text/ch2.xhtml"_qs}));
    // They stay in the manifest's entries and the contents: only loading them is spared.
    QCOMPARE(book.FItems.size(), size_t(5));
    // One node for each of the four spine items. The item "lost" is in the manifest only, which is
    // why there are five entries but four contents lines.
    QCOMPARE(TocLines(book).size(), 4);
}

void TestPackageReader::refusedHrefs_data()
{
    QTest::addColumn<QByteArray>("href");
    QTest::addColumn<bool>("refused");

    // What counts is the address after decoding. A NUL, a line feed or another control character
    // in it gets the item refused, even when the part before it would name a real chapter.
    QTest::newRow("escaped NUL") << QByteArray("Text/ch1.xhtml%00.jpg") << true;
    QTest::newRow("escaped NUL alone") << QByteArray("%00") << true;
    QTest::newRow("escaped line feed") << QByteArray("Text/ch%0A1.xhtml") << true;
    // Strict XML 1.0 does not allow a reference to this character. The row expects the open to
    // succeed nonetheless and to lose only the item that uses it.
    QTest::newRow("character reference to a control") << QByteArray("Text/ch&#1;1.xhtml") << true;
    QTest::newRow("escaped DEL") << QByteArray("Text/ch1%7F.xhtml") << true;
    QTest::newRow("escaped space is fine") << QByteArray("Text/ch%201.xhtml") << false;
    // A percent sign without two hex digits after it is no escape and no reason to refuse the
    // item.
    QTest::newRow("a lone percent is fine") << QByteArray("Text/100%.xhtml") << false;
}

void TestPackageReader::refusedHrefs()
{
    QFETCH(QByteArray, href);
    QFETCH(bool, refused);

    // The same address goes into the manifest, the guide and the NCX, since each of the three is
    // read on its own and each has to refuse it. It is inserted raw, so a row must not contain a
    // quotation mark.
    const QByteArray manifest = Item("ncx", "toc.ncx", "application/x-dtbncx+xml") +
                                Item("odd", href) + Item("ch1", "Text/ch1.xhtml");
    const QByteArray guide =
        "<guide><reference type=\"cover\" title=\"C\" href=\"" + href + "\"/></guide>";
    EpubFixture epub;
    epub.add(QStringLiteral("OEBPS/content.opf"),
             Opf(kMeta, manifest, "<spine><itemref idref=\"odd\"/><itemref idref=\"ch1\"/></spine>",
                 guide));
    epub.add(QStringLiteral("OEBPS/toc.ncx"),
             Ncx(NavPoint("Odd", href.constData()) + NavPoint("One", "Text/ch1.xhtml")));
    addChapters(epub);
    TBook book;
    const OpenResult result = OpenInto(book, epub.save());
    QCOMPARE(result.error, QString());
    QCOMPARE(result.outcome, TOpenOutcome::Ok);
    bool listed = false;
    for (const auto &item : book.FItems)
        listed = listed || item->id == u"odd"_qs || item->id == u"cover"_qs;
    // In the rows that are accepted the address has no file in the archive, and the item is listed
    // all the same: a missing file keeps a document from being read, not from being listed.
    QCOMPARE(listed, !refused);
    if (refused) {
        // The item, the cover and the contents entry that name it are left out, nothing else.
        QCOMPARE(TocLines(book), QStringList{u"One -> text/ch1.xhtml"_qs});
        QCOMPARE(ReadingOrder(book), QStringList{u"text/ch1.xhtml"_qs});
    }
}

void TestPackageReader::caps_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");

    QTest::newRow("too many manifest items")
        << u"items"_qs
        << u"cannot be opened: its package document lists more than 100,000 items"_qs;
    QTest::newRow("too many guide covers")
        << u"covers"_qs
        << u"cannot be opened: its package document lists more than 100,000 items"_qs;
    QTest::newRow("container larger than 16 MiB")
        << u"container"_qs
        << u"cannot be read: the entry META-INF/container.xml is larger than 16 MiB"_qs;
    QTest::newRow("contents file larger than 16 MiB")
        << u"ncx"_qs << u"cannot be read: the entry OEBPS/toc.ncx is larger than 16 MiB"_qs;
}

void TestPackageReader::caps()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);

    // One more than the limit of 100,000, so the very first item beyond it has to stop the open.
    const int count = 100001;
    QByteArray many;
    EpubFixture epub;
    if (kind == u"items") {
        for (int i = 0; i < count; ++i)
            many += "<item id=\"i" + QByteArray::number(i) + "\" href=\"t" + QByteArray::number(i) +
                    ".xhtml\" media-type=\"application/xhtml+xml\"/>";
        epub.add(QStringLiteral("OEBPS/content.opf"), Opf(kMeta, many));
    } else if (kind == u"covers") {
        // The limit holds for covers as well as for manifest items, and the message is the same.
        // Without it a guide could make entries without end although the manifest is short.
        for (int i = 0; i < count; ++i)
            many += "<reference type=\"cover\" href=\"c" + QByteArray::number(i) + ".xhtml\"/>";
        epub.add(QStringLiteral("OEBPS/content.opf"),
                 Opf(kMeta, kThreeChapters, kSpine123, "<guide>" + many + "</guide>"));
    } else if (kind == u"container") {
        // 17 MiB of spaces exceed the limit of 16 MiB once unpacked but compress to very little,
        // so the archive on disk stays small.
        epub.container("<?xml version=\"1.0\"?><container><!--" +
                       QByteArray(17 * 1024 * 1024, ' ') + "--></container>");
    } else {
        epub.add(QStringLiteral("OEBPS/content.opf"), Opf(kMeta, kThreeChapters, kSpine123));
        epub.add(QStringLiteral("OEBPS/toc.ncx"),
                 Ncx("<!--" + QByteArray(17 * 1024 * 1024, ' ') + "-->"));
    }
    TBook book;
    const OpenResult result = OpenInto(book, epub.save());
    QVERIFY(!result.outcome);
    // Only the start of the message is printed on a failure, in case it has grown very long.
    QVERIFY2(result.error.startsWith(u"\u201Cbook.epub\u201D "_qs + reason + u'.'),
             qPrintable(result.error.left(300)));
}

void TestPackageReader::manyCovers()
{
    // Each cover goes in front of the tree; many of them must not take quadratic time.
    const int count = 90000;
    QByteArray references;
    for (int i = 0; i < count; ++i)
        references += "<reference type=\"cover\" title=\"C" + QByteArray::number(i) +
                      "\" href=\"Text/ch1.xhtml#c" + QByteArray::number(i) + "\"/>";
    EpubFixture epub;
    epub.add(QStringLiteral("OEBPS/content.opf"),
             Opf(kMeta, kThreeChapters, kSpine123, "<guide>" + references + "</guide>"));
    epub.add(QStringLiteral("OEBPS/toc.ncx"), Ncx(NavPoint("One", "Text/ch1.xhtml")));
    addChapters(epub);
    TBook book;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(OpenInto(book, epub.save()).outcome, TOpenOutcome::Ok);
    // The measured time includes writing the archive, as save() is called inside the timed
    // expression. The limit is wide so that a slow machine does not fail the test.
    QVERIFY2(timer.elapsed() < 30000, "no hang"); // about a second; quadratic took minutes
    QCOMPARE(book.FToc.size(), size_t(count + 1));
    // The covers stand in reverse order: the last one read, C89999, is first, and C0 is at index
    // 89999, just before the NCX's only node.
    QCOMPARE(book.FToc.front().caption, u"C89999"_qs);
    QCOMPARE(book.FToc[count - 1].caption, u"C0"_qs);
    QCOMPARE(book.FToc.back().caption, u"One"_qs);
}

void TestPackageReader::eachEntryReadOnce()
{
    // The contents file is the package document itself, under another spelling: it is read
    // once, and reading it again costs nothing.
    const QByteArray opf =
        Opf(kMeta,
            Item("ncx", "CONTENT.opf", "application/x-dtbncx+xml") + Item("ch1", "Text/ch1.xhtml"),
            "<spine><itemref idref=\"ch1\"/></spine>");
    EpubFixture epub;
    epub.add(QStringLiteral("OEBPS/content.opf"), opf);
    addChapters(epub);
    TBook book;
    const OpenResult result = OpenInto(book, epub.save());
    QCOMPARE(result.error, QString());
    QCOMPARE(result.outcome, TOpenOutcome::Ok);
    // The count is taken before the container is read below, so that this extra read cannot change
    // it.
    const qint64 inflated = book.FEpub->bytesInflated();
    const qint64 container = book.FEpub->readEntry(u"META-INF/container.xml"_qs, 1 << 20)->size();
    // Both sizes are those of the unpacked text. A second read of the package under its other
    // spelling would add opf.size() once more, and a chapter read during the open would show up
    // here too.
    QCOMPARE(inflated, container + opf.size());
}

void TestPackageReader::unknownFormatMessage()
{
    // Without a reason given, the message falls back on a general wording. It names only the last
    // part of the path, and no such file has to exist.
    QCOMPARE(UnknownFormatMessage(u"/some/folder/odd.epub"_qs),
             u"\u201Codd.epub\u201D has no package document that lists the book's files and the "
             "order to read them in."_qs);
    QCOMPARE(NoDocumentsToReadReason(),
             u"has no documents to read: its reading order (the spine of its package document) "
             "lists none that the book holds"_qs);
}

void TestPackageReader::legacyMediaTypes()
{
    // An OEBPS 1.2 package: its documents and style sheets under their old types are read as
    // HTML and CSS, so that they are in the reading order and served as what they are.
    EpubFixture epub;
    // The second document's type has spaces around it and is in capitals, so types are trimmed and
    // compared without regard to letter case before they are replaced. The picture's type shows
    // that others pass unchanged.
    epub.add(QStringLiteral("OEBPS/content.opf"),
             Opf(kMeta,
                 Item("a", "a.htm", "text/x-oeb1-document") +
                     Item("b", "b.htm", " TEXT/X-OEB1-DOCUMENT ") +
                     Item("css", "old.css", "text/x-oeb1-css") + Item("pic", "p.png", "image/png"),
                 "<spine><itemref idref=\"a\"/><itemref idref=\"b\"/></spine>"));
    for (const char *name : {"OEBPS/a.htm", "OEBPS/b.htm"})
        epub.add(QString::fromLatin1(name), "<html><body><p>old</p></body></html>");
    epub.add(QStringLiteral("OEBPS/old.css"), "p {}");
    TBook book;
    QCOMPARE(OpenInto(book, epub.save()).outcome, TOpenOutcome::Ok);
    QStringList order;
    for (const THRef *entry : book.FReadingOrder)
        order.append(entry->href);
    QCOMPARE(order, (QStringList{u"a.htm"_qs, u"b.htm"_qs}));
    QStringList types;
    for (const ManifestItem &item : book.FPackage.manifest)
        types.append(item.mediaType);
    QCOMPARE(types,
             (QStringList{u"text/html"_qs, u"text/html"_qs, u"text/css"_qs, u"image/png"_qs}));
    // The map is indexed by the key that TEntryIndex makes from a path, not by the path itself, so
    // a lookup has to go through the same function.
    QCOMPARE(book.FMediaTypes.value(TEntryIndex::keyFor(u"OEBPS/a.htm"_qs, nullptr)),
             u"text/html"_qs);
    QCOMPARE(book.FMediaTypes.value(TEntryIndex::keyFor(u"OEBPS/old.css"_qs, nullptr)),
             u"text/css"_qs);
}

// The tests need no windows, so an application object without a GUI is enough and they can run
// where there is no display.
QTEST_GUILESS_MAIN(TestPackageReader)
#include "tst_packagereader.moc"
