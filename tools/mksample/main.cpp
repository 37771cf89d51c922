// mksample <source-dir> <output.epub>
//
// Packs a folder of book sources into an EPUB. The cover picture is drawn here rather than kept
// in the repository, so the sample book is made entirely from text files.

#include "ZipWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <vector>

using namespace Qt::StringLiterals;
using vornelle::ZipWriter;

namespace {

struct Entry
{
    QString name;
    QByteArray data;
};

int fail(const QString &message)
{
    std::fprintf(stderr, "mksample: %s\n", qPrintable(message));
    return 1;
}

// One page of the open book on the cover; side is -1 for the left page and +1 for the right.
QPainterPath pagePath(qreal side)
{
    const qreal spine = 300;
    QPainterPath path;
    path.moveTo(spine, 478);
    path.cubicTo(spine + side * 60, 446, spine + side * 140, 448, spine + side * 205, 462);
    path.lineTo(spine + side * 205, 662);
    path.cubicTo(spine + side * 140, 648, spine + side * 60, 650, spine, 682);
    path.closeSubpath();
    return path;
}

QFont coverFont(int pixelSize, bool serif)
{
    QFont font(serif ? u"serif"_s : u"sans-serif"_s);
    font.setStyleHint(serif ? QFont::Serif : QFont::SansSerif);
    font.setPixelSize(pixelSize);
    return font;
}

// A calm portrait cover: title and subtitle above an open book. On a machine without fonts the
// lettering is left out (Qt would draw a row of empty boxes); the picture is still a fine cover.
QByteArray drawCover()
{
    // With no fonts installed Qt still lists generic families, but none of them resolves.
    const bool lettering = !QFontInfo(coverFont(60, true)).family().isEmpty();
    const int width = 600;
    const int height = 900;
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0.0, QColor(0x1d, 0x38, 0x4a));
    sky.setColorAt(0.55, QColor(0x2f, 0x5d, 0x6d));
    sky.setColorAt(1.0, QColor(0x6b, 0x97, 0x9c));
    painter.fillRect(image.rect(), sky);

    // A soft glow behind the book, as if it lay under a reading lamp.
    QRadialGradient glow(300, 560, 300);
    glow.setColorAt(0.0, QColor(255, 244, 214, 90));
    glow.setColorAt(1.0, QColor(255, 244, 214, 0));
    painter.fillRect(image.rect(), glow);

    // Title block.
    const QColor ink(0xf6, 0xf1, 0xe6);
    if (lettering) {
        painter.setPen(ink);
        painter.setFont(coverFont(60, true));
        painter.drawText(QRectF(40, 90, 520, 160), Qt::AlignCenter | Qt::TextWordWrap,
                         u"A Short Guide\nto Vornelle"_s);
        painter.setPen(QColor(0xdc, 0xe6, 0xe6));
        painter.setFont(coverFont(24, true));
        painter.drawText(QRectF(60, 290, 480, 80), Qt::AlignCenter | Qt::TextWordWrap,
                         u"Opening, reading and finding your way around a book"_s);
    }
    painter.setPen(QPen(QColor(0xd9, 0xb8, 0x7a), 2));
    painter.drawLine(QPointF(240, 275), QPointF(360, 275));

    // Shadow under the book.
    QRadialGradient shadow(300, 700, 240);
    shadow.setColorAt(0.0, QColor(0, 0, 0, 90));
    shadow.setColorAt(1.0, QColor(0, 0, 0, 0));
    painter.save();
    painter.translate(300, 700);
    painter.scale(1.0, 0.16);
    painter.translate(-300, -700);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shadow);
    painter.drawEllipse(QPointF(300, 700), 240, 240);
    painter.restore();

    for (const qreal side : {-1.0, 1.0}) {
        const QPainterPath page = pagePath(side);

        // The binding, then a few page edges beneath the open pages to give the book some depth.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x7a, 0x3a, 0x2c));
        painter.drawPath(page.translated(side * 8, 16));
        for (int layer = 3; layer >= 1; --layer) {
            painter.setBrush(QColor(0xf1, 0xea, 0xd8).darker(100 + layer * 7));
            painter.drawPath(page.translated(side * layer * 1.5, layer * 4));
        }

        QLinearGradient paper(300, 0, 300 + side * 205, 0);
        paper.setColorAt(0.0, QColor(0xd8, 0xcf, 0xba));
        paper.setColorAt(0.12, QColor(0xf4, 0xee, 0xe0));
        paper.setColorAt(1.0, QColor(0xfb, 0xf7, 0xee));
        painter.setBrush(paper);
        painter.setPen(QPen(QColor(0xb9, 0xad, 0x94), 1));
        painter.drawPath(page);

        // Lines of text that follow the curve of the paper, which dips towards the spine.
        // The short lines that end paragraphs stop on the right, whichever page they are on.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(0x9a, 0xa3, 0xa6), 3, Qt::SolidLine, Qt::RoundCap));
        for (int line = 0; line < 9; ++line) {
            const bool last = line == 4 || line == 8;
            const qreal y = 488 + line * 18;
            const qreal from = (last && side < 0) ? 84 : 26; // distances from the spine
            const qreal to = (last && side > 0) ? 120 : 178;
            QPolygonF text;
            for (qreal d = from; d <= to; d += 4)
                text << QPointF(300 + side * d, y + 16 * std::exp(-(d - 26) / 45));
            painter.drawPolyline(text);
        }
    }

    // A ribbon marker hanging from the spine.
    QPainterPath ribbon;
    ribbon.moveTo(293, 676);
    ribbon.lineTo(307, 676);
    ribbon.lineTo(309, 762);
    ribbon.lineTo(301, 752);
    ribbon.lineTo(293, 762);
    ribbon.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xc2, 0x5a, 0x3c));
    painter.drawPath(ribbon);

    if (lettering) {
        painter.setPen(ink);
        QFont byline = coverFont(18, false);
        byline.setLetterSpacing(QFont::AbsoluteSpacing, 3);
        painter.setFont(byline);
        painter.drawText(QRectF(0, 820, width, 40), Qt::AlignCenter, u"THE VORNELLE DEVELOPERS"_s);
    }
    painter.end();

    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Nothing on the cover is transparent; an opaque picture makes a much smaller file.
    if (!image.convertToFormat(QImage::Format_RGB888).save(&buffer, "PNG"))
        return {};
    return png;
}

// Readers look for the mimetype entry at the very start of the archive, and for the container
// right after it; the rest follows in name order so that every build lays the archive out alike.
int rank(const QString &name)
{
    if (name == u"mimetype")
        return 0;
    if (name.startsWith(u"META-INF/"))
        return 1;
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    // Drawing text needs a GUI application, but the build has no display to offer it.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QStringList args = QGuiApplication::arguments();
    if (args.size() != 3)
        return fail(u"usage: mksample <source-dir> <output.epub>"_s);
    const QDir source(args.at(1));
    const QString output = args.at(2);
    if (!source.exists())
        return fail(u"no such folder: "_s + args.at(1));

    const QString coverName = u"OEBPS/Images/cover.png"_s;
    std::vector<Entry> entries;
    QDirIterator it(source.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = source.relativeFilePath(path);
        if (name.endsWith(u'~'))
            continue; // editor backups
        if (name == coverName)
            return fail(name + u" is drawn by mksample and must not be in the sources"_s);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return fail(path + u": "_s + file.errorString());
        entries.push_back({name, file.readAll()});
    }

    const QByteArray cover = drawCover();
    if (cover.isEmpty())
        return fail(u"could not draw the cover picture"_s);
    entries.push_back({coverName, cover});

    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        const int ra = rank(a.name);
        const int rb = rank(b.name);
        return ra != rb ? ra < rb : a.name < b.name;
    });
    if (entries.front().name != u"mimetype")
        return fail(u"the sources have no mimetype file"_s);

    ZipWriter zip;
    for (const Entry &entry : entries) {
        if (entry.name == u"mimetype") {
            // An editor may have added a line break; the entry must be exactly the media type.
            zip.add(entry.name, entry.data.trimmed(), ZipWriter::Method::Stored);
        } else {
            zip.add(entry.name, entry.data);
        }
    }

    QDir().mkpath(QFileInfo(output).absolutePath());
    QString error;
    if (!zip.save(output, &error))
        return fail(output + u": "_s + error);
    return 0;
}
