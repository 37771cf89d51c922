#pragma once

#include "ZipWriter.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

namespace vornelle::test {

// Builds small EPUB files for tests: the mimetype and container come first, then whatever the
// test adds. Files are written into a temporary folder that lives as long as the fixture.
class EpubFixture
{
public:
    // packagePath: the container's full-path; empty to add no container at all.
    explicit EpubFixture(const QString &packagePath = QStringLiteral("OEBPS/content.opf"));

    EpubFixture &add(const QString &name, const QByteArray &data,
                     ZipWriter::Method method = ZipWriter::Method::Deflated);
    // Replaces the container with one whose text is given as is.
    EpubFixture &container(const QByteArray &xml);

    // Writes the archive and returns its path (fails the test through QVERIFY in the caller
    // when it comes back empty).
    QString save(const QString &fileName = QStringLiteral("book.epub"));

    QString dir() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QString m_packagePath;
    QByteArray m_container;
    bool m_customContainer = false;
    ZipWriter m_zip;
};

// A package document from its parts; each part is inserted as written.
QByteArray Opf(const QByteArray &metadata, const QByteArray &manifest, const QByteArray &spine = {},
               const QByteArray &guide = {});
// A manifest item.
QByteArray Item(const QByteArray &id, const QByteArray &href,
                const QByteArray &mediaType = "application/xhtml+xml",
                const QByteArray &extra = {});
// An NCX document around the given navMap content.
QByteArray Ncx(const QByteArray &navMap, const QByteArray &docTitle = {});
// A navPoint with a label (none when label is null) and content src (none when null).
QByteArray NavPoint(const char *label, const char *src, const QByteArray &nested = {});
// A minimal XHTML document.
QByteArray Xhtml(const QByteArray &body = "<p>text</p>");

// The encryption algorithms books name: the two font obfuscations, and one that DRM uses.
inline constexpr char kIdpfObfuscation[] = "http://www.idpf.org/2008/embedding";
inline constexpr char kAdobeObfuscation[] = "http://ns.adobe.com/pdf/enc#RC";
inline constexpr char kAes256[] = "http://www.w3.org/2001/04/xmlenc#aes256-cbc";

// One entry of META-INF/encryption.xml: its address from the root of the container, its
// algorithm (none written when empty), and the content of its KeyInfo (none when empty).
struct EncryptedEntry
{
    QByteArray uri;
    QByteArray algorithm;
    QByteArray keyInfo = {};
};
// A META-INF/encryption.xml that lists entries.
QByteArray EncryptionXml(const QList<EncryptedEntry> &entries);

// A DOCTYPE whose entities each expand to ten of the one before: "&lol9;" stands for
// 3 * 10^9 bytes.
QByteArray BillionLaughs();

} // namespace vornelle::test
