// The contents builders: an NCX navMap or an EPUB 3 navigation document, read into the tree
// of a small fixed book. Which one is decided by what the input holds, so that real contents
// files serve as seeds as they are.
#include "BookModel.h"
#include "Errors.h"
#include "FuzzSupport.h"
#include "TocBuilder.h"
#include "XmlDoc.h"

#include <cstdlib>
#include <QSet>

using namespace vornelle;

namespace {

const QStringView kNcxNamespace = u"http://www.daisy.org/z3986/2005/ncx/";

// The manifest of a book as the package reader leaves it: lower-cased addresses relative to
// the package folder, file names below it.
void addManifest(TBook &book)
{
    book.FDocRoot = QStringLiteral("OEBPS/");
    const char *hrefs[] = {"text/ch1.xhtml",   "text/ch2.xhtml",        "nav.xhtml",
                           "toc.ncx",          "images/cover page.png", "text/ch%203.xhtml",
                           "../outside.xhtml", "text/ch1.xhtml#part"};
    int position = 0;
    for (const char *href : hrefs) {
        auto entry = std::make_unique<THRef>();
        entry->href = QString::fromLatin1(href);
        entry->filename = book.FDocRoot + entry->href;
        entry->id = QStringLiteral("item") + QString::number(position);
        entry->caption = entry->id;
        entry->order = QString::number(position++);
        book.FItems.push_back(std::move(entry));
    }
}

// Every node of the tree, checked for what the window relies on: a node's entry is one of
// the book's.
size_t check(const QSet<const THRef *> &entries, const std::vector<TTocNode> &nodes)
{
    size_t count = nodes.size();
    for (const TTocNode &node : nodes) {
        if (node.ref && !entries.contains(node.ref))
            abort();
        count += check(entries, node.children);
    }
    return count;
}

void build(const QByteArray &bytes, bool navigationDocument)
{
    XmlDoc doc;
    try {
        if (navigationDocument)
            doc.LoadFromStreamKeepingSpace(bytes);
        else
            doc.LoadFromStream(bytes);
    } catch (const EError &) {
        return;
    }
    TBook book;
    addManifest(book);
    TEntryIndex index(book);
    // Contents files live beside the package, or in a folder of their own.
    TTocBuilder builder(book, index, QStringLiteral("OEBPS/text/"));
    if (navigationDocument) {
        const pugi::xml_node nav = FindTocNav(doc.Document());
        if (!nav)
            return;
        builder.AddNavList(book.FToc, nav);
    } else {
        const pugi::xml_node ncx = FindTopLevelNode(doc.Document(), "ncx", kNcxNamespace);
        const pugi::xml_node navMap = FindNodePathNS(ncx, {"navMap"}, kNcxNamespace);
        if (!navMap)
            return;
        builder.AddNavPoints(book.FToc, navMap);
    }
    QSet<const THRef *> entries;
    for (const auto &item : book.FItems)
        entries.insert(item.get());
    (void)check(entries, book.FToc);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::startCoreApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzz::inputBytes(data, size);
    // Both builders see every input: an NCX fragment inside an HTML page costs nothing.
    build(bytes, false);
    build(bytes, true);
    return 0;
}
