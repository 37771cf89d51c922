#pragma once

#include <QString>
#include <QStringList>

namespace vornelle {

// Announces to other programs that an instance is running: a shared lock on one file per
// marker name, held until the object goes away. Instances never wait on each other - any
// number may run at once - and nothing here is examined after taking the locks.
class TInstanceMarker final
{
public:
    // "EPUB_DDM_MUTEX" is per user (the user's runtime folder); "Global\EPUB_DDM_MUTEX" is
    // seen by every user of the machine (the system's temporary folder).
    static const QString kLocalName;
    static const QString kGlobalName;

    TInstanceMarker();
    ~TInstanceMarker();
    TInstanceMarker(const TInstanceMarker &) = delete;
    TInstanceMarker &operator=(const TInstanceMarker &) = delete;

    // The files that stand for the two names, whether or not their locks could be taken.
    static QString LocalPath();
    static QString GlobalPath();
    // How many of the two locks are held (failures are not otherwise reported).
    int heldCount() const;

private:
    int m_local = -1;
    int m_global = -1;
};

} // namespace vornelle
