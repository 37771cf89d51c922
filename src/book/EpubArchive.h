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

    // Opens the archive at path. An empty path opens nothing. Throws EBookError when the file
    // is missing ("File not found") or empty ("Invalid Stream"), no name recorded then, or when
    // it is no readable zip archive ("Unhandled Archive Type"; the name is recorded first).
    void SetFileName(const QString &path);
    const QString &FileName() const { return m_fileName; }

    // Appends the bytes of the entry named name (full stored path, case of A-Z ignored) to
    // stream. A missing entry appends nothing and reports nothing; so does an entry that cannot
    // be decompressed (what was read before the failure stays). Throws EError when no archive
    // is open, and EBookError when the entry inflates past the size limit or the read budget.
    void ExtractToStream(const QString &name, QByteArray &stream) const;

    // The whole entry named name, or nullopt when there is none. Unlike ExtractToStream it says
    // when the bytes are not the entry's: an entry that cannot be opened or inflated (damaged,
    // encrypted, an unknown method), or that inflates past maxSize (and the entry size limit),
    // throws EBookError naming the book and the entry.
    std::optional<QByteArray> readEntry(const QString &name, qint64 maxSize) const;

    // The stored name of the entry that name finds, if any.
    std::optional<QString> FindEntry(const QString &name) const;
    // The position of the entry that name finds: names that differ only in the case of A-Z
    // give the same one.
    std::optional<qint64> entryIndex(const QString &name) const;
    // The inflated size the archive states for an entry (as found by FindEntry); nullopt when
    // there is no such entry or the archive states none.
    std::optional<qint64> entrySize(const QString &name) const;
    bool hasEntry(const QString &name) const { return m_zip && entryIndex(name).has_value(); }
    qint64 entryCount() const { return m_entryCount; }

    void setMaxEntrySize(qint64 bytes) { m_maxEntrySize = bytes; }
    qint64 maxEntrySize() const { return m_maxEntrySize; }

    // A cap on the bytes inflated from now on, over all reads; negative for none. A read that
    // would pass it throws EBookError. The open of a book sets one, so that a book referring to
    // the same large entry many times cannot make its open read without end.
    void setReadBudget(qint64 bytes);
    // All bytes inflated since the archive was opened.
    qint64 bytesInflated() const { return m_inflated; }

private:
    enum class ReadMode
    {
        Lenient, // a damaged entry gives what could be read
        Strict,  // a damaged entry throws
    };
    // Appends entry index to stream; false for an entry that cannot be opened (Lenient only).
    bool readIndex(qint64 index, QByteArray &stream, qint64 maxSize, ReadMode mode) const;
    QString storedName(qint64 index) const;
    void chargeBudget(qint64 bytes, qint64 index) const;

    QString m_fileName;
    zip *m_zip = nullptr;
    qint64 m_entryCount = 0;
    // Lower-cased (A-Z) entry name -> index of the first entry of that name.
    QHash<QString, qint64> m_index;
    qint64 m_maxEntrySize = DefaultMaxEntrySize;
    qint64 m_readBudget = -1;
    qint64 m_budgetStart = 0; // m_inflated when the budget was set
    // Reads are logically const; what they inflate is counted all the same.
    mutable qint64 m_inflated = 0;
};

} // namespace vornelle
