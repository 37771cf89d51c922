#include "BookModel.h"
#include "EpubFixture.h"
#include "ImageScaler.h"
#include "PackageReader.h"
#include "ResourceServer.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTest>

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
    m_epub.add(QStringLiteral("OEBPS/content.opf"),
               Opf("<dc:title>T</dc:title>",
                   Item("ch1", "Text/ch1.xhtml") + Item("latin", "Text/latin.xhtml") +
                       Item("css", "Styles/book.css", "text/css") +
                       Item("odd", "Text/notes.dat", "application/xhtml+xml"),
                   "<spine><itemref idref=\"ch1\"/></spine>"));
    m_epub.add(QStringLiteral("OEBPS/Text/ch1.xhtml"), Xhtml("<p id=\"p3\">one</p>"));
    m_epub.add(QStringLiteral("OEBPS/Text/latin.xhtml"), kLatin1Chapter);
    m_epub.add(QStringLiteral("OEBPS/Text/notes.dat"), Xhtml());
    m_epub.add(QStringLiteral("OEBPS/Text/page one.xhtml"), Xhtml());
    m_epub.add(QStringLiteral("OEBPS/Text/empty.xhtml"), QByteArray());
    m_epub.add(QStringLiteral("OEBPS/Text"), "a file named like the folder");
    m_epub.add(QStringLiteral("OEBPS/Styles/book.css"), "p { color: red; }");
    m_epub.add(QStringLiteral("OEBPS/Images/tall.png"), m_pictures.value(u"png"_qs));
    m_epub.add(QStringLiteral("OEBPS/Images/TALL.JPG"), m_pictures.value(u"jpg"_qs));
    m_epub.add(QStringLiteral("OEBPS/Images/tall.Bmp"), m_pictures.value(u"bmp"_qs));
    m_epub.add(QStringLiteral("OEBPS/Images/tall.gif"), m_pictures.value(u"gif"_qs));
    m_epub.add(QStringLiteral("OEBPS/Images/tall.tif"), m_pictures.value(u"png"_qs));
    m_epub.add(QStringLiteral("OEBPS/Images/wide.jpeg"), picture(7, 800, "jpeg"));
    m_epub.add(QStringLiteral("OEBPS/Images/exact.png"), picture(30, 420, "png"));
    m_epub.add(QStringLiteral("OEBPS/Images/taller.png"), picture(30, 421, "png"));
    QByteArray damaged = picture(300, 900, "jpeg");
    damaged.truncate(200);
    m_epub.add(QStringLiteral("OEBPS/Images/damaged.jpg"), damaged);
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
    QTest::newRow("svg and tif are never scaled")
        << u"//local/Images/tall.tif"_qs << m_pictures.value(u"png"_qs);
}

void TestResourceServer::requests()
{
    QFETCH(QString, request);
    QFETCH(QByteArray, content);
    const auto stream = serve(request);
    QCOMPARE(bool(stream), !content.isNull());
    if (stream)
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

QTEST_GUILESS_MAIN(TestResourceServer)
#include "tst_resourceserver.moc"
