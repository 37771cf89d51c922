#include "PackageReader.h"

#include "BookModel.h"
#include "EpubArchive.h"
#include "EpubNamespaces.h"
#include "Errors.h"
#include "Href.h"
#include "StringUtils.h"
#include "TocBuilder.h"
#include "XmlDoc.h"

#include <optional>
#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace vornelle {

namespace {

const QString kNcxMediaType = QStringLiteral("application/x-dtbncx+xml");

// A Dublin Core element is found by the "dc:" prefix as written, and also under any other
// prefix (or none) that is bound to the Dublin Core namespace.
pugi::xml_node findDcElement(pugi::xml_node metadata, std::string_view localName)
{
    const std::string prefixed = "dc:" + std::string(localName);
    for (pugi::xml_node child = metadata.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        if (AsciiEqualsIgnoreCase(NodeNameView(child), prefixed))
            return child;
        if (AsciiEqualsIgnoreCase(LocalNameView(child), localName) &&
            NamespaceURI(child) == kDcNamespace)
            return child;
    }
    return {};
}

QString dcText(pugi::xml_node metadata, std::string_view localName)
{
    const pugi::xml_node element = findDcElement(metadata, localName);
    return element ? ElementText(element) : QString();
}

bool hasNavProperty(pugi::xml_node item)
{
    const auto tokens = AttributeText(item, "properties").simplified().split(u' ');
    return tokens.contains(QStringLiteral("nav"));
}

std::unique_ptr<THRef> makeEntry(const TBook &book, QString id, QString caption, QString href,
                                 QString order)
{
    auto entry = std::make_unique<THRef>();
    entry->id = std::move(id);
    entry->caption = std::move(caption);
    entry->href = AsciiLower(href);
    entry->filename = book.FDocRoot + entry->href;
    entry->order = std::move(order);
    return entry;
}

// Archive path of a document the package names: resolved against the package folder.
QString packageEntryPath(const TBook &book, const QString &href)
{
    return ResolveArchivePath(book.FDocRoot, href).value_or(book.FDocRoot + href);
}

// The key under which the document of an entry's href is known, whatever its spelling.
QString documentKey(const TBook &book, const QString &href)
{
    return TEntryIndex::keyFor(packageEntryPath(book, SplitFragment(href).path), nullptr);
}

void loadEntry(const TBook &book, XmlDoc &xml, QByteArray &stream, const QString &name)
{
    xml.Close();
    stream.clear();
    book.FEpub->ExtractToStream(name, stream);
    xml.LoadFromStream(stream);
}

void readMetadata(TBook &book, pugi::xml_node top)
{
    const pugi::xml_node metadata = FindNodePathNS(top, {"package", "metadata"}, kOpfNamespace);
    book.FMetaTitle = TrimControls(dcText(metadata, "title"));
    book.FMetaCreator = dcText(metadata, "creator");
    book.FMetaLang = dcText(metadata, "language");
    book.FMetaDesc = dcText(metadata, "description");
    book.FMetaPublisher = dcText(metadata, "publisher");
    book.FMetaRights = dcText(metadata, "rights");
    book.FMetaIdent = dcText(metadata, "identifier");
}

size_t readCovers(TBook &book, pugi::xml_node top)
{
    const pugi::xml_node guide = FindNodePathNS(top, {"package", "guide"}, kOpfNamespace);
    size_t count = 0;
    for (pugi::xml_node child = guide.first_child(); child; child = child.next_sibling()) {
        if (!IsExactlyNamedNode(child, "reference", kOpfNamespace) ||
            !AsciiEqualsIgnoreCase(QStringView(AttributeText(child, "type")), u"cover"))
            continue;
        book.FItems.push_back(makeEntry(book, AttributeText(child, "id") + u"cover",
                                        AttributeText(child, "title"), AttributeText(child, "href"),
                                        QStringLiteral("0")));
        THRef *entry = book.FItems.back().get();
        // Each cover goes in front of the nodes already there.
        book.FToc.insert(book.FToc.begin(), TTocNode{entry->caption, entry, {}});
        ++count;
    }
    return count;
}

struct ManifestRefs
{
    QString ncxHref; // as written in the manifest
    QString navHref;
};

ManifestRefs readManifest(TBook &book, pugi::xml_node manifest)
{
    ManifestRefs refs;
    size_t position = 0;
    for (pugi::xml_node child = manifest.first_child(); child;
         child = child.next_sibling(), ++position) {
        if (!IsNamedNode(child, "item", kOpfNamespace))
            continue;
        const QString id = AttributeText(child, "id");
        const QString href = AttributeText(child, "href");
        book.FItems.push_back(makeEntry(book, id, id, href, QString::number(position)));
        if (HasAttribute(child, "media-type"))
            book.FMediaTypes.insert(documentKey(book, book.FItems.back()->href),
                                    AttributeText(child, "media-type"));
        if (refs.ncxHref.isEmpty() && HasAttribute(child, "media-type") &&
            AttributeText(child, "media-type") == kNcxMediaType)
            refs.ncxHref = href;
        if (refs.navHref.isEmpty() && hasNavProperty(child))
            refs.navHref = href;
    }
    return refs;
}

std::optional<QStringList> readSpine(pugi::xml_node top)
{
    const pugi::xml_node spine = FindNodePathNS(top, {"package", "spine"}, kOpfNamespace);
    if (!spine)
        return std::nullopt;
    QStringList idrefs;
    for (pugi::xml_node child = spine.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element)
            idrefs.append(AttributeText(child, "idref"));
    }
    return idrefs;
}

// Positions in FItems of the entries with each id (case of A-Z ignored), in list order.
QHash<QString, std::vector<size_t>> entriesById(const TBook &book)
{
    QHash<QString, std::vector<size_t>> byId;
    for (size_t i = 0; i < book.FItems.size(); ++i)
        byId[AsciiLower(book.FItems[i]->id)].push_back(i);
    return byId;
}

// Without a contents file, the tree lists the spine's documents by their manifest ids.
void addSpineNodes(TBook &book, const QStringList &idrefs)
{
    const auto byId = entriesById(book);
    for (const QString &idref : idrefs) {
        if (idref.isEmpty())
            continue;
        for (size_t i : byId.value(AsciiLower(idref))) {
            THRef *entry = book.FItems[i].get();
            book.FToc.push_back({entry->caption, entry, {}});
        }
    }
}

void readNcx(TBook &book, XmlDoc &xml, QByteArray &stream, const QString &ncxHref)
{
    const QString ncxPath = packageEntryPath(book, ncxHref);
    loadEntry(book, xml, stream, ncxPath);
    const pugi::xml_node ncx = FindTopLevelNode(xml.Document(), "ncx", kNcxNamespace);
    if (!ncx)
        return;
    const pugi::xml_node docTitle = FindNodePathNS(ncx, {"docTitle", "text"}, kNcxNamespace);
    if (docTitle && book.FMetaTitle.isEmpty())
        book.SetBookCaption(ElementText(docTitle));
    if (const pugi::xml_node navMap = FindNodePathNS(ncx, {"navMap"}, kNcxNamespace)) {
        TEntryIndex index(book);
        TTocBuilder(book, index, FolderOf(ncxPath)).AddNavPoints(book.FToc, navMap);
    }
}

// Builds the contents from an EPUB 3 navigation document. False when the document cannot be
// read or holds no navigation element, so the caller can fall back to the spine.
bool readNavDocument(TBook &book, XmlDoc &xml, QByteArray &stream, const QString &navHref)
{
    const QString navPath = packageEntryPath(book, navHref);
    try {
        xml.Close();
        stream.clear();
        book.FEpub->ExtractToStream(navPath, stream);
        xml.LoadFromStreamKeepingSpace(stream);
    } catch (const EError &) {
        // A damaged navigation document costs the book its contents, not its opening.
        return false;
    }
    const pugi::xml_node nav = FindTocNav(xml.Document());
    if (!nav)
        return false;
    TEntryIndex index(book);
    TTocBuilder(book, index, FolderOf(navPath)).AddNavList(book.FToc, nav);
    return true;
}

bool isHtml(const TBook &book, const THRef &entry)
{
    if (IsHtmlDocument(entry.href))
        return true;
    const QString type = book.FMediaTypes.value(documentKey(book, entry.href));
    return type == u"application/xhtml+xml" || type == u"text/html";
}

void computeReadingOrder(TBook &book, size_t coverCount, size_t manifestEnd,
                         const QStringList &spine)
{
    QSet<QString> seen;
    auto take = [&book, &seen](const THRef *entry) {
        const QString key = documentKey(book, entry->href);
        if (!seen.contains(key)) {
            seen.insert(key);
            book.FReadingOrder.push_back(entry);
        }
    };
    for (size_t i = 0; i < coverCount; ++i) {
        const THRef *cover = book.FItems[i].get();
        if (!cover->href.contains(u'#') && !cover->href.isEmpty())
            take(cover);
    }
    // The spine is the author's reading order, whatever the kind of its documents.
    const auto byId = entriesById(book);
    for (const QString &idref : spine) {
        for (size_t i : byId.value(AsciiLower(idref))) {
            if (i >= coverCount && i < manifestEnd && !book.FItems[i]->href.isEmpty()) {
                take(book.FItems[i].get());
                break;
            }
        }
    }
    for (size_t i = coverCount; i < manifestEnd; ++i) {
        if (isHtml(book, *book.FItems[i]))
            take(book.FItems[i].get());
    }
}

} // namespace

QString UnknownEbookFormatText()
{
    return QStringLiteral("Unknown ebook format.");
}

TOpenOutcome ReadBookPackage(TBook &book, const QString &path)
{
    book.Reset();
    book.SetBookCaption(QFileInfo(path).fileName());

    QByteArray stream;
    XmlDoc xml;
    book.FEpub = std::make_unique<EpubArchive>();
    book.FEpub->SetFileName(path);

    loadEntry(book, xml, stream, QStringLiteral("META-INF/container.xml"));
    const pugi::xml_node rootfile =
        FindNodePathNS(xml.Document(), {"container", "rootfiles", "rootfile"}, kContainerNamespace);
    const QString packagePath = AttributeText(rootfile, "full-path");
    book.FDocRoot = FolderOf(packagePath);
    if (packagePath.isEmpty())
        return TOpenOutcome::UnknownFormat;

    loadEntry(book, xml, stream, packagePath);
    const pugi::xml_node top = xml.Document();
    readMetadata(book, top);
    book.SetBookCaption(book.FMetaTitle);

    const size_t coverCount = readCovers(book, top);
    const pugi::xml_node manifest = FindNodePathNS(top, {"package", "manifest"}, kOpfNamespace);
    if (!manifest)
        return TOpenOutcome::UnknownFormat;
    const ManifestRefs refs = readManifest(book, manifest);
    const size_t manifestEnd = book.FItems.size();
    const std::optional<QStringList> spine = readSpine(top);

    if (!refs.ncxHref.isEmpty()) {
        readNcx(book, xml, stream, refs.ncxHref);
    } else if (refs.navHref.isEmpty() || !readNavDocument(book, xml, stream, refs.navHref)) {
        if (!spine)
            return TOpenOutcome::UnknownFormat;
        addSpineNodes(book, *spine);
    }

    computeReadingOrder(book, coverCount, manifestEnd, spine.value_or(QStringList()));
    book.FCurrBook = path;
    return TOpenOutcome::Ok;
}

} // namespace vornelle
