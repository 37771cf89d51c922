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
    QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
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
    m_index.clear();
    m_entryCount = 0;
    m_fileName.clear();
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    if (!info.exists() || info.isDir())
        throw EError(kFileNotFound);
    if (info.size() == 0)
        throw EError(kInvalidStream);

    // Recorded before the directory is read: a file that turns out not to be an archive still
    // counts as the open book.
    m_fileName = path;

    int code = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!archive) {
        qCDebug(lcArchive) << "zip_open failed:" << libzipErrorText(code);
        switch (code) {
        case ZIP_ER_OPEN:
        case ZIP_ER_READ:
        case ZIP_ER_MEMORY:
            // The file could not be read at all: say why rather than blame its content.
            throw EError(libzipErrorText(code));
        default:
            throw EError(kUnhandledArchive);
        }
    }
    m_zip = archive;
    m_entryCount = zip_get_num_entries(archive, 0);
    m_index.reserve(m_entryCount);
    for (zip_int64_t i = 0; i < m_entryCount; ++i) {
        const char *name = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!name)
            continue;
        const QString key = AsciiLower(QString::fromUtf8(name));
        if (!m_index.contains(key)) // the first of two same-named entries wins
            m_index.insert(key, i);
    }
}

std::optional<qint64> EpubArchive::indexOf(const QString &name) const
{
    const auto it = m_index.constFind(AsciiLower(name));
    if (it == m_index.constEnd())
        return std::nullopt;
    return it.value();
}

std::optional<QString> EpubArchive::FindEntry(const QString &name) const
{
    if (!m_zip)
        return std::nullopt;
    const auto index = indexOf(name);
    if (!index)
        return std::nullopt;
    return QString::fromUtf8(zip_get_name(m_zip, zip_uint64_t(*index), ZIP_FL_ENC_GUESS));
}

void EpubArchive::ExtractToStream(const QString &name, QByteArray &stream) const
{
    if (!m_zip)
        throw EError(kNoArchive);
    const auto index = indexOf(name);
    if (!index)
        return;

    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(m_zip, zip_uint64_t(*index), 0, &stat) == 0 &&
        (stat.valid & ZIP_STAT_SIZE) && qint64(stat.size) > m_maxEntrySize) {
        throw EError(QStringLiteral("The entry \"%1\" is too large to read (%2 bytes, limit %3)")
                         .arg(name)
                         .arg(stat.size)
                         .arg(m_maxEntrySize));
    }

    zip_file_t *file = zip_fopen_index(m_zip, zip_uint64_t(*index), 0);
    if (!file) {
        // Encrypted entries, unsupported methods: nothing to hand out, and no complaint.
        qCDebug(lcArchive) << "cannot open entry" << name << zip_strerror(m_zip);
        return;
    }
    // The declared size can lie, so the limit is enforced on what actually comes out.
    const qint64 expected = (stat.valid & ZIP_STAT_SIZE) ? qint64(stat.size) : 0;
    const qint64 start = stream.size();
    stream.reserve(start + qMin(expected, m_maxEntrySize));
    char buffer[64 * 1024];
    qint64 total = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0)
                qCDebug(lcArchive) << "read of" << name << "failed:" << zip_file_strerror(file);
            break;
        }
        total += n;
        if (total > m_maxEntrySize) {
            zip_fclose(file);
            stream.truncate(start);
            throw EError(QStringLiteral("The entry \"%1\" is too large to read (over %2 bytes)")
                             .arg(name)
                             .arg(m_maxEntrySize));
        }
        stream.append(buffer, qsizetype(n));
    }
    zip_fclose(file);
}

} // namespace vornelle
