#include "FuzzSupport.h"

#include <cstdlib>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QGuiApplication>

namespace vornelle::fuzz {

namespace {

void silentMessageHandler(QtMsgType, const QMessageLogContext &, const QString &) {}

// The application keeps references to its arguments: they must outlive it. The fuzzer's own
// arguments are not passed on, so that Qt takes none of them for its options.
int g_argc = 1;
char g_name[] = "vornelle-fuzz";
char *g_argv[] = {g_name, nullptr};

} // namespace

QByteArray inputBytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

void startCoreApplication()
{
    qInstallMessageHandler(silentMessageHandler);
    // Never deleted: it lives as long as the process, and the fuzzer ends it by exit().
    new QCoreApplication(g_argc, g_argv);
}

void startGuiApplication()
{
    qInstallMessageHandler(silentMessageHandler);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QGuiApplication(g_argc, g_argv);
}

void writeSeedsIfAsked(const std::function<QList<QByteArray>()> &makeSeeds)
{
    const QString folder = qEnvironmentVariable("VORNELLE_FUZZ_SEEDS");
    if (folder.isEmpty())
        return;
    if (!QDir().mkpath(folder)) {
        qInstallMessageHandler(nullptr);
        qCritical("Cannot create the seed folder %s", qPrintable(folder));
        std::exit(1);
    }
    int failures = 0;
    for (const QByteArray &seed : makeSeeds()) {
        // Named by content, as the fuzzer names what it finds: running twice adds nothing.
        const QString name =
            QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Sha1).toHex());
        QFile file(QDir(folder).filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(seed) != seed.size())
            ++failures;
    }
    std::exit(failures == 0 ? 0 : 1);
}

} // namespace vornelle::fuzz
