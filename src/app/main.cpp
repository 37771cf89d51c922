#include "BookInfo.h"
#include "BookModel.h"
#include "BookSearch.h"
#include "Browser.h"
#include "EpubScheme.h"
#include "Errors.h"
#include "InstanceMarker.h"
#include "MainWindow.h"
#include "MessageBoxes.h"
#include "PackageReader.h"
#include "ReadingSession.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <pwd.h>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPixmap>
#include <QStringList>
#include <QTimer>
#include <unistd.h>

using namespace vornelle;
using namespace Qt::StringLiterals;

namespace {

const char *const kUsage =
    "Usage: vornelle [BOOK.epub]\n"
    "       vornelle --info BOOK.epub\n"
    "       vornelle --screenshot FILE.png [--page N] [BOOK.epub]\n"
    "       vornelle --timings [--no-cache] BOOK.epub\n"
    "       vornelle --search TEXT [--match-case] [--whole-words] BOOK.epub\n"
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
    "  --search TEXT        print every match of TEXT in BOOK as a JSON line (document,\n"
    "                       page, offset, length, context), then {\"count\": N}, and exit\n"
    "  --match-case         with --search: letter case counts\n"
    "  --whole-words        with --search: only whole words match\n"
    "  --                   ends the options: a BOOK whose name starts with - follows\n"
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

// What the command line asks for. Qt's own options (-platform, -style, ...) are left to the
// application object, which takes them out before the window starts.
struct CommandLine
{
    bool help = false;
    bool version = false;
    bool info = false;
    QString screenshot;
    int page = 0;
    bool timings = false;
    bool noCache = false;
    std::optional<QString> search;
    bool matchCase = false;
    bool wholeWords = false;
    QStringList books; // the first names the book; any further ones are ignored
    QString error;     // set when the command line cannot be followed
};

// Qt's options that take a value, and those that take none (a single or double dash).
const QStringList kQtOptionsWithValue{u"platform"_s,
                                      u"platformpluginpath"_s,
                                      u"platformtheme"_s,
                                      u"plugin"_s,
                                      u"qwindowgeometry"_s,
                                      u"geometry"_s,
                                      u"qwindowtitle"_s,
                                      u"title"_s,
                                      u"qwindowicon"_s,
                                      u"icon"_s,
                                      u"display"_s,
                                      u"name"_s,
                                      u"style"_s,
                                      u"stylesheet"_s,
                                      u"session"_s,
                                      u"qmljsdebugger"_s,
                                      u"fn"_s,
                                      u"font"_s,
                                      u"bg"_s,
                                      u"background"_s,
                                      u"fg"_s,
                                      u"foreground"_s,
                                      u"btn"_s,
                                      u"button"_s,
                                      u"visual"_s,
                                      u"ncols"_s,
                                      u"cmap"_s,
                                      u"im"_s,
                                      u"inputstyle"_s};
const QStringList kQtOptionsAlone{u"reverse"_s, u"widgetcount"_s, u"nograb"_s,
                                  u"dograb"_s,  u"sync"_s,        u"testability"_s};

CommandLine ParseCommandLine(const QStringList &args)
{
    CommandLine line;
    const auto needs = [&](qsizetype &i, const char *what) -> std::optional<QString> {
        if (i + 1 >= args.size()) {
            line.error = QStringLiteral("%1 needs %2").arg(args.at(i), QLatin1String(what));
            return std::nullopt;
        }
        return args.at(++i);
    };
    bool optionsEnd = false;
    for (qsizetype i = 0; i < args.size() && line.error.isEmpty(); ++i) {
        const QString &arg = args.at(i);
        if (optionsEnd || !arg.startsWith(u'-') || arg == u"-") {
            line.books.append(arg);
            continue;
        }
        if (arg == u"--") {
            optionsEnd = true; // a book whose name starts with "-" follows
        } else if (arg == u"--help" || arg == u"-h") {
            line.help = true;
        } else if (arg == u"--version") {
            line.version = true;
        } else if (arg == u"--info") {
            line.info = true;
        } else if (arg == u"--timings") {
            line.timings = true;
        } else if (arg == u"--no-cache") {
            line.noCache = true;
        } else if (arg == u"--match-case") {
            line.matchCase = true;
        } else if (arg == u"--whole-words") {
            line.wholeWords = true;
        } else if (arg == u"--search") {
            if (const auto text = needs(i, "the text to look for"))
                line.search = *text;
        } else if (arg == u"--screenshot") {
            if (const auto file = needs(i, "the path of a PNG file"))
                line.screenshot = *file;
        } else if (arg == u"--page") {
            if (const auto number = needs(i, "a page number")) {
                bool ok = false;
                line.page = number->toInt(&ok);
                if (!ok || line.page < 1)
                    line.error = QStringLiteral("--page needs a page number, not \u201c%1\u201d")
                                     .arg(*number);
            }
        } else {
            const QString name = arg.mid(arg.startsWith(u"--") ? 2 : 1).section(u'=', 0, 0);
            if (kQtOptionsWithValue.contains(name)) {
                if (!arg.contains(u'=') && i + 1 < args.size())
                    ++i; // its value
            } else if (!kQtOptionsAlone.contains(name)) {
                line.error = QStringLiteral("unknown option \u201c%1\u201d").arg(arg);
            }
        }
    }
    if (line.error.isEmpty() && line.info && line.books.isEmpty())
        line.error = QStringLiteral("--info needs the path of a book");
    if (line.error.isEmpty() && line.timings && line.books.isEmpty())
        line.error = QStringLiteral("--timings needs the path of a book");
    if (line.error.isEmpty() && line.search && line.books.isEmpty())
        line.error = QStringLiteral("--search needs the path of a book");
    if (line.error.isEmpty() && line.search && line.search->trimmed().isEmpty())
        line.error = QStringLiteral("--search needs some text to look for");
    return line;
}

QStringList RawArguments(int argc, char *argv[])
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    return args;
}

// A command line that cannot be followed: what is wrong, then how to ask.
int usageError(const QString &error)
{
    printTo(stderr, "vornelle: " + error.toLocal8Bit() + "\n\n" + QByteArray(kUsage));
    return 2;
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
        if (window.session())
            window.session()->waitForView();
        printTo(stdout, window.counterText().toUtf8() + '\n');
        // The engine's frames reach the window a while after the page is laid out (later on a
        // busy machine, and the facing page of a spread loads after its page): the picture is
        // taken once two looks a quarter of a second apart agree, after half a second at the
        // least and 15 seconds at the most.
        auto previous = std::make_shared<QImage>();
        auto since = std::make_shared<QElapsedTimer>();
        since->start();
        auto look = std::make_shared<std::function<void()>>();
        // The function knows itself weakly: the timers that call it keep it alive.
        *look = [&window, file, previous, since, self = std::weak_ptr(look)] {
            QImage now = window.grab().toImage();
            if ((since->elapsed() < 500 || now != *previous) && since->elapsed() < 15000) {
                *previous = std::move(now);
                QTimer::singleShot(250, &window, [again = self.lock()] { (*again)(); });
                return;
            }
            const bool saved = now.save(file, "PNG");
            if (!saved)
                printTo(stderr, "vornelle: could not write " + file.toLocal8Bit() + '\n');
            QCoreApplication::exit(saved ? 0 : 1);
        };
        QTimer::singleShot(250, &window, [look] { (*look)(); });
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

// Opens the book in the window and prints every match of query as a JSON line, each once its
// document's pages are counted (in reading order, as the search finds them), then the count,
// and ends the program.
void scheduleSearch(MainWindow &window, const QString &book, const QString &query,
                    const SearchOptions &options)
{
    struct State
    {
        BookSearch search;
        QList<SearchHit> waiting;
        qsizetype printed = 0;
        bool searched = false;
        bool limitReached = false;
        bool ended = false;
    };
    auto state = std::make_shared<State>();
    ReadingSession *session = window.session();
    const auto flush = [&window, session, state] {
        if (state->ended)
            return;
        while (!state->waiting.isEmpty()) {
            const SearchHit &hit = state->waiting.constFirst();
            const int page = session->pageOfText(ReadingSession::documentUrl(hit.href), hit.offset);
            if (page == 0 && session->isCounting())
                return; // its document is not counted yet
            QJsonObject line;
            line.insert(u"document"_s, hit.href);
            line.insert(u"page"_s, page > 0 ? QJsonValue(page) : QJsonValue());
            line.insert(u"offset"_s, hit.offset);
            line.insert(u"length"_s, hit.length);
            line.insert(u"context"_s, hit.context);
            line.insert(u"match"_s, hit.context.mid(hit.contextStart, hit.contextLength));
            printTo(stdout, QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
            state->waiting.removeFirst();
            ++state->printed;
        }
        if (!state->searched)
            return;
        state->ended = true;
        QJsonObject total;
        total.insert(u"count"_s, qint64(state->printed));
        total.insert(u"more"_s, state->limitReached);
        printTo(stdout, QJsonDocument(total).toJson(QJsonDocument::Compact) + '\n');
        QCoreApplication::exit(window.book().IsBookOpen() ? 0 : 1);
    };
    QObject::connect(&state->search, &BookSearch::hitsFound, &window,
                     [state, flush](const QList<SearchHit> &hits) {
                         state->waiting += hits;
                         flush();
                     });
    QObject::connect(&state->search, &BookSearch::documentSkipped, &window,
                     [](const QString &href, const QString &reason) {
                         printTo(stderr, QStringLiteral("vornelle: %1 was not searched: %2\n")
                                             .arg(href.isEmpty() ? u"the book"_s : href, reason)
                                             .toLocal8Bit());
                     });
    QObject::connect(&state->search, &BookSearch::finished, &window,
                     [state, flush](int, bool, bool limitReached) {
                         state->searched = true;
                         state->limitReached = limitReached;
                         flush();
                     });
    QObject::connect(session, &ReadingSession::pagesKnown, &window, flush);
    QObject::connect(session, &ReadingSession::countingChanged, &window, flush);
    QTimer::singleShot(0, &window, [&window, book, query, options, state, flush] {
        window.openArguments({book});
        if (!window.book().IsBookOpen()) {
            QCoreApplication::exit(1); // the reason went to standard error
            return;
        }
        state->search.start(window.book(), query, options);
        flush();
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
    // Checked before anything starts: a mistyped option is said at once, with or without a
    // display, and never taken for the name of a book.
    const CommandLine line = ParseCommandLine(RawArguments(argc, argv));
    if (line.help) {
        printTo(stdout, kUsage);
        return 0;
    }
    if (!line.error.isEmpty())
        return usageError(line.error);
    if (line.version) {
        printTo(stdout, "Vornelle " VORNELLE_VERSION "\n");
        return 0;
    }
    if (line.info) {
        QCoreApplication app(argc, argv);
        return printBookInfo(line.books.constFirst());
    }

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

    // A quiet start: the engine reports its switches and graphics set-up as information on
    // every start, which tells a reader nothing. Warnings still show, and QT_LOGGING_RULES
    // (read after these rules) can bring the report back.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    // The viewer's engine shares its graphics contexts with the window's; set before the
    // application object exists, as the engine asks.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Vornelle"));
    QCoreApplication::setApplicationName(QStringLiteral("Vornelle"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VORNELLE_VERSION));
    // Ties the window to the installed desktop entry (its icon and name in docks and
    // switchers), also on Wayland, where no window class is matched.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.vornelle.Vornelle"));

    // What the application object took out (its own options) is gone from the list now.
    const CommandLine options = ParseCommandLine(QCoreApplication::arguments().mid(1));
    const QStringList args = options.books;
    const QString screenshot = options.screenshot;
    const bool timings = options.timings;
    const bool noCache = options.noCache;
    const int page = options.page;

    const bool searching = options.search.has_value();
    if (!screenshot.isEmpty() || timings || searching) {
        // Nobody is there to close a message box: say it on standard error instead.
        SetBoxInterceptor([](TBoxKind, const QString &caption, const QString &text) {
            printTo(stderr, (caption + QStringLiteral(": ") + text).toLocal8Bit() + '\n');
        });
    }

    MainWindow window;
    window.setPageCacheEnabled(!noCache);
    // The one-shot modes measure and picture the window at its first size, every time.
    if (screenshot.isEmpty() && !timings && !searching)
        window.rememberWindowState();
    window.show();
    if (timings) {
        scheduleTimings(window, args.constFirst(), sinceMain, mainAt);
        return app.exec();
    }
    if (searching) {
        SearchOptions searchOptions;
        searchOptions.matchCase = options.matchCase;
        searchOptions.wholeWords = options.wholeWords;
        // A script wants every match; the panel's cap is for a list a person reads.
        searchOptions.maxHits = std::numeric_limits<int>::max();
        scheduleSearch(window, args.constFirst(), *options.search, searchOptions);
        return app.exec();
    }
    // The book opens once the window is on screen with its real size, which the pages are cut
    // for. The first argument names the book; any further ones are ignored.
    QTimer::singleShot(0, &window, [&window, args, screenshot, page] {
        window.whenPlaced([&window, args, screenshot, page] {
            // Started without a book, the reader takes up the one read last (a setting); a
            // picture of the window shows only what the command line names.
            if (args.isEmpty() && screenshot.isEmpty())
                window.openLastBook();
            window.openArguments(args.mid(0, 1));
            if (!screenshot.isEmpty())
                scheduleScreenshot(window, screenshot, page);
        });
    });
    return app.exec();
}
