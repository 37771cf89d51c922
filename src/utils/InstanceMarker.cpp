#include "InstanceMarker.h"

#include <fcntl.h>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vornelle {

const QString TInstanceMarker::kLocalName = QStringLiteral("EPUB_DDM_MUTEX");
const QString TInstanceMarker::kGlobalName = QStringLiteral("Global\\EPUB_DDM_MUTEX");

namespace {

// Opens (or creates) the marker file and takes a shared lock without waiting. The file is
// never written and never followed through a symbolic link, so a link planted in a shared
// folder cannot point the program at another file. Anyone may also plant a FIFO, a socket or a
// device under the machine-wide name: the open does not block on any of them (a FIFO without
// a writer would otherwise hold the program before its window shows), and anything but a
// regular file is let go at once.
int takeSharedLock(const QString &path, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd =
        ::open(name.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    // Every user must be able to open the machine-wide marker, whatever our umask is.
    if (info.st_uid == ::geteuid())
        ::fchmod(fd, mode);
    return fd;
}

} // namespace

QString TInstanceMarker::LocalPath()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir + u'/' + kLocalName;
}

QString TInstanceMarker::GlobalPath()
{
    // The "Global\" prefix names the machine-wide namespace; the file takes the bare name.
    return QDir::tempPath() + u'/' + kGlobalName.section(u'\\', -1);
}

TInstanceMarker::TInstanceMarker()
{
    m_local = takeSharedLock(LocalPath(), 0600);
    m_global = takeSharedLock(GlobalPath(), 0666);
}

TInstanceMarker::~TInstanceMarker()
{
    for (int fd : {m_local, m_global}) {
        if (fd >= 0)
            ::close(fd);
    }
}

int TInstanceMarker::heldCount() const
{
    return (m_local >= 0 ? 1 : 0) + (m_global >= 0 ? 1 : 0);
}

} // namespace vornelle
