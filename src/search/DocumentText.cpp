/*
 * Turns a document's markup into searchable text and finds queries in it. read() prepares and
 * parses the bytes, and DocumentTextBuilder walks the tree, filling m_text (hidden text included,
 * so that offsets count it) and m_pieces (only what is shown, cut into graphemes, spaces and
 * breaks). keys() derives from the pieces, once for each case mode, a string to match against and
 * the piece behind each of its units. find() sends the query down the same path, looks it up in
 * that string and maps matches back through the pieces to offsets in m_text.
 */
#include "DocumentText.h"

#include "EntityExpander.h"
#include "EpubCss.h"
#include "Errors.h"
#include "MatchKey.h"
#include "StringUtils.h"
#include "XmlDoc.h"

#include <algorithm>
#include <cstring>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <string_view>

namespace vornelle {

namespace {

// In UTF-16 units, shared by the match and the text on both sides of it.
constexpr qsizetype kContextLength = 60;
// The key unit that stands for a block boundary: a noncharacter, which no query holds (it is
// ignored where it occurs).
constexpr char16_t kBreakUnit = 0xFFFF;

enum class Namespace
{
    Other,
    Xhtml,
    Svg,
    MathMl
};

// Compared exactly, as XML namespace names are; an empty or unlisted URI gives Other.
Namespace namespaceOfUri(std::string_view uri)
{
    if (uri == "http://www.w3.org/1999/xhtml")
        return Namespace::Xhtml;
    if (uri == "http://www.w3.org/2000/svg")
        return Namespace::Svg;
    if (uri == "http://www.w3.org/1998/Math/MathML")
        return Namespace::MathMl;
    return Namespace::Other;
}

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// What an element means for the text inside it.
enum class Role
{
    Inline,  // its text runs on with the text around it
    Block,   // its text stands apart from the text before and after it
    Hidden,  // its text is counted but never shown
    Skipped, // its content is no part of the document's tree (a template's)
};

// Expects a name already in lower case. An element in none of the lists is Inline, so an unknown
// tag inside a word does not split it.
Role htmlRole(std::string_view name)
{
    if (name == "template")
        return Role::Skipped;
    // What the browser's own style sheet never shows.
    if (isOneOf(name, {"area", "base", "basefont", "datalist", "head", "link", "meta", "noembed",
                       "noframes", "param", "rp", "script", "style", "title"}))
        return Role::Hidden;
    if (isOneOf(name, {"address", "article", "aside", "blockquote", "body", "center", "dd",
                       "details", "dialog", "dir", "div", "dl", "dt", "fieldset", "figcaption",
                       "figure", "footer", "form", "frameset", "h1", "h2", "h3", "h4", "h5", "h6",
                       "header", "hgroup", "hr", "html", "legend", "li", "listing", "main", "menu",
                       "nav", "ol", "optgroup", "option", "p", "plaintext", "pre", "search",
                       "section", "summary", "table", "caption", "colgroup", "col", "thead",
                       "tbody", "tfoot", "tr", "td", "th", "ul", "xmp",
                       // Line breaks and replaced content: no word runs on across them.
                       "br", "img", "video", "audio", "iframe", "object", "embed", "canvas",
                       "input", "select", "textarea", "button", "meter", "progress", "svg", "math",
                       // A ruby annotation is read apart from the text it annotates.
                       "rt"}))
        return Role::Block;
    return Role::Inline;
}

// Reached only for XML documents, since namespaceOf() puts all elements of an HTML one in the HTML
// namespace. Names keep their letter case here, hence "foreignObject".
Role svgRole(std::string_view name)
{
    if (isOneOf(name, {"style", "script", "title", "desc", "metadata", "defs"}))
        return Role::Hidden;
    if (isOneOf(name, {"svg", "text", "foreignObject"}))
        return Role::Block;
    return Role::Inline;
}

Role mathRole(std::string_view name)
{
    if (isOneOf(name, {"annotation", "annotation-xml"}))
        return Role::Hidden;
    return name == "math" ? Role::Block : Role::Inline;
}

// An inline style that hides the element ("display: none").
bool styleHides(const char *style)
{
    // White space goes and ASCII letters are lowered, so "Display : None" is compared as
    // "display:none".
    std::string compact;
    for (const char *c = style; *c; ++c) {
        if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r')
            compact += (*c >= 'A' && *c <= 'Z') ? char(*c + ('a' - 'A')) : *c;
    }
    const size_t at = compact.find("display:none");
    // The property name must start a declaration: "color:red;display:none" hides, "x-display:none"
    // does not.
    return at != std::string::npos && (at == 0 || compact[at - 1] == ';' || compact[at - 1] == '{');
}

bool isIgnorable(QChar c)
{
    // Soft hyphens and zero-width characters show nothing: a word written with them is still
    // found.
    switch (c.unicode()) {
    case 0x00AD:
    case 0x200B:
    case 0x200C:
    case 0x200D:
    case 0x2060:
    case 0xFEFF:
    case kBreakUnit:
        return true;
    default:
        return false;
    }
}

// Marks count as well, so a word whose last letter carries a combining accent still ends in a word
// character.
bool isWordCharacter(char32_t c)
{
    return QChar::isLetterOrNumber(c) || QChar::isMark(c);
}

// An empty view gives 0, which is no word character.
char32_t firstCodePoint(QStringView s)
{
    if (s.size() >= 2 && s[0].isHighSurrogate() && s[1].isLowSurrogate())
        return QChar::surrogateToUcs4(s[0], s[1]);
    return s.isEmpty() ? 0 : s[0].unicode();
}

char32_t lastCodePoint(QStringView s)
{
    const qsizetype n = s.size();
    if (n >= 2 && s[n - 1].isLowSurrogate() && s[n - 2].isHighSurrogate())
        return QChar::surrogateToUcs4(s[n - 2], s[n - 1]);
    return n == 0 ? 0 : s[n - 1].unicode();
}

} // namespace

// Walks a parsed document and makes its text and pieces.
class DocumentTextBuilder
{
public:
    DocumentTextBuilder(DocumentText &out, bool html, const std::atomic_bool *cancel)
        : m_out(out), m_html(html), m_cancel(cancel)
    {}

    void walk(pugi::xml_node document)
    {
        pugi::xml_node root;
        for (pugi::xml_node child = document.first_child(); child && !root;
             child = child.next_sibling()) {
            if (child.type() == pugi::node_element)
                root = child;
        }
        if (!root)
            return;
        // The namespaces declared above the body hold inside it.
        m_depth = 1;
        // The returned count is dropped on purpose: these declarations stay in force for the whole
        // walk.
        pushDeclarations(root);
        // The engine shows other XML as a tree of its markup, whose text is not the book's.
        if (namespaceOf(root) == Namespace::Other) {
            throw EError(QStringLiteral("It is XML of a kind the reader does not show as a "
                                        "page."));
        }
        if (const pugi::xml_node body = bodyOf(root)) {
            m_depth = 2;
            // bodyOf() took the body's declarations off again after its test, so they are pushed
            // anew for the walk.
            pushDeclarations(body);
            walkFrom(body);
        } else {
            // Taken by a root with no body to start from, such as a standalone SVG image.
            walkFrom(root);
        }
        finish();
    }

    // A text that is not a document (the query): all of it one inline run.
    void plainText(const QString &text)
    {
        // The whole string becomes one open run, which finish() then cuts into pieces by the same
        // rules as a document's text.
        m_out.m_text = text;
        m_runStart = 0;
        m_runOpen = true;
        finish();
    }

private:
    struct Declaration
    {
        // Points into the parsed tree's attribute names, so the tree must outlive the builder.
        std::string_view prefix; // empty for the default namespace
        Namespace ns;
    };

    struct Frame
    {
        pugi::xml_node element;
        // How many entries of m_declarations this element added, which leave() takes off again.
        int declarations = 0;
        Role role = Role::Inline;
        bool hidden = false; // this element or one around it is never shown
        bool dropsFirstNewline = false;
    };

    // The flag guards no other data, so relaxed ordering is enough.
    bool cancelled() const { return m_cancel && m_cancel->load(std::memory_order_relaxed); }

    // Adds the element's namespace declarations to the stack and returns their number; the caller
    // has to shrink the stack by as many once the element is done, or they would leak into its
    // siblings.
    int pushDeclarations(pugi::xml_node element)
    {
        int count = 0;
        for (pugi::xml_attribute attribute : element.attributes()) {
            const std::string_view name = attribute.name();
            if (name == "xmlns")
                m_declarations.push_back({{}, namespaceOfUri(attribute.value())});
            else if (name.substr(0, 6) == "xmlns:")
                m_declarations.push_back({name.substr(6), namespaceOfUri(attribute.value())});
            else
                continue;
            ++count;
        }
        return count;
    }

    Namespace namespaceOf(pugi::xml_node element) const
    {
        // The HTML parser puts every element in the HTML namespace and ignores xmlns.
        if (m_html)
            return Namespace::Xhtml;
        const std::string_view name = element.name();
        const size_t colon = name.find(':');
        const std::string_view prefix =
            colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
        // Searched from the innermost declaration outwards, so a prefix declared again on a nested
        // element wins. A name without a prefix finds the default namespace, and an undeclared
        // prefix ends as Other.
        for (auto it = m_declarations.rbegin(); it != m_declarations.rend(); ++it) {
            if (it->prefix == prefix)
                return it->ns;
        }
        return Namespace::Other;
    }

    std::string localName(pugi::xml_node element) const
    {
        std::string name(LocalNameView(element));
        if (m_html) // HTML element names ignore letter case
            std::transform(name.begin(), name.end(), name.begin(),
                           [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; });
        return name;
    }

    // document.body: the first body or frameset child of an HTML root element.
    pugi::xml_node bodyOf(pugi::xml_node root)
    {
        if (namespaceOf(root) != Namespace::Xhtml || localName(root) != "html")
            return {};
        for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_element)
                continue;
            // The child's own xmlns can decide its namespace, so its declarations are in place for
            // the test and removed before the next child is looked at.
            const int declarations = pushDeclarations(child);
            const bool html = namespaceOf(child) == Namespace::Xhtml;
            m_declarations.resize(m_declarations.size() - size_t(declarations));
            const std::string name = localName(child);
            if (html && (name == "body" || name == "frameset"))
                return child;
        }
        return {};
    }

    // Later checks override earlier ones: the name gives a role, then an attribute or inline style
    // can turn it into Hidden. Skipped is left alone, because hidden text would still be counted
    // in the offsets while skipped content must not be.
    Role roleOf(pugi::xml_node element, const std::string &name) const
    {
        Role role = Role::Inline;
        switch (namespaceOf(element)) {
        case Namespace::Xhtml:
            role = htmlRole(name);
            // The attribute's presence decides, whatever its value: hidden="" and hidden="false"
            // both hide.
            if (role != Role::Skipped && element.attribute("hidden"))
                role = Role::Hidden;
            break;
        case Namespace::Svg:
            role = svgRole(name);
            if (std::strcmp(element.attribute("display").value(), "none") == 0)
                role = Role::Hidden;
            break;
        case Namespace::MathMl:
            role = mathRole(name);
            break;
        case Namespace::Other:
            break;
        }
        if (role != Role::Skipped && styleHides(element.attribute("style").value()))
            role = Role::Hidden;
        return role;
    }

    // Visits the tree in document order with m_frames as its own stack instead of recursion. For
    // each element with children, enter() pushes a frame and leave() pops it on the way back up.
    void walkFrom(pugi::xml_node root)
    {
        // The starting element does not pass through enter(), so its frame is made here, with 0
        // declarations because walk() pushed them. It is never popped, which keeps m_frames.back()
        // valid for each node visited. If the element is hidden, enter() passes that on to all
        // below it.
        m_frames.push_back(
            Frame{root, 0, Role::Block, roleOf(root, localName(root)) == Role::Hidden});
        pugi::xml_node node = root.first_child();
        qint64 visited = 0;
        while (node) {
            // Looks at the stop flag once in 4096 nodes, so that the check costs next to nothing.
            if ((++visited & 4095) == 0 && cancelled())
                return;
            if (visit(node)) {
                node = node.first_child();
                continue;
            }
            // Climbs while there is no next sibling. Each parent reached this way has had its last
            // child, so its frame is closed, except for the root's.
            while (node != root && !node.next_sibling()) {
                node = node.parent();
                if (node != root)
                    leave();
            }
            if (node == root)
                break;
            node = node.next_sibling();
        }
    }

    // True when node is an element whose children come next.
    bool visit(pugi::xml_node node)
    {
        switch (node.type()) {
        case pugi::node_pcdata:
            addText(node);
            return false;
        case pugi::node_cdata:
            // Shown, but no Text node: its text has no place the reader could name.
            addBreak();
            return false;
        case pugi::node_element:
            return enter(node);
        default:
            return false; // comments and processing instructions are no text
        }
    }

    bool enter(pugi::xml_node element)
    {
        // The sum is the depth of the element being entered: for a child of body, m_depth is 2
        // (html and body) and m_frames holds 1, giving 3.
        if (m_depth + int(m_frames.size()) > DocumentText::kMaxDepth) {
            throw EError(QStringLiteral("It nests elements more than %1 deep.")
                             .arg(DocumentText::kMaxDepth));
        }
        // Pushed before the role is looked up, because an xmlns on an element applies to the
        // element itself.
        const int declarations = pushDeclarations(element);
        const std::string name = localName(element);
        const Role role = roleOf(element, name);
        if (role == Role::Skipped) {
            // No frame was pushed, so leave() will not run for this element and its declarations
            // must go here.
            m_declarations.resize(m_declarations.size() - size_t(declarations));
            return false;
        }
        // Hidden elements get an anchor too: their text counts in m_text, so the offset is
        // meaningful.
        addAnchor(element, name);
        Frame frame{element, declarations, role, m_frames.back().hidden || role == Role::Hidden};
        frame.dropsFirstNewline =
            m_html && (name == "pre" || name == "listing" || name == "textarea");
        if (role == Role::Block && !frame.hidden)
            addBreak();
        m_frames.push_back(frame);
        if (element.first_child())
            return true;
        // Without children the walk never climbs back through this element, so it is closed at
        // once. A br therefore asks for two breaks in a row, which addBreak() merges into one.
        leave();
        return false;
    }

    // An element a contents entry may point at: its id (or xml:id, or an HTML anchor's name).
    void addAnchor(pugi::xml_node element, const std::string &name)
    {
        const char *id = element.attribute("id").value();
        if (!*id)
            id = element.attribute("xml:id").value();
        if (!*id && name == "a")
            id = element.attribute("name").value();
        if (!*id)
            return;
        // Stored in lower case, to which anchorOffset() also brings the name it is asked for. The
        // first element with an id keeps it; later duplicates are ignored.
        const QString key = AsciiLower(QString::fromUtf8(id));
        if (!m_out.m_anchors.contains(key))
            m_out.m_anchors.insert(key, m_out.m_text.size());
    }

    void leave()
    {
        // Copied, because pop_back() destroys the original.
        const Frame frame = m_frames.back();
        m_frames.pop_back();
        m_declarations.resize(m_declarations.size() - size_t(frame.declarations));
        if (frame.role == Role::Block && !frame.hidden)
            addBreak();
    }

    void addText(pugi::xml_node node)
    {
        const char *value = node.value();
        const auto bytes = qsizetype(std::strlen(value));
        // Adds up over the document, hidden text included, and is checked before the conversion so
        // that an oversized text is not built first.
        m_textBytes += bytes;
        if (m_textBytes > DocumentText::kMaxText) {
            throw EError(QStringLiteral("It holds more than %1 MiB of text, more than the reader "
                                        "can lay out in reasonable time.")
                             .arg(DocumentText::kMaxText / (1024 * 1024)));
        }
        QString text = QString::fromUtf8(value, bytes);
        // The HTML parser drops a line break right after <pre>.
        const Frame &frame = m_frames.back();
        if (frame.dropsFirstNewline && node == frame.element.first_child() &&
            text.startsWith(u'\n'))
            text.remove(0, 1);
        if (frame.hidden) {
            // A run reaches to the end of m_text when it is cut, so it must be closed before
            // hidden text is appended, or that text would become searchable. No break is added:
            // the words on either side still run on.
            flushRun();
            m_out.m_text += text;
            return;
        }
        // A run stays open across inline elements, so a letter and its combining accent in
        // separate text nodes still form one grapheme.
        if (!m_runOpen) {
            m_runStart = m_out.m_text.size();
            m_runOpen = true;
        }
        m_out.m_text += text;
    }

    // Cuts the shown text into pieces: graphemes, runs of white space, block boundaries.
    void flushRun()
    {
        if (!m_runOpen)
            return;
        m_runOpen = false;
        const QString &text = m_out.m_text;
        const qsizetype start = m_runStart, end = text.size();
        const QChar *units = text.constData();
        // Below U+0300 every character is a grapheme of its own (CR LF aside, which is white
        // space either way): no need to ask for boundaries.
        if (std::all_of(units + start, units + end, [](QChar c) { return c.unicode() < 0x300; })) {
            for (qsizetype i = start; i < end; ++i)
                addGrapheme(i, i + 1);
            return;
        }
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, units + start, end - start);
        qsizetype previous = 0;
        // At the end the finder returns -1, which fails the comparison and ends the loop.
        for (qsizetype next = finder.toNextBoundary(); next > previous;
             next = finder.toNextBoundary()) {
            addGrapheme(start + previous, start + next);
            previous = next;
        }
    }

    // Files one grapheme of m_text as a piece, or as none. The text itself is left untouched, so
    // offsets stay right whatever is dropped here.
    void addGrapheme(qsizetype start, qsizetype end)
    {
        const QStringView grapheme = QStringView(m_out.m_text).sliced(start, end - start);
        auto &pieces = m_out.m_pieces;
        if (std::all_of(grapheme.begin(), grapheme.end(), [](QChar c) { return c.isSpace(); })) {
            // Only the first white space after a grapheme makes a piece: a run of blanks matches
            // as one space, and blanks at the start of a block vanish.
            if (!pieces.empty() && pieces.back().kind == DocumentText::Piece::Grapheme)
                pieces.push_back({qint32(start), qint32(end), DocumentText::Piece::Space});
            return;
        }
        // Without a piece, a soft hyphen leaves its neighbours adjacent, so "co-op" written with
        // one in place of the dash is found as "coop".
        if (std::all_of(grapheme.begin(), grapheme.end(), isIgnorable))
            return;
        pieces.push_back({qint32(start), qint32(end), DocumentText::Piece::Grapheme});
    }

    // Ends a block. A space before the boundary is dropped, and no break is made at the very start
    // or right after another, so nested blocks that open together leave a single one.
    void addBreak()
    {
        flushRun();
        auto &pieces = m_out.m_pieces;
        if (!pieces.empty() && pieces.back().kind == DocumentText::Piece::Space)
            pieces.pop_back();
        if (!pieces.empty() && pieces.back().kind != DocumentText::Piece::Break) {
            // A break covers no text: it starts and ends at the same offset.
            const auto at = qint32(m_out.m_text.size());
            pieces.push_back({at, at, DocumentText::Piece::Break});
        }
    }

    // Closes the last run through addBreak() and removes the trailing break. After this the pieces
    // are either empty or begin and end with a grapheme, so the query "  blue   sky " has the
    // pieces of "blue sky".
    void finish()
    {
        addBreak();
        auto &pieces = m_out.m_pieces;
        if (!pieces.empty() && pieces.back().kind == DocumentText::Piece::Break)
            pieces.pop_back();
    }

    DocumentText &m_out;
    bool m_html = false;
    const std::atomic_bool *m_cancel = nullptr;
    // Used as a stack, innermost declaration last.
    std::vector<Declaration> m_declarations;
    std::vector<Frame> m_frames;
    int m_depth = 0; // elements above the walk's root, the root included
    // UTF-8 bytes met so far, unlike the offsets, which count UTF-16 units.
    qint64 m_textBytes = 0;
    // Meaningful only while m_runOpen is set.
    qsizetype m_runStart = 0;
    bool m_runOpen = false;
};

DocumentText DocumentText::read(const QByteArray &bytes, Syntax syntax,
                                const std::atomic_bool *cancel)
{
    if (bytes.size() > kMaxBytes) {
        throw EError(QStringLiteral("It is larger than %1 MiB.").arg(kMaxBytes / (1024 * 1024)));
    }
    const bool html = syntax == Syntax::Html;
    // As the view is given it: the text of a style element counts, mapped.
    const QByteArray mapped =
        MapEpubCssInDocument(bytes, html ? MarkupSyntax::Html : MarkupSyntax::Xml);
    const QByteArray expanded = EntityExpander(html).expand(XmlBytesToUtf8(mapped));
    // Declared before the builder is used and alive past it, since the builder keeps nodes and
    // string views into the tree.
    XmlDoc xml;
    // The byte-order mark tells the XML layer that the bytes are UTF-8 already.
    xml.LoadFromStreamKeepingSpace(QByteArrayLiteral("\xEF\xBB\xBF") + expanded);
    DocumentText text;
    DocumentTextBuilder(text, html, cancel).walk(xml.Document());
    // The walk may have stopped half-way, so a cancelled read gives an empty text instead of a
    // partial one.
    if (cancel && cancel->load())
        return {};
    return text;
}

// Built on the first request for each case mode and kept. That call writes to the object although
// it is const, so two threads must not search the same DocumentText at once.
const DocumentText::Keys &DocumentText::keys(bool matchCase) const
{
    Keys &keys = matchCase ? m_exact : m_folded;
    if (keys.built)
        return keys;
    keys.built = true;
    keys.key.reserve(m_text.size());
    keys.piece.reserve(size_t(m_text.size()));
    for (size_t p = 0; p < m_pieces.size(); ++p) {
        const Piece &piece = m_pieces[p];
        switch (piece.kind) {
        case Piece::Space:
            keys.key += u' ';
            break;
        case Piece::Break:
            keys.key += QChar(kBreakUnit);
            break;
        case Piece::Grapheme:
            AppendMatchKey(QStringView(m_text).sliced(piece.start, piece.end - piece.start),
                           matchCase, keys.key);
            break;
        }
        // Gives all units this piece just appended the index p, which keeps piece as long as key.
        // A folded "ß" appends two units that both name the same piece, and find() relies on this
        // to reject half of it.
        keys.piece.resize(size_t(keys.key.size()), qint32(p));
    }
    return keys;
}

// White space of any kind reads as one plain space; a break gives an empty string.
QString DocumentText::pieceText(qsizetype index) const
{
    const Piece &piece = m_pieces[size_t(index)];
    if (piece.kind == Piece::Space)
        return QStringLiteral(" ");
    return m_text.sliced(piece.start, piece.end - piece.start);
}

// Takes the first and last piece of a match. An edge fails only when word characters meet across
// it: "cat" fails in "concat", while "(cat" may directly follow a letter. Spaces, breaks and the
// ends of the text are boundaries, and isGrapheme() must come before text() because it also checks
// the range.
bool DocumentText::isWordBoundary(qsizetype first, qsizetype last) const
{
    const auto text = [this](qsizetype p) {
        const Piece &piece = m_pieces[size_t(p)];
        return QStringView(m_text).sliced(piece.start, piece.end - piece.start);
    };
    const auto isGrapheme = [this](qsizetype p) {
        return p >= 0 && p < qsizetype(m_pieces.size()) &&
               m_pieces[size_t(p)].kind == Piece::Grapheme;
    };
    if (isWordCharacter(firstCodePoint(text(first))) && isGrapheme(first - 1) &&
        isWordCharacter(lastCodePoint(text(first - 1))))
        return false;
    if (isWordCharacter(lastCodePoint(text(last))) && isGrapheme(last + 1) &&
        isWordCharacter(firstCodePoint(text(last + 1))))
        return false;
    return true;
}

// Fills the hit's context: the match with text from its own block around it. The budget is split
// between the sides, then each side is cut at a space where possible and trimmed.
void DocumentText::setContext(SearchHit &hit, qsizetype first, qsizetype last) const
{
    const auto n = qsizetype(m_pieces.size());
    const auto kind = [this](qsizetype p) {
        return m_pieces[size_t(p)].kind;
    };
    // Must agree with the size of pieceText(), or the context would overrun its budget.
    const auto length = [this](qsizetype p) {
        const Piece &piece = m_pieces[size_t(p)];
        return piece.kind == Piece::Space ? qsizetype(1) : qsizetype(piece.end - piece.start);
    };
    QString match;
    for (qsizetype p = first; p <= last; ++p)
        match += pieceText(p);
    // A match of 60 units or more leaves 0, and the context is then the match alone.
    const qsizetype budget = qMax<qsizetype>(0, kContextLength - match.size());

    // What the block holds on either side, as far as the budget could reach.
    qsizetype leftAvailable = 0, rightAvailable = 0;
    // Stops once the sum passes the budget, so a long block is not measured whole for each match.
    for (qsizetype p = first - 1; p >= 0 && kind(p) != Piece::Break && leftAvailable <= budget; --p)
        leftAvailable += length(p);
    for (qsizetype p = last + 1; p < n && kind(p) != Piece::Break && rightAvailable <= budget; ++p)
        rightAvailable += length(p);
    // What one side cannot use goes to the other. A match of 10 leaves 50, so 25 each; with only 5
    // available on the left, the right may take 45.
    qsizetype leftWanted = budget / 2, rightWanted = budget - leftWanted;
    if (leftAvailable < leftWanted) {
        rightWanted += leftWanted - leftAvailable;
        leftWanted = leftAvailable;
    } else if (rightAvailable < rightWanted) {
        leftWanted += rightWanted - rightAvailable;
        rightWanted = rightAvailable;
    }

    // The pieces that fit; a cut inside a word moves to the nearest space inside the context.
    qsizetype begin = first, taken = 0;
    while (begin > 0 && kind(begin - 1) != Piece::Break && taken + length(begin - 1) <= leftWanted)
        taken += length(--begin);
    // A grapheme on both sides of the cut means it falls inside a word: "ick brown " before the
    // match becomes "brown ". If no space lies before the match, the cut stays where it is.
    if (begin > 0 && kind(begin - 1) == Piece::Grapheme && kind(begin) == Piece::Grapheme) {
        for (qsizetype p = begin; p < first; ++p) {
            if (kind(p) == Piece::Space) {
                begin = p + 1;
                break;
            }
        }
    }
    while (begin < first && kind(begin) == Piece::Space)
        ++begin;

    // One past the last piece kept; the steps below mirror those for the left side.
    qsizetype end = last + 1;
    taken = 0;
    while (end < n && kind(end) != Piece::Break && taken + length(end) <= rightWanted)
        taken += length(end++);
    if (end < n && kind(end) == Piece::Grapheme && kind(end - 1) == Piece::Grapheme) {
        // Searches backwards and stops before the match, so the match itself is never shortened.
        for (qsizetype p = end - 1; p > last; --p) {
            if (kind(p) == Piece::Space) {
                end = p;
                break;
            }
        }
    }
    while (end > last + 1 && kind(end - 1) == Piece::Space)
        --end;

    QString context;
    for (qsizetype p = begin; p < first; ++p)
        context += pieceText(p);
    // A position within the context, not the document, so it is taken after the left side has been
    // cut and trimmed.
    hit.contextStart = context.size();
    hit.contextLength = match.size();
    context += match;
    for (qsizetype p = last + 1; p < end; ++p)
        context += pieceText(p);
    hit.context = context;
}

// Offset in m_text where the element begins, or -1 when no element has that id.
qint64 DocumentText::anchorOffset(const QString &id) const
{
    return m_anchors.value(AsciiLower(id), -1);
}

// A maxMatches of 0 finds nothing and a negative one sets no limit. When cancelled, the matches
// found so far are returned.
QList<SearchHit> DocumentText::find(const QString &query, const SearchOptions &options,
                                    qsizetype maxMatches, const std::atomic_bool *cancel) const
{
    QList<SearchHit> hits;
    if (maxMatches == 0 || m_pieces.empty())
        return hits;
    DocumentText queryText;
    // The query gets the same white space, ignorable character and case treatment as the document;
    // otherwise the two keys could not be compared unit by unit.
    DocumentTextBuilder(queryText, false, nullptr).plainText(query);
    const QString &needle = queryText.keys(options.matchCase).key;
    // Happens for a query of only blanks or soft hyphens. An empty needle would match at each
    // position.
    if (needle.isEmpty())
        return hits;
    const Keys &haystack = keys(options.matchCase);
    const auto pieceAt = [&haystack](qsizetype unit) {
        return haystack.piece[size_t(unit)];
    };
    const qsizetype size = haystack.key.size();
    qsizetype from = 0;
    for (int tries = 1;; ++tries) {
        if ((tries & 255) == 0 && cancel && cancel->load(std::memory_order_relaxed))
            break;
        const qsizetype at = haystack.key.indexOf(needle, from);
        if (at < 0)
            break;
        const qsizetype end = at + needle.size();
        // Whole graphemes only: "e" does not find the "e" of an "é" written with a
        // combining accent, nor "s" half of a folded "ß".
        const bool whole = (at == 0 || pieceAt(at - 1) != pieceAt(at)) &&
                           (end == size || pieceAt(end) != pieceAt(end - 1));
        const qsizetype first = pieceAt(at), last = pieceAt(end - 1);
        if (!whole || (options.wholeWords && !isWordBoundary(first, last))) {
            // One unit on, not past the candidate, since a valid match may overlap the rejected
            // one.
            from = at + 1;
            continue;
        }
        SearchHit hit;
        hit.offset = m_pieces[size_t(first)].start;
        // Measured in m_text, so it takes in whatever lies between the matched pieces: with two
        // hidden letters between "a" and "b", the match "ab" has length 4.
        hit.length = m_pieces[size_t(last)].end - hit.offset;
        setContext(hit, first, last);
        hits.append(std::move(hit));
        if (maxMatches > 0 && hits.size() >= maxMatches)
            break;
        // Continues behind the match, so matches never overlap: "aa" is found twice in "aaaa" and
        // once in "aaa".
        from = end;
    }
    return hits;
}

} // namespace vornelle
