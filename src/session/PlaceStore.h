#pragma once

#include <memory>
#include <optional>
#include <QByteArray>
#include <QString>

class QSettings;

namespace vornelle {

// Where the reader was in a book.
struct ReadingPlace
{
    QString href;           // the document, its address as in the page table
    qint64 textOffset = -1; // the first character shown, within the document's text; -1 unknown
    double fraction = 0;    // how far along the document's page axis, 0..1: the fallback
};

// The reader's place per book in the per-user settings, so that a book opens where it was
// left. Keeps the most recently set places of a bounded number of books.
class PlaceStore final
{
public:
    static constexpr int kMaxBooks = 500;

    // settingsFile empty: the program's per-user settings; else an INI file of that name.
    explicit PlaceStore(QString settingsFile = {});
    ~PlaceStore();
    PlaceStore(const PlaceStore &) = delete;
    PlaceStore &operator=(const PlaceStore &) = delete;

    // The place stored for bookKey (e.g. the hex book digest), or nothing when none is stored
    // or what is stored is not a usable place.
    std::optional<ReadingPlace> place(const QByteArray &bookKey) const;
    // Stores place and makes it the most recent; the oldest books beyond kMaxBooks are
    // dropped. A place without a document is not stored.
    void setPlace(const QByteArray &bookKey, const ReadingPlace &place);
    void forget(const QByteArray &bookKey);

private:
    void dropOldest();

    std::unique_ptr<QSettings> m_settings;
};

} // namespace vornelle
