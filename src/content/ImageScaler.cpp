#include "ImageScaler.h"

#include "StringUtils.h"

#include <cmath>
#include <gif_lib.h>
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

namespace vornelle {

std::optional<QSize> ScaledPictureSize(QSize picture, int viewHeight)
{
    if (picture.height() <= viewHeight || picture.isEmpty())
        return std::nullopt;
    // Compared before subtracting, so that no view height can take the margin below the
    // smallest int.
    if (viewHeight <= kScaleMargin)
        return std::nullopt; // a view this small has no room for a picture at all
    const int height = viewHeight - kScaleMargin;
    // 64-bit product: a very wide picture must not wrap around into a negative width.
    const double exact = double(qint64(height) * picture.width()) / picture.height();
    const int width = int(std::nearbyint(exact)); // the default rounding mode: halves to even
    return QSize(qMax(1, width), height);
}

namespace {

QByteArray formatOf(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QString() : name.mid(dot);
    if (TextInList(extension, {u".jpg", u".jpeg"}))
        return "jpeg";
    if (TextInList(extension, {u".png"}))
        return "png";
    if (TextInList(extension, {u".bmp"}))
        return "bmp";
    if (TextInList(extension, {u".gif"}))
        return "gif";
    return {};
}

int writeToByteArray(GifFileType *gif, const GifByteType *bytes, int length)
{
    static_cast<QByteArray *>(gif->UserData)->append(reinterpret_cast<const char *>(bytes), length);
    return length;
}

} // namespace

std::optional<QByteArray> EncodeGif(const QImage &image)
{
    // Qt reduces the colours to a palette of at most 256; a transparent entry, if any, becomes
    // the picture's transparent colour.
    const QImage indexed = image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdAlphaDither);
    if (indexed.isNull() || indexed.colorCount() == 0)
        return std::nullopt;
    const QList<QRgb> table = indexed.colorTable();
    int tableSize = 2;
    while (tableSize < table.size())
        tableSize *= 2;
    ColorMapObject *map = GifMakeMapObject(tableSize, nullptr);
    if (!map)
        return std::nullopt;
    int transparent = -1;
    for (int i = 0; i < tableSize; ++i) {
        const QRgb rgb = i < table.size() ? table[i] : qRgb(0, 0, 0);
        map->Colors[i] = {GifByteType(qRed(rgb)), GifByteType(qGreen(rgb)),
                          GifByteType(qBlue(rgb))};
        if (transparent < 0 && i < table.size() && qAlpha(rgb) < 128)
            transparent = i;
    }

    QByteArray out;
    int error = 0;
    GifFileType *gif = EGifOpen(&out, writeToByteArray, &error);
    if (!gif) {
        GifFreeMapObject(map);
        return std::nullopt;
    }
    bool ok = EGifPutScreenDesc(gif, indexed.width(), indexed.height(), 8, 0, map) == GIF_OK;
    if (ok && transparent >= 0) {
        GraphicsControlBlock control{};
        control.DisposalMode = DISPOSAL_UNSPECIFIED;
        control.TransparentColor = transparent;
        GifByteType extension[4];
        const size_t length = EGifGCBToExtension(&control, extension);
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension) == GIF_OK;
    }
    ok = ok &&
         EGifPutImageDesc(gif, 0, 0, indexed.width(), indexed.height(), false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < indexed.height(); ++y) {
        ok = EGifPutLine(gif, const_cast<GifByteType *>(indexed.constScanLine(y)),
                         indexed.width()) == GIF_OK;
    }
    ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
    GifFreeMapObject(map);
    return ok ? std::optional<QByteArray>(out) : std::nullopt;
}

std::optional<QByteArray> ScaleImageToView(const QString &name, const QByteArray &stored,
                                           int viewHeight)
{
    const QByteArray format = formatOf(name);
    if (format.isEmpty() || stored.isEmpty())
        return std::nullopt;
    QBuffer input;
    input.setData(stored);
    input.open(QIODevice::ReadOnly);
    QImageReader reader(&input, format);
    const QSize size = reader.size();
    // The size is known from the header in most formats: a picture that fits is not decoded.
    if (size.isValid() && size.height() <= viewHeight)
        return std::nullopt;
    const QImage picture = reader.read(); // bounded by the reader's allocation limit
    if (picture.isNull())
        return std::nullopt; // damaged: served as stored
    const std::optional<QSize> target = ScaledPictureSize(picture.size(), viewHeight);
    if (!target)
        return std::nullopt;
    const QImage scaled = picture.scaled(*target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (format == "gif")
        return EncodeGif(scaled);
    QByteArray out;
    QBuffer output(&out);
    output.open(QIODevice::WriteOnly);
    QImageWriter writer(&output, format);
    if (format == "jpeg")
        writer.setQuality(90);
    if (!writer.write(format == "jpeg" ? scaled.convertToFormat(QImage::Format_RGB32) : scaled))
        return std::nullopt;
    return out;
}

} // namespace vornelle
