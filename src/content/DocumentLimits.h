#pragma once

#include <optional>
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace vornelle {

// How the engine will read a document, which decides what the checks below look at.
enum class DocumentSyntax
{
    Xml,   // XHTML, SVG, NCX and other XML: every element nests, a DTD may declare entities
    Html,  // text/html: void elements and elements whose end tag may be left out do not nest
    Plain, // plain text: every byte is text
};

// What a document served to the page may cost the engine. The engine parses and lays out
// whatever it is given: a document nested tens of thousands of elements deep crashes or stalls
// its render process, entity declarations can expand a few bytes into gigabytes, and layout
// time and memory grow with the amount of text (a few MiB of text already take the engine
// tens of seconds and hundreds of MiB to lay out and measure).
struct DocumentLimits
{
    // Documents are not even inflated past this size.
    static constexpr qint64 kMaxBytes = 50 * 1024 * 1024;

    int maxDepth = 1000;
    qint64 maxText = 4 * 1024 * 1024;
    // The text that references to the document's own entities add, all references together.
    qint64 maxEntityExpansion = 1024 * 1024;
};

// The media type's syntax for a document that the engine lays out, nullopt for the rest
// (style sheets, pictures, fonts), which need no check here.
std::optional<DocumentSyntax> DocumentSyntaxOfType(QByteArrayView mediaType);

// Why the engine must not be given content, in words for the reader ("It nests elements more
// than 1000 deep."), or nullopt when it may. A single pass over the bytes, without building a
// tree: cheap next to what the engine does with the document. ASCII-compatible encodings are
// read as they are, UTF-16 is recognised and converted first.
std::optional<QString> DocumentProblem(QByteArrayView content, DocumentSyntax syntax,
                                       const DocumentLimits &limits = {});

// The small page shown instead of a document: says that name cannot be shown, and why. Both
// texts come from the book or its archive and are shown as plain text.
QByteArray CannotShowPage(const QString &name, const QString &why);

} // namespace vornelle
