/*
 * Logs each storage failure but announces it once per path. An announcement goes out as a signal
 * if something is connected, and otherwise waits in a list until takeUnheard fetches it. The
 * reason given to the user is worked out afterwards from the state of the file system, not from
 * the failed call.
 */
#include "StoreProblems.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaMethod>

namespace vornelle {

Q_LOGGING_CATEGORY(lcStore, "vornelle.store")

StoreProblems &StoreProblems::instance()
{
    static StoreProblems problems;
    return problems;
}

void StoreProblems::report(const QString &path, const QString &text)
{
    qCWarning(lcStore).noquote() << text;
    if (m_announced.contains(path))
        return;
    // Recorded before the signal goes out, so a slot that reports the same path again does not
    // cause a second announcement.
    m_announced.insert(path);
    if (isSignalConnected(QMetaMethod::fromSignal(&StoreProblems::announced)))
        Q_EMIT announced(text);
    else
        m_unheard.append(text);
}

void StoreProblems::reportUnwritable(const QString &filePath, const QString &what,
                                     const QString &consequence)
{
    // One announcement a folder: the settings file holds both recent files and places.
    report(QFileInfo(filePath).absolutePath(), tr("Vornelle cannot save %1 in \u201c%2\u201d: %3. %4")
                         .arg(what, QDir::toNativeSeparators(QFileInfo(filePath).absolutePath()),
                              whyUnwritable(filePath), consequence));
}

QString StoreProblems::whyUnwritable(const QString &filePath)
{
    const QFileInfo file(filePath);
    if (file.exists() && !file.isFile())
        return tr("it is not a file");
    if (file.exists() && !file.isWritable())
        return tr("the file is read-only");
    // The nearest folder above it that exists decides.
    QFileInfo folder(file.absolutePath());
    // Climbs until a folder exists or the root, which is its own parent, is reached. If only /a
    // exists, /a/b/c/file is judged by /a.
    while (!folder.exists() && folder.absoluteFilePath() != folder.absolutePath())
        folder = QFileInfo(folder.absolutePath());
    if (!folder.isDir())
        return tr("\u201c%1\u201d is a file, not a folder")
            .arg(QDir::toNativeSeparators(folder.absoluteFilePath()));
    if (!folder.isWritable())
        return tr("the folder \u201c%1\u201d is read-only")
            .arg(QDir::toNativeSeparators(folder.absoluteFilePath()));
    // No visible obstacle was found, so the cause is only suggested.
    return tr("writing failed (the disk may be full)");
}

QStringList StoreProblems::takeUnheard()
{
    // Hands over the list and empties it in one step, so each text is delivered once.
    return std::exchange(m_unheard, {});
}

void StoreProblems::reset()
{
    m_announced.clear();
    m_unheard.clear();
}

} // namespace vornelle
