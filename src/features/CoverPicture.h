#pragma once

#include <QImage>

namespace vornelle {

class TBook;

// The cover picture of an open book (as CoverFinder names it), drawn with its larger side at
// most size pixels and never scaled up (see RenderCover: a picture is refused by its declared
// size before it is decoded, a JPEG is decoded at about the size asked for, an SVG is drawn
// from the book alone). A null image when the book names no cover or its picture cannot be read
// or decoded: a book without a cover is no error, so the reason only goes to the log.
QImage BookCoverPicture(const TBook &book, int size);

} // namespace vornelle
