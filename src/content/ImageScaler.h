#pragma once

#include <optional>
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace vornelle {

// The margin left above and below a picture that was scaled to fit the browser.
inline constexpr int kScaleMargin = 20;

// The size a picture of size picture takes in a browser viewHeight pixels high, or nothing
// when it fits already (not taller than the view) or the view is too small to scale into.
// Width follows the height, rounded to the nearest integer, halves to the even neighbour.
std::optional<QSize> ScaledPictureSize(QSize picture, int viewHeight);

// The picture of the entry name (by its extension: .bmp, .jpg, .jpeg, .gif, .png, case of A-Z
// ignored) scaled to fit a browser viewHeight pixels high, in its own format. Nothing when the
// entry is no such picture, fits already, or cannot be decoded or encoded: it is then served
// as stored. Decoding and scaling happen in memory; no file is written.
std::optional<QByteArray> ScaleImageToView(const QString &name, const QByteArray &stored,
                                           int viewHeight);

// Encodes an image as GIF (Qt reads GIF but cannot write it).
std::optional<QByteArray> EncodeGif(const QImage &image);

} // namespace vornelle
