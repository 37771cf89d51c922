#pragma once

#include <pugixml.hpp>
#include <QString>
#include <QStringList>

namespace vornelle {

class TBook;
struct TBookPerson;

// Reads what the package's metadata element states beyond its one-line fields into book:
// FMetaCreators and FMetaContributors with their roles, FMetaLanguages, FMetaDate,
// FMetaModified, FMetaSubjects, FMetaSeries and FMetaSeriesIndex. Every one of them is
// replaced; a null metadata node leaves them empty. Only the metadata element's own children
// are read, as for the one-line fields.
void ReadMoreMetadata(TBook &book, pugi::xml_node metadata);

// The words for a MARC relator code, in English ("aut" -> "author", "trl" -> "translator");
// a code that the table does not hold, as written.
QString RelatorName(const QString &code);

// A person with its roles in words: "Herman Melville (author, illustrator)"; only the name
// when it has no role.
QString PersonDisplayText(const TBookPerson &person);

// A language tag in words with the tag, the names in English: "English (en)",
// "French, Canada (fr-CA)", "Chinese, Traditional Han, Taiwan (zh-Hant-TW)". A tag whose
// language is not known, as written.
QString LanguageDisplayName(const QString &tag);

// An ISO 8601 date in English words: "2020" stays, "2020-05" is "May 2020", "2020-05-01" is
// "1 May 2020", a date and time "1 May 2020, 14:30", with "UTC" or "UTC+02:00" when the text
// gives its zone. Any other text, as written.
QString DisplayDate(const QString &text);

// A series with the book's place in it: "Book 2 of The Expanse", an index like "2.0" shown as
// "2"; the series alone without an index; empty without a series.
QString SeriesDisplayText(const QString &series, const QString &index);

} // namespace vornelle
