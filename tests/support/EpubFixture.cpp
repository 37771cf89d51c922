/*
 * Collects archive entries in memory, writes them as an EPUB into the fixture's temporary folder,
 * and assembles the XML texts that such a book needs. The add and container calls return the
 * fixture so that they can be chained, and save decides what stands ahead of the collected
 * entries. The XML functions join their arguments unescaped, so a caller must pass markup that is
 * already escaped, and can pass broken markup on purpose.
 */
#include "EpubFixture.h"

namespace vornelle::test {

EpubFixture::EpubFixture(const QString &packagePath) : m_packagePath(packagePath) {}

EpubFixture &EpubFixture::add(const QString &name, const QByteArray &data, ZipWriter::Method method)
{
    m_zip.add(name, data, method);
    return *this;
}

EpubFixture &EpubFixture::container(const QByteArray &xml)
{
    m_container = xml;
    m_customContainer = true;
    return *this;
}

// The entries go into a fresh writer after the header, because an EPUB's mimetype must be the
// first entry and those in m_zip were added earlier. A custom container wins over the package
// path; with neither, the archive holds just the added entries.
QString EpubFixture::save(const QString &fileName)
{
    ZipWriter zip;
    // The flag, not the text, decides: container() called with an empty text still writes an empty
    // container.xml.
    if (m_customContainer) {
        zip.add(QStringLiteral("mimetype"), QByteArrayLiteral("application/epub+zip"),
                ZipWriter::Method::Stored);
        zip.add(QStringLiteral("META-INF/container.xml"), m_container);
    } else if (!m_packagePath.isEmpty()) {
        zip.addEpubHeader(m_packagePath);
    }
    zip.append(m_zip);
    const QString path = m_dir.filePath(fileName);
    return zip.save(path) ? path : QString();
}

QByteArray Opf(const QByteArray &metadata, const QByteArray &manifest, const QByteArray &spine,
               const QByteArray &guide)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" "
           "unique-identifier=\"id\">\n"
           "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n" +
           metadata + "\n  </metadata>\n  <manifest>\n" + manifest + "\n  </manifest>\n" + spine +
           "\n" + guide + "\n</package>\n";
}

QByteArray Item(const QByteArray &id, const QByteArray &href, const QByteArray &mediaType,
                const QByteArray &extra)
{
    QByteArray item =
        "    <item id=\"" + id + "\" href=\"" + href + "\" media-type=\"" + mediaType + "\"";
    if (!extra.isEmpty())
        item += ' ' + extra;
    return item + "/>\n";
}

QByteArray Ncx(const QByteArray &navMap, const QByteArray &docTitle)
{
    QByteArray ncx = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">\n"
                     "  <head/>\n";
    if (!docTitle.isEmpty())
        ncx += "  <docTitle><text>" + docTitle + "</text></docTitle>\n";
    return ncx + "  <navMap>\n" + navMap + "\n  </navMap>\n</ncx>\n";
}

// Null and empty differ here: an empty label still writes a navLabel, and an empty src a content
// element. Nested points follow both.
QByteArray NavPoint(const char *label, const char *src, const QByteArray &nested)
{
    QByteArray point = "<navPoint>";
    if (label)
        point += QByteArray("<navLabel><text>") + label + "</text></navLabel>";
    if (src)
        point += QByteArray("<content src=\"") + src + "\"/>";
    return point + nested + "</navPoint>\n";
}

QByteArray Xhtml(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head><body>" +
           body + "</body></html>\n";
}

QByteArray EncryptionXml(const QList<EncryptedEntry> &entries)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n";
    for (const EncryptedEntry &entry : entries) {
        xml += "  <EncryptedData xmlns=\"http://www.w3.org/2001/04/xmlenc#\">\n";
        if (!entry.algorithm.isEmpty())
            xml += "    <EncryptionMethod Algorithm=\"" + entry.algorithm + "\"/>\n";
        if (!entry.keyInfo.isEmpty()) {
            xml += "    <KeyInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\">" + entry.keyInfo +
                   "</KeyInfo>\n";
        }
        xml += "    <CipherData><CipherReference URI=\"" + entry.uri +
               "\"/></CipherData>\n  </EncryptedData>\n";
    }
    return xml + "</encryption>\n";
}

QByteArray BillionLaughs()
{
    QByteArray subset = "<!DOCTYPE html [\n<!ENTITY lol \"lol\">\n";
    for (int i = 1; i <= 9; ++i) {
        // The first round refers to "&lol;", the second to "&lol1;". With ten references a round,
        // lol1 expands to 30 bytes and lol2 to 300.
        const QByteArray previous =
            "&lol" + (i == 1 ? QByteArray() : QByteArray::number(i - 1)) + ';';
        subset += "<!ENTITY lol" + QByteArray::number(i) + " \"" + previous.repeated(10) + "\">\n";
    }
    // Nothing expands until a document placed after this DOCTYPE refers to one of the entities.
    return subset + "]>\n";
}

} // namespace vornelle::test
