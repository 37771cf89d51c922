// The -epub- property mapping of style sheets and of documents (XML and HTML), on bytes that
// may be anything. It may only add to its input, by a bounded amount; and a document that was
// well-formed XML stays so, with the same elements, text and attributes outside its CSS.
#include "EpubCss.h"
#include "Errors.h"
#include "FuzzSupport.h"
#include "XmlDoc.h"

#include <cstdlib>
#include <QStringList>

using namespace vornelle;

namespace {

// Whether every byte of input appears in output in the same order.
bool isSubsequence(const QByteArray &input, const QByteArray &output)
{
    qsizetype at = 0;
    for (char c : output) {
        if (at < input.size() && input[at] == c)
            ++at;
    }
    return at == input.size();
}

void checkAdded(const QByteArray &input, const QByteArray &output)
{
    // Each declaration adds at most a few bytes more than it has.
    if (output.size() > 3 * input.size() || !isSubsequence(input, output))
        abort();
}

// Text nodes outside style elements and attributes other than style, in document order.
QStringList nonCssText(pugi::xml_node root)
{
    QStringList out;
    pugi::xml_node node = root.first_child();
    while (node) {
        const bool style = node.type() == pugi::node_element && LocalName(node) == u"style";
        if (node.type() == pugi::node_element) {
            out.append(u'<' + NodeName(node));
            for (pugi::xml_attribute attr = node.first_attribute(); attr;
                 attr = attr.next_attribute()) {
                if (qstrcmp(attr.name(), "style") != 0)
                    out.append(QString::fromUtf8(attr.name()) + u'=' +
                               QString::fromUtf8(attr.value()));
            }
        } else if (node.type() != pugi::node_element) {
            out.append(QString::fromUtf8(node.value()));
        }
        if (node.first_child() && !style) {
            node = node.first_child();
            continue;
        }
        while (node && node != root && !node.next_sibling())
            node = node.parent();
        node = node && node != root ? node.next_sibling() : pugi::xml_node();
    }
    return out;
}

void checkXmlKept(const QByteArray &input, const QByteArray &output)
{
    if (output == input)
        return;
    XmlDoc before;
    try {
        before.LoadFromStream(input);
    } catch (const EError &) {
        return; // not XML to begin with: nothing to keep
    }
    XmlDoc after;
    try {
        after.LoadFromStream(output);
    } catch (const EError &) {
        abort(); // the mapping broke the document
    }
    if (nonCssText(before.Document()) != nonCssText(after.Document()))
        abort(); // the mapping changed more than CSS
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
    checkAdded(bytes, MapEpubCss(bytes));
    const QByteArray xml = MapEpubCssInDocument(bytes, MarkupSyntax::Xml);
    checkAdded(bytes, xml);
    checkXmlKept(bytes, xml);
    checkAdded(bytes, MapEpubCssInDocument(bytes, MarkupSyntax::Html));
    return 0;
}
