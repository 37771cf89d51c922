#pragma once

#include <QString>

class QPrinter;

namespace vornelle {

class TBrowser;

// Prints the document browser shows on printer (its pages as the printer's page ranges say),
// without a dialog and with a blank header and footer. Without a printer, the system's default
// one. Returns once the printed pages are ready: whether they were (false without a document
// or a printer, or when the engine could not print).
bool PrintDocument(TBrowser &browser, QPrinter *printer = nullptr);

// Whether a printer is installed: without one, printing can only make a file.
bool PrinterInstalled();

// Writes the document browser shows as a PDF with its text kept; false when it could not.
bool SaveAsPdf(TBrowser &browser, const QString &file);

} // namespace vornelle
