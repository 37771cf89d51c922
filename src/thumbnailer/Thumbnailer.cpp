/*
 * Runs the command-line program that draws a book's cover as a PNG file. Control goes from
 * RunThumbnailer through parseArguments, which yields either the settings or a finished exit
 * status, to makeThumbnail, which starts the watchdog, prepares Qt and then calls
 * MakeCoverThumbnail and WritePngAtomically. The helpers below these turn failures into EError,
 * and makeThumbnail reduces each of those to one line on standard error and an exit status. One
 * Watchdog spans drawing and writing: the writer registers its partial file there and must disarm
 * the watch before it renames that file.
 */
#include "Thumbnailer.h"

#include "BookModel.h"
#include "CoverRenderer.h"
#include "EpubArchive.h"
#include "Errors.h"
#include "Href.h"
#include "PackageReader.h"
#include "Watchdog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <QBuffer>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QLocale>
#include <QRandomGenerator>
#include <QTextStream>
#include <QUrl>
#include <variant>

namespace vornelle {

namespace {

const QString kProgram = QStringLiteral("vornelle-thumbnailer");
constexpr double kDefaultTimeLimit = 10; // seconds
// What reading the cover may inflate in all: its first document, the picture and the pictures
// an SVG cover draws. Each is capped on its own too.
constexpr qint64 kCoverReadBudget = qint64(256) * 1024 * 1024;

// Keeps what stands before the first line break. BookErrorText puts the technical detail after a
// blank line, so "reason.\n\ndetail" becomes "reason.".
QString oneLine(const QString &message)
{
    return message.section(u'\n', 0, 0);
}

QString withStop(const QString &text)
{
    return text.endsWith(u'.') ? text : text + u'.';
}

EError bookError(const QString &bookPath, const QString &reason)
{
    return EError(withStop(BookDisplayName(bookPath) + QStringLiteral(": ") + reason));
}

// Both ways of failing leave here as a plain EError: the UnknownFormat outcome, which is returned
// rather than thrown, and an EBookError. The EError thrown inside the try block passes the handler
// by, because EError is the base of EBookError and not the reverse.
void openBook(TBook &book, const QString &bookPath)
{
    try {
        if (ReadBookPackage(book, bookPath) == TOpenOutcome::UnknownFormat) {
            throw EError(withStop(BookDisplayName(bookPath) +
                                  QStringLiteral(" is not an EPUB book: it has no package "
                                                 "document that lists its files")));
        }
    } catch (const EBookError &error) {
        // The book layer's message without its technical detail.
        throw EError(oneLine(error.message()));
    }
}

QByteArray readCoverEntry(const TBook &book, const QString &bookPath, const QString &entry)
{
    try {
        // An entry that yields no value becomes an empty array, so RenderCover is the one to judge
        // it; only an EBookError is reworded here.
        return book.FEpub->readEntry(entry, PictureLimits::MaxEntrySize).value_or(QByteArray());
    } catch (const EBookError &error) {
        throw bookError(bookPath, QStringLiteral("the cover picture ") + error.reason());
    }
}

// Pictures that an SVG cover draws are read from the book only, relative to the SVG.
SvgPictureReader bookPictureReader(const TBook &book, const QString &svgEntry)
{
    const QString folder = FolderOf(svgEntry);
    // The folder is captured by copy but the book by reference, so the reader must not be used
    // after the book is gone. MakeCoverThumbnail keeps the book alive for the whole drawing.
    return [&book, folder](const QString &address) -> std::optional<QByteArray> {
        const auto path = ResolveArchivePath(folder, SplitFragment(address).path);
        if (!path)
            return std::nullopt;
        try {
            return book.FEpub->readEntry(*path, PictureLimits::MaxEntrySize);
        } catch (const EBookError &) {
            return std::nullopt; // a picture that cannot be read is left out of the drawing
        }
    };
}

// The local file an argument names: a path, or a file: URI (as %u passes it).
std::optional<QString> localPath(const QString &argument)
{
    // Without the "file:" prefix, text containing "://" is refused and anything else is taken
    // unchanged as a path, so a relative path stays relative.
    if (!argument.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive))
        return argument.contains(QStringLiteral("://")) ? std::nullopt
                                                        : std::optional<QString>(argument);
    const QUrl url(argument);
    if (!url.isValid() || !url.isLocalFile() || url.toLocalFile().isEmpty())
        return std::nullopt;
    // The conversion also decodes percent escapes: "%20" in the URI becomes a space in the path.
    return url.toLocalFile();
}

QString usageText()
{
    return kProgram +
           QStringLiteral(" -s SIZE [-t SECONDS] INPUT OUTPUT\n"
                          "Writes the cover picture of the EPUB book INPUT (a path or a file: URI) "
                          "as a PNG file OUTPUT\n"
                          "whose larger side is at most SIZE pixels (1 to %1).\n"
                          "  -s, --size SIZE          the thumbnail's largest side\n"
                          "  -t, --time-limit SECONDS give up after this long (default %2)\n"
                          "  -h, --help               show this text\n"
                          "Exit status: 0 written, 1 no thumbnail (the reason on standard "
                          "error), 2 usage error, 3 timed out.\n")
               .arg(PictureLimits::MaxThumbnailSize)
               .arg(kDefaultTimeLimit);
}

void printError(const QString &text)
{
    // The temporary stream flushes when it is destroyed at the end of the statement, so the line
    // is out before the program goes on to exit.
    QTextStream(stderr) << kProgram << ": " << text << '\n';
}

// Returns the exit status so that parseArguments can hand it on directly as the int side of its
// result.
int usageError(const QString &text)
{
    printError(text);
    QTextStream(stderr) << QStringLiteral("Usage: ") << usageText();
    return ThumbnailUsage;
}

struct Arguments
{
    // 0 lies outside the accepted range; parseArguments replaces it before it returns the
    // structure.
    int size = 0;
    double timeLimit = kDefaultTimeLimit;
    // Both names are kept as typed. makeThumbnail resolves them, so an address that is not local
    // ends with ThumbnailFailed, not ThumbnailUsage.
    QString input;
    QString output;
};

// The arguments, or the exit status when the program ends here (help or a usage error).
std::variant<Arguments, int> parseArguments(const QStringList &arguments)
{
    QCommandLineParser parser;
    // A value may follow its letter directly: "-s128" means size 128, while "-size" is read as -s
    // with the value "ize" and fails as a number.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    const QCommandLineOption sizeOption({QStringLiteral("s"), QStringLiteral("size")}, QString(),
                                        QStringLiteral("SIZE"));
    const QCommandLineOption timeOption({QStringLiteral("t"), QStringLiteral("time-limit")},
                                        QString(), QStringLiteral("SECONDS"));
    const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    parser.addOptions({sizeOption, timeOption, helpOption});
    // parse() only reports errors, whereas process() would end the program itself with an exit
    // status of its own.
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    // Checked before the size and the file names, so that -h works alone.
    if (parser.isSet(helpOption)) {
        QTextStream(stdout) << QStringLiteral("Usage: ") << usageText();
        return ThumbnailWritten;
    }
    Arguments parsed;
    bool ok = false;
    parsed.size = parser.value(sizeOption).toInt(&ok);
    // Must come before the range check: a missing option has an empty value, which also fails to
    // convert and would get the less helpful message.
    if (!parser.isSet(sizeOption))
        return usageError(QStringLiteral("the size (-s SIZE) is missing"));
    if (!ok || parsed.size < 1 || parsed.size > PictureLimits::MaxThumbnailSize)
        return usageError(QStringLiteral("the size must be a whole number from 1 to %1, not %2")
                              .arg(PictureLimits::MaxThumbnailSize)
                              .arg(parser.value(sizeOption)));
    if (parser.isSet(timeOption)) {
        // The C locale makes "2.5" valid whatever the user's decimal separator is.
        parsed.timeLimit = QLocale::c().toDouble(parser.value(timeOption), &ok);
        // Written as !(x > 0) so that a NaN, which fails every comparison, is refused too.
        if (!ok || !(parsed.timeLimit > 0) || parsed.timeLimit > 3600)
            return usageError(QStringLiteral("the time limit must be a number of seconds above 0 "
                                             "and at most 3600, not %1")
                                  .arg(parser.value(timeOption)));
    }
    const QStringList files = parser.positionalArguments();
    if (files.size() != 2)
        return usageError(
            QStringLiteral("an INPUT and an OUTPUT are needed, %1 given").arg(files.size()));
    parsed.input = files[0];
    parsed.output = files[1];
    return parsed;
}

// Messages of Qt and its decoders ("Corrupt JPEG data", allocation limits) would make the one
// line on standard error several; they are shown only when logging rules ask for them, or when
// the program is about to end on one.
QtMessageHandler g_defaultHandler = nullptr;
void quietMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (g_defaultHandler && (type == QtFatalMsg || qEnvironmentVariableIsSet("QT_LOGGING_RULES")))
        g_defaultHandler(type, context, text);
}

QString secondsText(double seconds)
{
    // Six significant digits without trailing zeros: 10 gives "10 s" and 0.5 gives "0.5 s".
    return QLocale::c().toString(seconds, 'g', 6) + QStringLiteral(" s");
}

int makeThumbnail(const Arguments &arguments, char *programName)
{
    const auto input = localPath(arguments.input);
    if (!input) {
        printError(QStringLiteral("%1 is not a local file").arg(arguments.input));
        return ThumbnailFailed;
    }
    const auto output = localPath(arguments.output);
    if (!output) {
        printError(QStringLiteral("%1 is not a local file").arg(arguments.output));
        return ThumbnailFailed;
    }

    // Built in advance because the expiry action may only make plain system calls; it writes these
    // bytes as they are, hence the local encoding and the line break.
    const QByteArray timedOut =
        (kProgram + QStringLiteral(": ") + BookDisplayName(*input) +
         QStringLiteral(": timed out after %1.\n").arg(secondsText(arguments.timeLimit)))
            .toLocal8Bit();
    // Started before Qt is set up, so that start-up counts towards the limit; 1.5 seconds become
    // 1500 ms. On every return the destructor disarms the watch and joins its thread.
    Watchdog watchdog(std::chrono::milliseconds(qint64(arguments.timeLimit * 1000)), timedOut,
                      ThumbnailTimedOut);

    // The previous handler is kept for quietMessageHandler to forward to; while it is still null,
    // messages are dropped.
    g_defaultHandler = qInstallMessageHandler(quietMessageHandler);
    // No display is needed, nor wanted: file managers run thumbnailers in the background.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QGuiApplication keeps references to argc and argv, so they must outlive it. Only the program
    // name is passed, which keeps Qt from interpreting the user's arguments as its own options.
    static int argc = 1;
    static char fallbackName[] = "vornelle-thumbnailer";
    static char *argv[] = {programName ? programName : fallbackName, nullptr};
    const QGuiApplication application(argc, argv);
    // This limit holds for the whole process and must be set before the first picture is decoded.
    QImageReader::setAllocationLimit(PictureLimits::AllocationLimitMiB);

    try {
        const CoverThumbnail thumbnail = MakeCoverThumbnail(*input, arguments.size);
        WritePngAtomically(thumbnail.image, *output, &watchdog);
    } catch (const EError &error) {
        printError(oneLine(error.message()));
        return ThumbnailFailed;
    } catch (const std::bad_alloc &) {
        printError(BookDisplayName(*input) + QStringLiteral(": not enough memory."));
        return ThumbnailFailed;
    }
    return ThumbnailWritten;
}

} // namespace

CoverThumbnail MakeCoverThumbnail(const QString &bookPath, int size)
{
    TBook book;
    openBook(book, bookPath);
    // Set before the finder runs, so that what it reads counts towards the budget as well.
    book.FEpub->setReadBudget(kCoverReadBudget);
    CoverFinder finder(book);
    const std::optional<CoverEntry> cover = finder.find();
    if (!cover) {
        const QString problem = finder.problem();
        throw bookError(bookPath, problem.isEmpty()
                                      ? QStringLiteral("no cover picture")
                                      : QStringLiteral("no cover picture (%1)").arg(problem));
    }
    // Read outside the try block below: its errors already name the book and would otherwise be
    // wrapped a second time.
    const QByteArray bytes = readCoverEntry(book, bookPath, cover->entry);
    try {
        return {RenderCover(bytes, cover->mediaType, size, bookPictureReader(book, cover->entry)),
                *cover};
    } catch (const EError &error) {
        throw bookError(bookPath,
                        QStringLiteral("%1, in %2").arg(oneLine(error.message()), cover->entry));
    }
}

void WritePngAtomically(const QImage &image, const QString &path, Watchdog *watchdog)
{
    const auto failure = [&path](const QString &why) {
        return EError(QStringLiteral("cannot write %1: %2.").arg(path, why));
    };
    // The picture is encoded in memory before any file exists, so a failing encoder leaves nothing
    // to remove.
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        if (!writer.write(image))
            throw failure(writer.errorString());
    }
    const QFileInfo target(path);
    QFile file;
    bool created = false;
    for (int attempt = 0; attempt < 8 && !created; ++attempt) {
        // The part file lies in the target's folder because a rename is atomic only within one
        // file system. For "out.png" and the random number 0x1a2b the name is
        // ".out.png.00001a2b.part".
        file.setFileName(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                         QStringLiteral(".%1.part")
                             .arg(QRandomGenerator::global()->generate(), 8, 16, QChar(u'0')));
        // NewOnly, here as in createPartialFile, refuses a name that exists, so another file is
        // never overwritten.
        created = watchdog ? watchdog->createPartialFile(file)
                           : file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
        // A name already taken is reported as OpenError and is worth another random name. Other
        // states end the loop, such as NoError when the watchdog expired before anything was
        // opened.
        if (!created && file.error() != QFileDevice::OpenError)
            break;
    }
    if (!created)
        throw failure(file.errorString().isEmpty() ? QStringLiteral("the time is up")
                                                   : file.errorString());
    // QFile buffers its output, so a full disk may show only when flushing.
    const bool written = file.write(png) == png.size() && file.flush();
    // Saved now because close() resets the file's error.
    const QString writeError = file.errorString();
    file.close();
    if (!written) {
        file.remove();
        throw failure(writeError);
    }
    // From here the thumbnail is complete: it is either committed whole, or removed.
    if (watchdog && !watchdog->disarm()) {
        // Reached only when the expiry action returns, since disarm() joins the watch thread first
        // and the default action ends the process.
        file.remove();
        throw failure(QStringLiteral("the time is up"));
    }
    // std::rename replaces an existing thumbnail, which QFile::rename would refuse to do. The
    // watch is already disarmed, so a failure must be tidied up here.
    if (std::rename(QFile::encodeName(file.fileName()).constData(),
                    QFile::encodeName(path).constData()) != 0) {
        // errno is read before remove(), which may change it.
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        file.remove();
        throw failure(why);
    }
}

int RunThumbnailer(int argc, char **argv)
{
    QStringList arguments;
    // No application object exists yet, so the arguments are decoded from argv directly.
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const auto parsed = parseArguments(arguments);
    if (const int *status = std::get_if<int>(&parsed))
        return *status;
    return makeThumbnail(std::get<Arguments>(parsed), argc > 0 ? argv[0] : nullptr);
}

} // namespace vornelle
