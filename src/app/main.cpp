#include "BookInfo.h"
#include "BookModel.h"
#include "Browser.h"
#include "EpubScheme.h"
#include "Errors.h"
#include "InstanceMarker.h"
#include "MainWindow.h"
#include "MessageBoxes.h"
#include "PackageReader.h"

#include <cstdio>
#include <cstring>
#include <QApplication>
#include <QCoreApplication>
#include <QPixmap>
#include <QStringList>
#include <QTimer>

using namespace vornelle;

namespace {

const char *const kUsage =
    "Usage: vornelle [BOOK.epub]\n"
    "       vornelle --info BOOK.epub\n"
    "       vornelle --screenshot FILE.png [--page N] [BOOK.epub]\n"
    "\n"
    "Reads EPUB e-books.\n"
    "\n"
    "  --info BOOK          print what the reader finds in BOOK as JSON and exit\n"
    "  --screenshot FILE    once the window shows the book (if any), save a picture of it\n"
    "                       to FILE (PNG), print the page counter, and exit\n"
    "  --page N             with --screenshot: show page N first (default 1)\n"
    "  --help               show this help and exit\n"
    "  --version            show the version and exit\n";

void printTo(FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

int printBookInfo(const QString &file)
{
    TBook book;
    try {
        const TOpenOutcome outcome = ReadBookPackage(book, file);
        printTo(stdout, BookInfoJson(book, file, outcome));
        return 0;
    } catch (const EError &error) {
        printTo(stderr, ErrorBoxText(error.message()).toUtf8() + '\n');
        return 1;
    }
}

bool hasArgument(int argc, char *argv[], const char *name)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return true;
    }
    return false;
}

// The commands that need no window run without a display.
int runWithoutWindow(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        printTo(stdout, kUsage);
        return 0;
    }
    if (args.contains(QStringLiteral("--version"))) {
        printTo(stdout, "Vornelle " VORNELLE_VERSION "\n");
        return 0;
    }
    const qsizetype info = args.indexOf(QStringLiteral("--info"));
    if (info + 1 >= args.size()) {
        printTo(stderr, "vornelle: --info needs the path of a book\n");
        return 2;
    }
    return printBookInfo(args.at(info + 1));
}

// Saves a picture of the window once it shows the book, then ends the program.
void scheduleScreenshot(TfrmMain &window, const QString &file, int page)
{
    QTimer::singleShot(0, &window, [&window, file, page] {
        // The picture shows the exact count: the whole book is counted first.
        window.waitForPages();
        window.GoToPage(page);
        window.browser()->WaitForBrowser();
        printTo(stdout, window.counterText().toUtf8() + '\n');
        // Let the first frame reach the screen before taking the picture.
        QTimer::singleShot(500, &window, [&window, file] {
            const bool saved = window.grab().save(file, "PNG");
            if (!saved)
                printTo(stderr, "vornelle: could not write " + file.toLocal8Bit() + '\n');
            QCoreApplication::exit(saved ? 0 : 1);
        });
    });
}

} // namespace

int main(int argc, char *argv[])
{
    if (hasArgument(argc, argv, "--help") || hasArgument(argc, argv, "-h") ||
        hasArgument(argc, argv, "--version") || hasArgument(argc, argv, "--info"))
        return runWithoutWindow(argc, argv);

    // The browser engine must know the book's scheme before the application object exists.
    RegisterEpubScheme();
    // Held until the program ends; it only tells other programs that the reader runs.
    const TInstanceMarker instanceMarker;

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Vornelle"));
    QCoreApplication::setApplicationName(QStringLiteral("Vornelle"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VORNELLE_VERSION));

    QStringList args = QCoreApplication::arguments().mid(1);
    QString screenshot;
    const qsizetype at = args.indexOf(QStringLiteral("--screenshot"));
    if (at >= 0) {
        if (at + 1 >= args.size()) {
            printTo(stderr, "vornelle: --screenshot needs the path of a PNG file\n");
            return 2;
        }
        screenshot = args.at(at + 1);
        args.remove(at, 2);
    }
    int page = 1;
    const qsizetype pageAt = args.indexOf(QStringLiteral("--page"));
    if (pageAt >= 0) {
        bool ok = false;
        page = args.value(pageAt + 1).toInt(&ok);
        if (!ok || page < 1) {
            printTo(stderr, "vornelle: --page needs a page number\n");
            return 2;
        }
        args.remove(pageAt, 2);
    }

    if (!screenshot.isEmpty()) {
        // Nobody is there to close a message box: say it on standard error instead.
        SetBoxInterceptor([](TBoxKind, const QString &caption, const QString &text) {
            printTo(stderr, (caption + QStringLiteral(": ") + text).toLocal8Bit() + '\n');
        });
    }

    TfrmMain window;
    window.show();
    // The book opens once the window is on screen with its real size, which the pages are cut
    // for. The first argument names the book; any further ones are ignored.
    QTimer::singleShot(0, &window, [&window, args, screenshot, page] {
        window.FormShow(args.mid(0, 1));
        if (!screenshot.isEmpty())
            scheduleScreenshot(window, screenshot, page);
    });
    return app.exec();
}
