#pragma once

#include <QString>

class QPrinter;

namespace vornelle {

class TBrowser;

// Prints the document browser shows on printer, without a dialog and with a blank header and
// footer; every failure is swallowed. Without a printer, the system's default one (none:
// nothing happens). Returns once the printed pages are ready.
void PrintDocument(TBrowser &browser, QPrinter *printer = nullptr);

// Writes the document browser shows as a PDF with its text kept; false when it could not.
bool SaveAsPdf(TBrowser &browser, const QString &file);

} // namespace vornelle
