#pragma once

#include "BookEncryption.h"

#include <memory>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <vector>

namespace vornelle {

class EpubArchive;

// One navigation entry: a document of the book, or a place inside one.
class THRef
{
public:
    QString caption;  // text shown in the contents tree
    QString filename; // full archive path of the entry's document: FDocRoot + the document's href
    QString href;     // address relative to the package folder, lower-cased, fragment included
    QString anchor;   // lower-cased fragment for a place inside a document, else empty
    QString order;    // position code: "0" cover, "7" manifest position, "7.3" place in a document
    QString id;       // manifest id; guide id + "cover"; the document's id for a place in it
};

// The direction in which a document's pages follow one another: its block direction. Pages
// of horizontal text follow downwards; pages of vertical text follow leftwards (vertical-rl,
// as in Japanese and Chinese) or rightwards (vertical-lr).
enum class PageAxis : quint8
{
    Down,
    Left,
    Right
};

// One page of the book: a run of whole lines of one document, as many as fit in the view.
struct TPageInfo
{
    qint32 Page = 0;         // page number in the book, from 1
    qint32 RelPage = 0;      // page number within its document, from 1
    qint32 PageDocStart = 0; // offset of the page's start in its document, along its axis
    QString href;            // "epub://local/" + href of the document
    // Offset where the page ends: what lies beyond it belongs to the next page and is hidden.
    qint32 PageDocEnd = 0;
    PageAxis axis = PageAxis::Down;
    // The page's first character as an offset in its document's text (the UTF-16 code units
    // of the Text nodes under the body, in tree order): a text offset lies on the last page
    // of its document whose textStart is not past it. -1 when not known.
    qint64 textStart = -1;
};

// One item of the package's manifest.
struct ManifestItem
{
    QString id;        // as written
    QString path;      // the archive path its href names
    QString mediaType; // as written, spaces trimmed
    QString fallback;  // the id of the item that stands in for it, as written; empty for none
    QStringList properties;
    const THRef *entry = nullptr; // its navigation entry (in TBook::FItems)
};

// One itemref of the spine, in spine order.
struct SpineItem
{
    int item = -1; // position in TPackageInfo::manifest
    bool linear = true;
    QStringList properties; // "page-spread-left", "rendition:layout-pre-paginated", ...
};

// What the package says of its items and how they are read, beyond the contents.
struct TPackageInfo
{
    std::vector<ManifestItem> manifest; // in document order
    QHash<QString, int> itemByKey;      // TEntryIndex::keyFor(path) -> position in manifest
    QHash<QString, int> itemById;       // id, A-Z lower-cased -> position (the first with it)
    std::vector<SpineItem> spine;
    // The package's rendition properties, as written ("pre-paginated", "auto", "rtl"), empty
    // when not stated.
    QString layout;
    QString spread;
    QString pageProgression; // the spine's page-progression-direction
    // How many entries at the front of TBook::FItems are the guide's cover references.
    int guideCovers = 0;

    // The manifest item at archive path (any letter case), or null.
    const ManifestItem *itemAt(const QString &archivePath) const;
    const ManifestItem *itemWithId(const QString &id) const;
    // The first item of item's fallback chain (item included) whose media type is one of
    // types; null when none is (a chain that loops ends where it loops).
    const ManifestItem *fallbackOfType(const ManifestItem &item, const QStringList &types) const;
    bool rightToLeft() const { return pageProgression.compare(u"rtl", Qt::CaseInsensitive) == 0; }
    // Whether the spine item is laid out as one page of fixed size (its own
    // rendition:layout property, the first if it names two, else the package's).
    bool prePaginated(const SpineItem &item) const;
    // Whether the package states a layout at all, for the book or for one of its items.
    bool declaresLayout() const;
    // The archive paths (keys, see TEntryIndex::keyFor) of the spine's pre-paginated
    // documents, fallbacks followed as the reading order follows them.
    QSet<QString> prePaginatedKeys() const;
    // The position in the spine of each spine document (and of each document of its fallback
    // chain) by archive path key; the first spine item wins.
    QHash<QString, int> spineIndexByKey() const;
};

// One node of the contents tree as plain data; the window shows it node for node.
// ref points into TBook::FItems (not owned) and is null for a heading without a target.
struct TTocNode
{
    QString caption;
    THRef *ref = nullptr;
    std::vector<TTocNode> children;
};

// A person or organisation that a dc:creator or dc:contributor element names.
struct TBookPerson
{
    QString name;
    // The roles the package gives it, as written, in package order: MARC relator codes such as
    // "aut" or "trl" (from EPUB 3 "role" refinements or the EPUB 2 opf:role attribute).
    QStringList roles;
};

// The state of the one open book.
class TBook
{
public:
    TBook();
    ~TBook();
    TBook(const TBook &) = delete;
    TBook &operator=(const TBook &) = delete;

    // True while an archive reader exists and holds a file name - also after an open that
    // found the archive but not a readable package.
    bool IsBookOpen() const;
    // Frees every navigation entry. The contents tree refers to them: empty it first.
    void ClearItems();
    // The reset that starts every open: contents tree emptied before the entries are freed;
    // zoom-like settings, the caption and the metadata (all FMeta fields but FMetaCover, which
    // names an entry of the archive) carry over until replaced, so that an open that stops
    // before the package is read shows one book's metadata, not a mix of two.
    void Reset();

    // Exchanges everything with other: entries keep their addresses, so what refers to them
    // follows the book they belong to.
    void swap(TBook &other);

    // The window caption: the text and " - Vornelle", unless the text is blank.
    void SetBookCaption(const QString &text);

    QString FCurrBook; // path of the book whose package was read to the end
    qint32 FCurrPage = 0;
    std::vector<TPageInfo> FPages;
    qint32 FPageCount = 0;
    std::vector<std::unique_ptr<THRef>> FItems;
    std::unique_ptr<EpubArchive> FEpub;
    QString FDocRoot; // folder of the package document, with its trailing "/"
    QString FFindString;

    QString FMetaTitle;
    QString FMetaCreator;
    QString FMetaLang;
    QString FMetaDesc;
    QString FMetaPublisher;
    QString FMetaRights;
    QString FMetaIdent;
    // The rest of what the package states of the book, for the properties and --info. Every
    // text is trimmed; lists keep package order and leave out empty entries.
    std::vector<TBookPerson> FMetaCreators;     // every dc:creator (FMetaCreator: the first)
    std::vector<TBookPerson> FMetaContributors; // every dc:contributor
    QStringList FMetaLanguages;                 // every dc:language, as written
    QString FMetaDate;                          // the first dc:date, as written
    QString FMetaModified;                      // the dcterms:modified meta, as written
    QStringList FMetaSubjects;                  // every dc:subject
    // The series the book belongs to and its place in it ("2", "1.5"), as written: from an
    // EPUB 3 collection of type "series", else from the calibre:series metas.
    QString FMetaSeries;
    QString FMetaSeriesIndex;

    std::vector<TTocNode> FToc;
    // The book's documents in reading order, its sequence of pages: the spine's linear
    // documents (a foreign one replaced by its fallback document), a cover document of the
    // spine first; each document once, only those the archive holds, and at most 10,000 of
    // them. Other documents are shown when a link or the contents lead to them, outside it.
    std::vector<const THRef *> FReadingOrder;
    TPackageInfo FPackage;
    // Manifest media types by document key (see TEntryIndex::keyFor).
    QHash<QString, QString> FMediaTypes;
    // What the package says of the cover picture, as written: the href of the first manifest
    // item whose properties list "cover-image", and the content of <meta name="cover"> (an
    // item's id, or in some books the picture's href).
    QString FCoverImageHref;
    QString FMetaCover;
    QString FCaption;
    // The fonts META-INF/encryption.xml lists as obfuscated, and their keys.
    BookEncryption FEncryption;
};

} // namespace vornelle
