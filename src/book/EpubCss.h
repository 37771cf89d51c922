#pragma once

#include <QByteArray>

namespace vornelle {

// EPUB books style vertical writing, emphasis marks, line breaking and the like with the
// "-epub-" prefixed properties of EPUB 3 ("-epub-writing-mode: vertical-rl"), which the
// engine does not know. These functions add the engine's own declaration after each one
// ("-epub-writing-mode: vertical-rl;writing-mode:vertical-rl"), keeping the original, with
// the few values that changed name mapped ("-epub-text-combine: horizontal" gives
// "text-combine-upright:all"). Text other than CSS is never changed: the bytes are only added
// to. One pass over the bytes; content in an encoding where an ASCII byte may be part of
// another character (Shift_JIS, UTF-16, ...) is left as it is.

// How a document's markup is read: as XML (XHTML, SVG: names exact) or as HTML (text/html:
// letter case of names ignored).
enum class MarkupSyntax
{
    Xml,
    Html,
};

// A style sheet: its declarations, wherever they are.
QByteArray MapEpubCss(const QByteArray &styleSheet);

// An (X)HTML or SVG document: the content of its style elements and its style attributes;
// the text of script, title and textarea elements is skipped. The resource server maps what
// it gives the engine, and the book search what it counts, so that both see the same text
// (the text of a style element in the body is part of the document's text).
QByteArray MapEpubCssInDocument(const QByteArray &document, MarkupSyntax syntax);

} // namespace vornelle
