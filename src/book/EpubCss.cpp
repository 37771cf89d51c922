#include "EpubCss.h"

#include "XmlDoc.h"

#include <array>
#include <string_view>
#include <vector>

namespace vornelle {

namespace {

struct ValueName
{
    std::string_view from;
    std::string_view to;
};

// A prefixed property, the property the engine honours for it, and the values that are
// spelled differently there. The engine (Chromium of Qt 6.4) supports every standard property
// here unprefixed; it drops "text-transform: full-width", which later engines honour. It still
// knows some of the prefixed names itself (writing mode, text-combine, the emphasis style and
// color, word break, orientation, text-transform) but not the others, and engines after it
// drop those names too: every one is mapped.
struct PropertyName
{
    std::string_view from;
    std::string_view to;
    std::array<ValueName, 2> values = {};
    // Only a value that maps gives a declaration (a standard property with a prefixed value).
    bool onlyMappedValues = false;
};

constexpr PropertyName kProperties[] = {
    {"-epub-hyphens", "hyphens"},
    {"-epub-line-break", "line-break"},
    {"-epub-ruby-position", "ruby-position"},
    {"-epub-text-align-last", "text-align-last"},
    {"-epub-text-combine", "text-combine-upright", {{{"horizontal", "all"}}}},
    {"-epub-text-combine-horizontal", "text-combine-upright", {{{"horizontal", "all"}}}},
    {"-epub-text-emphasis", "text-emphasis"},
    {"-epub-text-emphasis-color", "text-emphasis-color"},
    {"-epub-text-emphasis-position", "text-emphasis-position"},
    {"-epub-text-emphasis-style", "text-emphasis-style"},
    // EPUB 3.0 named two orientations as early drafts of the property did.
    {"-epub-text-orientation",
     "text-orientation",
     {{{"vertical-right", "mixed"}, {"rotate-right", "sideways"}}}},
    {"-epub-text-transform",
     "text-transform",
     {{{"fullwidth", "full-width"}, {"-epub-fullwidth", "full-width"}}}},
    {"-epub-text-underline-position", "text-underline-position", {{{"alphabetic", "auto"}}}},
    {"-epub-word-break", "word-break"},
    {"-epub-writing-mode", "writing-mode"},
    {"text-transform", "text-transform", {{{"-epub-fullwidth", "full-width"}}}, true},
};
constexpr size_t kLongestName = 30; // "-epub-text-combine-horizontal" and room

constexpr char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    }
    return true;
}

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool isNameByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || uchar(c) >= 0x80;
}

const PropertyName *findProperty(std::string_view name)
{
    if (name.size() > kLongestName)
        return nullptr;
    for (const PropertyName &property : kProperties) {
        if (equalsIgnoreCase(name, property.from))
            return &property;
    }
    return nullptr;
}

// Whether "-epub-" occurs at all, in any letter case: most documents and style sheets have
// none, and are then returned without a second look.
bool mentionsEpubPrefix(std::string_view text)
{
    for (size_t at = text.find('-'); at != std::string_view::npos; at = text.find('-', at + 1)) {
        if (startsWithIgnoreCase(text.substr(at + 1), "epub-"))
            return true;
    }
    return false;
}

// Encodings in which every byte below 0x80 is that ASCII character, so that looking at the
// bytes finds the CSS syntax the engine will see.
bool isAsciiTransparent(std::string_view encoding)
{
    for (std::string_view name : {"utf-8", "utf8", "us-ascii", "ascii"}) {
        if (equalsIgnoreCase(encoding, name))
            return true;
    }
    for (std::string_view prefix :
         {"iso-8859-", "iso8859-", "iso_8859-", "latin", "windows-125", "cp125", "euc-", "koi8"}) {
        if (startsWithIgnoreCase(encoding, prefix))
            return true;
    }
    return false;
}

// The encoding a style sheet names in its @charset rule, or empty.
std::string_view styleSheetCharset(std::string_view sheet)
{
    if (sheet.substr(0, 3) == "\xEF\xBB\xBF")
        sheet.remove_prefix(3);
    constexpr std::string_view rule = "@charset \"";
    if (sheet.substr(0, rule.size()) != rule)
        return {};
    sheet.remove_prefix(rule.size());
    return sheet.substr(0, sheet.find('"'));
}

struct Insertion
{
    qsizetype at;
    QByteArray text;
};

// One character of CSS as the engine sees it and the bytes it takes. In markup a character
// reference ("&quot;") is one character; references to characters outside ASCII stand for a
// letter, which is all the syntax needs to know of them.
struct Unit
{
    char c;
    qsizetype length;
};

// Finds the declarations of the mapped properties in one stretch of CSS and notes what to add
// after each.
class CssScanner
{
public:
    CssScanner(std::string_view text, qsizetype end, bool references,
               std::vector<Insertion> &insertions)
        : m_text(text), m_end(end), m_references(references), m_insertions(insertions)
    {}

    void scan(qsizetype begin)
    {
        qsizetype p = begin;
        bool declarationStart = true; // where a property name may begin
        int depth = 0;                // parentheses open
        while (p < m_end) {
            const Unit u = unitAt(p);
            if (isSpace(u.c)) {
                p += u.length;
            } else if (isCommentStart(p, u)) {
                p = skipComment(p);
            } else if (declarationStart && depth == 0 && isNameByte(u.c) && u.length == 1) {
                p = declaration(p);
                declarationStart = false;
            } else {
                p = token(p, u, declarationStart, depth);
            }
        }
    }

private:
    Unit unitAt(qsizetype p) const
    {
        const char c = m_text[size_t(p)];
        if (c != '&' || !m_references)
            return {c, 1};
        return referenceAt(p);
    }

    // p is at an "&" in markup.
    Unit referenceAt(qsizetype p) const
    {
        // "&name;", "&#39;" or "&#x27;"; anything else is a plain "&". A name holds no "&", so
        // each byte belongs to one reference at most however long the names are.
        qsizetype q = p + 1;
        while (q < m_end && (isNameByte(m_text[size_t(q)]) || m_text[size_t(q)] == '#'))
            ++q;
        if (q >= m_end || m_text[size_t(q)] != ';' || q == p + 1)
            return {'&', 1};
        const std::string_view name = m_text.substr(size_t(p + 1), size_t(q - p - 1));
        char decoded = 'a';
        if (name == "quot") {
            decoded = '"';
        } else if (name == "apos") {
            decoded = '\'';
        } else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            bool ok = false;
            const uint code =
                QByteArray(name.data() + (hex ? 2 : 1), qsizetype(name.size()) - (hex ? 2 : 1))
                    .toUInt(&ok, hex ? 16 : 10);
            if (ok && code > 0 && code < 0x80)
                decoded = char(code);
        }
        return {decoded, q - p + 1};
    }

    // u is the unit at p.
    bool isCommentStart(qsizetype p, Unit u) const
    {
        return u.c == '/' && p + u.length < m_end && unitAt(p + u.length).c == '*';
    }
    bool isCommentStart(qsizetype p) const { return isCommentStart(p, unitAt(p)); }

    qsizetype skipComment(qsizetype p) const
    {
        p += unitAt(p).length;
        p += unitAt(p).length;
        bool star = false;
        while (p < m_end) {
            const Unit u = unitAt(p);
            p += u.length;
            if (star && u.c == '/')
                return p;
            star = u.c == '*';
        }
        return m_end;
    }

    // p is at the opening quote; returns the position after the string. A string ends at an
    // unescaped newline too, as the engine ends it.
    qsizetype skipString(qsizetype p) const
    {
        const Unit open = unitAt(p);
        p += open.length;
        while (p < m_end) {
            const Unit u = unitAt(p);
            if (u.c == '\\') {
                p += u.length;
                if (p < m_end)
                    p += unitAt(p).length;
            } else if (u.c == open.c) {
                return p + u.length;
            } else if (u.c == '\n') {
                return p;
            } else {
                p += u.length;
            }
        }
        return m_end;
    }

    // Any other token: strings, escapes and the punctuation that decides where a declaration
    // may start.
    qsizetype token(qsizetype p, Unit u, bool &declarationStart, int &depth) const
    {
        declarationStart = false;
        switch (u.c) {
        case '"':
        case '\'':
            return skipString(p);
        case '\\':
            p += u.length;
            return p < m_end ? p + unitAt(p).length : p;
        case '(':
            ++depth;
            break;
        case ')':
            depth = qMax(0, depth - 1);
            break;
        case '{':
        case '}':
            depth = 0;
            declarationStart = true;
            break;
        case ';':
            declarationStart = depth == 0;
            break;
        default:
            break;
        }
        return p + u.length;
    }

    // p is at a name where a declaration may start. Returns where scanning goes on: after the
    // name, or at the end of the declaration's value.
    qsizetype declaration(qsizetype p)
    {
        qsizetype q = p;
        while (q < m_end && isNameByte(m_text[size_t(q)]))
            ++q;
        const PropertyName *property = findProperty(m_text.substr(size_t(p), size_t(q - p)));
        if (!property)
            return q;
        qsizetype colon = q;
        while (colon < m_end && (isSpace(unitAt(colon).c) || isCommentStart(colon)))
            colon = isCommentStart(colon) ? skipComment(colon) : colon + unitAt(colon).length;
        if (colon >= m_end || unitAt(colon).c != ':')
            return colon;
        const qsizetype valueStart = colon + unitAt(colon).length;
        qsizetype valueEnd = valueStart;
        int depth = 0;
        while (valueEnd < m_end) {
            const Unit u = unitAt(valueEnd);
            if (isCommentStart(valueEnd, u)) {
                valueEnd = skipComment(valueEnd);
                continue;
            }
            if (depth == 0 && (u.c == ';' || u.c == '}' || u.c == '{'))
                break;
            if (u.c == '"' || u.c == '\'') {
                valueEnd = skipString(valueEnd);
                continue;
            }
            if (u.c == '\\') {
                valueEnd += u.length;
                if (valueEnd < m_end)
                    valueEnd += unitAt(valueEnd).length;
                continue;
            }
            if (u.c == '(')
                ++depth;
            else if (u.c == ')')
                depth = qMax(0, depth - 1);
            valueEnd += u.length;
        }
        // A "{" makes it a selector ("-epub-x:hover {"), not a declaration.
        if (valueEnd < m_end && unitAt(valueEnd).c == '{')
            return valueEnd;
        addStandard(*property, valueStart, valueEnd);
        return valueEnd;
    }

    void addStandard(const PropertyName &property, qsizetype valueStart, qsizetype valueEnd)
    {
        std::string_view value = m_text.substr(size_t(valueStart), size_t(valueEnd - valueStart));
        while (!value.empty() && isSpace(value.front()))
            value.remove_prefix(1);
        while (!value.empty() && isSpace(value.back()))
            value.remove_suffix(1);
        // The copy goes where the value ends; markup characters in it could change the
        // document around it, and no value of these properties has any.
        if (value.empty() || value.find_first_of("<>") != std::string_view::npos)
            return;
        std::string_view core = value;
        std::string_view important;
        if (const size_t bang = value.rfind('!'); bang != std::string_view::npos) {
            std::string_view flag = value.substr(bang + 1);
            while (!flag.empty() && isSpace(flag.front()))
                flag.remove_prefix(1);
            if (equalsIgnoreCase(flag, "important")) {
                core = value.substr(0, bang);
                while (!core.empty() && isSpace(core.back()))
                    core.remove_suffix(1);
                important = "!important";
            }
        }
        if (core.empty())
            return;
        std::string_view mapped = core;
        bool valueMapped = false;
        for (const ValueName &name : property.values) {
            if (!name.from.empty() && equalsIgnoreCase(core, name.from)) {
                mapped = name.to;
                valueMapped = true;
            }
        }
        if (property.onlyMappedValues && !valueMapped)
            return;
        QByteArray text;
        text.reserve(qsizetype(property.to.size() + mapped.size() + important.size() + 2));
        text.append(';').append(property.to.data(), qsizetype(property.to.size())).append(':');
        text.append(mapped.data(), qsizetype(mapped.size()));
        text.append(important.data(), qsizetype(important.size()));
        const qsizetype at = qsizetype(value.data() + value.size() - m_text.data());
        m_insertions.push_back({at, std::move(text)});
    }

    std::string_view m_text;
    qsizetype m_end;
    bool m_references;
    std::vector<Insertion> &m_insertions;
};

QByteArray withInsertions(const QByteArray &source, const std::vector<Insertion> &insertions)
{
    if (insertions.empty())
        return source;
    qsizetype added = 0;
    for (const Insertion &insertion : insertions)
        added += insertion.text.size();
    QByteArray result;
    result.reserve(source.size() + added);
    qsizetype copied = 0;
    for (const Insertion &insertion : insertions) {
        result.append(source.constData() + copied, insertion.at - copied);
        result.append(insertion.text);
        copied = insertion.at;
    }
    result.append(source.constData() + copied, source.size() - copied);
    return result;
}

// Finds the style attributes and style elements of a document.
class MarkupScanner
{
public:
    MarkupScanner(std::string_view text, bool xml, std::vector<Insertion> &insertions)
        : m_text(text), m_size(qsizetype(text.size())), m_xml(xml), m_insertions(insertions)
    {}

    void scan()
    {
        qsizetype p = 0;
        while (p < m_size) {
            const size_t lt = m_text.find('<', size_t(p));
            if (lt == std::string_view::npos)
                return;
            p = qsizetype(lt);
            if (startsWith(p, "<!--"))
                p = after(p + 4, "-->");
            else if (startsWith(p, "<![CDATA["))
                p = after(p + 9, "]]>");
            else if (startsWith(p, "<?"))
                p = after(p + 2, "?>");
            else if (startsWith(p, "<!"))
                p = afterDeclaration(p + 2);
            else if (startsWith(p, "</"))
                p = after(p + 2, ">");
            else if (p + 1 < m_size && isNameStart(m_text[size_t(p + 1)]))
                p = element(p + 1);
            else
                ++p;
        }
    }

private:
    bool startsWith(qsizetype p, std::string_view prefix) const
    {
        return m_text.substr(size_t(p), prefix.size()) == prefix;
    }

    qsizetype after(qsizetype p, std::string_view end) const
    {
        const size_t found = m_text.find(end, size_t(p));
        return found == std::string_view::npos ? m_size : qsizetype(found + end.size());
    }

    // A DOCTYPE, with its internal subset in brackets.
    qsizetype afterDeclaration(qsizetype p) const
    {
        bool subset = false;
        while (p < m_size) {
            const char c = m_text[size_t(p)];
            if (c == '"' || c == '\'')
                p = after(p + 1, std::string_view(&m_text[size_t(p)], 1)) - 1;
            else if (c == '[')
                subset = true;
            else if (c == ']')
                subset = false;
            else if (c == '>' && !subset)
                return p + 1;
            ++p;
        }
        return m_size;
    }

    bool isNameStart(char c) const
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               (m_xml && (c == '_' || c == ':' || uchar(c) >= 0x80));
    }

    bool namesEqual(std::string_view a, std::string_view b) const
    {
        return m_xml ? a == b : equalsIgnoreCase(a, b);
    }

    // The element's name as the engine matches it: in XML its local name.
    std::string_view matchedName(std::string_view name) const
    {
        if (!m_xml)
            return name;
        const size_t colon = name.find(':');
        return colon == std::string_view::npos ? name : name.substr(colon + 1);
    }

    // p is after the "<" of a start tag. Returns the position after the tag, or after the
    // text of an element whose text is not markup.
    qsizetype element(qsizetype p)
    {
        qsizetype q = p;
        while (q < m_size && !isSpace(m_text[size_t(q)]) && m_text[size_t(q)] != '/' &&
               m_text[size_t(q)] != '>')
            ++q;
        const std::string_view name = m_text.substr(size_t(p), size_t(q - p));
        bool selfClosing = false;
        q = attributes(q, selfClosing);
        // HTML ignores the "/" of "<style/>": its text runs to the end tag all the same.
        if (selfClosing && m_xml)
            return q;
        const std::string_view local = matchedName(name);
        if (namesEqual(local, "style")) {
            const qsizetype end = endTag(q, name);
            CssScanner(m_text, end, m_xml, m_insertions).scan(q);
            return end;
        }
        for (std::string_view rawText : {"script", "title", "textarea", "xmp"}) {
            if (namesEqual(local, rawText))
                return endTag(q, name);
        }
        return q;
    }

    qsizetype attributes(qsizetype q, bool &selfClosing)
    {
        while (q < m_size) {
            const char c = m_text[size_t(q)];
            if (isSpace(c)) {
                ++q;
                continue;
            }
            if (c == '>')
                return q + 1;
            if (c == '/') {
                ++q;
                if (q < m_size && m_text[size_t(q)] == '>') {
                    selfClosing = true;
                    return q + 1;
                }
                continue;
            }
            const qsizetype nameStart = q;
            while (q < m_size && !isSpace(m_text[size_t(q)]) && m_text[size_t(q)] != '=' &&
                   m_text[size_t(q)] != '>' && m_text[size_t(q)] != '/')
                ++q;
            if (q == nameStart) { // a lone "="
                ++q;
                continue;
            }
            const std::string_view name = m_text.substr(size_t(nameStart), size_t(q - nameStart));
            while (q < m_size && isSpace(m_text[size_t(q)]))
                ++q;
            if (q >= m_size || m_text[size_t(q)] != '=')
                continue;
            ++q;
            while (q < m_size && isSpace(m_text[size_t(q)]))
                ++q;
            qsizetype valueStart = q;
            qsizetype valueEnd = q;
            if (q < m_size && (m_text[size_t(q)] == '"' || m_text[size_t(q)] == '\'')) {
                valueStart = q + 1;
                const size_t close = m_text.find(m_text[size_t(q)], size_t(valueStart));
                valueEnd = close == std::string_view::npos ? m_size : qsizetype(close);
                q = qMin(m_size, valueEnd + 1);
            } else {
                while (q < m_size && !isSpace(m_text[size_t(q)]) && m_text[size_t(q)] != '>')
                    ++q;
                valueEnd = q;
            }
            if (namesEqual(name, "style"))
                CssScanner(m_text, valueEnd, true, m_insertions).scan(valueStart);
        }
        return m_size;
    }

    // Where the end tag "</name" of the element whose content starts at p begins, or the end.
    qsizetype endTag(qsizetype p, std::string_view name) const
    {
        for (size_t at = m_text.find("</", size_t(p)); at != std::string_view::npos;
             at = m_text.find("</", at + 2)) {
            const size_t nameEnd = at + 2 + name.size();
            if (nameEnd > m_text.size() || !namesEqual(m_text.substr(at + 2, name.size()), name))
                continue;
            if (nameEnd == m_text.size() || isSpace(m_text[nameEnd]) || m_text[nameEnd] == '>' ||
                m_text[nameEnd] == '/')
                return qsizetype(at);
        }
        return m_size;
    }

    std::string_view m_text;
    qsizetype m_size;
    bool m_xml;
    std::vector<Insertion> &m_insertions;
};

std::string_view viewOf(const QByteArray &bytes)
{
    return std::string_view(bytes.constData(), size_t(bytes.size()));
}

} // namespace

QByteArray MapEpubCss(const QByteArray &styleSheet)
{
    const std::string_view text = viewOf(styleSheet);
    if (!mentionsEpubPrefix(text))
        return styleSheet;
    const std::string_view charset = styleSheetCharset(text);
    if (!charset.empty() && !isAsciiTransparent(charset))
        return styleSheet;
    std::vector<Insertion> insertions;
    CssScanner(text, styleSheet.size(), false, insertions).scan(0);
    return withInsertions(styleSheet, insertions);
}

QByteArray MapEpubCssInDocument(const QByteArray &document, MarkupSyntax syntax)
{
    const std::string_view text = viewOf(document);
    if (!mentionsEpubPrefix(text))
        return document;
    const QByteArray encoding = DeclaredXmlEncoding(document);
    if (!encoding.isEmpty() && !isAsciiTransparent(viewOf(encoding)))
        return document;
    std::vector<Insertion> insertions;
    MarkupScanner(text, syntax == MarkupSyntax::Xml, insertions).scan();
    return withInsertions(document, insertions);
}

} // namespace vornelle
