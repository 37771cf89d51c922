#include "BookModel.h"
#include "Corpus.h"
#include "DocumentLimits.h"
#include "EpubFixture.h"
#include "ImageScaler.h"
#include "PackageReader.h"
#include "ResourceServer.h"

#include <limits>
#include <QBuffer>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTest>
#include <QUrl>

using namespace vornelle;
using namespace vornelle::test;

namespace {

QByteArray picture(int width, int height, const QByteArray &format)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (format == "gif") {
        const auto gif = EncodeGif(image);
        return gif ? *gif : QByteArray();
    }
    QImageWriter(&buffer, format).write(image);
    return bytes;
}

struct Decoded
{
    QByteArray format;
    QSize size;
};

Decoded decode(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QByteArray format = reader.format();
    return {format, reader.read().size()};
}

const QByteArray kLatin1Chapter =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>caf\xe9</p></body></html>";

QByteArray nested(int depth, const QByteArray &open = "<div>", const QByteArray &close = "</div>")
{
    return open.repeated(depth) + "x" + close.repeated(depth);
}

QByteArray xhtmlAround(const QByteArray &body, const QByteArray &doctype = {})
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + doctype +
           "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head><body>" +
           body + "</body></html>";
}

// Damages the deflated data of the entry name in the zip file at path, as a bad copy would:
// the entry is still listed, but inflating it fails.
bool corruptEntry(const QString &path, const QByteArray &name)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray zip = file.readAll();
    qsizetype at = zip.indexOf("PK\x03\x04");
    while (at >= 0) {
        const auto u16 = [&zip](qsizetype i) {
            return uchar(zip[i]) | (uchar(zip[i + 1]) << 8);
        };
        const int nameLength = u16(at + 26), extraLength = u16(at + 28);
        if (zip.mid(at + 30, nameLength) == name) {
            const qsizetype data = at + 30 + nameLength + extraLength;
            for (qsizetype i = data + 4; i < data + 40 && i < zip.size(); ++i)
                zip[i] = char(zip[i] ^ 0x5A);
            return file.seek(0) && file.write(zip) == zip.size();
        }
        at = zip.indexOf("PK\x03\x04", at + 4);
    }
    return false;
}

bool isCannotShowPage(const std::optional<TProtocolStream> &stream)
{
    return stream && stream->data.contains("This document cannot be shown");
}

// Bytes that stand for a font: an OpenType tag, then bytes that differ all along.
QByteArray fakeFont(int size)
{
    QByteArray font = QByteArrayLiteral("OTTO").leftJustified(size, '\0', true);
    quint32 x = 2463534242u;
    for (int i = 4; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        font[i] = char(x);
    }
    return font;
}

// The font as a book's maker obfuscates it: its first length bytes XORed with the key.
QByteArray obfuscated(QByteArray font, const QByteArray &key, int length)
{
    for (int i = 0; i < qMin(length, int(font.size())); ++i)
        font[i] = char(font[i] ^ key[i % key.size()]);
    return font;
}

} // namespace

class TestResourceServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void noBookServesTheBuiltInPage();
    void requests_data();
    void requests();
    void packageAtTheRoot();
    void blanking_data();
    void blanking();
    void contentTypes_data();
    void contentTypes();
    void scaledSize_data();
    void scaledSize();
    void tallPictures_data();
    void tallPictures();
    void damagedPictureServedAsStored();
    void documentProblems_data();
    void documentProblems();
    void textLimit_data();
    void textLimit();
    void refusedDocuments_data();
    void refusedDocuments();
    void unreadableEntries();
    void corpusDocumentsAreServed();
    void obfuscatedFonts_data();
    void obfuscatedFonts();
    void epubCssMapped();

private:
    std::optional<TProtocolStream> serve(const QString &request, int viewHeight = 420)
    {
        m_viewHeight = viewHeight;
        return m_server->ProtocolRequestStream(request);
    }

    EpubFixture m_epub;
    TBook m_book;
    std::unique_ptr<TResourceServer> m_server;
    int m_viewHeight = 420;
    QHash<QString, QByteArray> m_pictures;
};

void TestResourceServer::initTestCase()
{
    for (const char *format : {"png", "jpg", "bmp", "gif"}) {
        m_pictures.insert(QString::fromLatin1(format),
                          picture(5, 800, format == QByteArray("jpg") ? "jpeg" : format));
        QVERIFY(!m_pictures.value(QString::fromLatin1(format)).isEmpty());
    }
    // Every file is listed in the manifest (only listed files are served), under its
    // extension's type unless the case says otherwise.
    QByteArray manifest = Item("ch1", "Text/ch1.xhtml") + Item("latin", "Text/latin.xhtml") +
                          Item("css", "Styles/book.css", "text/css") +
                          Item("odd", "Text/notes.dat", "application/xhtml+xml");
    const QStringList typed = {u"Text/ch1.xhtml"_qs, u"Text/latin.xhtml"_qs,
                               u"Styles/book.css"_qs, u"Text/notes.dat"_qs};
    int count = 0;
    const auto put = [&](const QString &name, const QByteArray &data) {
        m_epub.add(u"OEBPS/"_qs + name, data);
        if (typed.contains(name))
            return;
        const QByteArray href = QUrl::toPercentEncoding(name, "/");
        manifest += Item("item" + QByteArray::number(++count), href, ContentTypeByExtension(name));
    };
    put(QStringLiteral("Text/ch1.xhtml"), Xhtml("<p id=\"p3\">one</p>"));
    put(QStringLiteral("Text/latin.xhtml"), kLatin1Chapter);
    put(QStringLiteral("Text/notes.dat"), Xhtml());
    put(QStringLiteral("Text/page one.xhtml"), Xhtml());
    put(QStringLiteral("Text/empty.xhtml"), QByteArray());
    put(QStringLiteral("Text"), "a file named like the folder");
    put(QStringLiteral("Styles/book.css"), "p { color: red; }");
    put(QStringLiteral("Images/tall.png"), m_pictures.value(u"png"_qs));
    put(QStringLiteral("Images/TALL.JPG"), m_pictures.value(u"jpg"_qs));
    put(QStringLiteral("Images/tall.Bmp"), m_pictures.value(u"bmp"_qs));
    put(QStringLiteral("Images/tall.gif"), m_pictures.value(u"gif"_qs));
    put(QStringLiteral("Images/tall.tif"), m_pictures.value(u"png"_qs));
    put(QStringLiteral("Images/wide.jpeg"), picture(7, 800, "jpeg"));
    m_pictures.insert(u"exact"_qs, picture(30, 420, "png")); // as tall as the view: as stored
    put(QStringLiteral("Images/exact.png"), m_pictures.value(u"exact"_qs));
    put(QStringLiteral("Images/taller.png"), picture(30, 421, "png"));
    QByteArray damaged = picture(300, 900, "jpeg");
    damaged.truncate(200);
    put(QStringLiteral("Images/damaged.jpg"), damaged);
    put(QStringLiteral("Text/deep.xhtml"), xhtmlAround(nested(100000)));
    put(QStringLiteral("Text/<b>b</b>.xhtml"), xhtmlAround(nested(2000)));
    put(QStringLiteral("Text/laughs.xhtml"),
               xhtmlAround("<p>&lol9;</p>", BillionLaughs()));
    put(QStringLiteral("Images/deep.svg"),
               "<svg xmlns=\"http://www.w3.org/2000/svg\">" + nested(5000, "<g>", "</g>") +
                   "</svg>");
    m_epub.add(QStringLiteral("OEBPS/Images/unlisted.png"), m_pictures.value(u"png"_qs));
    m_epub.add(QStringLiteral("OEBPS/Text/unlisted.xhtml"), Xhtml());
    // Files outside the package folder, listed with addresses that climb out of it or start
    // at the container's root; a picture in a format the engine lacks, with a fallback.
    m_epub.add(QStringLiteral("media/outside.css"), "p { color: blue; }");
    m_epub.add(QStringLiteral("media/root.css"), "p { color: green; }");
    m_epub.add(QStringLiteral("OEBPS/Images/star.psd"), "8BPS not a picture the engine shows");
    m_epub.add(QStringLiteral("OEBPS/Images/star.tiff"), "II*\\0 nor is this");
    manifest += Item("outside", "../../media/outside.css", "text/css") +
                Item("root", "/media/root.css", "text/css") +
                Item("psd", "Images/star.psd", "image/psd", "fallback=\"tif\"") +
                Item("tif", "Images/star.tiff", "image/tiff", "fallback=\"png\"") +
                Item("png", "Images/exact.png", "image/png");
    m_epub.add(QStringLiteral("OEBPS/content.opf"),
               Opf("<dc:title>T</dc:title>", manifest, "<spine><itemref idref=\"ch1\"/></spine>"));
    QCOMPARE(ReadBookPackage(m_book, m_epub.save()), TOpenOutcome::Ok);
    m_server = std::make_unique<TResourceServer>(m_book, [this] { return m_viewHeight; });
}

void TestResourceServer::noBookServesTheBuiltInPage()
{
    TBook none;
    TResourceServer server(none, [] { return 400; });
    const QByteArray page =
        "<html><head><meta charset=\"UTF-8\"/></head><body><H3>Vornelle</H3></body></html>";
    for (const QString &request :
         {u"//local/Text/ch1.xhtml"_qs, u"//host/page.html"_qs, u"blank"_qs}) {
        const auto stream = server.ProtocolRequestStream(request);
        QVERIFY(stream);
        QCOMPARE(stream->data, page);
        QCOMPARE(stream->contentType, QByteArray("text/html"));
    }
}

void TestResourceServer::requests_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("content"); // null: no stream

    const QByteArray chapter = QByteArray(38, ' ') + Xhtml("<p id=\"p3\">one</p>").mid(38);
    QTest::newRow("document") << u"//local/Text/ch1.xhtml"_qs << chapter;
    QTest::newRow("fragment dropped") << u"//local/Text/ch1.xhtml#p3"_qs << chapter;
    QTest::newRow("case of A-Z ignored") << u"//local/TEXT/Ch1.XHTML"_qs << chapter;
    QTest::newRow("escaped space")
        << u"//local/Text/page%20one.xhtml"_qs << QByteArray(38, ' ') + Xhtml().mid(38);
    QTest::newRow("one trailing slash removed")
        << u"//local/Text/"_qs << QByteArray("a file named like the folder");
    QTest::newRow("style sheet") << u"//local/Styles/book.css"_qs
                                 << QByteArray("p { color: red; }");
    QTest::newRow("blank") << u"blank"_qs << TResourceServer::BuiltInPage();
    QTest::newRow("BLANK") << u"BLANK"_qs << TResourceServer::BuiltInPage();
    QTest::newRow("//blank") << u"//blank"_qs << QByteArray();
    QTest::newRow("prefix case is exact") << u"//LOCAL/Text/ch1.xhtml"_qs << QByteArray();
    QTest::newRow("other host") << u"//remote/Text/ch1.xhtml"_qs << QByteArray();
    QTest::newRow("missing entry") << u"//local/Text/none.xhtml"_qs << QByteArray();
    QTest::newRow("empty entry") << u"//local/Text/empty.xhtml"_qs << QByteArray();
    QTest::newRow("a file the manifest does not list") << u"//local/Images/unlisted.png"_qs
                                                       << QByteArray();
    QTest::newRow("a page the manifest does not list")
        << u"//local/Text/unlisted.xhtml"_qs << QByteArray("does not list it");
    QTest::newRow("the package document is not served") << u"//local/content.opf"_qs
                                                        << QByteArray();
    QTest::newRow("META-INF is served") << u"//local/META-INF/container.xml"_qs
                                        << QByteArray("<?xml");
    QTest::newRow("a link that climbed out of the package folder")
        << u"//local/media/outside.css"_qs << QByteArray("p { color: blue; }");
    QTest::newRow("an address from the container's root")
        << u"//local/media/root.css"_qs << QByteArray("p { color: green; }");
    QTest::newRow("a foreign picture is served as its fallback")
        << u"//local/Images/star.psd"_qs << m_pictures.value(u"exact"_qs);
    QTest::newRow("svg and tif are never scaled")
        << u"//local/Images/tall.tif"_qs << m_pictures.value(u"png"_qs);
}

void TestResourceServer::requests()
{
    QFETCH(QString, request);
    QFETCH(QByteArray, content);
    const auto stream = serve(request);
    QCOMPARE(bool(stream), !content.isNull());
    // "<?xml" stands for a document whose start is all that matters, "does not list it" for
    // the page that says so.
    if (stream && content == "<?xml")
        QVERIFY(stream->data.trimmed().startsWith("<container"));
    else if (stream && content == "does not list it")
        QVERIFY2(isCannotShowPage(stream) && stream->data.contains(content), stream->data.constData());
    else if (stream)
        QCOMPARE(stream->data, content);
}

void TestResourceServer::packageAtTheRoot()
{
    EpubFixture epub(QStringLiteral("content.opf"));
    epub.add(QStringLiteral("content.opf"), Opf("<dc:title>T</dc:title>", Item("ch1", "ch1.xhtml"),
                                                "<spine><itemref idref=\"ch1\"/></spine>"));
    epub.add(QStringLiteral("ch1.xhtml"), "<p>x</p>");
    TBook book;
    QCOMPARE(ReadBookPackage(book, epub.save()), TOpenOutcome::Ok);
    TResourceServer server(book, [] { return 400; });
    QVERIFY(!server.ProtocolRequestStream(u"//local/"_qs)); // empty name
    QCOMPARE(server.ProtocolRequestStream(u"//local/ch1.xhtml"_qs)->data, QByteArray("<p>x</p>"));
}

void TestResourceServer::blanking_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("served");

    const QByteArray decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    QCOMPARE(decl.size(), 38);
    QTest::newRow("declaration") << decl + "\n<html/>" << QByteArray(38, ' ') + "\n<html/>";
    QTest::newRow("upper case") << QByteArray("<?XML version=\"1.0\"?><a/>")
                                << QByteArray(21, ' ') + "<a/>";
    QTest::newRow("style sheet PI") << QByteArray("<?xml-stylesheet href=\"a.css\"?><a/>")
                                    << QByteArray("<?xml-stylesheet href=\"a.css\"?><a/>");
    QTest::newRow("byte-order mark first") << QByteArray("\xEF\xBB\xBF<?xml version=\"1.0\"?><a/>")
                                           << QByteArray("\xEF\xBB\xBF<?xml version=\"1.0\"?><a/>");
    QTest::newRow("no end") << QByteArray("<?xml version=\"1.0\" <a/>")
                            << QByteArray("<?xml version=\"1.0\" <a/>");
    QTest::newRow("too short") << QByteArray("<?xml") << QByteArray("<?xml");
    QTest::newRow("only the first declaration")
        << QByteArray("<?xml a?>x<?xml b?>") << QByteArray("         x<?xml b?>");
}

void TestResourceServer::blanking()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, served);
    QByteArray bytes = content;
    BlankXmlDeclaration(bytes);
    QCOMPARE(bytes, served);
    QCOMPARE(bytes.size(), content.size());
}

void TestResourceServer::contentTypes_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("type");
    QTest::newRow("xhtml") << u"//local/Text/ch1.xhtml"_qs << QByteArray("application/xhtml+xml");
    QTest::newRow("manifest type wins")
        << u"//local/Text/notes.dat"_qs << QByteArray("application/xhtml+xml");
    QTest::newRow("css") << u"//local/Styles/book.css"_qs << QByteArray("text/css");
    QTest::newRow("by extension") << u"//local/Images/TALL.JPG"_qs << QByteArray("image/jpeg");
    QTest::newRow("unknown") << u"//local/Text"_qs << QByteArray("application/octet-stream");
    // The declaration is blanked: its encoding goes into the type.
    QTest::newRow("latin-1 declared") << u"//local/Text/latin.xhtml"_qs
                                      << QByteArray("application/xhtml+xml; charset=ISO-8859-1");
}

void TestResourceServer::contentTypes()
{
    QFETCH(QString, request);
    QFETCH(QByteArray, type);
    const auto stream = serve(request);
    QVERIFY(stream);
    QCOMPARE(stream->contentType, type);
}

void TestResourceServer::scaledSize_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<int>("view");
    QTest::addColumn<QSize>("scaled"); // invalid: not scaled
    QTest::newRow("2.5 rounds to 2") << QSize(5, 800) << 420 << QSize(2, 400);
    QTest::newRow("3.5 rounds to 4") << QSize(7, 800) << 420 << QSize(4, 400);
    QTest::newRow("exactly as tall") << QSize(300, 420) << 420 << QSize();
    QTest::newRow("one pixel taller") << QSize(300, 421) << 420 << QSize(285, 400);
    QTest::newRow("very wide") << QSize(3000000, 2000) << 1020 << QSize(1500000, 1000);
    QTest::newRow("view too small") << QSize(10, 100) << 20 << QSize();
    QTest::newRow("no view") << QSize(10, 100) << 0 << QSize();
    QTest::newRow("negative view") << QSize(10, 100) << -5 << QSize();
    QTest::newRow("lowest view") << QSize(10, 100) << std::numeric_limits<int>::min() << QSize();
}

void TestResourceServer::scaledSize()
{
    QFETCH(QSize, picture);
    QFETCH(int, view);
    QFETCH(QSize, scaled);
    const auto size = ScaledPictureSize(picture, view);
    QCOMPARE(size.value_or(QSize()), scaled);
}

void TestResourceServer::tallPictures_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QSize>("size");
    QTest::newRow("png") << u"//local/Images/tall.png"_qs << QByteArray("png") << QSize(2, 400);
    QTest::newRow("JPG") << u"//local/Images/TALL.JPG"_qs << QByteArray("jpeg") << QSize(2, 400);
    QTest::newRow("jpeg 7 wide") << u"//local/Images/wide.jpeg"_qs << QByteArray("jpeg")
                                 << QSize(4, 400);
    QTest::newRow("Bmp") << u"//local/Images/tall.Bmp"_qs << QByteArray("bmp") << QSize(2, 400);
    QTest::newRow("gif") << u"//local/Images/tall.gif"_qs << QByteArray("gif") << QSize(2, 400);
    QTest::newRow("exactly as tall")
        << u"//local/Images/exact.png"_qs << QByteArray("png") << QSize(30, 420);
    QTest::newRow("one pixel taller")
        << u"//local/Images/taller.png"_qs << QByteArray("png") << QSize(29, 400);
}

void TestResourceServer::tallPictures()
{
    QFETCH(QString, request);
    QFETCH(QByteArray, format);
    QFETCH(QSize, size);
    const auto stream = serve(request, 420);
    QVERIFY(stream);
    const Decoded decoded = decode(stream->data);
    QCOMPARE(decoded.format, format);
    QCOMPARE(decoded.size, size);
}

void TestResourceServer::damagedPictureServedAsStored()
{
    const auto stream = serve(u"//local/Images/damaged.jpg"_qs, 420);
    QVERIFY(stream);
    QCOMPARE(stream->data.size(), 200);
    QCOMPARE(stream->contentType, QByteArray("image/jpeg"));
}

void TestResourceServer::documentProblems_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<DocumentSyntax>("syntax");
    QTest::addColumn<QString>("problem"); // a word of the reason; empty: shown

    const auto xml = DocumentSyntax::Xml;
    const auto html = DocumentSyntax::Html;
    QTest::newRow("1000 deep") << xhtmlAround(nested(998)) << xml << QString();
    QTest::newRow("1001 deep") << xhtmlAround(nested(999)) << xml << u"nested"_qs;
    QTest::newRow("100000 deep") << xhtmlAround(nested(100000)) << xml << u"nested"_qs;
    QTest::newRow("deep svg") << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\">") +
                                     nested(5000, "<g>", "</g>") + "</svg>"
                              << xml << u"nested"_qs;
    QTest::newRow("deep without end tags")
        << xhtmlAround(QByteArray("<span>").repeated(2000)) << xml << u"nested"_qs;
    QTest::newRow("siblings are not depth")
        << xhtmlAround(QByteArray("<p>a</p>").repeated(20000)) << xml << QString();
    QTest::newRow("empty elements")
        << xhtmlAround(QByteArray("<br/><img src=\"a.png\" />").repeated(3000)) << xml << QString();
    QTest::newRow("tags inside comments, CDATA and PIs")
        << xhtmlAround("<!--" + QByteArray("<div>").repeated(3000) + "--><![CDATA[" +
                       QByteArray("<div>").repeated(3000) + "]]><?pi " +
                       QByteArray("<div>").repeated(3000) + "?>")
        << xml << QString();
    QTest::newRow("\">\" and \"<\" in attribute values")
        << xhtmlAround(QByteArray("<a title=\"<div> a > b\">x</a>").repeated(3000)) << xml
        << QString();
    // HTML closes "p" and "li" by itself and has elements without end tags.
    QTest::newRow("old HTML without end tags")
        << QByteArray("<html><body>") +
               QByteArray("<p>text<br><img src=a.png><li>item").repeated(5000)
        << html << QString();
    QTest::newRow("deep HTML") << QByteArray("<html><body>") + nested(100000) << html
                               << u"nested"_qs;
    QTest::newRow("tags inside an HTML script")
        << QByteArray("<html><head><script>") + QByteArray("<div>").repeated(3000) +
               "</script></head><body><p>x</p></body></html>"
        << html << QString();
    const QString wide = u"<html>"_qs + QString::fromLatin1(nested(2000));
    QTest::newRow("UTF-16 deep") << QByteArray("\xFF\xFE") +
                                        QByteArray(reinterpret_cast<const char *>(wide.utf16()),
                                                   wide.size() * 2)
                                 << xml << u"nested"_qs;

    // Entities of the document's own type are weighed by what they expand to.
    QTest::newRow("small entities used often")
        << xhtmlAround(QByteArray("<p>&O;quoted&C; &D; &amp; &#x2014;</p>").repeated(2000),
                       "<!DOCTYPE html [\n<!ENTITY D \"&#x2014;\">\n<!ENTITY O '&#x201C;'>\n"
                       "<!ENTITY C \"&#x201D;\">\n<!ATTLIST p class CDATA 'x>y'>\n]>\n")
        << xml << QString();
    QTest::newRow("billion laughs")
        << xhtmlAround("<p>&lol9;</p>", BillionLaughs()) << xml << u"expand"_qs;
    QTest::newRow("billion laughs in an attribute")
        << xhtmlAround("<p title=\"&lol9;\">x</p>", BillionLaughs()) << xml << u"expand"_qs;
    QTest::newRow("declared, never used")
        << xhtmlAround("<p>x</p>", BillionLaughs()) << xml << QString();
    QTest::newRow("one large entity used often")
        << xhtmlAround(QByteArray("<p>&big;</p>").repeated(200),
                       "<!DOCTYPE html [<!ENTITY big \"" + QByteArray(10000, 'a') + "\">]>")
        << xml << u"expand"_qs;
    QTest::newRow("entities in a loop")
        << xhtmlAround("<p>&a;</p>", "<!DOCTYPE html [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]>")
        << xml << u"without end"_qs;
    QTest::newRow("parameter entity")
        << xhtmlAround("<p>x</p>", "<!DOCTYPE html [<!ENTITY % p \"<!ENTITY x 'y'>\"> %p;]>") << xml
        << u"parameter"_qs;
    QTest::newRow("HTML parsers read no entity declarations")
        << QByteArray("<!DOCTYPE html [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]><p>&a;</p>") << html
        << QString();
}

void TestResourceServer::documentProblems()
{
    QFETCH(QByteArray, content);
    QFETCH(DocumentSyntax, syntax);
    QFETCH(QString, problem);
    const auto found = DocumentProblem(content, syntax);
    if (problem.isEmpty()) {
        QVERIFY2(!found, qPrintable(found.value_or(QString())));
    } else {
        QVERIFY(found);
        QVERIFY2(found->contains(problem), qPrintable(*found));
    }
}

void TestResourceServer::textLimit_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<DocumentSyntax>("syntax");
    QTest::addColumn<bool>("refused");

    // Only the text is weighed: markup and pictures inlined in attributes cost no layout.
    const QByteArray inlined = "<img src=\"data:image/png;base64," + QByteArray(5000, 'A') + "\"/>";
    QTest::newRow("text at the limit")
        << xhtmlAround("<p>" + QByteArray(1000 - 1, 'a') + "</p>") << DocumentSyntax::Xml << false;
    QTest::newRow("one line over")
        << xhtmlAround("<p>" + QByteArray(1000, 'a') + "</p>") << DocumentSyntax::Xml << true;
    QTest::newRow("over, in many paragraphs")
        << xhtmlAround(QByteArray("<p>ab</p>").repeated(600)) << DocumentSyntax::Xml << true;
    QTest::newRow("CDATA is text")
        << xhtmlAround("<![CDATA[" + QByteArray(1000, 'a') + "]]>") << DocumentSyntax::Xml << true;
    QTest::newRow("large attribute") << xhtmlAround(inlined) << DocumentSyntax::Xml << false;
    QTest::newRow("plain text") << QByteArray(1100, 'a') << DocumentSyntax::Plain << true;
    QTest::newRow("short plain text") << QByteArray(900, 'a') << DocumentSyntax::Plain << false;
}

void TestResourceServer::textLimit()
{
    QFETCH(QByteArray, content);
    QFETCH(DocumentSyntax, syntax);
    QFETCH(bool, refused);
    DocumentLimits limits;
    limits.maxText = 999 + 2; // and the title's letter and the line break after the declaration
    const auto found = DocumentProblem(content, syntax, limits);
    QCOMPARE(found.has_value(), refused);
    if (found)
        QVERIFY2(found->contains(u"text"), qPrintable(*found));
}

void TestResourceServer::refusedDocuments_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("names"); // what the page names
    QTest::addColumn<QString>("why");   // a word of the reason

    QTest::newRow("deep") << u"//local/Text/deep.xhtml"_qs << u"OEBPS/Text/deep.xhtml"_qs
                          << u"nested"_qs;
    QTest::newRow("laughs") << u"//local/Text/laughs.xhtml"_qs << u"OEBPS/Text/laughs.xhtml"_qs
                            << u"expand"_qs;
    QTest::newRow("svg") << u"//local/Images/deep.svg"_qs << u"OEBPS/Images/deep.svg"_qs
                         << u"nested"_qs;
    QTest::newRow("NUL") << u"//local/Text/ch1%00.xhtml"_qs << u"Text/ch1%00.xhtml"_qs
                         << u"control character"_qs;
    QTest::newRow("line feed") << u"//local/Text/ch%0A1.xhtml"_qs << u"Text/ch%0A1.xhtml"_qs
                               << u"control character"_qs;
    QTest::newRow("markup in the name is shown as text")
        << u"//local/Text/%3Cb%3Eb%3C%2Fb%3E.xhtml"_qs
        << u"OEBPS/Text/&lt;b&gt;b&lt;/b&gt;.xhtml"_qs << u"nested"_qs;
}

void TestResourceServer::refusedDocuments()
{
    QFETCH(QString, request);
    QFETCH(QString, names);
    QFETCH(QString, why);
    const auto stream = serve(request);
    QVERIFY(isCannotShowPage(stream));
    QCOMPARE(stream->contentType, QByteArray("text/html; charset=utf-8"));
    const QString page = QString::fromUtf8(stream->data);
    QVERIFY2(page.contains(names), qPrintable(page));
    QVERIFY2(page.contains(why), qPrintable(page));
    QVERIFY(!page.contains(u"<b>"));
}

void TestResourceServer::unreadableEntries()
{
    // Text that deflates well, so that the damage falls inside the compressed data.
    QByteArray words;
    for (int i = 0; i < 2000; ++i)
        words += "word" + QByteArray::number(i * 7919 % 1000) + ' ';
    EpubFixture epub;
    epub.add(u"OEBPS/content.opf"_qs,
             Opf("<dc:title>T</dc:title>",
                 Item("ch1", "ch1.xhtml") + Item("ch2", "ch2.xhtml") +
                     Item("css", "book.css", "text/css") + Item("big", "big.xhtml"),
                 "<spine><itemref idref=\"ch1\"/><itemref idref=\"ch2\"/></spine>"));
    epub.add(u"OEBPS/ch1.xhtml"_qs, xhtmlAround("<p>" + words + "</p>"));
    epub.add(u"OEBPS/ch2.xhtml"_qs, xhtmlAround("<p>fine</p>"));
    epub.add(u"OEBPS/book.css"_qs, "p { margin: 0; } /* " + words + " */");
    // Over the size a document may have: it is not even inflated to the end.
    epub.add(u"OEBPS/big.xhtml"_qs, QByteArray(DocumentLimits::kMaxBytes + 1, ' '));
    const QString path = epub.save();
    QVERIFY(corruptEntry(path, "OEBPS/ch1.xhtml"));
    QVERIFY(corruptEntry(path, "OEBPS/book.css"));
    TBook book;
    QCOMPARE(ReadBookPackage(book, path), TOpenOutcome::Ok);
    TResourceServer server(book, [] { return 400; });

    const auto damaged = server.ProtocolRequestStream(u"//local/ch1.xhtml"_qs);
    QVERIFY(isCannotShowPage(damaged));
    QVERIFY2(damaged->data.contains("OEBPS/ch1.xhtml") && damaged->data.contains("damaged"),
             damaged->data.constData());
    // A style sheet that cannot be read is missing, never served garbled.
    QVERIFY(!server.ProtocolRequestStream(u"//local/book.css"_qs));
    const auto big = server.ProtocolRequestStream(u"//local/big.xhtml"_qs);
    QVERIFY(isCannotShowPage(big));
    QVERIFY2(big->data.contains("OEBPS/big.xhtml") && big->data.contains("50 MiB"),
             big->data.constData());
    // The rest of the book is served as ever.
    const auto fine = server.ProtocolRequestStream(u"//local/ch2.xhtml"_qs);
    QVERIFY(fine && fine->data.contains("fine"));
}

void TestResourceServer::corpusDocumentsAreServed()
{
    const QStringList books = CorpusBooks(u"books"_qs);
    if (books.isEmpty())
        QSKIP("no corpus");
    // Every document of the real books passes the checks: none is refused for its depth, its
    // entities or its size. The checks run at every page load, so they must cost little.
    QElapsedTimer clock;
    qint64 checked = 0, bytes = 0, checkNs = 0;
    for (const QString &path : books) {
        TBook book;
        if (ReadBookPackage(book, path) != TOpenOutcome::Ok)
            continue;
        TResourceServer server(book, [] { return 600; });
        for (const THRef *entry : book.FReadingOrder) {
            const QString url =
                QUrl(u"epub://local/"_qs + entry->href).toString(QUrl::FullyEncoded);
            clock.start();
            const auto stream = server.ProtocolRequestStream(TInternetProtocol::RequestTextOf(url));
            checkNs += clock.nsecsElapsed();
            if (isCannotShowPage(stream))
                QFAIL(qPrintable(path + u": "_qs + QString::fromUtf8(stream->data)));
            ++checked;
            bytes += stream ? stream->data.size() : 0;
        }
    }
    qInfo("%lld documents, %lld MB served in %lld ms", checked, bytes >> 20, checkNs / 1000000);
}

void TestResourceServer::obfuscatedFonts_data()
{
    QTest::addColumn<QByteArray>("algorithm");
    QTest::addColumn<QByteArray>("identifiers"); // the package's; its unique one has id "id"
    QTest::addColumn<QByteArray>("key");         // the key its maker used
    QTest::addColumn<int>("length");             // how much of the font the key covers
    QTest::addColumn<int>("size");

    const auto sha1 = [](const QByteArray &text) {
        return QCryptographicHash::hash(text, QCryptographicHash::Sha1);
    };
    const QByteArray uuid = "urn:uuid:01234567-89ab-cdef-0011-223344556677";
    const QByteArray uuidKey = QByteArray::fromHex("0123456789abcdef0011223344556677");
    QTest::newRow("IDPF") << QByteArray(kIdpfObfuscation)
                          << "<dc:identifier id=\"id\">" + uuid + "</dc:identifier>" << sha1(uuid)
                          << 1040 << 5000;
    QTest::newRow("IDPF, white space in the identifier")
        << QByteArray(kIdpfObfuscation)
        << QByteArray("<dc:identifier id=\"id\">\n  urn:x: 1 2\t3\r\n</dc:identifier>")
        << sha1("urn:x:123") << 1040 << 5000;
    QTest::newRow("IDPF, the unique identifier rather than the first")
        << QByteArray(kIdpfObfuscation)
        << QByteArray("<dc:identifier id=\"isbn\">urn:isbn:1</dc:identifier>"
                      "<dc:identifier id=\"id\">urn:x:unique</dc:identifier>")
        << sha1("urn:x:unique") << 1040 << 5000;
    QTest::newRow("IDPF, font shorter than the obfuscated part")
        << QByteArray(kIdpfObfuscation) << "<dc:identifier id=\"id\">" + uuid + "</dc:identifier>"
        << sha1(uuid) << 1040 << 700;
    QTest::newRow("Adobe") << QByteArray(kAdobeObfuscation)
                           << "<dc:identifier id=\"id\">" + uuid + "</dc:identifier>" << uuidKey
                           << 1024 << 5000;
    QTest::newRow("Adobe, the UUID beside an ISBN")
        << QByteArray(kAdobeObfuscation)
        << "<dc:identifier id=\"id\">urn:isbn:9780000000000</dc:identifier>"
           "<dc:identifier>" +
               uuid + "</dc:identifier>"
        << uuidKey << 1024 << 5000;
}

void TestResourceServer::obfuscatedFonts()
{
    QFETCH(QByteArray, algorithm);
    QFETCH(QByteArray, identifiers);
    QFETCH(QByteArray, key);
    QFETCH(int, length);
    QFETCH(int, size);
    const QByteArray font = fakeFont(size);
    EpubFixture epub;
    epub.add(u"OEBPS/content.opf"_qs,
             Opf("<dc:title>T</dc:title>" + identifiers,
                 Item("ch1", "ch1.xhtml") + Item("f", "Fonts/Book Face.otf", "font/otf") +
                     Item("p", "Fonts/plain.otf", "font/otf"),
                 "<spine><itemref idref=\"ch1\"/></spine>"));
    epub.add(u"OEBPS/ch1.xhtml"_qs, Xhtml());
    epub.add(u"OEBPS/Fonts/Book Face.otf"_qs, obfuscated(font, key, length));
    epub.add(u"OEBPS/Fonts/plain.otf"_qs, font);
    epub.add(u"META-INF/encryption.xml"_qs,
             EncryptionXml({{"OEBPS/Fonts/Book%20Face.otf", algorithm}}));
    TBook book;
    QCOMPARE(ReadBookPackage(book, epub.save()), TOpenOutcome::Ok);
    TResourceServer server(book, [] { return 400; });

    // Read from the archive, then kept, under another spelling too: the font as it was made.
    for (const QString &request :
         {u"//local/Fonts/Book%20Face.otf"_qs, u"//local/Fonts/Book%20Face.otf"_qs,
          u"//local/fonts/book%20face.OTF"_qs}) {
        const auto stream = server.ProtocolRequestStream(request);
        QVERIFY(stream);
        QCOMPARE(stream->contentType, QByteArray("font/otf"));
        QVERIFY2(stream->data == font, qPrintable(request));
    }
    // A font that encryption.xml does not list is served as stored.
    const auto plain = server.ProtocolRequestStream(u"//local/Fonts/plain.otf"_qs);
    QVERIFY(plain);
    QVERIFY(plain->data == font);
}

void TestResourceServer::epubCssMapped()
{
    EpubFixture epub;
    epub.add(u"OEBPS/content.opf"_qs,
             Opf("<dc:title>T</dc:title>",
                 Item("ch1", "ch1.xhtml") + Item("css", "vertical.css", "text/css"),
                 "<spine><itemref idref=\"ch1\"/></spine>"));
    epub.add(u"OEBPS/vertical.css"_qs, "html { -epub-writing-mode: vertical-rl; }");
    epub.add(u"OEBPS/ch1.xhtml"_qs,
             Xhtml("<p style=\"-epub-text-combine: horizontal\">-epub-hyphens: auto</p>"));
    TBook book;
    QCOMPARE(ReadBookPackage(book, epub.save()), TOpenOutcome::Ok);
    TResourceServer server(book, [] { return 400; });
    for (int read = 0; read < 2; ++read) { // from the archive, then kept
        const auto css = server.ProtocolRequestStream(u"//local/vertical.css"_qs);
        QVERIFY(css);
        QCOMPARE(css->data,
                 QByteArray("html { -epub-writing-mode: vertical-rl;writing-mode:vertical-rl; }"));
    }
    const auto chapter = server.ProtocolRequestStream(u"//local/ch1.xhtml"_qs);
    QVERIFY(chapter);
    QVERIFY2(chapter->data.contains("<p style=\"-epub-text-combine: horizontal;"
                                    "text-combine-upright:all\">-epub-hyphens: auto</p>"),
             chapter->data.constData());
    QVERIFY(chapter->data.startsWith("      ")); // the declaration is still blanked
}

QTEST_GUILESS_MAIN(TestResourceServer)
#include "tst_resourceserver.moc"
