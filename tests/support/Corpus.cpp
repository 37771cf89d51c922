#include "Corpus.h"

#include <QDir>

namespace vornelle::test {

QString CorpusDir()
{
    QString dir = qEnvironmentVariable("VORNELLE_CORPUS");
    if (dir.isEmpty())
        dir = QStringLiteral(VORNELLE_CORPUS_DIR);
    // A folder without books is no corpus (an empty folder stands for a machine without one).
    return QDir(dir + QStringLiteral("/books")).exists() ? QDir(dir).absolutePath() : QString();
}

QStringList CorpusBooks(const QString &folder)
{
    const QString root = CorpusDir();
    if (root.isEmpty())
        return {};
    QDir dir(root + u'/' + folder);
    QStringList books;
    for (const QString &name : dir.entryList({QStringLiteral("*.epub")}, QDir::Files, QDir::Name))
        books.append(dir.filePath(name));
    return books;
}

} // namespace vornelle::test
