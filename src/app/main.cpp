#include "BookInfo.h"
#include "BookModel.h"
#include "Errors.h"
#include "PackageReader.h"

#include <cstdio>
#include <QCoreApplication>
#include <QFile>
#include <QStringList>

using namespace vornelle;

namespace {

const char *const kUsage = "Usage: vornelle [BOOK.epub]\n"
                           "       vornelle --info BOOK.epub\n"
                           "\n"
                           "Reads EPUB e-books.\n"
                           "\n"
                           "  --info BOOK   print what the reader finds in BOOK as JSON and exit\n"
                           "  --help        show this help and exit\n"
                           "  --version     show the version and exit\n";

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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vornelle"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VORNELLE_VERSION));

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
    if (info >= 0) {
        if (info + 1 >= args.size()) {
            printTo(stderr, "vornelle: --info needs the path of a book\n");
            return 2;
        }
        return printBookInfo(args.at(info + 1));
    }
    printTo(stderr, "vornelle: the reading window is not available in this build yet; "
                    "use --info BOOK.epub\n");
    return 2;
}
