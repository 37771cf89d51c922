#include "InstanceMarker.h"

#include <chrono>
#include <fcntl.h>
#include <future>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace vornelle;

namespace {
// Whether another open file could take the lock exclusively right now.
bool exclusiveLockFree(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// Puts something that is not a regular file at path; the description of what it is after.
enum class Planted
{
    Fifo,
    LinkToFile,
    Directory,
    Socket
};

bool plant(Planted kind, const QString &path, const QString &spareFolder)
{
    QFile::remove(path);
    const QByteArray name = QFile::encodeName(path);
    switch (kind) {
    case Planted::Fifo:
        return ::mkfifo(name.constData(), 0666) == 0;
    case Planted::LinkToFile: {
        const QString target = spareFolder + QStringLiteral("/someone-elses-file");
        QFile file(target);
        return file.open(QIODevice::WriteOnly) && file.write("keep") == 4 &&
               (file.close(), QFile::link(target, path));
    }
    case Planted::Directory:
        return QDir().mkdir(path);
    case Planted::Socket: {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (size_t(name.size()) >= sizeof address.sun_path)
            return false;
        qstrcpy(address.sun_path, name.constData());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool bound =
            fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        if (fd >= 0)
            ::close(fd); // the socket file stays behind
        return bound;
    }
    }
    return false;
}

// The file type at path without following a link (0 when there is nothing).
mode_t typeAt(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}
} // namespace

Q_DECLARE_METATYPE(Planted)

class TestInstanceMarker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // Both markers land in folders of this test, not in the machine's real ones.
        qputenv("TMPDIR", QFile::encodeName(m_dir.path()));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.path() + QStringLiteral("/run")));
        QDir(m_dir.path()).mkpath(QStringLiteral("run"));
        QFile::setPermissions(m_dir.path() + QStringLiteral("/run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void namesAndPlaces()
    {
        QCOMPARE(TInstanceMarker::kLocalName, QStringLiteral("EPUB_DDM_MUTEX"));
        QCOMPARE(TInstanceMarker::kGlobalName, QStringLiteral("Global\\EPUB_DDM_MUTEX"));
        QCOMPARE(TInstanceMarker::LocalPath(),
                 m_dir.path() + QStringLiteral("/run/EPUB_DDM_MUTEX"));
        QCOMPARE(TInstanceMarker::GlobalPath(), m_dir.path() + QStringLiteral("/EPUB_DDM_MUTEX"));
    }

    void anyNumberOfInstances()
    {
        {
            const TInstanceMarker first;
            const TInstanceMarker second; // never waits on the first
            QCOMPARE(first.heldCount(), 2);
            QCOMPARE(second.heldCount(), 2);
            // Held: a program asking for the names sees an instance running.
            QVERIFY(!exclusiveLockFree(TInstanceMarker::LocalPath()));
            QVERIFY(!exclusiveLockFree(TInstanceMarker::GlobalPath()));
            // Every user may open the machine-wide marker.
            QVERIFY(QFileInfo(TInstanceMarker::GlobalPath()).permissions() & QFile::ReadOther);
        }
        QVERIFY(exclusiveLockFree(TInstanceMarker::LocalPath()));
        QVERIFY(exclusiveLockFree(TInstanceMarker::GlobalPath()));
    }

    void plantedLinkIsNotFollowed()
    {
        const QString target = m_dir.path() + QStringLiteral("/victim");
        QFile::remove(TInstanceMarker::GlobalPath());
        QVERIFY(QFile::link(target, TInstanceMarker::GlobalPath()));
        const TInstanceMarker marker;
        QCOMPARE(marker.heldCount(), 1); // the local marker still works
        QVERIFY(!QFileInfo::exists(target));
        QFile::remove(TInstanceMarker::GlobalPath());
    }

    void otherFileTypesAreSkipped_data()
    {
        QTest::addColumn<Planted>("kind");
        QTest::addColumn<bool>("atBothNames");
        QTest::newRow("FIFO") << Planted::Fifo << false;
        QTest::newRow("FIFO at both names") << Planted::Fifo << true;
        QTest::newRow("link to a file") << Planted::LinkToFile << false;
        QTest::newRow("directory") << Planted::Directory << false;
        QTest::newRow("socket") << Planted::Socket << false;
    }

    void otherFileTypesAreSkipped()
    {
        QFETCH(Planted, kind);
        QFETCH(bool, atBothNames);
        QStringList planted{TInstanceMarker::GlobalPath()};
        if (atBothNames)
            planted.append(TInstanceMarker::LocalPath());
        // Whatever happens, the next case starts without them.
        const auto removePlanted = qScopeGuard([&planted] {
            for (const QString &path : planted) {
                QFile::remove(path);
                QDir().rmdir(path);
            }
        });
        for (const QString &path : planted)
            QVERIFY2(plant(kind, path, m_dir.path()), qPrintable(path));
        const mode_t type = typeAt(planted.first());
        const QString target = m_dir.path() + QStringLiteral("/someone-elses-file");
        const QFile::Permissions targetPermissions = QFileInfo(target).permissions();

        // Taking the markers must come back at once. Should it block (a FIFO opened for
        // reading waits for a writer), a writer is opened to set it free and the test fails
        // instead of hanging.
        auto taken = std::async(std::launch::async, [] { return TInstanceMarker().heldCount(); });
        if (taken.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            while (taken.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
                for (const QString &path : planted)
                    ::close(::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK));
            }
            QFAIL("taking the instance marker blocked");
        }
        QCOMPARE(taken.get(), atBothNames ? 0 : 1);
        // What was planted is left as it was: not replaced, not written through.
        for (const QString &path : planted)
            QCOMPARE(typeAt(path), type);
        if (kind == Planted::LinkToFile) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("keep"));
            QCOMPARE(file.permissions(), targetPermissions);
        }
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestInstanceMarker)
#include "tst_instancemarker.moc"
