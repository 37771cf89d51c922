#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

namespace vornelle {

// What the reader keeps for the user (settings, recent files, places, counted page tables)
// goes to folders that may be read-only, full or not there at all. Such a failure must not
// stop the reading, and must not nag: the first failure of each file or folder is announced
// once, later ones only go to the log.
class StoreProblems final : public QObject
{
    Q_OBJECT
public:
    static StoreProblems &instance();

    // path: the file or folder that could not be written; text: the whole sentence for the
    // user, naming it and what is lost.
    void report(const QString &path, const QString &text);
    // The sentence for a file that could not be written: "Vornelle cannot save <what> in
    // “<its folder>”: <reason>. <consequence>" - the reason found by looking at the folder.
    // Announced once a folder.
    void reportUnwritable(const QString &filePath, const QString &what,
                          const QString &consequence);
    // Why filePath cannot be written, in plain words, judged from the folders above it.
    static QString whyUnwritable(const QString &filePath);
    // Announcements made while nobody listened (before the window existed), oldest first.
    QStringList takeUnheard();
    // Forgets what was announced, so that the same problem is announced again (tests).
    void reset();

Q_SIGNALS:
    void announced(const QString &text);

private:
    StoreProblems() = default;

    QSet<QString> m_announced;
    QStringList m_unheard;
};

} // namespace vornelle
