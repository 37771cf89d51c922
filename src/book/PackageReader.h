#pragma once

#include <QString>

namespace vornelle {

class TBook;

enum class TOpenOutcome
{
    Ok,            // the package was read to the end
    UnknownFormat, // no package document, no manifest, or neither contents nor spine
};

// The outcome text of TOpenOutcome::UnknownFormat ("Unknown ebook format.").
QString UnknownEbookFormatText();
// The message shown for TOpenOutcome::UnknownFormat: the book's name, the outcome text and
// what that means.
QString UnknownFormatMessage(const QString &path);

// Reads the EPUB at path into book, replacing the open one: container, package document,
// metadata, guide covers, manifest, then the contents from the NCX, the navigation document or
// the spine. Every failure escapes as EBookError, naming the book and saying what is wrong,
// and leaves what was read before it. Each archive entry is read once however it is spelled,
// documents are capped in size and the whole open in bytes inflated; a book listing too many
// items is refused. Documents the archive does not hold are left out of the reading order.
// A book whose entries are encrypted other than by font obfuscation is refused as protected by
// DRM (BookEncryption); the obfuscated fonts are noted in book.FEncryption.
TOpenOutcome ReadBookPackage(TBook &book, const QString &path);

} // namespace vornelle
