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
// The message shown for TOpenOutcome::UnknownFormat, in the words of every other failure to
// open a book: its name and reason (as ReadBookPackage gave it; a general one when empty).
QString UnknownFormatMessage(const QString &path, const QString &reason = {});
// The reason a book whose reading order holds no document is not opened for reading.
QString NoDocumentsToReadReason();

// Reads the EPUB at path into book, replacing the open one: container, package document,
// metadata, guide covers, manifest, then the contents from the NCX, the navigation document or
// the spine. Every failure escapes as EBookError, naming the book and saying what is wrong,
// and leaves what was read before it. Each archive entry is read once however it is spelled,
// documents are capped in size and the whole open in bytes inflated; a book listing too many
// items is refused. Documents the archive does not hold are left out of the reading order.
// A book whose entries are encrypted other than by font obfuscation is refused as protected by
// DRM (BookEncryption); the obfuscated fonts are noted in book.FEncryption. The legacy media
// types of OEBPS 1.x documents and style sheets are taken as HTML and CSS.
// unknownFormatReason, when given, says why an UnknownFormat outcome ("has no package
// document (…)"), as the reason after the book's name.
TOpenOutcome ReadBookPackage(TBook &book, const QString &path,
                             QString *unknownFormatReason = nullptr);

} // namespace vornelle
