// The XML layer: decoding by byte-order mark or declaration, parsing with and without the
// white space kept, the parse-error text, and the lookups the package reader and the contents
// builders use on what was parsed, element text included.
#include "Errors.h"
#include "FuzzSupport.h"
#include "XmlDoc.h"

#include <cstdlib>

using namespace vornelle;

namespace {

// Bounds the walk: element text is linear in the subtree, so taking it for every element of
// a deeply nested document would be quadratic in the harness rather than in the program.
constexpr int kNodesVisited = 2000;
constexpr int kTextsTaken = 200;

const QStringView kUris[] = {u"http://www.idpf.org/2007/opf",
                             u"http://www.daisy.org/z3986/2005/ncx/",
                             u"urn:oasis:names:tc:opendocument:xmlns:container", u""};

void visit(pugi::xml_node node, int &texts)
{
    (void)NodeName(node);
    (void)LocalName(node);
    if (node.type() != pugi::node_element)
        return;
    const QString uri = NamespaceURI(node);
    for (QStringView known : kUris) {
        (void)IsNamedNode(node, "item", known);
        (void)IsExactlyNamedNode(node, "navPoint", known);
    }
    (void)IsNamedNode(node, LocalNameView(node), uri);
    (void)FindChildNodeNS(node, "text", uri);
    (void)FindChildNode(node, "content");
    for (pugi::xml_attribute attribute : node.attributes())
        (void)AttributeText(node, attribute.name());
    if (texts++ < kTextsTaken)
        (void)ElementText(node);
}

void walk(pugi::xml_node document)
{
    // In document order without recursion: the depth is the input's to choose.
    int visited = 0;
    int texts = 0;
    pugi::xml_node node = document.first_child();
    while (node && visited++ < kNodesVisited) {
        visit(node, texts);
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && node != document && !node.next_sibling())
            node = node.parent();
        if (!node || node == document)
            break;
        node = node.next_sibling();
    }
}

void lookups(pugi::xml_node document)
{
    (void)GetPathText(document, {"package", "metadata", "dc:title"});
    (void)FindNodePath(document, {"container", "rootfiles", "rootfile"});
    (void)FindNodePathNS(document, {"ncx", "docTitle", "text"}, kUris[1]);
    (void)FindTopLevelNode(document, "package", kUris[0]);
    (void)FindTopLevelNode(document, "ncx", kUris[1]);
}

void parse(const QByteArray &bytes, bool keepSpace)
{
    XmlDoc doc;
    try {
        if (keepSpace)
            doc.LoadFromStreamKeepingSpace(bytes);
        else
            doc.LoadFromStream(bytes);
    } catch (const EError &error) {
        (void)ErrorBoxText(error.message());
        if (doc.Active())
            abort(); // a failed parse must leave no document behind
        return;
    }
    walk(doc.Document());
    lookups(doc.Document());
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
    (void)DeclaredXmlEncoding(bytes);
    parse(bytes, false);
    parse(bytes, true);
    return 0;
}
