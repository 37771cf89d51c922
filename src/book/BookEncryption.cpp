#include "BookEncryption.h"

#include "EpubArchive.h"
#include "EpubNamespaces.h"
#include "Errors.h"
#include "Href.h"
#include "XmlDoc.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <vector>

namespace vornelle {

Q_LOGGING_CATEGORY(lcEncryption, "vornelle.book.encryption", QtWarningMsg)

namespace {

constexpr QStringView kIdpfAlgorithm = u"http://www.idpf.org/2008/embedding";
constexpr QStringView kAdobeAlgorithm = u"http://ns.adobe.com/pdf/enc#RC";
constexpr QStringView kXmlEncNamespace = u"http://www.w3.org/2001/04/xmlenc#";
constexpr QStringView kXmlDsigNamespace = u"http://www.w3.org/2000/09/xmldsig#";
constexpr QStringView kAdeptNamespace = u"http://ns.adobe.com/adept";
// What the key information of an LCP-encrypted entry points at: the licence document and the
// content key inside it.
constexpr QStringView kLcpMarks[] = {u"readium.org/2014/01/lcp", u"license.lcpl"};

const QString kEncryptionPath = QStringLiteral("META-INF/encryption.xml");
const QString kLcpLicencePath = QStringLiteral("META-INF/license.lcpl");
const QString kRightsPath = QStringLiteral("META-INF/rights.xml");

// As for the package document: real encryption files list a few hundred entries at most.
constexpr qint64 kMaxXmlSize = 16 * 1024 * 1024;
// An algorithm URI longer than this is not put into a message.
constexpr qsizetype kMaxNamedAlgorithm = 100;

// An entry the book encrypts with something other than a font obfuscation.
struct ProtectedEntry
{
    QString name;
    QString algorithm;
};

// What encryption.xml lists.
struct Listing
{
    QHash<qint64, FontObfuscation> obfuscated;
    std::vector<ProtectedEntry> protectedEntries;
    bool keyInfoNamesLcp = false;
    bool keyInfoNamesAdept = false;
};

bool isDcIdentifier(pugi::xml_node node)
{
    if (node.type() != pugi::node_element)
        return false;
    return AsciiEqualsIgnoreCase(NodeNameView(node), "dc:identifier") ||
           (AsciiEqualsIgnoreCase(LocalNameView(node), "identifier") &&
            NamespaceURI(node) == kDcNamespace);
}

// Looks through the key information of one encrypted entry for what names its DRM scheme:
// an LCP licence it points at, or an Adobe namespace that an element declares. Attributes
// only, each once: the document comes from the book and may nest deeply, so the walk is
// iterative and never goes back up for a namespace.
void noteKeyInfo(pugi::xml_node keyInfo, Listing &listing)
{
    const auto noteAttributes = [&listing](pugi::xml_node node) {
        for (pugi::xml_attribute attr = node.first_attribute(); attr;
             attr = attr.next_attribute()) {
            const QString value = QString::fromUtf8(attr.value());
            if (value.startsWith(kAdeptNamespace))
                listing.keyInfoNamesAdept = true;
            for (QStringView mark : kLcpMarks) {
                if (value.contains(mark, Qt::CaseInsensitive))
                    listing.keyInfoNamesLcp = true;
            }
        }
    };
    if (!keyInfo)
        return;
    noteAttributes(keyInfo);
    pugi::xml_node node = keyInfo.first_child();
    while (node && node != keyInfo) {
        noteAttributes(node);
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node != keyInfo && !node.next_sibling())
            node = node.parent();
        if (node != keyInfo)
            node = node.next_sibling();
    }
}

// The entries encryption.xml lists, by their position in the archive. Entries the archive
// does not hold are left out: nothing of them can be shown either way. Throws EError when the
// document cannot be parsed or is no encryption document.
Listing readListing(const EpubArchive &archive, const QByteArray &bytes)
{
    XmlDoc xml;
    xml.LoadFromStream(bytes);
    const pugi::xml_node root = FindTopLevelNode(xml.Document(), "encryption", kContainerNamespace);
    if (!root)
        throw EError(QStringLiteral("It has no encryption element."));
    Listing listing;
    for (pugi::xml_node data = root.first_child(); data; data = data.next_sibling()) {
        if (!IsExactlyNamedNode(data, "EncryptedData", kXmlEncNamespace))
            continue;
        const pugi::xml_node reference =
            FindNodePathNS(data, {"CipherData", "CipherReference"}, kXmlEncNamespace);
        // The address is relative to the root of the container, and may be %-escaped.
        const std::optional<QString> path =
            ResolveArchivePath(u"", AttributeText(reference, "URI").trimmed());
        const std::optional<qint64> index =
            path && !path->isEmpty() ? archive.entryIndex(*path) : std::nullopt;
        if (!index)
            continue;
        const QString algorithm =
            AttributeText(FindChildNodeNS(data, "EncryptionMethod", kXmlEncNamespace), "Algorithm")
                .trimmed();
        if (algorithm == kIdpfAlgorithm) {
            listing.obfuscated.insert(*index, FontObfuscation::Idpf);
        } else if (algorithm == kAdobeAlgorithm) {
            listing.obfuscated.insert(*index, FontObfuscation::Adobe);
        } else {
            listing.protectedEntries.push_back({*path, algorithm});
            noteKeyInfo(FindChildNodeNS(data, "KeyInfo", kXmlDsigNamespace), listing);
        }
    }
    return listing;
}

bool rightsNameAdept(const EpubArchive &archive)
{
    try {
        const std::optional<QByteArray> rights = archive.readEntry(kRightsPath, kMaxXmlSize);
        return rights && rights->contains(kAdeptNamespace.toLatin1());
    } catch (const EError &error) {
        qCDebug(lcEncryption) << "rights file not read:" << error.message();
        return false;
    }
}

// The DRM scheme by its usual name, or empty when nothing names one.
QString schemeName(const EpubArchive &archive, const Listing &listing)
{
    if (listing.keyInfoNamesLcp || archive.hasEntry(kLcpLicencePath))
        return QStringLiteral("Readium LCP");
    if (listing.keyInfoNamesAdept || rightsNameAdept(archive))
        return QStringLiteral("Adobe ADEPT");
    return {};
}

QString protectedReason(const QString &scheme)
{
    if (scheme.isEmpty())
        return QStringLiteral("is protected by DRM and cannot be opened");
    return QStringLiteral("is protected by DRM (%1) and cannot be opened").arg(scheme);
}

QString algorithmText(const QString &algorithm)
{
    if (algorithm.isEmpty())
        return QStringLiteral("by a method %1 does not name").arg(kEncryptionPath);
    if (algorithm.size() > kMaxNamedAlgorithm || HasControlCharacter(algorithm))
        return QStringLiteral("by an unknown method");
    return QStringLiteral("with ") + algorithm;
}

// Which entries are encrypted, and how, as the detail of the message.
QString protectedDetail(const std::vector<ProtectedEntry> &entries)
{
    const ProtectedEntry &first = entries.front();
    const QString what =
        entries.size() == 1
            ? QStringLiteral("%1 is").arg(first.name)
            : QStringLiteral("%1 and %2 more entries are").arg(first.name).arg(entries.size() - 1);
    return QStringLiteral("%1 encrypted %2.").arg(what, algorithmText(first.algorithm));
}

} // namespace

QString PackageUniqueIdentifier(pugi::xml_node packageDocument)
{
    const pugi::xml_node package = FindChildNodeNS(packageDocument, "package", kOpfNamespace);
    const QString uniqueId = AttributeText(package, "unique-identifier").trimmed();
    const pugi::xml_node metadata = FindChildNodeNS(package, "metadata", kOpfNamespace);
    pugi::xml_node first;
    for (pugi::xml_node child = metadata.first_child(); child; child = child.next_sibling()) {
        if (!isDcIdentifier(child))
            continue;
        if (!uniqueId.isEmpty() && AttributeText(child, "id").trimmed() == uniqueId)
            return ElementText(child);
        if (!first)
            first = child;
    }
    // A package that names no identifier, or one it does not have, still obfuscates with the
    // identifier it gives.
    return first ? ElementText(first) : QString();
}

QByteArray IdpfObfuscationKey(const QString &identifier)
{
    QString text = identifier;
    text.removeIf([](QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; });
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1);
}

std::optional<QByteArray> AdobeObfuscationKey(const QString &identifier)
{
    QString text = identifier.trimmed();
    if (text.startsWith(u"urn:uuid:", Qt::CaseInsensitive))
        text.remove(0, 9);
    text.remove(u'-');
    text.remove(u':');
    if (text.size() != 32)
        return std::nullopt;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F')))
            return std::nullopt;
    }
    return QByteArray::fromHex(text.toLatin1());
}

void XorWithKey(QByteArray &bytes, const QByteArray &key, qsizetype length)
{
    Q_ASSERT(!key.isEmpty());
    const qsizetype end = qMin(length, bytes.size());
    char *data = bytes.data();
    for (qsizetype i = 0; i < end; ++i)
        data[i] = char(data[i] ^ key[i % key.size()]);
}

BookEncryption BookEncryption::read(const EpubArchive &archive, const QString &bookPath,
                                    pugi::xml_node packageDocument)
{
    BookEncryption encryption;
    Listing listing;
    try {
        const std::optional<QByteArray> bytes = archive.readEntry(kEncryptionPath, kMaxXmlSize);
        if (!bytes)
            return encryption;
        listing = readListing(archive, *bytes);
    } catch (const EError &error) {
        // Without the list, no entry is known to be encrypted: the book opens, its fonts as
        // stored. Only a licence or rights file says that it could not be read anyway.
        const QString scheme = schemeName(archive, listing);
        if (!scheme.isEmpty()) {
            throw EBookError(
                bookPath, protectedReason(scheme),
                QStringLiteral("%1 cannot be read: %2").arg(kEncryptionPath, error.message()));
        }
        qCInfo(lcEncryption) << kEncryptionPath << "left out:" << error.message();
        return encryption;
    }
    if (!listing.protectedEntries.empty()) {
        throw EBookError(bookPath, protectedReason(schemeName(archive, listing)),
                         protectedDetail(listing.protectedEntries));
    }
    if (listing.obfuscated.isEmpty())
        return encryption;

    const QString identifier = PackageUniqueIdentifier(packageDocument);
    encryption.m_obfuscated = std::move(listing.obfuscated);
    encryption.m_idpfKey = IdpfObfuscationKey(identifier);
    std::optional<QByteArray> adobeKey = AdobeObfuscationKey(identifier);
    if (!adobeKey) {
        // Some books name another identifier as the unique one and keep the UUID that made
        // the key beside it.
        const pugi::xml_node metadata =
            FindNodePathNS(packageDocument, {"package", "metadata"}, kOpfNamespace);
        for (pugi::xml_node child = metadata.first_child(); child && !adobeKey;
             child = child.next_sibling()) {
            if (isDcIdentifier(child))
                adobeKey = AdobeObfuscationKey(ElementText(child));
        }
    }
    encryption.m_adobeKey = adobeKey.value_or(QByteArray());
    return encryption;
}

std::optional<FontObfuscation> BookEncryption::obfuscationOf(qint64 index) const
{
    const auto it = m_obfuscated.constFind(index);
    if (it == m_obfuscated.constEnd())
        return std::nullopt;
    return *it;
}

void BookEncryption::deobfuscate(qint64 index, QByteArray &bytes) const
{
    const std::optional<FontObfuscation> obfuscation = obfuscationOf(index);
    if (!obfuscation)
        return;
    const bool idpf = *obfuscation == FontObfuscation::Idpf;
    const QByteArray &key = idpf ? m_idpfKey : m_adobeKey;
    if (key.isEmpty())
        return;
    XorWithKey(bytes, key, idpf ? kIdpfLength : kAdobeLength);
}

void BookEncryption::clear()
{
    m_obfuscated.clear();
    m_idpfKey.clear();
    m_adobeKey.clear();
}

} // namespace vornelle
