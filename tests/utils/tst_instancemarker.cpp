#include "InstanceMarker.h"

#include <fcntl.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <sys/file.h>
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
} // namespace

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

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestInstanceMarker)
#include "tst_instancemarker.moc"
