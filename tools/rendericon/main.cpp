// rendericon <icon.svg> <output-dir> <size>...
//
// Renders an SVG icon into square PNGs laid out as an icon theme expects them:
// <output-dir>/<size>x<size>/apps/<icon name>.png. The PNGs are made at build time so that the
// repository keeps one drawing, and no size can drift from it.

#include <cstdio>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgRenderer>

using namespace Qt::StringLiterals;

namespace {

// Icon themes use sizes from 16 to 512 px; anything else is a typo in the build.
constexpr int kSmallestSize = 8;
constexpr int kLargestSize = 1024;

int fail(const QString &message)
{
    std::fprintf(stderr, "rendericon: %s\n", qPrintable(message));
    return 1;
}

QImage render(QSvgRenderer &svg, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    svg.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    return image;
}

// Written through QSaveFile: a failed run never leaves a truncated PNG for the install step.
bool save(const QImage &image, const QString &path, QString *error)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        *error = u"cannot create the folder for "_s + path;
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        *error = path + u": "_s + file.errorString();
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // Painting needs a GUI application, but the build has no display to offer it.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QStringList args = QGuiApplication::arguments();
    if (args.size() < 4)
        return fail(u"usage: rendericon <icon.svg> <output-dir> <size>..."_s);
    const QString source = args.at(1);
    const QString outputDir = args.at(2);

    QList<int> sizes;
    for (const QString &arg : args.mid(3)) {
        bool ok = false;
        const int size = arg.toInt(&ok);
        if (!ok || size < kSmallestSize || size > kLargestSize)
            return fail(u"not an icon size: "_s + arg);
        sizes.append(size);
    }

    if (!QFileInfo(source).isFile())
        return fail(u"no such file: "_s + source);
    QSvgRenderer svg(source);
    if (!svg.isValid())
        return fail(source + u" is not an SVG picture that Qt can draw"_s);
    if (svg.viewBoxF().width() != svg.viewBoxF().height())
        return fail(source + u" is not square; an icon must be"_s);

    const QString name = QFileInfo(source).completeBaseName() + u".png"_s;
    for (const int size : sizes) {
        const QString path = u"%1/%2x%2/apps/%3"_s.arg(outputDir, QString::number(size), name);
        QString error;
        if (!save(render(svg, size), path, &error))
            return fail(error);
    }
    return 0;
}
