#pragma once

#include <QString>
#include <QStringList>

namespace vornelle::test {

// The folder of real books beside the project (overridable with VORNELLE_CORPUS); empty when
// it is not there, and tests that need it skip.
QString CorpusDir();
// The .epub files of one corpus folder ("books" or "broken"), sorted by name.
QStringList CorpusBooks(const QString &folder);

} // namespace vornelle::test
