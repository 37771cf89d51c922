/*
 * Checks how a book's cover is found, drawn and written as a PNG thumbnail, both through direct
 * calls and by running the built program. The direct calls show what the program's output cannot,
 * such as which entry was chosen and why; the runs check exit codes, messages and what is left in
 * the output folder. A function whose name ends in _data fills a table, and Qt Test calls its
 * partner once for each row. Fixtures and temporary folders are local to a test function, so rows
 * share no files and the folders go when the function returns.
 */
#include "BookModel.h"
#include "Corpus.h"
#include "CoverFinder.h"
#include "CoverRenderer.h"
#include "EpubArchive.h"
#include "EpubFixture.h"
#include "Errors.h"
#include "PackageReader.h"
#include "Thumbnailer.h"
#include "Watchdog.h"

#include <atomic>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace Qt::StringLiterals;
using namespace vornelle;
using vornelle::test::EpubFixture;
using vornelle::test::Item;
using vornelle::test::Opf;
using vornelle::test::Xhtml;

// Lets a test table carry a CoverSource: addColumn and QFETCH pass values through Qt's meta-type
// system.
Q_DECLARE_METATYPE(vornelle::CoverSource)

namespace {

struct Run
{
    // Stays -1 when the program did not start, did not finish or crashed, so it can never equal an
    // exit code that a test expects.
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the program to its end and collects both output streams. An empty workingDir keeps the
// test's own working folder; a test that passes relative names sets it to control where they lead.
Run runThumbnailer(const QStringList &args, const QString &workingDir = {})
{
    QProcess process;
    if (!workingDir.isEmpty())
        process.setWorkingDirectory(workingDir);
    process.start(QStringLiteral(VORNELLE_THUMBNAILER), args);
    Run run;
    // False both when a minute has passed and when the program could not be started; errorString
    // tells the two apart.
    if (!process.waitForFinished(60000)) {
        qWarning("the thumbnailer did not finish: %s", qPrintable(process.errorString()));
        process.kill();
        // Waits for the killed process to end, so that the QProcess is not destroyed while it
        // still runs.
        process.waitForFinished();
        return run;
    }
    // After a crash exitCode() has no meaning, hence the check of the exit status first.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// Hidden and system entries are listed too, so a leftover temporary file with a dotted name is
// noticed. QDir sorts by name unless told otherwise, which lets tests compare the result with a
// list in fixed order.
QStringList folderEntries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                               QDir::NoDotAndDotDot);
}

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The upper left quarter is black and the rest has the given colour: for 30 x 20 pixels, columns 0
// to 14 of rows 0 to 9. Halves round down, so a side of one pixel gives no black part.
QByteArray picture(QSize size, QColor color, const char *format = "png")
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    // A second colour, so that a thumbnail of it is never one flat colour.
    for (int y = 0; y < size.height() / 2; ++y)
        for (int x = 0; x < size.width() / 2; ++x)
            image.setPixelColor(x, y, Qt::black);
    return encoded(image, format);
}

// The CRC-32 that PNG chunks carry, worked out bit by bit. A wrong checksum could get a picture
// refused as damaged before its declared size is looked at.
quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFF;
    for (const char byte : bytes) {
        // Without the cast a byte above 0x7F could be sign-extended and disturb the upper bits of
        // crc.
        crc ^= uchar(byte);
        // The term in brackets is all ones when the lowest bit is set and zero otherwise, so the
        // polynomial is applied just for set bits, without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// Overwrites width bytes in place, highest byte first; at + width must lie within bytes. The value
// 9000 (0x2328) with width 4 becomes 00 00 23 28.
void putBigEndian(QByteArray &bytes, qsizetype at, quint32 value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[at + i] = char((value >> (8 * (width - 1 - i))) & 0xFF);
}

// A small PNG whose header says it is width x height pixels (checksum made to match).
QByteArray pngDeclaring(quint32 width, quint32 height)
{
    QByteArray png = picture(QSize(8, 8), Qt::red);
    // The chunk's type name is followed by the width (4 bytes), the height (4) and five more
    // header bytes, then by the checksum. The checksum covers type and data, 4 + 13 = 17 bytes, so
    // it starts at ihdr + 17 and must be computed after both sizes are written.
    const qsizetype ihdr = png.indexOf("IHDR");
    putBigEndian(png, ihdr + 4, width, 4);
    putBigEndian(png, ihdr + 8, height, 4);
    putBigEndian(png, ihdr + 17, crc32(png.mid(ihdr, 17)), 4);
    return png;
}

// A small JPEG whose frame header says it is width x height pixels.
QByteArray jpegDeclaring(quint16 width, quint16 height)
{
    QByteArray jpeg = picture(QSize(16, 16), Qt::red, "jpeg");
    // Finds the marker of a baseline frame header. After its two bytes come the length (2) and the
    // sample precision (1), so the height is at offset 5 and the width at 7, in that order. JPEG
    // has no checksum to renew.
    const qsizetype sof = jpeg.indexOf("\xFF\xC0");
    putBigEndian(jpeg, sof + 5, height, 2);
    putBigEndian(jpeg, sof + 7, width, 2);
    return jpeg;
}

// A book whose manifest marks cover as its cover picture.
QString bookWithCover(EpubFixture &fixture, const QByteArray &cover,
                      const QByteArray &href = "images/cover.png",
                      const QByteArray &mediaType = "image/png")
{
    // Entries the caller added earlier stay in the fixture and are saved too. The fixture must
    // outlive the use of the returned path, since its temporary folder holds the book. The href
    // serves both as manifest address and as entry name, so it should hold no escapes.
    fixture
        .add(u"OEBPS/content.opf"_s,
             Opf("<dc:title>T</dc:title>",
                 Item("c1", "text/c1.xhtml") +
                     Item("cover", href, mediaType, "properties=\"cover-image\""),
                 "<spine><itemref idref=\"c1\"/></spine>"))
        .add(u"OEBPS/text/c1.xhtml"_s, Xhtml());
    // A null cover leaves the entry out while the manifest still names it; an empty one that is
    // not null would be written as an empty entry.
    if (!cover.isNull())
        fixture.add(u"OEBPS/"_s + QString::fromUtf8(href), cover);
    return fixture.save();
}

// The defaults describe a failed thumbnail, so a file that cannot be opened passes none of the
// checks by accident.
struct ThumbnailCheck
{
    QSize size;
    bool png = false;
    bool blank = true;
};

ThumbnailCheck inspect(const QString &path)
{
    ThumbnailCheck check;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return check;
    // Reads the signature from the raw bytes, which proves the file format independently of the
    // image reader used next.
    check.png = file.read(8) == QByteArray("\x89PNG\r\n\x1a\n", 8);
    const QImage image(path, "png");
    check.size = image.size();
    // Stops at the first pixel that differs from the upper left one. An image that failed to load
    // has no rows, so blank stays true.
    for (int y = 0; y < image.height() && check.blank; ++y)
        for (int x = 0; x < image.width() && check.blank; ++x)
            check.blank = image.pixel(x, y) == image.pixel(0, 0);
    return check;
}

int largerSide(QSize size)
{
    return qMax(size.width(), size.height());
}

// Does in this process what precedes drawing: reads the package into a book, then asks the finder.
// The optional is empty when no cover was found, so callers check it before they look at entry or
// source.
std::optional<CoverEntry> findCover(const QString &bookPath, QString *problem = nullptr)
{
    TBook book;
    ReadBookPackage(book, bookPath);
    CoverFinder finder(book);
    const auto found = finder.find();
    if (problem)
        *problem = finder.problem();
    return found;
}

} // namespace

class TestThumbnailer : public QObject
{
    Q_OBJECT

private slots:
    void corpusCovers_data();
    void corpusCovers();
    void coverOrder_data();
    void coverOrder();
    void firstPicture_data();
    void firstPicture();
    void refusedBooks_data();
    void refusedBooks();
    void svgCoverReadsOnlyTheBook();
    void inputForms_data();
    void inputForms();
    void usageErrors_data();
    void usageErrors();
    void timeLimit();
    void watchdog();
    void writeFailureLeavesNothing();
};

void TestThumbnailer::corpusCovers_data()
{
    QTest::addColumn<QString>("book");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("source"); // a CoverSource, or -1 for a book without a cover
    // True for an SVG cover, which has no pixel size of its own to limit the thumbnail.
    QTest::addColumn<bool>("drawing");

    if (vornelle::test::CorpusDir().isEmpty()) {
        // The empty book name makes corpusCovers skip, so a machine without the corpus reports a
        // skip instead of a failure.
        QTest::newRow("no corpus") << QString() << 0 << -1 << false;
        return;
    }
    const int coverImage = int(CoverSource::CoverImageItem);
    const int meta = int(CoverSource::MetaCover);
    const int first = int(CoverSource::FirstPicture);
    QTest::newRow("EPUB 3 cover-image, JPEG")
        << u"idpf-samples__moby-dick.epub"_s << 256 << coverImage << false;
    QTest::newRow("EPUB 3 cover-image, PNG")
        << u"idpf-samples__childrens-literature.epub"_s << 96 << coverImage << false;
    QTest::newRow("EPUB 2 meta cover")
        << u"readest__war-peace-noimages.epub"_s << 128 << meta << false;
    QTest::newRow("EPUB 2 meta cover, an id with a dot")
        << u"readium-viewer__NeHe-EPUB-17-32_pre-case-fix.epub"_s << 256 << meta << false;
    QTest::newRow("SVG cover") << u"se__ambrose-bierce_the-devils-dictionary.epub"_s << 256
                               << coverImage << true;
    QTest::newRow("first picture, smaller than the size")
        << u"epubcheck__epub3__resources-cmt-image-gif-valid.epub"_s << 256 << first << false;
    QTest::newRow("no cover") << u"bmaupin__minimal-v2.epub"_s << 256 << -1 << false;
}

void TestThumbnailer::corpusCovers()
{
    QFETCH(QString, book);
    QFETCH(int, size);
    QFETCH(int, source);
    QFETCH(bool, drawing);
    if (book.isEmpty())
        QSKIP("the corpus is not there");
    const QString bookPath = vornelle::test::CorpusDir() + u"/books/"_s + book;
    if (!QFile::exists(bookPath))
        QSKIP("this book is not in the corpus");

    // The direct search comes first: it tells which entry was chosen, and the thumbnail is later
    // measured against that entry.
    const std::optional<CoverEntry> cover = findCover(bookPath);
    QCOMPARE(cover.has_value(), source >= 0);
    QTemporaryDir out;
    const QString output = out.filePath(u"thumb.png"_s);
    const Run run = runThumbnailer({u"-s"_s, QString::number(size), bookPath, output});
    // A book without a cover is an ordinary failure with a message and no output file. Returning
    // here also keeps the code below from reading an empty cover.
    if (source < 0) {
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(u"no cover picture"_s), qPrintable(run.err));
        QVERIFY(folderEntries(out.path()).isEmpty());
        return;
    }
    QCOMPARE(int(cover->source), source);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // The thumbnail must be the sole entry: a temporary file left beside it would show up in the
    // list.
    QCOMPARE(folderEntries(out.path()), QStringList{u"thumb.png"_s});

    // The picture's own size, read straight from the archive.
    int expected = size;
    // A bitmap is scaled down but not up: asked for 256, a picture of 300 x 400 gives a larger
    // side of 256, while one of 30 x 20 keeps 30. A drawing is expected to fill the requested
    // size.
    if (!drawing) {
        EpubArchive archive;
        archive.SetFileName(bookPath);
        // Reads at most 64 MiB. A failed read becomes an empty array, which has no valid picture
        // size and so fails the check below.
        const QByteArray bytes = archive.readEntry(cover->entry, 64 << 20).value_or(QByteArray());
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        // The reader takes the size without decoding the whole picture, and recognises the format
        // from the content since a buffer has no file name.
        const QSize own = QImageReader(&buffer).size();
        QVERIFY(own.isValid());
        expected = qMin(size, largerSide(own));
    }
    const ThumbnailCheck check = inspect(output);
    QVERIFY(check.png);
    QCOMPARE(largerSide(check.size), expected);
    QVERIFY(!check.blank);
}

void TestThumbnailer::coverOrder_data()
{
    QTest::addColumn<QByteArray>("metadata");
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<QByteArray>("guide");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<CoverSource>("source");

    // Picture a comes first both in the manifest and in the reading order, so a row that expects b
    // shows that something other than position decided.
    const QByteArray pictures = Item("a", "images/a.png", "image/png") +
                                Item("b", "images/b.png", "image/png") +
                                Item("c1", "text/c1.xhtml");
    // The property list holds two words, so cover-image has to be found within the list. The meta
    // element names a, the wrong answer here.
    QTest::newRow("cover-image before meta cover")
        << QByteArray("<meta name=\"cover\" content=\"a\"/>")
        << pictures + Item("b2", "images/b.png", "image/png", "properties=\"svg cover-image\"")
        << QByteArray() << u"OEBPS/images/b.png"_s << CoverSource::CoverImageItem;
    QTest::newRow("meta cover by id")
        << QByteArray("<meta content=\"b\" name=\"cover\"/>") << pictures << QByteArray()
        << u"OEBPS/images/b.png"_s << CoverSource::MetaCover;
    // Here content is the address of a manifest item, not an id.
    QTest::newRow("meta cover by href")
        << QByteArray("<meta name=\"cover\" content=\"images/b.png\"/>") << pictures << QByteArray()
        << u"OEBPS/images/b.png"_s << CoverSource::MetaCover;
    // A guide cover without an id is known as "cover" too; it is a page, not the picture.
    QTest::newRow("meta cover id shared with the guide's cover page")
        << QByteArray("<meta name=\"cover\" content=\"cover\"/>")
        << Item("page", "text/cover.xhtml") + Item("c1", "text/c1.xhtml") +
               Item("cover", "images/b.png", "image/png")
        << QByteArray("<guide><reference type=\"cover\" href=\"text/cover.xhtml\"/></guide>")
        << u"OEBPS/images/b.png"_s << CoverSource::MetaCover;
    // The item c1 is a page, so the meta element yields no picture; the search falls through to
    // the pages, where c1 shows a.
    QTest::newRow("meta cover naming a page: the first picture instead")
        << QByteArray("<meta name=\"cover\" content=\"c1\"/>") << pictures << QByteArray()
        << u"OEBPS/images/a.png"_s << CoverSource::FirstPicture;
    // The archive never gets gone.png, so the marked item must be dropped in favour of the meta
    // element's b.
    QTest::newRow("a missing cover-image entry: the next candidate")
        << QByteArray("<meta name=\"cover\" content=\"b\"/>")
        << pictures + Item("gone", "images/gone.png", "image/png", "properties=\"cover-image\"")
        << QByteArray() << u"OEBPS/images/b.png"_s << CoverSource::MetaCover;
    // The cover page is not in the spine and shows b, while the spine's c1 shows a. Getting b
    // proves that the guide is followed before the reading order.
    QTest::newRow("the guide's cover page comes first")
        << QByteArray() << pictures + Item("page", "text/cover.xhtml")
        << QByteArray("<guide><reference type=\"cover\" href=\"text/cover.xhtml\"/></guide>")
        << u"OEBPS/images/b.png"_s << CoverSource::FirstPicture;
}

void TestThumbnailer::coverOrder()
{
    QFETCH(QByteArray, metadata);
    QFETCH(QByteArray, manifest);
    QFETCH(QByteArray, guide);
    QFETCH(QString, entry);
    QFETCH(CoverSource, source);

    // The archive's pages and pictures are the same for each row; just the package document
    // changes, so a different result can come only from it.
    EpubFixture fixture;
    fixture
        .add(u"OEBPS/content.opf"_s,
             Opf(metadata, manifest, "<spine><itemref idref=\"c1\"/></spine>", guide))
        .add(u"OEBPS/text/c1.xhtml"_s, Xhtml("<p>one</p><img src=\"../images/a.png\"/>"))
        .add(u"OEBPS/text/cover.xhtml"_s, Xhtml("<img src=\"../images/b.png\" alt=\"\"/>"))
        .add(u"OEBPS/images/a.png"_s, picture(QSize(4, 4), Qt::red))
        .add(u"OEBPS/images/b.png"_s, picture(QSize(4, 4), Qt::blue));
    const QString path = fixture.save();
    QVERIFY(!path.isEmpty());

    const std::optional<CoverEntry> cover = findCover(path);
    QVERIFY(cover);
    QCOMPARE(cover->entry, entry);
    QCOMPARE(cover->source, source);
}

void TestThumbnailer::firstPicture_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("entry");

    // The address is resolved from OEBPS/Text and unescaped, so "../Images/the%20cover.png" must
    // match an entry with a real space in its name.
    QTest::newRow("img, %-escaped, relative to the document")
        << Xhtml("<h1>Title</h1><div><img src=\"../Images/the%20cover.png\" alt=\"\"/></div>")
        << u"OEBPS/Images/the cover.png"_s;
    QTest::newRow("SVG image, xlink:href")
        << Xhtml("<svg xmlns=\"http://www.w3.org/2000/svg\" "
                 "xmlns:xlink=\"http://www.w3.org/1999/xlink\" viewBox=\"0 0 10 10\">"
                 "<image width=\"10\" height=\"10\" xlink:href=\"../Images/the%20cover.png\"/>"
                 "</svg>")
        << u"OEBPS/Images/the cover.png"_s;
    QTest::newRow("SVG image, SVG 2 href")
        << Xhtml("<svg xmlns=\"http://www.w3.org/2000/svg\"><image href=\"../Images/small.gif\"/>"
                 "</svg>")
        << u"OEBPS/Images/small.gif"_s;
    // A data: address names no entry in the archive, so the search has to go on to the next
    // picture in the page.
    QTest::newRow("a picture written into the page is passed over")
        << Xhtml("<img src=\"data:image/png;base64,iVBORw0KGgo=\"/><img "
                 "src=\"../Images/small.gif\"/>")
        << u"OEBPS/Images/small.gif"_s;
    QTest::newRow("a picture missing from the book is passed over")
        << Xhtml("<img src=\"../Images/gone.png\"/><img src=\"../Images/small.gif\"/>")
        << u"OEBPS/Images/small.gif"_s;
}

void TestThumbnailer::firstPicture()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, entry);

    EpubFixture fixture;
    // No item is marked as cover and there is neither a meta element nor a guide, so just the
    // pages can supply the picture. The second page shows small.gif; rows that expect the other
    // picture would fail if the search did not start with c1.
    fixture
        .add(u"OEBPS/content.opf"_s,
             Opf("<dc:title>T</dc:title>",
                 Item("c1", "Text/c1.xhtml") + Item("c2", "Text/c2.xhtml") +
                     Item("p", "Images/the%20cover.png", "image/png") +
                     Item("g", "Images/small.gif", "image/gif"),
                 "<spine><itemref idref=\"c1\"/><itemref idref=\"c2\"/></spine>"))
        .add(u"OEBPS/Text/c1.xhtml"_s, document)
        .add(u"OEBPS/Text/c2.xhtml"_s, Xhtml("<img src=\"../Images/small.gif\"/>"))
        .add(u"OEBPS/Images/the cover.png"_s, picture(QSize(300, 400), Qt::green))
        .add(u"OEBPS/Images/small.gif"_s, picture(QSize(30, 20), Qt::yellow, "png"));
    const QString path = fixture.save();
    QVERIFY(!path.isEmpty());

    const std::optional<CoverEntry> cover = findCover(path);
    QVERIFY(cover);
    QCOMPARE(cover->entry, entry);
    QCOMPARE(cover->source, CoverSource::FirstPicture);

    // Drawn in-process too: a picture named .gif that holds a PNG is read by its content.
    const CoverThumbnail thumbnail = MakeCoverThumbnail(path, 128);
    // The 300 x 400 picture shrinks to 96 x 128, whereas the 30 x 20 one is already below 128 and
    // keeps its size.
    QCOMPARE(largerSide(thumbnail.image.size()), entry.endsWith(u".gif"_s) ? 30 : 128);
}

void TestThumbnailer::refusedBooks_data()
{
    QTest::addColumn<QByteArray>("cover"); // null: no entry at all
    QTest::addColumn<QByteArray>("href");
    QTest::addColumn<QByteArray>("mediaType");
    QTest::addColumn<QString>("reason");

    const QByteArray png = "image/png";
    // The file itself is tiny; just its header claims the size. The refusal must therefore rest on
    // the declared size, before memory for the pixels is needed.
    QTest::newRow("PNG declaring 100,000 x 100,000 pixels")
        << pngDeclaring(100000, 100000) << QByteArray("images/cover.png") << png
        << u"cover picture too large (100,000 x 100,000 pixels"_s;
    // JPEG stores each side in 16 bits, at most 65,535, so this row uses 60,000 where the PNG row
    // has 100,000.
    QTest::newRow("JPEG declaring 60,000 x 60,000 pixels")
        << jpegDeclaring(60000, 60000) << QByteArray("images/cover.jpg") << QByteArray("image/jpeg")
        << u"cover picture too large (60,000 x 60,000 pixels"_s;
    // At four bytes a pixel, 9,000 x 9,000 needs 324,000,000 bytes, about 309 MiB: over the limit
    // although neither side is extreme.
    QTest::newRow("PNG that would decode to over 256 MiB")
        << pngDeclaring(9000, 9000) << QByteArray("images/cover.png") << png
        << u"cover picture too large (9,000 x 9,000 pixels; at most 256 MiB decoded)"_s;
    // 60 MiB of zeros shrink to very little when deflated, so the archive stays small while the
    // unpacked entry passes the 50 MiB cap.
    QTest::newRow("entry larger than the cap (a zip bomb)")
        << QByteArray(60 << 20, '\0') << QByteArray("images/cover.png") << png
        << u"the cover picture cannot be read: the entry OEBPS/images/cover.png is larger than "
           "50 MiB"_s;
    // Seen from OEBPS, the first ".." reaches the root of the archive and the second leaves it.
    QTest::newRow("address leading out of the book")
        << QByteArray() << QByteArray("../../etc/passwd") << png
        << u"no cover picture (the picture address ../../etc/passwd leads out of the book)"_s;
    QTest::newRow("missing cover entry")
        << QByteArray() << QByteArray("images/cover.png") << png
        << u"no cover picture (the picture OEBPS/images/cover.png is not in the book)"_s;
    // Starts with the signature of a GIF, but no valid picture data follows.
    QTest::newRow("not a picture")
        << QByteArray("GIF87a, or so it says") << QByteArray("images/cover.gif")
        << QByteArray("image/gif") << u"the cover picture cannot be decoded"_s;
    // The markup is well formed, with as many closing tags as opening ones, so the depth of 2000
    // is what gets it refused.
    QTest::newRow("SVG nested too deep")
        << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\">") +
               QByteArray("<g>").repeated(2000) + QByteArray("</g>").repeated(2000) + "</svg>"
        << QByteArray("images/cover.svg") << QByteArray("image/svg+xml")
        << u"it nests elements more than 1000 deep"_s;
}

void TestThumbnailer::refusedBooks()
{
    QFETCH(QByteArray, cover);
    QFETCH(QByteArray, href);
    QFETCH(QByteArray, mediaType);
    QFETCH(QString, reason);

    EpubFixture fixture;
    const QString book = bookWithCover(fixture, cover, href, mediaType);
    QVERIFY(!book.isEmpty());
    QTemporaryDir out;
    const Run run = runThumbnailer({u"-s"_s, u"256"_s, book, out.filePath(u"t.png"_s)});
    // Code 1 stands for a book that yields no thumbnail, as opposed to 2 for a wrong command line
    // and 3 for running out of time.
    QCOMPARE(run.exitCode, 1);
    QVERIFY(folderEntries(out.path()).isEmpty());
    // One line, naming the book and the reason.
    QCOMPARE(run.err.count(u'\n'), 1);
    QVERIFY2(run.err.startsWith(u"vornelle-thumbnailer: \u201Cbook.epub\u201D"_s),
             qPrintable(run.err));
    QVERIFY2(run.err.contains(reason), qPrintable(run.err));
}

void TestThumbnailer::svgCoverReadsOnlyTheBook()
{
    // Red everywhere if anything outside the book were read: a picture on the disk, by an
    // absolute path, a file: URL and a path relative to the working folder, or a style sheet
    // (which paints the rectangle, black otherwise).
    QTemporaryDir disk;
    const QString red = disk.filePath(u"red.png"_s);
    QImage redImage(QSize(64, 64), QImage::Format_RGB32);
    redImage.fill(Qt::red);
    QVERIFY(redImage.save(red));
    QFile css(disk.filePath(u"evil.css"_s));
    QVERIFY(css.open(QIODevice::WriteOnly));
    css.write("rect { fill: #ff0000; }");
    css.close();

    const QByteArray redPath = red.toUtf8();
    // The style sheet is named twice, in a processing instruction and in an @import. The red
    // picture is named in four ways, each stretched over the whole drawing. The blue one comes
    // last but covers just a quarter, so it cannot hide red elsewhere.
    const QByteArray svg =
        "<?xml version=\"1.0\"?>\n<?xml-stylesheet type=\"text/css\" href=\"" +
        css.fileName().toUtf8() +
        "\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
        "viewBox=\"0 0 100 100\" width=\"100\" height=\"100\">"
        "<style>@import url(" +
        css.fileName().toUtf8() +
        ");</style>"
        "<rect width=\"100\" height=\"100\"/>"
        "<image x=\"0\" y=\"0\" width=\"100\" height=\"100\" xlink:href=\"" +
        redPath +
        "\"/>"
        "<image x=\"0\" y=\"0\" width=\"100\" height=\"100\" xlink:href=\"file://" +
        redPath +
        "\"/>"
        "<image x=\"0\" y=\"0\" width=\"100\" height=\"100\" xlink:href=\"red.png\"/>"
        "<image x=\"0\" y=\"0\" width=\"100\" height=\"100\" xlink:href=\"../../../../../../.." +
        redPath +
        "\"/>"
        // The book's own picture is drawn, from the SVG's folder.
        "<image x=\"0\" y=\"0\" width=\"50\" height=\"50\" href=\"blue.png\"/>"
        "</svg>";
    QImage blue(QSize(8, 8), QImage::Format_RGB32);
    blue.fill(Qt::blue);
    EpubFixture fixture;
    // Added before bookWithCover, which saves the archive. It lies in the cover's own folder, from
    // where href="blue.png" must be resolved.
    fixture.add(u"OEBPS/images/blue.png"_s, encoded(blue, "png"));
    const QString book = bookWithCover(fixture, svg, "images/cover.svg", "image/svg+xml");
    QVERIFY(!book.isEmpty());

    QTemporaryDir out;
    const QString output = out.filePath(u"t.png"_s);
    // The working folder is the one that holds red.png, so the bare relative name would find it if
    // it were resolved there.
    const Run run = runThumbnailer({u"-s"_s, u"100"_s, book, output}, disk.path());
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QImage image(output);
    QCOMPARE(image.size(), QSize(100, 100));
    int blueCount = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Tests for nearly red instead of the exact colour, so smoothing or blending would not
            // hide a leak.
            QVERIFY2(!(c.red() > 200 && c.green() < 80 && c.blue() < 80),
                     qPrintable(u"red at %1,%2"_s.arg(x).arg(y)));
            blueCount += c.blue() > 200 && c.red() < 80 ? 1 : 0;
        }
    }
    // The blue area is 50 x 50, or 2500 pixels, and the bound leaves room for soft edges. Without
    // this check a program that drew no pictures at all would pass.
    QVERIFY(blueCount > 1000);
}

void TestThumbnailer::inputForms_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("path") << u"path"_s << 0;
    QTest::newRow("file URI, %-escaped") << u"uri"_s << 0;
    QTest::newRow("remote URI") << u"http"_s << 1;
}

void TestThumbnailer::inputForms()
{
    QFETCH(QString, form);
    QFETCH(int, exitCode);

    EpubFixture fixture;
    fixture
        .add(u"OEBPS/content.opf"_s, Opf("",
                                         Item("c", "c.xhtml") + Item("p", "p.png", "image/png",
                                                                     "properties=\"cover-image\""),
                                         "<spine><itemref idref=\"c\"/></spine>"))
        .add(u"OEBPS/c.xhtml"_s, Xhtml())
        .add(u"OEBPS/p.png"_s, picture(QSize(40, 20), Qt::cyan));
    // The space and the # make the URI form matter: they become %20 and %23, and a program that
    // did not decode them would look for a file that does not exist.
    const QString path = fixture.save(u"my book #1.epub"_s);
    QVERIFY(!path.isEmpty());
    QString input = path;
    if (form == u"uri")
        input = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    else if (form == u"http")
        input = u"http://example.org/book.epub"_s;

    QTemporaryDir out;
    const QString output = out.filePath(u"t.png"_s);
    const Run run = runThumbnailer({u"-s"_s, u"32"_s, input, output});
    QCOMPARE(run.exitCode, exitCode);
    // The output must exist exactly when the program succeeded.
    QCOMPARE(QFile::exists(output), exitCode == 0);
    // 40 x 20 scaled to a larger side of 32 is a factor of 0.8, hence 32 x 16 with the proportions
    // kept.
    if (exitCode == 0)
        QCOMPARE(inspect(output).size, QSize(32, 16));
    else
        QVERIFY2(run.err.contains(u"is not a local file"_s), qPrintable(run.err));
}

void TestThumbnailer::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");

    // The files named in these rows do not exist. Code 2 instead of 1 thus shows that the
    // arguments were refused before a book was opened.
    QTest::newRow("nothing") << QStringList{} << 2;
    QTest::newRow("no size") << QStringList{u"a.epub"_s, u"a.png"_s} << 2;
    QTest::newRow("one file") << QStringList{u"-s"_s, u"128"_s, u"a.epub"_s} << 2;
    QTest::newRow("three files") << QStringList{u"-s"_s, u"128"_s, u"a.epub"_s, u"b"_s, u"c"_s}
                                 << 2;
    // Apart from --fast the arguments are complete, so just the unknown option can cause the
    // refusal.
    QTest::newRow("unknown option")
        << QStringList{u"-s"_s, u"128"_s, u"--fast"_s, u"a.epub"_s, u"a.png"_s} << 2;
    QTest::newRow("size zero") << QStringList{u"-s"_s, u"0"_s, u"a.epub"_s, u"a.png"_s} << 2;
    QTest::newRow("size not a number")
        << QStringList{u"--size"_s, u"big"_s, u"a.epub"_s, u"a.png"_s} << 2;
    QTest::newRow("negative time limit")
        << QStringList{u"-s"_s, u"64"_s, u"-t"_s, u"-1"_s, u"a.epub"_s, u"a.png"_s} << 2;
    QTest::newRow("help") << QStringList{u"--help"_s} << 0;
}

void TestThumbnailer::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);

    QTemporaryDir cwd;
    const Run run = runThumbnailer(args, cwd.path());
    QCOMPARE(run.exitCode, exitCode);
    // Help that was asked for goes to standard output, while a usage error prints the same text to
    // standard error.
    QVERIFY((exitCode == 0 ? run.out : run.err).contains(u"Usage: vornelle-thumbnailer -s SIZE"_s));
    // The relative a.png would land in this folder, so an empty listing proves that nothing was
    // written.
    QVERIFY(folderEntries(cwd.path()).isEmpty());
}

void TestThumbnailer::timeLimit()
{
    EpubFixture fixture;
    // A book that would otherwise give a thumbnail, so the time limit alone can make the run fail.
    const QString book = bookWithCover(fixture, picture(QSize(200, 300), Qt::green));
    QTemporaryDir out;
    const QString output = out.filePath(u"t.png"_s);
    // Starting the program alone takes longer than a millisecond.
    const Run run = runThumbnailer({u"-s"_s, u"64"_s, u"-t"_s, u"0.001"_s, book, output});
    QCOMPARE(run.exitCode, 3);
    // Compares the whole text, so anything else on standard error, such as a second message, would
    // fail the test.
    QCOMPARE(run.err, u"vornelle-thumbnailer: \u201Cbook.epub\u201D: timed out after 0.001 s.\n"_s);
    QVERIFY(folderEntries(out.path()).isEmpty());
}

void TestThumbnailer::watchdog()
{
    QTemporaryDir dir;
    {
        // Time runs out while the output is being written: the partial file goes.
        std::atomic<bool> expired = false;
        // The flag is atomic because the callback may set it on another thread while this one
        // reads it. It is declared before the watchdog so that it is destroyed after it, and the
        // callback never touches a dead variable.
        Watchdog watchdog(std::chrono::milliseconds(50), [&expired] { expired = true; });
        QFile partial(dir.filePath(u"part"_s));
        // Returns false once the time is up, which a slow machine may reach before this line; the
        // case cannot be tested then, so it is skipped.
        if (!watchdog.createPartialFile(partial))
            QSKIP("the machine took more than 50 ms to create a file");
        partial.write("half a picture");
        QTRY_VERIFY_WITH_TIMEOUT(expired.load(), 10000);
        // Checked as soon as the flag is seen, so the watchdog has to remove the file before it
        // calls back.
        QVERIFY(!QFile::exists(partial.fileName()));
        // False says that the time had already run out: the caller came too late and must not go
        // on as if it had finished.
        QVERIFY(!watchdog.disarm());
        QFile late(dir.filePath(u"late"_s));
        // After expiry no new partial file may come into being, since nobody would be left to
        // remove it.
        QVERIFY(!watchdog.createPartialFile(late));
        QVERIFY(!late.exists());
    }
    {
        // Disarmed in time: nothing happens, however long one waits.
        std::atomic<bool> expired = false;
        // An hour cannot pass during the test, so the callback staying silent and the file staying
        // in place are due to disarm.
        Watchdog watchdog(std::chrono::hours(1), [&expired] { expired = true; });
        QFile partial(dir.filePath(u"kept"_s));
        QVERIFY(watchdog.createPartialFile(partial));
        QVERIFY(watchdog.disarm());
        QVERIFY(!expired);
        QVERIFY(QFile::exists(partial.fileName()));
    }
}

void TestThumbnailer::writeFailureLeavesNothing()
{
    QImage image(QSize(10, 10), QImage::Format_RGB32);
    image.fill(Qt::magenta);
    QTemporaryDir dir;

    // Replacing a file: the old one stays whole until the new one takes its place.
    const QString output = dir.filePath(u"t.png"_s);
    QFile old(output);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    // The new size of 10 x 10 read back below shows that the old text was replaced, and the folder
    // listing that no temporary file stayed beside it.
    WritePngAtomically(image, output, nullptr);
    QCOMPARE(inspect(output).size, QSize(10, 10));
    QCOMPARE(folderEntries(dir.path()), QStringList{u"t.png"_s});

    // A folder in the way of the output: nothing is left behind.
    QVERIFY(QDir(dir.path()).mkdir(u"taken.png"_s));
    // A file cannot take the place of a folder, so the final step fails and must surface as an
    // EError after the temporary file is removed.
    QVERIFY_THROWS_EXCEPTION(EError,
                             WritePngAtomically(image, dir.filePath(u"taken.png"_s), nullptr));
    // The t.png from the step before is still there, and the list has no third name.
    QCOMPARE(folderEntries(dir.path()), (QStringList{u"t.png"_s, u"taken.png"_s}));
    QVERIFY(folderEntries(dir.filePath(u"taken.png"_s)).isEmpty());

    // Through the program: an output folder that does not exist.
    EpubFixture fixture;
    const QString book = bookWithCover(fixture, picture(QSize(20, 20), Qt::green));
    // The folder "none" was not created, so the write fails; the program has to turn that into
    // exit code 1 and a message.
    const Run run = runThumbnailer({u"-s"_s, u"64"_s, book, dir.filePath(u"none/t.png"_s)});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(u"cannot write "_s), qPrintable(run.err));
}

// Supplies main, which creates the application object and runs the slots. The generated moc code
// is included below because the Q_OBJECT class is defined in a source file and needs to be seen
// first.
QTEST_MAIN(TestThumbnailer)
#include "tst_thumbnailer.moc"
