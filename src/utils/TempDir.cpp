#include "TempDir.h"

#include <QDir>

namespace vornelle {

QString GetTempDir()
{
    // QDir::tempPath() follows TMPDIR (TEMP/TMP on Windows), as the system's own lookup does;
    // it hands back a cleaned path, so the one delimiter we promise is added here.
    QString dir = QDir::tempPath();
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return dir;
}

} // namespace vornelle
