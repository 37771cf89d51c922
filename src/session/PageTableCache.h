#pragma once

#include "BookModel.h"

#include <optional>
#include <QByteArray>
#include <QLoggingCategory>
#include <QSize>
#include <QString>
#include <vector>

namespace vornelle {

Q_DECLARE_LOGGING_CATEGORY(lcPageCache)

// Identifies a book's content without reading all of it: a SHA-256 over the file's size, its
// modification time and its first and last 64 KiB. Editing a book rewrites it, so a change
// anywhere moves the time if not the size or the ends. Empty when the file cannot be read.
QByteArray BookDigest(const QString &path);

// Everything a page table depends on: the book, the view it was cut for, the zoom, the text
// settings, and the program and browser engine that laid it out.
struct PageTableKey
{
    QByteArray book; // BookDigest of the book
    QSize viewSize;
    float zoom = 1;
    QString textSettings;
    QString programVersion;
    QString engineVersion;
    // A digest of the documents counted, in reading order: a table counted for another
    // reading of the package (what is a page of the book) does not fit.
    QByteArray documents;

    // 64 hex digits: a SHA-256 over every field, each written so that no two keys share an
    // encoding (lengths before text, the zoom by its exact bit pattern).
    QByteArray id() const;
};

// Page tables kept on disk, one file per key, so that a book opened again in the same view
// gets its exact page count without measuring. Least recently used tables are dropped once
// the folder holds more than maxBytes of them.
class PageTableCache final
{
public:
    // folder empty: "pages" in the user's cache folder.
    explicit PageTableCache(QString folder = {}, qint64 maxBytes = 50 * 1024 * 1024);

    // The table stored for key, or nothing. A file that is damaged or does not belong to key
    // is deleted and reads as nothing. A hit counts as a use.
    std::optional<std::vector<TPageInfo>> load(const PageTableKey &key) const;
    // Writes the table for key in one piece, replacing what was stored for it, then drops the
    // least recently used tables beyond the size bound. False when the key has no book, the
    // table is not a well-formed page sequence, or the file cannot be written.
    bool store(const PageTableKey &key, const std::vector<TPageInfo> &pages);

    QString folder() const { return m_folder; }
    qint64 maxBytes() const { return m_maxBytes; }

private:
    QString filePath(const PageTableKey &key) const;
    void prune(const QString &keep) const;

    QString m_folder;
    qint64 m_maxBytes = 0;
};

} // namespace vornelle
