#pragma once

#include "CoverFinder.h"

#include <QImage>
#include <QString>

namespace vornelle {

class Watchdog;

// The exit status of vornelle-thumbnailer.
enum ThumbnailerExit : int
{
    ThumbnailWritten = 0,
    ThumbnailFailed = 1, // no cover, not a book, a picture refused or not decodable, not written
    ThumbnailUsage = 2,  // unknown option, wrong argument count, invalid size or time limit
    ThumbnailTimedOut = 3,
};

struct CoverThumbnail
{
    QImage image;
    CoverEntry cover;
};

// Opens the book at bookPath and draws its cover picture as a thumbnail whose larger side is at
// most size (see RenderCover). Throws EError with one line that names the book and says why
// there is none ("“x.epub”: no cover picture.").
CoverThumbnail MakeCoverThumbnail(const QString &bookPath, int size);

// Writes image as a PNG file at path, atomically: into a new file beside it, renamed to path
// once complete, so that path never holds a part of a picture. Whatever fails leaves no file.
// watchdog, when given, removes the new file if time runs out while it is written. Throws
// EError naming path.
void WritePngAtomically(const QImage &image, const QString &path, Watchdog *watchdog);

// The program: vornelle-thumbnailer -s SIZE [-t SECONDS] INPUT OUTPUT. Returns the exit status.
int RunThumbnailer(int argc, char **argv);

} // namespace vornelle
