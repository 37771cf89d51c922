// The checks a document passes before the engine is given it: nesting depth, amount of text
// and entity expansion, read in one pass over bytes that may be anything, as XML, HTML and
// plain text, under the program's limits and under tight ones that small inputs reach. The
// page shown instead of a refused document must hold the book's text as text only.
#include "DocumentLimits.h"
#include "Errors.h"
#include "FuzzSupport.h"
#include "XmlDoc.h"

#include <cstdlib>

using namespace vornelle;

namespace {

// The elements of the page that says a document cannot be shown: html, head, meta, title,
// body, h3 and two paragraphs. Text from the book must not add any.
constexpr int kPageElements = 8;

int countElements(pugi::xml_node node)
{
    int count = 0;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element)
            count += 1 + countElements(child);
    }
    return count;
}

void checkCannotShowPage(const QString &name, const QString &why)
{
    XmlDoc page;
    try {
        page.LoadFromStream(CannotShowPage(name, why));
    } catch (const EError &) {
        abort(); // escaped text always makes a well-formed page
    }
    if (countElements(page.Document()) != kPageElements)
        abort();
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
    DocumentLimits tight;
    tight.maxDepth = 8;
    tight.maxText = 256;
    tight.maxEntityExpansion = 256;
    std::optional<QString> problem;
    for (DocumentSyntax syntax :
         {DocumentSyntax::Xml, DocumentSyntax::Html, DocumentSyntax::Plain}) {
        if (const auto found = DocumentProblem(bytes, syntax))
            problem = found;
        if (const auto found = DocumentProblem(bytes, syntax, tight); found && !problem)
            problem = found;
    }
    if (problem) {
        // The name comes from the archive: any text but NUL, which the page's XML reading here
        // would take as its end.
        QString name = QString::fromUtf8(bytes.left(200));
        name.remove(QChar(0));
        QString why = *problem;
        why.remove(QChar(0));
        checkCannotShowPage(name, why);
    }
    return 0;
}
