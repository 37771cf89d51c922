#pragma once

#include <QByteArray>
#include <QString>

namespace vornelle {

class TBook;
enum class TOpenOutcome;

// The loaded book as a JSON document (file, outcome, caption, docRoot, metadata, items,
// readingOrder, toc), keys in that order, for scripts and bug reports. The metadata give the
// seven one-line fields, then creators and contributors (name and roles as written), languages,
// date, modified, subjects, series and seriesIndex, texts as the package writes them.
QByteArray BookInfoJson(const TBook &book, const QString &file, TOpenOutcome outcome);

} // namespace vornelle
