#pragma once

#include <functional>
#include <optional>
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace vornelle {

// What a picture of a book may cost. A few bytes of a hostile book can declare a picture of
// any size; pictures past these are refused before they are decoded.
struct PictureLimits
{
    // Larger than any real cover (print covers at 600 dpi are about 6,000 pixels high).
    static constexpr int MaxSide = 10000;
    // The decoders' allocation limit (QImageReader's default), in MiB: a picture that would
    // take more memory than this once decoded is refused.
    static constexpr int AllocationLimitMiB = 256;
    // The cover picture's entry is not even inflated past this (what the reader serves for any
    // one part of a book).
    static constexpr qint64 MaxEntrySize = 50 * 1024 * 1024;
    // The largest thumbnail asked for.
    static constexpr int MaxThumbnailSize = 4096;
};

// The raster format ("png", "jpeg", "gif", "bmp") that bytes hold, judged by their content,
// or empty when they hold none of those.
QByteArray RasterFormatOf(const QByteArray &bytes);

// The size a raster picture declares in its header; invalid when it declares none.
QSize DeclaredPictureSize(const QByteArray &bytes, const QByteArray &format);

// Why a raster picture of the declared size is refused ("cover picture too large (...)"),
// or nullopt when it may be decoded. format: as RasterFormatOf gives it.
std::optional<QString> PictureSizeProblem(QSize declared, const QByteArray &format);

// Reads a picture that an SVG cover refers to: the bytes of the book's entry that address names
// (relative to the SVG), or nullopt when the book has none.
using SvgPictureReader = std::function<std::optional<QByteArray>(const QString &address)>;

// The cover picture as a thumbnail whose larger side is at most size, aspect ratio kept. A
// raster picture (PNG, JPEG, GIF, BMP, whatever its declared media type) is scaled down, never
// up; an SVG picture (media type image/svg+xml, or XML content) is drawn with its larger side
// size, after SanitizeSvg. Throws EError with the reason in words for the reader ("cover
// picture too large (...)", "the cover picture cannot be decoded (...)").
QImage RenderCover(const QByteArray &bytes, const QString &mediaType, int size,
                   const SvgPictureReader &readPicture);

} // namespace vornelle
