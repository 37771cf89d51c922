#include "BookInfo.h"
#include "BookModel.h"
#include "Browser.h"
#include "EpubScheme.h"
#include "Errors.h"
#include "InstanceMarker.h"
#include "MainWindow.h"
#include "MessageBoxes.h"
#include "PackageReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <pwd.h>

#include <QApplication>
#include <QDir>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPixmap>
#include <QStringList>
#include <QTimer>
#include <unistd.h>

using namespace vornelle;

namespace {

const char *const kUsage =
    "Usage: vornelle [BOOK.epub]\n"
    "       vornelle --info BOOK.epub\n"
    "       vornelle --screenshot FILE.png [--page N] [BOOK.epub]\n"
    "       vornelle --timings [--no-cache] BOOK.epub\n"
    "\n"
    "Reads EPUB e-books.\n"
    "\n"
    "  --info BOOK          print what the reader finds in BOOK as JSON and exit\n"
    "  --screenshot FILE    once the window shows the book (if any), save a picture of it\n"
    "                       to FILE (PNG), print the page counter, and exit\n"
    "  --page N             with --screenshot: show page N first (default: where the book\n"
    "                       was left, else page 1)\n"
    "  --timings            open BOOK in the window, print how long the first page and the\n"
    "                       whole page count took as one JSON line, and exit\n"
    "  --no-cache           neither use nor keep counted page tables on disk\n"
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
void scheduleScreenshot(MainWindow &window, const QString &file, int page)
{
    QTimer::singleShot(0, &window, [&window, file, page] {
        // The picture shows the exact count: the whole book is counted first.
        window.waitForPages();
        if (page > 0) // else the place the book was left at
            window.showPage(page);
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

// Milliseconds since this process started (the kernel's start time, 10 ms steps), so that
// the time before main counts too.
double msSinceProcessStart(const QElapsedTimer &sinceMain, double mainAt)
{
    return mainAt + double(sinceMain.nsecsElapsed()) / 1e6;
}

double msFromProcessStartToNow()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (!stat.open(QIODevice::ReadOnly) || !uptime.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // The command name may hold spaces: fields are counted after its closing parenthesis.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double startTicks = fields.value(19).toDouble(); // field 22 of the whole line
    const double up = uptime.readAll().split(' ').value(0).toDouble();
    const double ticks = double(sysconf(_SC_CLK_TCK));
    return ticks > 0 && startTicks > 0 ? std::max(0.0, (up - startTicks / ticks) * 1000) : 0;
}

// Opens the book as a user would and prints when its first page showed and when its pages
// were all counted, then ends the program.
void scheduleTimings(MainWindow &window, const QString &book, const QElapsedTimer &sinceMain,
                     double mainAt)
{
    auto firstPage = std::make_shared<double>(-1);
    QObject::connect(&window, &MainWindow::pageShown, &window, [&sinceMain, mainAt, firstPage] {
        if (*firstPage < 0)
            *firstPage = msSinceProcessStart(sinceMain, mainAt);
    });
    const auto report = [&window, &sinceMain, mainAt, firstPage] {
        const double pagesAt = msSinceProcessStart(sinceMain, mainAt);
        const QByteArray json =
            QStringLiteral("{\"firstPageMs\": %1, \"pagesMs\": %2, \"pages\": %3, "
                           "\"documents\": %4, \"workers\": %5, \"cached\": %6}\n")
                .arg(qRound(*firstPage < 0 ? pagesAt : *firstPage))
                .arg(qRound(pagesAt))
                .arg(window.book().FPageCount)
                .arg(window.book().FReadingOrder.size())
                .arg(window.countingWorkers())
                .arg(window.pagesFromCache() ? QStringLiteral("true") : QStringLiteral("false"))
                .toUtf8();
        printTo(stdout, json);
        QCoreApplication::exit(window.book().IsBookOpen() ? 0 : 1);
    };
    QObject::connect(&window, &MainWindow::pagesCounted, &window, report);
    QTimer::singleShot(0, &window, [&window, book, report] {
        window.openArguments({book});
        if (!window.isCounting() && !window.pagesFromCache())
            report(); // nothing to count: a failed open or a book without pages
    });
}

// The per-user folders hang off HOME. Started without it (from a service, or env -i), the
// reader takes the account's home folder rather than writing its settings to "/".
void ensureHome()
{
    const QByteArray home = qgetenv("HOME");
    if (!home.isEmpty() && home.startsWith('/'))
        return;
    const passwd *account = getpwuid(getuid());
    if (account && account->pw_dir && account->pw_dir[0] == '/')
        qputenv("HOME", account->pw_dir);
    else
        qputenv("HOME", QDir::tempPath().toLocal8Bit());
}

} // namespace

int main(int argc, char *argv[])
{
    ensureHome();
    QElapsedTimer sinceMain;
    sinceMain.start();
    const double mainAt = msFromProcessStartToNow();
    if (hasArgument(argc, argv, "--help") || hasArgument(argc, argv, "-h") ||
        hasArgument(argc, argv, "--version") || hasArgument(argc, argv, "--info"))
        return runWithoutWindow(argc, argv);

    // The browser engine must know the book's scheme before the application object exists.
    RegisterEpubScheme();
    // Pages are counted in browser processes of their own; with the engine's smaller caches
    // they need well under half the memory (moby-dick: 420 MiB of the whole tree's PSS
    // against 259 MiB), at the same layout and the same speed. Flags the user set stay.
    QByteArray engineFlags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!engineFlags.contains("low-end-device-mode"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", engineFlags + " --enable-low-end-device-mode");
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
    const bool timings = args.removeAll(QStringLiteral("--timings")) > 0;
    const bool noCache = args.removeAll(QStringLiteral("--no-cache")) > 0;
    if (timings && args.isEmpty()) {
        printTo(stderr, "vornelle: --timings needs the path of a book\n");
        return 2;
    }
    int page = 0;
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

    if (!screenshot.isEmpty() || timings) {
        // Nobody is there to close a message box: say it on standard error instead.
        SetBoxInterceptor([](TBoxKind, const QString &caption, const QString &text) {
            printTo(stderr, (caption + QStringLiteral(": ") + text).toLocal8Bit() + '\n');
        });
    }

    MainWindow window;
    window.setPageCacheEnabled(!noCache);
    window.show();
    if (timings) {
        scheduleTimings(window, args.constFirst(), sinceMain, mainAt);
        return app.exec();
    }
    // The book opens once the window is on screen with its real size, which the pages are cut
    // for. The first argument names the book; any further ones are ignored.
    QTimer::singleShot(0, &window, [&window, args, screenshot, page] {
        window.openArguments(args.mid(0, 1));
        if (!screenshot.isEmpty())
            scheduleScreenshot(window, screenshot, page);
    });
    return app.exec();
}
