/*
 * Keeps each book's bookmarks in a JSON file and avoids overwriting a file that could not be fully
 * read. Loading turns the file's entries into Bookmark values and remembers the top-level fields
 * it does not know in m_otherFields; saving starts from those fields, so load a book before saving
 * it or they are missing from the new file. A damaged file is renamed first, which frees its path
 * for a new one. If the rename fails, or the file cannot be opened, the book's key enters
 * m_keepFile and save refuses that book for as long as the store lives.
 */
#include "BookmarkStore.h"

#include "StoreProblems.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QObject>
#include <QSaveFile>
#include <QStandardPaths>

namespace vornelle {

Q_LOGGING_CATEGORY(lcBookmarks, "vornelle.session.bookmarks", QtWarningMsg)

namespace {

// These names are the file format, shared by reading and writing. Renaming the href or offset
// field would make every entry already on disk count as damaged.
const QString kFormatField = QStringLiteral("format");
const QString kBookmarksField = QStringLiteral("bookmarks");
const QString kHrefField = QStringLiteral("href");
const QString kTextOffsetField = QStringLiteral("textOffset");
const QString kTextField = QStringLiteral("text");
const QString kNameField = QStringLiteral("name");

// Offsets beyond this are not exact as JSON numbers.
constexpr double kMaxOffset = 9007199254740992.0; // 2^53

bool IsWholeNumber(const QJsonValue &value, double min, double max)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return number >= min && number <= max && std::floor(number) == number;
}

// One entry of the list, or nothing when it is not a usable bookmark.
std::optional<Bookmark> ReadEntry(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    // Known fields are taken out of this copy, so what is left at the end is exactly the unknown
    // ones, which become the bookmark's extra.
    QJsonObject fields = value.toObject();
    const QJsonValue href = fields.take(kHrefField);
    const QJsonValue offset = fields.take(kTextOffsetField);
    const QJsonValue text = fields.take(kTextField);
    const QJsonValue name = fields.take(kNameField);
    if (!href.isString() || href.toString().isEmpty() || !IsWholeNumber(offset, 0, kMaxOffset))
        return std::nullopt;
    // The optional fields, when there, are text.
    if (!(text.isUndefined() || text.isString()) || !(name.isUndefined() || name.isString()))
        return std::nullopt;
    return Bookmark{href.toString(), qint64(offset.toDouble()), text.toString(), name.toString(),
                    fields};
}

QJsonObject EntryJson(const Bookmark &bookmark)
{
    // Starts from the unknown fields so that the known ones, inserted afterwards, win if a name
    // occurs in both. Empty text and name are left out, and ReadEntry gives them back as empty
    // strings.
    QJsonObject entry = bookmark.extra;
    entry.insert(kHrefField, bookmark.href);
    entry.insert(kTextOffsetField, QJsonValue(bookmark.textOffset));
    if (!bookmark.text.isEmpty())
        entry.insert(kTextField, bookmark.text);
    if (!bookmark.name.isEmpty())
        entry.insert(kNameField, bookmark.name);
    return entry;
}

// Keys must be hexadecimal text of 1 to 128 characters, so no separator or dot can reach the file
// name. Raw digest bytes, such as BookDigest returns, have to be converted to hex first.
bool IsBookKey(const QByteArray &key)
{
    if (key.isEmpty() || key.size() > 128)
        return false;
    for (const char c : key) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

QString Shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

bool Bookmark::samePlace(const Bookmark &other) const
{
    // Text and name play no part: offset 120 in "Ch1.html" and in "ch1.html" is one place,
    // whatever the labels say.
    return textOffset == other.textOffset && href.compare(other.href, Qt::CaseInsensitive) == 0;
}

QString BookmarkExcerpt(const QString &text, int maxWords, int maxChars)
{
    const QString simple = text.simplified();
    if (simple.isEmpty() || maxWords <= 0 || maxChars <= 0)
        return {};
    QString excerpt;
    int words = 0;
    for (const QString &word : simple.split(u' ')) {
        // The length the excerpt would have with this word and the space before it. With maxChars
        // 7, "one two three" goes 3, then 3+1+3 = 7, then 7+1+5 = 13, which stops it at "one two".
        // The ellipsis added at the end is not counted, so a result can be maxChars + 1 long.
        const qsizetype length = excerpt.size() + (excerpt.isEmpty() ? 0 : 1) + word.size();
        if (words == maxWords || length > maxChars)
            break;
        if (!excerpt.isEmpty())
            excerpt += u' ';
        excerpt += word;
        ++words;
    }
    if (excerpt.isEmpty()) {
        // A first word too long to fit; a character outside the basic plane stays whole.
        qsizetype cut = maxChars;
        // The index is valid: no word was taken although maxWords is at least 1, so the first word
        // alone is longer than maxChars.
        if (simple.at(cut).isLowSurrogate())
            --cut;
        excerpt = simple.left(cut);
    }
    // Compared with the simplified text, not the original, so collapsed whitespace alone does not
    // bring an ellipsis.
    if (excerpt.size() < simple.size())
        excerpt += u'\u2026';
    return excerpt;
}

BookmarkStore::BookmarkStore(QString folder)
    : m_folder(folder.isEmpty()
                   ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                         QStringLiteral("/bookmarks")
                   : std::move(folder))
{}

QString BookmarkStore::filePath(const QByteArray &bookKey) const
{
    if (!IsBookKey(bookKey) || m_folder.isEmpty())
        return {};
    return m_folder + u'/' + QString::fromLatin1(bookKey) + QStringLiteral(".json");
}

QString BookmarkStore::setAside(const QString &path) const
{
    // The suffix follows ".json", so filePath cannot produce the name and load does not pick the
    // set-aside file up again.
    const QString stem = path + QStringLiteral(".corrupt-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // A second damaged file within the same second gets a name of its own.
    for (int i = 1; i <= 100; ++i) {
        const QString aside = i == 1 ? stem : stem + u'-' + QString::number(i);
        if (QFileInfo::exists(aside))
            continue;
        return QFile::rename(path, aside) ? aside : QString();
    }
    return {};
}

QList<Bookmark> BookmarkStore::load(const QByteArray &bookKey)
{
    // Dropped before any early return, so that a later save cannot write back fields from an
    // earlier reading of the file.
    m_otherFields.remove(bookKey);
    const QString path = filePath(bookKey);
    if (path.isEmpty() || !QFileInfo::exists(path))
        return {};

    QString damage; // why the file as a whole is not a list of bookmarks
    QJsonObject root;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // Perhaps passing (permissions, a full disk): the file stays as it is, untouched.
        m_keepFile.insert(bookKey);
        StoreProblems::instance().report(
            path, QObject::tr("The bookmarks of this book in \u201c%1\u201d cannot be read (%2). "
                              "The book opens without them, and bookmarks made now are not "
                              "saved.")
                      .arg(Shown(path), file.errorString()));
        return {};
    }
    // Checked before readAll, so an oversized file is not pulled into memory. It is then treated
    // as damage like any other.
    if (file.size() > kMaxFileSize) {
        damage = QObject::tr("it is larger than %1 MiB").arg(kMaxFileSize / (1024 * 1024));
    } else {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        root = document.object();
        // A missing format field is accepted, but one that is present must be a whole number from
        // 1 to 1e9.
        if (error.error != QJsonParseError::NoError)
            damage = QObject::tr("it is not a JSON document: %1").arg(error.errorString());
        else if (!document.isObject() || !root.value(kBookmarksField).isArray() ||
                 (root.contains(kFormatField) && !IsWholeNumber(root.value(kFormatField), 1, 1e9)))
            damage = QObject::tr("it is not a list of bookmarks");
    }
    // Closed before setAside renames it, since Windows refuses to rename a file that is open this
    // way.
    file.close();

    QList<Bookmark> bookmarks;
    int unreadable = 0;
    if (damage.isEmpty()) {
        for (const QJsonValue &value : root.value(kBookmarksField).toArray()) {
            const std::optional<Bookmark> bookmark = ReadEntry(value);
            if (!bookmark) {
                ++unreadable;
                continue;
            }
            // The first entry for a place wins. A repeat is not counted as unreadable, so
            // duplicates alone neither set the file aside nor raise a report; they go at the next
            // save. Of five entries with one damaged and one repeated, three are returned and
            // unreadable is 1.
            const bool twice =
                std::any_of(bookmarks.cbegin(), bookmarks.cend(),
                            [&](const Bookmark &other) { return other.samePlace(*bookmark); });
            if (!twice)
                bookmarks.append(*bookmark);
        }
        // save writes these two fields itself, so only the unknown ones are remembered.
        root.remove(kFormatField);
        root.remove(kBookmarksField);
        m_otherFields.insert(bookKey, root);
    }
    if (damage.isEmpty() && unreadable == 0)
        return bookmarks;

    // What cannot be read is kept aside as it was, so that nothing is lost; the book goes on
    // with what could be.
    const QString aside = setAside(path);
    if (aside.isEmpty()) {
        // The only copy of the unreadable entries is still at path, so save must not replace it.
        m_keepFile.insert(bookKey);
        qCWarning(lcBookmarks) << "cannot set aside" << path;
        StoreProblems::instance().report(
            path, QObject::tr("The bookmarks of this book in \u201c%1\u201d could not all be read "
                              "(%2), and the file could not be set aside. It is kept as it "
                              "is; bookmarks made now are not saved.")
                      .arg(Shown(path), damage.isEmpty() ? QObject::tr("%n of them are damaged",
                                                                       nullptr, unreadable)
                                                         : damage));
        return damage.isEmpty() ? bookmarks : QList<Bookmark>();
    }
    if (!damage.isEmpty()) {
        m_otherFields.remove(bookKey);
        StoreProblems::instance().report(
            aside,
            QObject::tr("The bookmarks of this book in \u201c%1\u201d could not be read: %2. "
                        "The file was set aside as \u201c%3\u201d, and the book opens "
                        "without bookmarks.")
                .arg(Shown(path), damage, Shown(aside)));
        return {};
    }
    StoreProblems::instance().report(
        aside, QObject::tr("%n of the bookmarks in \u201c%1\u201d could not be read and were left "
                           "out; the file as it was is kept as \u201c%2\u201d.",
                           nullptr, unreadable)
                   .arg(Shown(path), Shown(aside)));
    // The rename left nothing at path, so without this the next load would find no file and return
    // no bookmarks. It relies on m_otherFields having been filled above.
    save(bookKey, bookmarks);
    return bookmarks;
}

bool BookmarkStore::save(const QByteArray &bookKey, const QList<Bookmark> &bookmarks)
{
    const QString path = filePath(bookKey);
    // Returns without a report: for a kept file, load has already told the user.
    if (path.isEmpty() || m_keepFile.contains(bookKey))
        return false;
    const auto unwritable = [&path] {
        StoreProblems::instance().reportUnwritable(
            path, QObject::tr("your bookmarks"),
            QObject::tr("Bookmarks made or changed now are lost when the book closes."));
        return false;
    };
    // Gives an empty object for a book without remembered fields; the file then holds just the
    // format and the list.
    QJsonObject root = m_otherFields.value(bookKey);
    root.insert(kFormatField, kFormat);
    QJsonArray list;
    for (const Bookmark &bookmark : bookmarks)
        list.append(EntryJson(bookmark));
    root.insert(kBookmarksField, list);
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);

    if (!QDir().mkpath(m_folder))
        return unwritable();
    // Written beside it and renamed into place: a crash or a full disk leaves the old file.
    QSaveFile file(path);
    // The order matters: commit is reached only after every byte was accepted. On an earlier
    // failure the QSaveFile is destroyed uncommitted, which discards the new data and leaves the
    // old file in place.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return unwritable();
    return true;
}

} // namespace vornelle
