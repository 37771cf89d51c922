#pragma once

#include "BookModel.h"

#include <QString>
#include <vector>

namespace vornelle {

// Pages of a document scrollHeight pixels tall in a view pageHeight pixels high: as many
// view-high slices as it takes to show all of it (a document exactly one view high is one
// page), none for an empty document or a view without height.
int PageCountOf(qint64 scrollHeight, int pageHeight);

// Appends count rows for the document at url, measured with pageHeight.
void AppendPages(std::vector<TPageInfo> &pages, int count, int pageHeight, const QString &url);

// The page that holds the top of the view: the last page of the document at url (compared
// ignoring letter case) whose top lies at or above scrollTop. current when the document has
// no pages.
int PageFromView(const std::vector<TPageInfo> &pages, const QString &url, int scrollTop,
                 int pageHeight, int current);

// The page counter's text, "3 / 120".
QString CounterText(int page, int pageCount);

// The page number typed into the counter: the text before the first "/", trimmed; current
// when it is no number.
int ParseCounterText(const QString &text, int current);

// Whether a character typed into the counter is kept: nothing beyond "9" is.
bool CounterAcceptsCharacter(QChar c);

} // namespace vornelle
