/*
 * Queues named byte arrays in memory and hands them to libzip only when save() runs, so no add
 * call touches the disk. Queue order becomes archive order and nothing sorts it later, so
 * addEpubHeader() has to run before other entries are added if mimetype is to come first. save()
 * is const and leaves the queue intact, so one writer can be saved repeatedly.
 */
#include "ZipWriter.h"

#include <QFile>
#include <zip.h>

namespace vornelle {

namespace {
constexpr time_t kFixedTime = 1767225600; // 2026-01-01 00:00 UTC
}

void ZipWriter::add(const QString &name, const QByteArray &data, Method method)
{
    m_entries.push_back({name, data, method});
}

void ZipWriter::append(const ZipWriter &other)
{
    m_entries.insert(m_entries.end(), other.m_entries.begin(), other.m_entries.end());
}

void ZipWriter::addEpubHeader(const QString &packagePath)
{
    add(QStringLiteral("mimetype"), QByteArrayLiteral("application/epub+zip"), Method::Stored);
    const QByteArray container =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
        "  <rootfiles>\n"
        "    <rootfile full-path=\"" +
        packagePath.toUtf8() +
        "\" media-type=\"application/oebps-package+xml\"/>\n"
        "  </rootfiles>\n"
        "</container>\n";
    add(QStringLiteral("META-INF/container.xml"), container);
}

bool ZipWriter::save(const QString &path, QString *error) const
{
    // Returns false so that each failure path can report and leave in one statement; error may be
    // null.
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    QFile::remove(path);
    int code = 0;
    zip_t *archive =
        zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) {
        // With no archive handle to ask, the message has to be built from the code zip_open
        // stored.
        zip_error_t err;
        zip_error_init_with_code(&err, code);
        const QString text = QString::fromUtf8(zip_error_strerror(&err));
        zip_error_fini(&err);
        return fail(text);
    }
    for (const Entry &entry : m_entries) {
        // libzip reads the buffers when the archive is closed; the entries outlive that call.
        zip_source_t *source =
            zip_source_buffer(archive, entry.data.constData(), size_t(entry.data.size()), 0);
        if (!source)
            break;
        const zip_int64_t index =
            zip_file_add(archive, entry.name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // The archive takes ownership of the source only when zip_file_add succeeds, so it is
            // freed by hand here and nowhere else.
            zip_source_free(source);
            const QString text = QString::fromUtf8(zip_strerror(archive));
            zip_discard(archive);
            return fail(text);
        }
        zip_set_file_compression(archive, zip_uint64_t(index),
                                 entry.method == Method::Stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
        // A fixed time keeps archives built from the same sources byte for byte the same.
        zip_file_set_mtime(archive, zip_uint64_t(index), kFixedTime, 0);
    }
    if (zip_close(archive) != 0) {
        // A failed zip_close leaves the archive open. Its message is copied first, because
        // zip_discard frees the handle that holds it.
        const QString text = QString::fromUtf8(zip_strerror(archive));
        zip_discard(archive);
        return fail(text);
    }
    return true;
}

} // namespace vornelle
