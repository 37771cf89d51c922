#pragma once

#include <optional>
#include <QByteArray>
#include <QHash>
#include <QLoggingCategory>
#include <QString>

struct zip;

namespace vornelle {

Q_DECLARE_LOGGING_CATEGORY(lcArchive)

// Read-only access to the book's zip archive, in place. The file stays open from
// SetFileName until the object is destroyed, so every entry is read straight from it.
class EpubArchive final
{
public:
    // Entries that inflate past this are refused: a few bytes of a hostile archive must not
    // be able to exhaust the machine.
    static constexpr qint64 DefaultMaxEntrySize = 256 * 1024 * 1024;

    EpubArchive() = default;
    ~EpubArchive();
    EpubArchive(const EpubArchive &) = delete;
    EpubArchive &operator=(const EpubArchive &) = delete;

    // Opens the archive at path. An empty path opens nothing. Throws EError with
    // "File not found" or "Invalid Stream" (no name recorded then), or "Unhandled Archive Type"
    // when the file is no readable zip archive (the name is recorded first).
    void SetFileName(const QString &path);
    const QString &FileName() const { return m_fileName; }

    // Appends the bytes of the entry named name (full stored path, case of A-Z ignored) to
    // stream. A missing entry appends nothing and reports nothing; so does an entry that cannot
    // be decompressed (what was read before the failure stays). Throws EError when no archive
    // is open, or when the entry inflates past the size limit.
    void ExtractToStream(const QString &name, QByteArray &stream) const;

    // The stored name of the entry that name finds, if any.
    std::optional<QString> FindEntry(const QString &name) const;
    qint64 entryCount() const { return m_entryCount; }

    void setMaxEntrySize(qint64 bytes) { m_maxEntrySize = bytes; }
    qint64 maxEntrySize() const { return m_maxEntrySize; }

private:
    std::optional<qint64> indexOf(const QString &name) const;

    QString m_fileName;
    zip *m_zip = nullptr;
    qint64 m_entryCount = 0;
    // Lower-cased (A-Z) entry name -> index of the first entry of that name.
    QHash<QString, qint64> m_index;
    qint64 m_maxEntrySize = DefaultMaxEntrySize;
};

} // namespace vornelle
