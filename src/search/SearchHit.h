#pragma once

#include <QMetaType>
#include <QString>
#include <QtGlobal>

namespace vornelle {

// How a search compares the text with the query. Accents always count ("resume" does not find
// "résumé"); runs of white space in the query match any run of white space in the text.
struct SearchOptions
{
    // Letter case counts. Otherwise the comparison folds case fully: "STRASSE" finds "Straße".
    bool matchCase = false;
    // Only matches whose ends are not inside a word: no letter, digit or accent mark touches
    // them on the outside (where the query itself ends in one).
    bool wholeWords = false;
    // The search ends once this many matches are found; the result then says "more than".
    int maxHits = 10000;
    // Where the search starts: the documents before fromDocument (a position in the reading
    // order) are passed over, and so is the text before fromOffset in that document.
    int fromDocument = 0;
    qint64 fromOffset = 0;
};

// One match. Its place is a text offset as the reader keeps places: the UTF-16 code units of
// every Text node under the document's body, in tree order, before the match.
struct SearchHit
{
    QString href;           // the document, as the book's reading order names it
    int documentIndex = -1; // its position in the reading order
    qint64 offset = 0;      // where the match starts in the document's text
    qint64 length = 0;      // its length in the same units (markup inside it is not counted)
    // The contents entry the match falls under, as an index into BookSearch::contentsEntries()
    // of the book; -1 before the first entry, or when the book was read by the search itself.
    int section = -1;

    // About 60 characters of the text around the match, white space collapsed, cut at word
    // boundaries where it can be, never reaching into another paragraph or block. The match
    // is at [contextStart, contextStart + contextLength) in it.
    QString context;
    qsizetype contextStart = 0;
    qsizetype contextLength = 0;
};

} // namespace vornelle

Q_DECLARE_METATYPE(vornelle::SearchHit)
