#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace vornelle::fuzz {

// A private folder for code that reads only from files, on a memory-backed file system when
// the machine has one (/dev/shm), so that writing each input costs no disk. It is removed when
// the object goes.
class ScratchFolder final
{
public:
    ScratchFolder();

    bool isValid() const { return m_dir.isValid(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    // Replaces the file's content with bytes; false when that fails.
    bool write(const QString &name, const QByteArray &bytes) const;

private:
    static QString baseFolder();

    QTemporaryDir m_dir;
};

} // namespace vornelle::fuzz
