#include "PackageReader.h"

#include "BookMetadata.h"
#include "BookModel.h"
#include "EpubArchive.h"
#include "EpubNamespaces.h"
#include "Errors.h"
#include "Href.h"
#include "StringUtils.h"
#include "TocBuilder.h"
#include "XmlDoc.h"

#include <new>
#include <optional>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSet>

namespace vornelle {

Q_LOGGING_CATEGORY(lcPackage, "vornelle.book.package", QtWarningMsg)

namespace {

const QString kNcxMediaType = QStringLiteral("application/x-dtbncx+xml");
const QString kContainerPath = QStringLiteral("META-INF/container.xml");

// Real container, package and contents documents take a few hundred kilobytes at most, and
// parsing one costs several times its size in memory.
constexpr qint64 kMaxXmlDocumentSize = 16 * 1024 * 1024;
// Far more than the largest real books list (guide covers and manifest items together); each
// costs an entry and its index slots.
constexpr size_t kMaxItems = 100000;
// Far more documents than real books read through; each one is loaded and paginated.
constexpr size_t kMaxReadingOrder = 10000;
// What one open may inflate in all. The documents it reads are capped one by one already; this
// bounds what the caps alone would not.
constexpr qint64 kOpenReadBudget = qint64(1024) * 1024 * 1024;

// The state of one open.
struct OpenContext
{
    TBook &book;
    const QString &path;
    XmlDoc xml;
    // The entries read so far, by their position in the archive: an entry that several
    // references name, in whatever letter case, is inflated once.
    QHash<qint64, QByteArray> read;
};

// The media types that OEBPS 1.x packages give their documents and style sheets: the engine
// knows them under their present names. An OEB document is HTML, read by the forgiving parser.
QString presentMediaType(const QString &written)
{
    const QString type = written.trimmed();
    static const QHash<QString, QString> legacy{
        {QStringLiteral("text/x-oeb1-document"), QStringLiteral("text/html")},
        {QStringLiteral("text/x-oeb-document"), QStringLiteral("text/html")},
        {QStringLiteral("application/x-oeb1-document"), QStringLiteral("text/html")},
        {QStringLiteral("text/x-oeb1-html"), QStringLiteral("text/html")},
        {QStringLiteral("text/x-oeb1-css"), QStringLiteral("text/css")},
        {QStringLiteral("text/x-oeb-css"), QStringLiteral("text/css")},
    };
    return legacy.value(AsciiLower(type), type);
}

QString countText(size_t count)
{
    return QLocale(QLocale::English).toString(qulonglong(count));
}

// An address that no entry can have: it is left out as if it were not written.
bool isRefusedHref(const QString &href)
{
    return HasControlCharacter(href) || HasControlCharacter(PercentDecode(href));
}

std::optional<QByteArray> readOnce(OpenContext &open, const QString &name)
{
    const std::optional<qint64> index = open.book.FEpub->entryIndex(name);
    if (!index)
        return std::nullopt;
    if (const auto it = open.read.constFind(*index); it != open.read.constEnd())
        return *it;
    const std::optional<QByteArray> bytes = open.book.FEpub->readEntry(name, kMaxXmlDocumentSize);
    if (bytes)
        open.read.insert(*index, *bytes);
    return bytes;
}

// Parses the entry name as XML into open.xml. An entry that is missing throws EBookError with
// missingReason (the parser has nothing to add to that); one that is not well-formed with
// malformedReason and the parser's text as detail.
void loadXml(OpenContext &open, const QString &name, const QString &missingReason,
             const QString &malformedReason, bool keepSpace = false)
{
    const std::optional<QByteArray> bytes = readOnce(open, name);
    if (!bytes)
        throw EBookError(open.path, missingReason);
    try {
        if (keepSpace)
            open.xml.LoadFromStreamKeepingSpace(bytes.value_or(QByteArray()));
        else
            open.xml.LoadFromStream(bytes.value_or(QByteArray()));
    } catch (const EError &error) {
        throw EBookError(open.path, malformedReason, error.message());
    }
}

void checkItemCount(const OpenContext &open)
{
    if (open.book.FItems.size() >= kMaxItems) {
        throw EBookError(open.path,
                         QStringLiteral("cannot be opened: its package document lists more than "
                                        "%1 items")
                             .arg(countText(kMaxItems)));
    }
}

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

bool hasProperty(pugi::xml_node item, QStringView property)
{
    const auto tokens = AttributeText(item, "properties").simplified().split(u' ');
    return tokens.contains(property);
}

// The content of <meta name="cover">; older packages keep their meta elements in x-metadata.
QString metaCover(pugi::xml_node metadata)
{
    const auto isCoverMeta = [](pugi::xml_node node) {
        return IsNamedNode(node, "meta", kOpfNamespace) &&
               AsciiEqualsIgnoreCase(QStringView(AttributeText(node, "name")), u"cover");
    };
    for (pugi::xml_node child = metadata.first_child(); child; child = child.next_sibling()) {
        if (isCoverMeta(child))
            return AttributeText(child, "content").trimmed();
        if (!IsNamedNode(child, "x-metadata", kOpfNamespace))
            continue;
        for (pugi::xml_node meta = child.first_child(); meta; meta = meta.next_sibling()) {
            if (isCoverMeta(meta))
                return AttributeText(meta, "content").trimmed();
        }
    }
    return {};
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

void readMetadata(TBook &book, pugi::xml_node top)
{
    const pugi::xml_node metadata = FindNodePathNS(top, {"package", "metadata"}, kOpfNamespace);
    // One-line fields: the line breaks, tabs and runs of spaces that a package's indentation
    // leaves in them are one space each, as XML readers treat such text.
    const auto oneLine = [&metadata](std::string_view localName) {
        return dcText(metadata, localName).simplified();
    };
    book.FMetaTitle = TrimControls(oneLine("title"));
    book.FMetaCreator = oneLine("creator");
    book.FMetaLang = oneLine("language");
    book.FMetaDesc = dcText(metadata, "description");
    book.FMetaPublisher = oneLine("publisher");
    book.FMetaRights = oneLine("rights");
    book.FMetaIdent = oneLine("identifier");
    book.FMetaCover = metaCover(metadata);
    ReadMoreMetadata(book, metadata);
}

size_t readCovers(OpenContext &open, pugi::xml_node top)
{
    TBook &book = open.book;
    const pugi::xml_node guide = FindNodePathNS(top, {"package", "guide"}, kOpfNamespace);
    std::vector<TTocNode> covers;
    for (pugi::xml_node child = guide.first_child(); child; child = child.next_sibling()) {
        if (!IsExactlyNamedNode(child, "reference", kOpfNamespace) ||
            !AsciiEqualsIgnoreCase(QStringView(AttributeText(child, "type")), u"cover"))
            continue;
        const QString href = AttributeText(child, "href");
        if (isRefusedHref(href))
            continue;
        checkItemCount(open);
        book.FItems.push_back(makeEntry(book, AttributeText(child, "id") + u"cover",
                                        AttributeText(child, "title"), href, QStringLiteral("0")));
        THRef *entry = book.FItems.back().get();
        covers.push_back(TTocNode{entry->caption, entry, {}});
    }
    // Each cover goes in front of the nodes already there, so the last one leads the tree.
    book.FToc.insert(book.FToc.begin(), std::make_move_iterator(covers.rbegin()),
                     std::make_move_iterator(covers.rend()));
    book.FPackage.guideCovers = int(covers.size());
    return covers.size();
}

QStringList propertyList(pugi::xml_node node)
{
    return AttributeText(node, "properties").simplified().split(u' ', Qt::SkipEmptyParts);
}

void addManifestItem(TBook &book, pugi::xml_node node, const THRef &entry)
{
    TPackageInfo &package = book.FPackage;
    ManifestItem item;
    item.id = AttributeText(node, "id");
    item.path = packageEntryPath(book, SplitFragment(entry.href).path);
    item.mediaType = presentMediaType(AttributeText(node, "media-type"));
    item.fallback = AttributeText(node, "fallback").trimmed();
    item.properties = propertyList(node);
    item.entry = &entry;
    const int position = int(package.manifest.size());
    package.itemByKey.insert(TEntryIndex::keyFor(item.path, nullptr), position);
    const QString idKey = AsciiLower(item.id.trimmed());
    if (!idKey.isEmpty() && !package.itemById.contains(idKey))
        package.itemById.insert(idKey, position);
    package.manifest.push_back(std::move(item));
}

// The package-wide rendition properties of EPUB 3 (<meta property="rendition:layout">).
void readRendition(TBook &book, pugi::xml_node top)
{
    const pugi::xml_node metadata = FindNodePathNS(top, {"package", "metadata"}, kOpfNamespace);
    for (pugi::xml_node child = metadata.first_child(); child; child = child.next_sibling()) {
        if (!IsNamedNode(child, "meta", kOpfNamespace) || HasAttribute(child, "refines"))
            continue;
        const QString property = AttributeText(child, "property").trimmed();
        QString *value = property == u"rendition:layout"   ? &book.FPackage.layout
                         : property == u"rendition:spread" ? &book.FPackage.spread
                                                           : nullptr;
        if (value && value->isEmpty())
            *value = ElementText(child).trimmed();
    }
}

struct ManifestRefs
{
    QString ncxHref; // as written in the manifest
    QString navHref;
};

ManifestRefs readManifest(OpenContext &open, pugi::xml_node manifest)
{
    TBook &book = open.book;
    ManifestRefs refs;
    size_t position = 0;
    for (pugi::xml_node child = manifest.first_child(); child;
         child = child.next_sibling(), ++position) {
        if (!IsNamedNode(child, "item", kOpfNamespace))
            continue;
        const QString id = AttributeText(child, "id");
        const QString href = AttributeText(child, "href");
        if (isRefusedHref(href))
            continue;
        checkItemCount(open);
        book.FItems.push_back(makeEntry(book, id, id, href, QString::number(position)));
        addManifestItem(book, child, *book.FItems.back());
        if (HasAttribute(child, "media-type"))
            book.FMediaTypes.insert(documentKey(book, book.FItems.back()->href),
                                    presentMediaType(AttributeText(child, "media-type")));
        if (refs.ncxHref.isEmpty() && HasAttribute(child, "media-type") &&
            AttributeText(child, "media-type") == kNcxMediaType)
            refs.ncxHref = href;
        if (refs.navHref.isEmpty() && hasProperty(child, u"nav"))
            refs.navHref = href;
        if (book.FCoverImageHref.isEmpty() && hasProperty(child, u"cover-image"))
            book.FCoverImageHref = href;
    }
    return refs;
}

std::optional<QStringList> readSpine(TBook &book, pugi::xml_node top)
{
    const pugi::xml_node spine = FindNodePathNS(top, {"package", "spine"}, kOpfNamespace);
    if (!spine)
        return std::nullopt;
    TPackageInfo &package = book.FPackage;
    package.pageProgression = AttributeText(spine, "page-progression-direction").trimmed();
    QStringList idrefs;
    for (pugi::xml_node child = spine.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        const QString idref = AttributeText(child, "idref");
        idrefs.append(idref);
        if (!IsNamedNode(child, "itemref", kOpfNamespace))
            continue;
        SpineItem item;
        const ManifestItem *target = package.itemWithId(idref.trimmed());
        if (!target)
            continue;
        item.item = int(target - package.manifest.data());
        item.linear = AttributeText(child, "linear").trimmed() != u"no";
        item.properties = propertyList(child);
        package.spine.push_back(std::move(item));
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
        const auto found = idref.isEmpty() ? byId.constEnd() : byId.constFind(AsciiLower(idref));
        if (found == byId.constEnd())
            continue;
        for (size_t i : *found) {
            if (book.FToc.size() >= TTocBuilder::kMaxNodes)
                return;
            THRef *entry = book.FItems[i].get();
            book.FToc.push_back({entry->caption, entry, {}});
        }
    }
}

void readNcx(OpenContext &open, const QString &ncxHref)
{
    TBook &book = open.book;
    const QString ncxPath = packageEntryPath(book, ncxHref);
    loadXml(open, ncxPath,
            QStringLiteral("is damaged: its contents file %1 is missing").arg(ncxPath),
            QStringLiteral("is damaged: its contents file %1 is not well-formed XML").arg(ncxPath));
    const pugi::xml_node ncx = FindTopLevelNode(open.xml.Document(), "ncx", kNcxNamespace);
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
bool readNavDocument(OpenContext &open, const QString &navHref)
{
    TBook &book = open.book;
    const QString navPath = packageEntryPath(book, navHref);
    try {
        loadXml(open, navPath, {}, {}, true);
    } catch (const EError &error) {
        // A damaged navigation document costs the book its contents, not its opening.
        qCDebug(lcPackage) << "navigation document left out:" << error.message();
        return false;
    }
    const pugi::xml_node nav = FindTocNav(open.xml.Document());
    if (!nav)
        return false;
    TEntryIndex index(book);
    TTocBuilder(book, index, FolderOf(navPath)).AddNavList(book.FToc, nav);
    return true;
}

// What the engine lays out as a page of its own: XHTML, HTML and SVG documents.
bool isContentDocument(const ManifestItem &item)
{
    static const QStringList types = {QStringLiteral("application/xhtml+xml"),
                                      QStringLiteral("text/html"), QStringLiteral("image/svg+xml")};
    if (item.mediaType.isEmpty())
        return IsHtmlDocument(item.path);
    return types.contains(item.mediaType, Qt::CaseInsensitive);
}

// The document that stands for a spine item: the item itself, unless it is foreign (JSON, XML,
// anything but a content document) or needs scripts, which stay off, and its fallback chain
// leads to a content document.
const ManifestItem &spineDocument(const TPackageInfo &package, const ManifestItem &item)
{
    const bool scripted = item.properties.contains(u"scripted"_qs);
    if (isContentDocument(item) && !(scripted && !item.fallback.isEmpty()))
        return item;
    const ManifestItem *current = &item;
    for (size_t steps = 0; steps <= package.manifest.size(); ++steps) {
        current = current->fallback.isEmpty() ? nullptr : package.itemWithId(current->fallback);
        if (!current)
            break;
        if (isContentDocument(*current) && !current->properties.contains(u"scripted"_qs))
            return *current;
    }
    // Nothing better: the engine shows what it can of it (a picture, say).
    return item;
}

void computeReadingOrder(TBook &book, size_t coverCount)
{
    const TPackageInfo &package = book.FPackage;
    QSet<QString> seen;
    auto take = [&book, &seen](const ManifestItem &item, const THRef *entry) {
        const QString key = TEntryIndex::keyFor(item.path, nullptr);
        if (seen.contains(key) || !entry || entry->href.isEmpty())
            return;
        seen.insert(key);
        // A document the archive does not hold would only be loaded to show nothing.
        if (book.FEpub->hasEntry(item.path))
            book.FReadingOrder.push_back(entry);
    };
    // A cover document of the spine leads, wherever the spine has it and even when the spine
    // marks it as not part of the reading.
    QSet<QString> spineKeys;
    for (const SpineItem &spineItem : package.spine)
        spineKeys.insert(TEntryIndex::keyFor(package.manifest[size_t(spineItem.item)].path, nullptr));
    for (size_t i = 0; i < coverCount; ++i) {
        const THRef *cover = book.FItems[i].get();
        if (cover->href.contains(u'#') || cover->href.isEmpty())
            continue;
        const ManifestItem *item = package.itemAt(packageEntryPath(book, cover->href));
        if (!item || !spineKeys.contains(TEntryIndex::keyFor(item->path, nullptr)))
            continue;
        // The guide's entry stands for the cover, unless a fallback stands for the document.
        const ManifestItem &document = spineDocument(package, *item);
        take(document, &document == item ? cover : document.entry);
    }
    for (const SpineItem &spineItem : package.spine) {
        if (book.FReadingOrder.size() >= kMaxReadingOrder) {
            qCWarning(lcPackage) << "reading order cut short at" << kMaxReadingOrder << "documents";
            break;
        }
        if (spineItem.linear) {
            const ManifestItem &document = spineDocument(package, package.manifest[size_t(spineItem.item)]);
            take(document, document.entry);
        }
    }
}

TOpenOutcome readPackage(OpenContext &open, QString &unknownReason)
{
    TBook &book = open.book;
    loadXml(open, kContainerPath,
            QStringLiteral("has no package document (%1 is missing)").arg(kContainerPath),
            QStringLiteral("is damaged: its %1 is not well-formed XML").arg(kContainerPath));
    const pugi::xml_node rootfile = FindNodePathNS(
        open.xml.Document(), {"container", "rootfiles", "rootfile"}, kContainerNamespace);
    const QString packagePath = AttributeText(rootfile, "full-path");
    book.FDocRoot = FolderOf(packagePath);
    if (packagePath.isEmpty()) {
        unknownReason =
            QStringLiteral("has no package document (its %1 names none)").arg(kContainerPath);
        return TOpenOutcome::UnknownFormat;
    }

    loadXml(open, packagePath,
            QStringLiteral("has no package document (%1 is missing)").arg(packagePath),
            QStringLiteral("is damaged: its package document %1 is not well-formed XML")
                .arg(packagePath));
    const pugi::xml_node top = open.xml.Document();
    // Before any document of the book is read: one that is encrypted would only be garbage.
    book.FEncryption = BookEncryption::read(*book.FEpub, open.path, top);
    readMetadata(book, top);
    book.SetBookCaption(book.FMetaTitle);

    const size_t coverCount = readCovers(open, top);
    const pugi::xml_node manifest = FindNodePathNS(top, {"package", "manifest"}, kOpfNamespace);
    if (!manifest) {
        unknownReason = QStringLiteral("is damaged: its package document %1 has no manifest, "
                                       "the list of the book's files")
                            .arg(packagePath);
        return TOpenOutcome::UnknownFormat;
    }
    const ManifestRefs refs = readManifest(open, manifest);
    readRendition(book, top);
    const std::optional<QStringList> spine = readSpine(book, top);

    if (!refs.ncxHref.isEmpty()) {
        readNcx(open, refs.ncxHref);
    } else if (refs.navHref.isEmpty() || !readNavDocument(open, refs.navHref)) {
        if (!spine) {
            unknownReason = QStringLiteral("is damaged: its package document %1 has neither a "
                                           "spine nor a table of contents")
                                .arg(packagePath);
            return TOpenOutcome::UnknownFormat;
        }
        addSpineNodes(book, *spine);
    }

    computeReadingOrder(book, coverCount);
    book.FCurrBook = open.path;
    return TOpenOutcome::Ok;
}

} // namespace

QString UnknownEbookFormatText()
{
    return QStringLiteral("Unknown ebook format.");
}

QString UnknownFormatMessage(const QString &path, const QString &reason)
{
    return BookErrorText(path,
                         reason.isEmpty() ? QStringLiteral("has no package document that lists "
                                                           "the book's files and the order to "
                                                           "read them in")
                                          : reason,
                         {});
}

QString NoDocumentsToReadReason()
{
    return QStringLiteral("has no documents to read: its reading order (the spine of its "
                          "package document) lists none that the book holds");
}

TOpenOutcome ReadBookPackage(TBook &book, const QString &path, QString *unknownFormatReason)
{
    book.Reset();
    book.SetBookCaption(QFileInfo(path).fileName());
    book.FEpub = std::make_unique<EpubArchive>();
    book.FEpub->SetFileName(path);

    // The budget is this open's: documents served while the book is read are not counted.
    book.FEpub->setReadBudget(kOpenReadBudget);
    const auto endBudget = qScopeGuard([&book] {
        if (book.FEpub)
            book.FEpub->setReadBudget(-1);
    });
    OpenContext open{book, path, {}, {}};
    try {
        QString reason;
        const TOpenOutcome outcome = readPackage(open, reason);
        if (unknownFormatReason)
            *unknownFormatReason = reason;
        return outcome;
    } catch (const EBookError &) {
        throw;
    } catch (const EError &error) {
        // Whatever a layer below did not put in words still names the book.
        throw EBookError(path, QStringLiteral("cannot be opened"), error.message());
    } catch (const std::bad_alloc &) {
        throw EBookError(path, QStringLiteral("cannot be opened: there is not enough memory to "
                                              "read it"));
    }
}

} // namespace vornelle
