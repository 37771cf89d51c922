/*
 * Picks a parent folder once, at construction, then writes inputs under the temporary folder
 * created there.
 */
#include "ScratchFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vornelle::fuzz {

ScratchFolder::ScratchFolder() : m_dir(baseFolder() + QStringLiteral("/vornelle-fuzz-XXXXXX")) {}

QString ScratchFolder::baseFolder()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    return shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
}

bool ScratchFolder::write(const QString &name, const QByteArray &bytes) const
{
    QFile file(m_dir.filePath(name));
    // Truncating keeps a shorter input from ending in the tail of a longer earlier one.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

} // namespace vornelle::fuzz
