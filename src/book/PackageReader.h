#pragma once

#include <QString>

namespace vornelle {

class TBook;

enum class TOpenOutcome
{
    Ok,            // the package was read to the end
    UnknownFormat, // no package document, no manifest, or neither contents nor spine
};

// The message shown for TOpenOutcome::UnknownFormat.
QString UnknownEbookFormatText();

// Reads the EPUB at path into book, replacing the open one: container, package document,
// metadata, guide covers, manifest, then the contents from the NCX, the navigation document or
// the spine. Archive and XML failures escape as EError, leaving what was read before them.
TOpenOutcome ReadBookPackage(TBook &book, const QString &path);

} // namespace vornelle
