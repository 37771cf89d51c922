/*
 * Opens a zip file through libzip and hands out its entries by name. SetFileName drops the former
 * archive, checks the file and builds an index from normalised names to entry numbers; every name
 * lookup goes through that index. Reads meet in readIndex, which inflates in chunks under two
 * limits: a size for the single entry and a budget for all bytes inflated since the budget was
 * set. Strict reads throw when an entry cannot be read, lenient ones give what they can; both
 * throw when a limit is passed.
 */
#include "EpubArchive.h"

#include "Errors.h"
#include "StringUtils.h"

#include <QFile>
#include <QFileInfo>
#include <zip.h>

namespace vornelle {

Q_LOGGING_CATEGORY(lcArchive, "vornelle.book.archive", QtWarningMsg)

namespace {
const QString kFileNotFound = QStringLiteral("File not found");
const QString kInvalidStream = QStringLiteral("Invalid Stream");
const QString kUnhandledArchive = QStringLiteral("Unhandled Archive Type");
const QString kNoArchive = QStringLiteral("Archive does not exist - Filename is blank");

QString libzipErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The text belongs to the error object, so it is copied before zip_error_fini releases it.
    QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

// A size as a reader would say it: "16 MiB", "1 GiB", else in bytes.
QString sizeText(qint64 bytes)
{
    // A unit is used only when it divides the size exactly: 16777216 becomes "16 MiB", while 1536
    // stays "1536 bytes".
    constexpr qint64 KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024;
    if (bytes >= GiB && bytes % GiB == 0)
        return QString::number(bytes / GiB) + QStringLiteral(" GiB");
    if (bytes >= MiB && bytes % MiB == 0)
        return QString::number(bytes / MiB) + QStringLiteral(" MiB");
    if (bytes >= KiB && bytes % KiB == 0)
        return QString::number(bytes / KiB) + QStringLiteral(" KiB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

// Why an entry that libzip would not open cannot be read, in a reader's words.
QString unopenableReason(int zipError, const QString &entry)
{
    switch (zipError) {
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_ENCRNOTSUPP:
        return QStringLiteral("cannot be read: the entry %1 is encrypted").arg(entry);
    case ZIP_ER_COMPNOTSUPP:
        return QStringLiteral("cannot be read: the entry %1 is compressed in a way the reader "
                              "does not support")
            .arg(entry);
    default:
        return QStringLiteral("is damaged: the entry %1 cannot be read").arg(entry);
    }
}
} // namespace

EpubArchive::~EpubArchive()
{
    if (m_zip)
        zip_discard(m_zip);
}

void EpubArchive::SetFileName(const QString &path)
{
    // A new name replaces the archive held so far.
    if (m_zip)
        zip_discard(m_zip);
    m_zip = nullptr;
    // Everything tied to the former archive is cleared before the two file checks below, so a
    // throw from them leaves no archive, name or index behind. The budget's limit itself stays;
    // only its counters start again.
    m_index.clear();
    m_entryCount = 0;
    m_fileName.clear();
    m_inflated = 0;
    m_budgetStart = 0;
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    if (!info.exists() || info.isDir())
        throw EBookError(path, QStringLiteral("cannot be opened: the file was not found"),
                         kFileNotFound);
    if (info.size() == 0)
        throw EBookError(path, QStringLiteral("is not an EPUB book: the file is empty"),
                         kInvalidStream);

    // Recorded before the directory is read: a file that turns out not to be an archive still
    // counts as the open book.
    m_fileName = path;

    int code = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!archive) {
        qCDebug(lcArchive) << "zip_open failed:" << libzipErrorText(code);
        // m_zip is still null on each of these throws: the name is kept, but lookups find nothing
        // and reads throw kNoArchive.
        switch (code) {
        case ZIP_ER_OPEN:
        case ZIP_ER_READ:
        case ZIP_ER_MEMORY:
            // The file could not be read at all: say why rather than blame its content.
            throw EBookError(path, QStringLiteral("cannot be read"), libzipErrorText(code));
        case ZIP_ER_NOZIP:
            throw EBookError(path, QStringLiteral("is not an EPUB book: it is not a zip archive"),
                             kUnhandledArchive);
        default:
            // Cut short, or its directory contradicts itself.
            throw EBookError(path,
                             QStringLiteral("is damaged: its list of contents cannot be read"),
                             kUnhandledArchive);
        }
    }
    m_zip = archive;
    m_entryCount = zip_get_num_entries(archive, 0);
    m_index.reserve(m_entryCount);
    for (zip_int64_t i = 0; i < m_entryCount; ++i) {
        // With this flag libzip gives the name as UTF-8, converting it when it guesses another
        // encoding. An entry without a name is skipped but still uses up its number, so the index
        // values remain libzip's own.
        const char *name = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!name)
            continue;
        // Names are matched as the container says: letter case of A-Z aside, after Unicode
        // normalisation (a "ü" written as one character or as "u" and a combining mark).
        const QString key =
            AsciiLower(QString::fromUtf8(name)).normalized(QString::NormalizationForm_C);
        // "OEBPS/A.png" and "oebps/a.png" share one key, so both names lead to whichever entry
        // comes earlier.
        if (!m_index.contains(key)) // the first of two same-named entries wins
            m_index.insert(key, i);
    }
}

std::optional<qint64> EpubArchive::entryIndex(const QString &name) const
{
    // The key must be built just as in SetFileName, or names with capitals or combining marks
    // would no longer be found.
    const auto it = m_index.constFind(AsciiLower(name).normalized(QString::NormalizationForm_C));
    if (it == m_index.constEnd())
        return std::nullopt;
    return it.value();
}

std::optional<qint64> EpubArchive::entrySize(const QString &name) const
{
    const auto index = entryIndex(name);
    if (!m_zip || !index)
        return std::nullopt;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(m_zip, zip_uint64_t(*index), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
        return std::nullopt;
    return qint64(stat.size);
}

std::optional<QString> EpubArchive::FindEntry(const QString &name) const
{
    if (!m_zip)
        return std::nullopt;
    const auto index = entryIndex(name);
    if (!index)
        return std::nullopt;
    return storedName(*index);
}

QString EpubArchive::storedName(qint64 index) const
{
    // Needs an open archive and an index taken from m_index: those entries had a name when the
    // index was built.
    return QString::fromUtf8(zip_get_name(m_zip, zip_uint64_t(index), ZIP_FL_ENC_GUESS));
}

void EpubArchive::setReadBudget(qint64 bytes)
{
    m_readBudget = bytes;
    // Bytes inflated earlier do not count: with 5 MiB already read and a budget of 10 MiB, the
    // throw comes past a total of 15 MiB. A negative budget means no limit.
    m_budgetStart = m_inflated;
}

void EpubArchive::chargeBudget(qint64 bytes, qint64 index) const
{
    m_inflated += bytes;
    // Reaching the budget exactly is still allowed. Repeated reads of one entry are charged each
    // time.
    if (m_readBudget >= 0 && m_inflated - m_budgetStart > m_readBudget) {
        throw EBookError(m_fileName,
                         QStringLiteral("cannot be opened: reading it takes more than %1 of "
                                        "uncompressed data")
                             .arg(sizeText(m_readBudget)),
                         QStringLiteral("Read budget of %1 bytes spent at the entry \"%2\"")
                             .arg(m_readBudget)
                             .arg(storedName(index)));
    }
}

void EpubArchive::ExtractToStream(const QString &name, QByteArray &stream) const
{
    if (!m_zip)
        throw EError(kNoArchive);
    const auto index = entryIndex(name);
    if (!index)
        return;
    readIndex(*index, stream, m_maxEntrySize, ReadMode::Lenient);
}

std::optional<QByteArray> EpubArchive::readEntry(const QString &name, qint64 maxSize) const
{
    if (!m_zip)
        throw EError(kNoArchive);
    const auto index = entryIndex(name);
    if (!index)
        return std::nullopt;
    QByteArray bytes;
    // The caller can lower the archive's own limit but not raise it. An empty array means an empty
    // entry, nullopt a missing one.
    readIndex(*index, bytes, qMin(maxSize, m_maxEntrySize), ReadMode::Strict);
    return bytes;
}

// Appends the entry's bytes to stream. False means that the entry could not be opened in Lenient
// mode; a Lenient read that breaks off midway returns true with the bytes read so far.
bool EpubArchive::readIndex(qint64 index, QByteArray &stream, qint64 maxSize, ReadMode mode) const
{
    const auto tooLarge = [this, index, maxSize](const QString &detail) {
        return EBookError(m_fileName,
                          QStringLiteral("cannot be read: the entry %1 is larger than %2")
                              .arg(storedName(index), sizeText(maxSize)),
                          detail);
    };
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(m_zip, zip_uint64_t(index), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) &&
        qint64(stat.size) > maxSize) {
        throw tooLarge(QStringLiteral("The entry \"%1\" is too large to read (%2 bytes, limit %3)")
                           .arg(storedName(index))
                           .arg(stat.size)
                           .arg(maxSize));
    }

    zip_file_t *file = zip_fopen_index(m_zip, zip_uint64_t(index), 0);
    if (!file) {
        // Both are taken before storedName calls libzip again, which could replace the archive's
        // last error.
        const int zipError = zip_error_code_zip(zip_get_error(m_zip));
        const QString detail = QString::fromUtf8(zip_strerror(m_zip));
        qCDebug(lcArchive) << "cannot open entry" << storedName(index) << detail;
        // Serving hands out nothing for encrypted entries or unknown methods, without a
        // complaint; reading the book's own files must say why it stops.
        if (mode == ReadMode::Strict)
            throw EBookError(m_fileName, unopenableReason(zipError, storedName(index)), detail);
        return false;
    }
    // The declared size can lie, so the limit is enforced on what actually comes out.
    const qint64 expected = (stat.valid & ZIP_STAT_SIZE) ? qint64(stat.size) : 0;
    // Marks where this entry starts, so that a failure can remove its bytes and keep what the
    // caller already had.
    const qint64 start = stream.size();
    stream.reserve(start + qMin(expected, maxSize));
    char buffer[64 * 1024];
    qint64 total = 0;
    try {
        for (;;) {
            const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
            if (n == 0)
                break;
            if (n < 0) {
                const QString detail = QString::fromUtf8(zip_file_strerror(file));
                qCDebug(lcArchive) << "read of" << storedName(index) << "failed:" << detail;
                if (mode == ReadMode::Strict)
                    throw EBookError(m_fileName, unopenableReason(ZIP_ER_READ, storedName(index)),
                                     detail);
                break;
            }
            total += n;
            // Checked before the append, so stream never holds more than maxSize bytes of the
            // entry; exactly maxSize passes.
            if (total > maxSize) {
                throw tooLarge(QStringLiteral("The entry \"%1\" is too large to read (over %2 "
                                              "bytes)")
                                   .arg(storedName(index))
                                   .arg(maxSize));
            }
            chargeBudget(n, index);
            stream.append(buffer, qsizetype(n));
        }
    } catch (...) {
        // Both limits and a Strict read error leave through here: the handle is closed and the
        // partial entry cut off. Bytes charged to the budget stay charged.
        zip_fclose(file);
        stream.truncate(start);
        throw;
    }
    zip_fclose(file);
    return true;
}

} // namespace vornelle
