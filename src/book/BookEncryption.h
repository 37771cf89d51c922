#pragma once

#include <optional>
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QtGlobal>

namespace pugi {
class xml_node;
}

namespace vornelle {

class EpubArchive;

// The two ways a book may obfuscate its embedded fonts. Neither is protection: the key is the
// book's own identifier, so any reader can undo it.
enum class FontObfuscation : quint8
{
    Idpf,  // the first 1040 bytes XORed with the SHA-1 of the unique identifier
    Adobe, // the first 1024 bytes XORed with the 16 bytes of the identifier's UUID
};

// What META-INF/encryption.xml says of the book's entries, read once when the book opens:
// which fonts are obfuscated, and with what key. A book whose entries are encrypted in any
// other way is protected by DRM and is refused while it is read.
class BookEncryption
{
public:
    static constexpr qsizetype kIdpfLength = 1040;
    static constexpr qsizetype kAdobeLength = 1024;

    // Reads META-INF/encryption.xml of the archive (and, to name a DRM scheme, the licence
    // and rights files beside it); packageDocument is the parsed package document, whose
    // unique identifier makes the keys. Throws EBookError naming bookPath when an entry the
    // archive holds is encrypted with anything but the two font obfuscations. An
    // encryption.xml that cannot be read or parsed costs the fonts their obfuscation being
    // undone, not the book its opening, unless the licence or rights file says DRM.
    static BookEncryption read(const EpubArchive &archive, const QString &bookPath,
                               pugi::xml_node packageDocument);

    bool isEmpty() const { return m_obfuscated.isEmpty(); }
    // How the entry at the archive position index is obfuscated, if it is.
    std::optional<FontObfuscation> obfuscationOf(qint64 index) const;
    // Undoes the obfuscation of the entry at index in bytes, its whole content as stored in
    // the archive (inflated). Entries that are not obfuscated, or whose key the book does not
    // give, stay as they are.
    void deobfuscate(qint64 index, QByteArray &bytes) const;

    void clear();

private:
    QHash<qint64, FontObfuscation> m_obfuscated;
    QByteArray m_idpfKey;  // 20 bytes
    QByteArray m_adobeKey; // 16 bytes, or empty when no identifier is a UUID
};

// The text of the package's unique identifier: the dc:identifier whose id the package
// element's unique-identifier attribute names, else the first dc:identifier; empty without
// one. packageDocument is the document node.
QString PackageUniqueIdentifier(pugi::xml_node packageDocument);

// The IDPF key: the SHA-1 of the identifier with U+0020, U+0009, U+000D and U+000A removed.
QByteArray IdpfObfuscationKey(const QString &identifier);
// The Adobe key: the 16 bytes of the UUID in the identifier ("urn:uuid:" and every "-" and
// ":" left out, 32 hex digits), or nullopt when it holds no UUID.
std::optional<QByteArray> AdobeObfuscationKey(const QString &identifier);
// XORs the first length bytes of bytes (fewer when it is shorter) with key, repeated. The
// same call obfuscates and undoes it. key must not be empty.
void XorWithKey(QByteArray &bytes, const QByteArray &key, qsizetype length);

} // namespace vornelle
