// The picture scaler: PNG, JPEG, GIF and BMP bytes decoded, scaled to a view and encoded again
// in their own format (GIF through giflib). The format is the picture's by its signature, so
// that real pictures serve as seeds; other bytes go to the decoder that their first byte picks.
// The view is small enough that most pictures are scaled.
#include "FuzzSupport.h"
#include "ImageScaler.h"

#include <cstdlib>
#include <cstring>
#include <QBuffer>
#include <QImage>
#include <QtEndian>

using namespace vornelle;

namespace {

QString nameFor(const QByteArray &bytes)
{
    if (bytes.startsWith("\x89PNG"))
        return QStringLiteral("p.png");
    if (bytes.startsWith("\xFF\xD8"))
        return QStringLiteral("p.jpg");
    if (bytes.startsWith("GIF8"))
        return QStringLiteral("p.gif");
    if (bytes.startsWith("BM"))
        return QStringLiteral("p.bmp");
    const QString names[] = {QStringLiteral("p.PNG"), QStringLiteral("p.jpeg"),
                             QStringLiteral("p.Gif"), QStringLiteral("p.bmp")};
    return names[bytes.isEmpty() ? 0 : uchar(bytes[0]) % 4];
}

// The size arithmetic on its own, over every size the first bytes can name.
void checkScaledSize(const QByteArray &bytes)
{
    if (bytes.size() < 12)
        return;
    const auto number = [&bytes](int at) {
        return qFromLittleEndian<qint32>(bytes.constData() + at);
    };
    const QSize picture(number(0), number(4));
    const int viewHeight = number(8);
    if (const auto size = ScaledPictureSize(picture, viewHeight)) {
        if (size->height() != viewHeight - kScaleMargin || size->height() < 1 ||
            size->height() >= picture.height() || size->width() < 1)
            abort();
    }
}

QList<QByteArray> seeds()
{
    QList<QByteArray> out;
    for (const char *format : {"PNG", "JPEG", "BMP", "GIF"}) {
        for (QImage::Format pixels :
             {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_Indexed8,
              QImage::Format_Grayscale8, QImage::Format_Mono}) {
            QImage image(QImage(7, 120, QImage::Format_ARGB32).convertToFormat(pixels));
            image.fill(pixels == QImage::Format_ARGB32 ? Qt::transparent : Qt::darkRed);
            if (qstrcmp(format, "GIF") == 0) {
                if (const auto gif = EncodeGif(image))
                    out.append(*gif);
                continue;
            }
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            if (image.save(&buffer, format))
                out.append(bytes);
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::startGuiApplication();
    fuzz::writeSeedsIfAsked(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzz::inputBytes(data, size);
    checkScaledSize(bytes);
    const int viewHeight = 21 + (bytes.isEmpty() ? 0 : uchar(bytes.back()));
    if (const auto scaled = ScaleImageToView(nameFor(bytes), bytes, viewHeight)) {
        if (scaled->isEmpty())
            abort(); // a scaled picture that is nothing would show as a broken image
    }
    return 0;
}
