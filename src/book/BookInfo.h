#pragma once

#include <QByteArray>
#include <QString>

namespace vornelle {

class TBook;
enum class TOpenOutcome;

// The loaded book as a JSON document (file, outcome, caption, docRoot, metadata, items,
// readingOrder, toc), keys in that order, for scripts and bug reports.
QByteArray BookInfoJson(const TBook &book, const QString &file, TOpenOutcome outcome);

} // namespace vornelle
