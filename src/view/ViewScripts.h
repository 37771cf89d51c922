#pragma once

#include <optional>
#include <QString>

namespace vornelle {

// Scripts of the reader's own view (not of the measuring views), set on every document it
// loads, that keep what the view shows to whole pages of the reader's colours.

// The script, run once a document is parsed, that keeps focus moving inside the document (Tab,
// Shift+Tab) from scrolling the view: the browser's scroll to the focused element is undone
// before it is drawn, and an element that is not on the page on show is reported as a console
// message that begins with messageToken and carries FocusMessage's text, so that the page
// holding it is shown instead, whole. Focus that comes into the view from outside lands on the
// page on show: its first element that takes focus (its last, coming backwards), or none.
QString FocusWatchScript(const QString &messageToken);

// What a focus report of FocusWatchScript says: the document and the offset along its page
// axis (as the page table counts) of the middle of the focused element's first line.
struct FocusReport
{
    QString url;
    qint64 offset = 0;
};
// The report in text (what follows the message token); nothing when it is none.
std::optional<FocusReport> FocusReportFromMessage(const QString &text);

// The script, run as soon as a book's document exists, that keeps it from being drawn until
// its first page is cut (V.showSpan lifts the veil): only the view's own background colour shows
// meanwhile, and the document's own scroll bars never show. Documents that are not the
// book's are left alone.
QString VeilScript();

} // namespace vornelle
