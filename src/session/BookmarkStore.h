#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

namespace vornelle {

// A place in a book the reader marked. It is kept as a character of a document's text, never
// as a page number: pages change with the viewer's size, the zoom and the theme; the text
// does not.
struct Bookmark
{
    QString href;          // the document's address, as in the page table
    qint64 textOffset = 0; // a character of the document's text (as the page scripts count it)
    QString text;          // the first words from there, read when the bookmark was made
    QString name;          // the reader's own name for it; empty: the words stand for it
    QJsonObject extra;     // fields this version does not know, written back as they came

    // Whether both mark the same character (addresses compare without regard to case, as
    // the page table's do).
    bool samePlace(const Bookmark &other) const;
};

// The first words of text, for a bookmark's label: whitespace collapsed, as many whole words
// as fit in maxWords and maxChars, and "…" after them when the text goes on. A first word
// longer than maxChars (text written without spaces) is cut at maxChars characters.
QString BookmarkExcerpt(const QString &text, int maxWords = 8, int maxChars = 60);

// The reader's bookmarks, one small JSON file per book ("<book key>.json") in a folder of
// the user's data:
//
//   {"format": 1, "bookmarks": [{"href": "...", "textOffset": 120, "text": "...",
//                                "name": "..."}]}
//
// Files are read defensively and written in one piece. A file that is not such a document
// is set aside beside it (".corrupt-<date>-<time>") and the book starts without bookmarks;
// entries that cannot be read are left out, the file as it was set aside the same way. Both
// are said to the user once through StoreProblems, as is a file that cannot be written.
class BookmarkStore final
{
public:
    static constexpr int kFormat = 1;
    // Far beyond any real list of bookmarks: a larger file is not read.
    static constexpr qint64 kMaxFileSize = 4 * 1024 * 1024;

    // folder empty: "bookmarks" in the user's data folder for the application.
    explicit BookmarkStore(QString folder = {});

    QString folder() const { return m_folder; }
    // The file of the book with bookKey; empty for a key that is not a hexadecimal digest,
    // which could otherwise name a file elsewhere.
    QString filePath(const QByteArray &bookKey) const;

    // The book's bookmarks as stored, in the file's order; none when there is no file or it
    // could not be read.
    QList<Bookmark> load(const QByteArray &bookKey);
    // Replaces the book's file with bookmarks (an empty list keeps an empty file). False when
    // it could not be written (said once), or when the file is a damaged one that could not
    // be set aside: that one is never overwritten.
    bool save(const QByteArray &bookKey, const QList<Bookmark> &bookmarks);

private:
    // Renames path to a name of its own beside it; that name, or empty when it failed.
    QString setAside(const QString &path) const;

    QString m_folder;
    // Top-level fields of each book's file that this version does not know.
    QHash<QByteArray, QJsonObject> m_otherFields;
    // Books whose damaged file is still in place: kept as it is rather than overwritten.
    QSet<QByteArray> m_keepFile;
};

} // namespace vornelle
