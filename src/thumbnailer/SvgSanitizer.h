#pragma once

#include "CoverRenderer.h"

#include <QByteArray>

namespace vornelle {

// A copy of the SVG picture svg that QtSvg draws without reading anything but that copy. QtSvg
// loads the files that <image> elements and style-sheet instructions name, relative to the
// working folder when the picture came from memory; a hostile book could show any picture of
// the disk in its thumbnail that way. So:
// - processing instructions and the document type declaration (its entities) are left out;
// - a picture address that names a picture of the book (readPicture) is replaced by a data:
//   address holding that picture; a data: address is kept only when it holds a PNG, JPEG, GIF
//   or BMP picture within PictureLimits (and the pictures kept decode to 256 MiB at most in all);
//   every other address but a reference inside the document ("#id") is left out;
// - @import rules of style sheets are disabled.
// Throws EError when svg is not well-formed XML, or nests elements more than 1,000 deep (the
// renderer walks its tree recursively).
QByteArray SanitizeSvg(const QByteArray &svg, const SvgPictureReader &readPicture);

} // namespace vornelle
