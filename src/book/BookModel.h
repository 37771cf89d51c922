#pragma once

#include "BookEncryption.h"

#include <memory>
#include <QHash>
#include <QString>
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

// One node of the contents tree as plain data; the window shows it node for node.
// ref points into TBook::FItems (not owned) and is null for a heading without a target.
struct TTocNode
{
    QString caption;
    THRef *ref = nullptr;
    std::vector<TTocNode> children;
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
    // zoom-like settings, the caption and the metadata carry over until replaced.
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

    std::vector<TTocNode> FToc;
    // The book's documents in reading order: cover documents, the spine's documents, then the
    // other HTML documents of the manifest; each document once, only those the archive holds,
    // and at most 10,000 of them.
    std::vector<const THRef *> FReadingOrder;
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
