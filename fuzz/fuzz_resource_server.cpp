// The resource server's side of a request: the request text mapped to an archive entry of a
// small fixed book, its content type, pictures scaled to the view, obfuscated fonts undone,
// -epub- properties mapped, and the XML declaration blanked. The input's first line is the
// request; a second line, when there is one, the view's height in pixels. The declaration
// blanking also runs on the raw input.
#include "BookModel.h"
#include "FuzzSupport.h"
#include "ImageScaler.h"
#include "PackageReader.h"
#include "ResourceServer.h"
#include "ScratchFolder.h"
#include "ZipWriter.h"

#include <algorithm>
#include <cstdlib>
#include <QBuffer>
#include <QImage>

using namespace vornelle;

namespace {

QByteArray picture(int width, int height, const char *format)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    if (qstrcmp(format, "GIF") == 0)
        return EncodeGif(image).value_or(QByteArray()); // Qt reads GIF but cannot write it
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A book with one entry of each kind the server treats apart: documents with and without a
// declaration, one in another encoding, style sheets, fonts obfuscated either way, tall
// pictures in each format, names with spaces, escapes and other letter case, and a folder
// above the package.
bool writeFixedBook(const QString &path)
{
    const QByteArray opf =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\">\n"
        "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>T</dc:title>"
        "<dc:identifier>urn:uuid:01234567-89ab-cdef-0011-223344556677</dc:identifier>"
        "</metadata>\n"
        "<manifest>\n"
        "<item id=\"c1\" href=\"Text/ch1.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
        "<item id=\"c2\" href=\"Text/Ch%202.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
        "<item id=\"c3\" href=\"Text/latin.html\" media-type=\"text/html; charset=x\"/>\n"
        "<item id=\"s\" href=\"Styles/a.css\" media-type=\"text/css\"/>\n"
        "<item id=\"v\" href=\"Styles/vertical.css\" media-type=\"text/css\"/>\n"
        "<item id=\"f1\" href=\"Fonts/idpf.otf\" media-type=\"font/otf\"/>\n"
        "<item id=\"f2\" href=\"Fonts/adobe.ttf\" media-type=\"font/ttf\"/>\n"
        "<item id=\"p\" href=\"Images/tall.png\" media-type=\"image/png\"/>\n"
        "<item id=\"j\" href=\"Images/tall.JPG\" media-type=\"image/jpeg\"/>\n"
        "<item id=\"g\" href=\"Images/tall.gif\" media-type=\"image/gif\"/>\n"
        "<item id=\"b\" href=\"Images/tall.bmp\" media-type=\"image/bmp\"/>\n"
        "<item id=\"x\" href=\"../outside.svg\" media-type=\"image/svg+xml\"/>\n"
        "</manifest>\n"
        "<spine><itemref idref=\"c1\"/><itemref idref=\"c2\"/></spine>\n"
        "</package>\n";
    ZipWriter zip;
    zip.addEpubHeader(QStringLiteral("OEBPS/content.opf"));
    zip.add(QStringLiteral("OEBPS/content.opf"), opf);
    zip.add(QStringLiteral("OEBPS/Text/ch1.xhtml"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html><body><p "
            "style=\"-epub-writing-mode: vertical-rl\">one</p></body></html>");
    zip.add(QStringLiteral("OEBPS/Text/Ch 2.xhtml"), "<html><body><p>two</p></body></html>",
            ZipWriter::Method::Stored);
    zip.add(QStringLiteral("OEBPS/Text/latin.html"),
            "<?xml version='1.0' encoding='ISO-8859-1'?><html><body>\xE9</body></html>");
    zip.add(QStringLiteral("OEBPS/Styles/a.css"), "p { margin: 0 }");
    zip.add(QStringLiteral("OEBPS/Styles/vertical.css"),
            "html { -epub-writing-mode: vertical-rl; } b { -epub-text-combine: horizontal }");
    zip.add(QStringLiteral("OEBPS/Fonts/idpf.otf"), QByteArray(1500, 'i'));
    zip.add(QStringLiteral("OEBPS/Fonts/adobe.ttf"), QByteArray(600, 'a'));
    zip.add(QStringLiteral("META-INF/encryption.xml"),
            "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
            "<EncryptedData xmlns=\"http://www.w3.org/2001/04/xmlenc#\">"
            "<EncryptionMethod Algorithm=\"http://www.idpf.org/2008/embedding\"/>"
            "<CipherData><CipherReference URI=\"OEBPS/Fonts/idpf.otf\"/></CipherData>"
            "</EncryptedData><EncryptedData xmlns=\"http://www.w3.org/2001/04/xmlenc#\">"
            "<EncryptionMethod Algorithm=\"http://ns.adobe.com/pdf/enc#RC\"/>"
            "<CipherData><CipherReference URI=\"OEBPS/Fonts/adobe.ttf\"/></CipherData>"
            "</EncryptedData></encryption>");
    zip.add(QStringLiteral("OEBPS/Images/tall.png"), picture(8, 300, "PNG"));
    zip.add(QStringLiteral("OEBPS/Images/tall.JPG"), picture(8, 300, "JPEG"));
    zip.add(QStringLiteral("OEBPS/Images/tall.gif"), picture(8, 300, "GIF"));
    zip.add(QStringLiteral("OEBPS/Images/tall.bmp"), picture(8, 300, "BMP"));
    zip.add(QStringLiteral("outside.svg"), "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    return zip.save(path);
}

struct Server
{
    fuzz::ScratchFolder folder;
    TBook book;
    int viewHeight = 600;
    TResourceServer server{book, [this] {
                               return viewHeight;
                           }};

    Server()
    {
        const QString path = folder.filePath(QStringLiteral("book.epub"));
        if (!writeFixedBook(path) || ReadBookPackage(book, path) != TOpenOutcome::Ok)
            abort(); // the fixed book must open, or every run tests nothing
    }
};

Server *g_server = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::startGuiApplication();
    g_server = new Server;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzz::inputBytes(data, size);

    QByteArray blanked = bytes;
    BlankXmlDeclaration(blanked);
    if (blanked.size() != bytes.size())
        abort(); // the length stays, so offsets into the document stay true

    const QString text = QString::fromUtf8(bytes);
    const qsizetype newline = text.indexOf(u'\n');
    const QString request = newline < 0 ? text : text.left(newline);
    g_server->viewHeight = newline < 0 ? 600 : text.mid(newline + 1).toInt();
    (void)ContentTypeByExtension(request);
    if (const auto stream = g_server->server.ProtocolRequestStream(request)) {
        // A content type goes into a header as it is.
        if (stream->contentType.isEmpty() ||
            std::any_of(stream->contentType.begin(), stream->contentType.end(),
                        [](char c) { return uchar(c) < 0x20; }))
            abort();
    }
    return 0;
}
