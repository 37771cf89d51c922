#pragma once

#include "SearchHit.h"

#include <atomic>
#include <optional>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <vector>

namespace vornelle {

class TBook;

// The text of one book document as the browser holds it, and the search in it.
//
// text() is what a TreeWalker over the document's body (or its root element when it has no
// body) that shows Text nodes counts: every Text node's data in tree order, in UTF-16 code
// units. The reader keeps its places as offsets into that text, and matches are given in the
// same units, so that the view can find their page and select them.
//
// Matching sees the text as the page shows it: runs of white space are one space, blocks
// (paragraphs, headings, list items, table cells, line breaks, pictures) separate text that
// must not be matched as one, and inline markup does not ("fo<i>o</i>" is "foo"). Text that is
// never shown - scripts, style sheets, elements marked hidden - keeps its place in the count but
// is neither matched nor quoted.
//
// One thread at a time: find() keeps the comparison form of the text it makes.
class DocumentText final
{
public:
    // How the engine reads the document: XML (XHTML, SVG) or HTML (text/html). HTML documents
    // are read as XML too, with HTML's element names, references and line break after <pre>:
    // for well-formed ones that gives the engine's text (white space the HTML parser moves
    // into the body after its end aside), others cannot be read.
    enum class Syntax
    {
        Xml,
        Html
    };

    // The view refuses documents past these; their text is not searched either.
    static constexpr qint64 kMaxBytes = 50 * 1024 * 1024;
    static constexpr int kMaxDepth = 1000;
    static constexpr qint64 kMaxText = 4 * 1024 * 1024;

    DocumentText() = default;

    // Reads a document from its bytes as stored in the book (encoding by byte-order mark or
    // XML declaration, UTF-8 otherwise). Throws EError with the reason, in words for the
    // reader, when the engine would not show the document's text: not well-formed, an
    // undeclared entity, XML that is no page (the engine shows its markup), beyond the limits
    // above. cancel, when given and set meanwhile, makes it stop early with an empty text.
    static DocumentText read(const QByteArray &bytes, Syntax syntax = Syntax::Xml,
                             const std::atomic_bool *cancel = nullptr);

    // Every Text node's data under the body, in tree order.
    const QString &text() const { return m_text; }
    // Where the element with this id (compared ignoring ASCII case, as the book's contents
    // keeps its anchors) starts in text(); -1 when no element has it.
    qint64 anchorOffset(const QString &id) const;

    // The matches of query, in the order of the text, each with its offset, length and
    // context (href and documentIndex left unset); at most maxMatches of them when it is not
    // negative. An empty query, or one of white space only, matches nothing.
    QList<SearchHit> find(const QString &query, const SearchOptions &options,
                          qsizetype maxMatches = -1,
                          const std::atomic_bool *cancel = nullptr) const;

private:
    // A piece of the text as the page shows it: one grapheme, a run of white space, or the
    // boundary between two blocks.
    struct Piece
    {
        enum Kind : quint8
        {
            Grapheme,
            Space,
            Break
        };
        qint32 start = 0; // in m_text
        qint32 end = 0;
        Kind kind = Grapheme;
    };

    // The pieces in comparison form, one key unit after the other, and for each unit the
    // piece it belongs to.
    struct Keys
    {
        QString key;
        std::vector<qint32> piece;
        bool built = false;
    };
    const Keys &keys(bool matchCase) const;
    bool isWordBoundary(qsizetype before, qsizetype after) const;
    void setContext(SearchHit &hit, qsizetype first, qsizetype last) const;
    QString pieceText(qsizetype index) const;

    QString m_text;
    QHash<QString, qint64> m_anchors; // lower-case id -> offset, the first element of each id
    std::vector<Piece> m_pieces;
    mutable Keys m_folded;
    mutable Keys m_exact;

    friend class DocumentTextBuilder;
};

// How the view will read the book's entry (a full archive path), as its media type (or else its
// extension) says; nothing for what holds no text to search or measure (pictures, media).
std::optional<DocumentText::Syntax> DocumentSyntaxOf(const TBook &book, const QString &entry);

} // namespace vornelle
