#include "CoverRenderer.h"

#include "Errors.h"
#include "StringUtils.h"
#include "SvgSanitizer.h"

#include <QBuffer>
#include <QImageReader>
#include <QLocale>
#include <QPainter>
#include <QSvgRenderer>

namespace vornelle {

namespace {

QString countText(qint64 count)
{
    return QLocale(QLocale::English).toString(count);
}

QString cannotDecode(const QString &why)
{
    return QStringLiteral("the cover picture cannot be decoded (%1)").arg(why);
}

// Whether bytes look like XML (an SVG picture): a "<" first, after a byte-order mark and space.
bool looksLikeXml(const QByteArray &bytes)
{
    qsizetype i = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (i < bytes.size() &&
           (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n'))
        ++i;
    return i < bytes.size() && bytes[i] == '<';
}

// size fitted into a square of side bound, aspect ratio kept, never below 1 x 1.
QSize fitted(QSizeF size, int bound)
{
    const QSizeF scaled = size.scaled(bound, bound, Qt::KeepAspectRatio);
    return QSize(qMax(1, qRound(scaled.width())), qMax(1, qRound(scaled.height())));
}

QImage renderRaster(const QByteArray &bytes, const QByteArray &format, int size)
{
    const QSize declared = DeclaredPictureSize(bytes, format);
    if (const auto problem = PictureSizeProblem(declared, format))
        throw EError(*problem);
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // Only the decoder that the content was recognised by reads it.
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(true);
    // A JPEG is decoded straight at (about) the thumbnail's size: faster, and a fraction of the
    // memory. The quality asks for smooth scaling of the rest.
    reader.setQuality(90);
    if (declared.isValid() && qMax(declared.width(), declared.height()) > size)
        reader.setScaledSize(fitted(declared, size));
    QImage picture = reader.read();
    if (picture.isNull())
        throw EError(cannotDecode(reader.errorString()));
    if (qMax(picture.width(), picture.height()) > size)
        picture = picture.scaled(fitted(picture.size(), size), Qt::IgnoreAspectRatio,
                                 Qt::SmoothTransformation);
    return picture;
}

QImage renderSvg(const QByteArray &bytes, int size, const SvgPictureReader &readPicture)
{
    const QByteArray safe = SanitizeSvg(bytes, readPicture);
    QSvgRenderer renderer;
    if (!renderer.load(safe))
        throw EError(cannotDecode(QStringLiteral("it is no SVG picture that can be drawn")));
    QSizeF natural = renderer.viewBoxF().size();
    if (natural.isEmpty())
        natural = renderer.defaultSize();
    if (natural.isEmpty())
        natural = QSizeF(size, size);
    // A drawing has no size of its own to keep: it is drawn as large as the thumbnail may be.
    QImage picture(fitted(natural, size), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    renderer.render(&painter);
    painter.end();
    return picture;
}

} // namespace

QByteArray RasterFormatOf(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // Judged by content, never by a name or declared type: a file that calls itself a PNG can
    // hold anything, an SVG too (which would then be drawn without the checks below).
    const QByteArray format = QImageReader::imageFormat(&buffer).toLower();
    for (const char *allowed : {"png", "jpeg", "gif", "bmp"}) {
        if (format == allowed)
            return format;
    }
    return {};
}

QSize DeclaredPictureSize(const QByteArray &bytes, const QByteArray &format)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    return reader.size();
}

std::optional<QString> PictureSizeProblem(QSize declared, const QByteArray &format)
{
    if (!declared.isValid())
        return std::nullopt; // the decoders' allocation limit still applies
    const qint64 width = declared.width(), height = declared.height();
    const auto tooLarge = [&](const QString &limit) {
        return QStringLiteral("cover picture too large (%1 x %2 pixels; %3)")
            .arg(countText(width), countText(height), limit);
    };
    if (width > PictureLimits::MaxSide || height > PictureLimits::MaxSide) {
        return tooLarge(
            QStringLiteral("at most %1 pixels a side").arg(countText(PictureLimits::MaxSide)));
    }
    // A JPEG is decoded at the thumbnail's size; the other decoders need the whole picture.
    const qint64 bytes = width * height * 4;
    if (format != "jpeg" && bytes > qint64(PictureLimits::AllocationLimitMiB) * 1024 * 1024) {
        return tooLarge(
            QStringLiteral("at most %1 MiB decoded").arg(PictureLimits::AllocationLimitMiB));
    }
    return std::nullopt;
}

QImage RenderCover(const QByteArray &bytes, const QString &mediaType, int size,
                   const SvgPictureReader &readPicture)
{
    if (bytes.isEmpty())
        throw EError(cannotDecode(QStringLiteral("its entry is empty")));
    if (const QByteArray format = RasterFormatOf(bytes); !format.isEmpty())
        return renderRaster(bytes, format, size);
    if (AsciiEqualsIgnoreCase(mediaType, u"image/svg+xml") || looksLikeXml(bytes))
        return renderSvg(bytes, size, readPicture);
    throw EError(cannotDecode(QStringLiteral("it is no PNG, JPEG, GIF, BMP or SVG picture")));
}

} // namespace vornelle
