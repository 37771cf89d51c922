/*
 * Decides whether a document may be handed to the engine by measuring three costs in one forward
 * pass: nesting depth, amount of text, and what references to the document's own entities expand
 * to. The entry point turns UTF-16 into UTF-8 first, then a scanner object walks the bytes,
 * switching between runs of text and markup at each "<". A document type in XML is read before the
 * body, because its entity sizes must be known when the body's references are weighed. The first
 * limit passed stores a sentence for the reader, which ends the walk and becomes the result; no
 * sentence means no limit was passed.
 */
#include "DocumentLimits.h"

#include <cstring>
#include <QHash>
#include <QStringDecoder>
#include <QStringList>

namespace vornelle {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Bytes from 0x80 up count as name characters, so a UTF-8 name in another script is read whole
// without being decoded. The cast to uchar matters: where char is signed, those bytes are negative
// and the comparison would fail.
bool isNameStart(char c)
{
    const auto u = uchar(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}

bool isNameChar(char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
}

// A size as a reader would say it: "4 MiB", "512 KiB", else in bytes.
QString sizeText(qint64 bytes)
{
    // Only exact multiples get the larger unit, so the text never rounds a limit: 4194304 gives "4
    // MiB", 1572864 gives "1536 KiB" and 1500 gives "1500 bytes".
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return QString::number(bytes / (1024 * 1024)) + QStringLiteral(" MiB");
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QString::number(bytes / 1024) + QStringLiteral(" KiB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

// Adds without passing limit + 1, so that sums of hostile sizes cannot overflow.
qint64 capped(qint64 a, qint64 b, qint64 limit)
{
    // The result limit + 1 means "too much", whatever the real sum: with a limit of 100, 80 + 50
    // gives 101. The sum is formed before it is cut, so both operands must themselves be far below
    // the largest qint64; callers pass lengths within the document or totals already capped.
    return qMin(a + b, limit + 1);
}

// The comparison is exact, so callers lower the case of a name from the document first.
bool inList(QByteArrayView name, std::initializer_list<const char *> names)
{
    for (const char *n : names) {
        if (name == QByteArrayView(n))
            return true;
    }
    return false;
}

// Elements that never hold others in HTML, or whose end tag may be left out: they cannot make
// the tree deeper (the parser closes an open "p" or "li" by itself), so counting them would
// only mistake ordinary old HTML for deep nesting.
bool htmlNestsNot(QByteArrayView name)
{
    return inList(name,
                  {"area",  "base", "basefont", "bgsound", "br",    "col",   "embed",    "frame",
                   "hr",    "img",  "input",    "keygen",  "link",  "meta",  "param",    "source",
                   "track", "wbr",  "p",        "li",      "dt",    "dd",    "option",   "optgroup",
                   "tr",    "td",   "th",       "thead",   "tbody", "tfoot", "colgroup", "caption",
                   "rb",    "rt",   "rp",       "rtc",     "html",  "head",  "body"});
}

// HTML elements whose content is raw text up to their end tag.
bool htmlRawText(QByteArrayView name)
{
    return inList(name,
                  {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"});
}

// Holds only a pointer to the content and a reference to the limits, so both must outlive it. Its
// position, depth and totals carry over between calls, so one object serves one run.
class Scanner
{
public:
    Scanner(QByteArrayView content, DocumentSyntax syntax, const DocumentLimits &limits)
        : m_s(content.data()), m_n(content.size()), m_syntax(syntax), m_limits(limits)
    {}

    std::optional<QString> run()
    {
        if (m_syntax == DocumentSyntax::Plain)
            return addText(m_n) ? std::nullopt : m_problem;
        // Both branches must move m_i forward, or this loop would not end. Unterminated constructs
        // move it to m_n, which ends the walk normally.
        while (m_i < m_n && !m_problem) {
            if (m_s[m_i] != '<')
                textRun();
            else
                markup();
        }
        return m_problem;
    }

private:
    bool startsWith(qsizetype at, const char *text) const
    {
        const auto len = qsizetype(std::strlen(text));
        // The length is checked before the bytes are compared, so a prefix cut off by the end of
        // the content is simply no match.
        return at + len <= m_n && std::memcmp(m_s + at, text, size_t(len)) == 0;
    }

    bool startsWithNoCase(qsizetype at, const char *text) const
    {
        const auto len = qsizetype(std::strlen(text));
        if (at + len > m_n)
            return false;
        // Only the document's side is lowered, so text must be given in lower case; "<!DOCTYPE" in
        // it would match nothing.
        for (qsizetype k = 0; k < len; ++k) {
            if (asciiLower(m_s[at + k]) != text[k])
                return false;
        }
        return true;
    }

    // The position just after the next occurrence of text from at, or the end.
    qsizetype after(qsizetype at, const char *text) const
    {
        const auto len = qsizetype(std::strlen(text));
        const QByteArrayView rest(m_s + at, m_n - at);
        const qsizetype found = rest.indexOf(QByteArrayView(text, len));
        return found < 0 ? m_n : at + found + len;
    }

    qsizetype indexOf(char c, qsizetype at) const
    {
        // Needs at <= m_n, since a negative length would become a huge size_t. With at equal to
        // m_n nothing is searched and the answer is m_n, which callers treat as "not found".
        const void *p = std::memchr(m_s + at, c, size_t(m_n - at));
        return p ? static_cast<const char *>(p) - m_s : m_n;
    }

    qsizetype nameEnd(qsizetype at) const
    {
        while (at < m_n && isNameChar(m_s[at]))
            ++at;
        return at;
    }

    qsizetype skipSpace(qsizetype at) const
    {
        while (at < m_n && isSpace(m_s[at]))
            ++at;
        return at;
    }

    bool addText(qint64 bytes)
    {
        // The total stays at limit + 1 once passed, and exactly maxText bytes are still accepted.
        m_text = capped(m_text, bytes, m_limits.maxText);
        if (m_text <= m_limits.maxText)
            return true;
        m_problem = QStringLiteral("It holds more than %1 of text, more than the reader can "
                                   "lay out in reasonable time.")
                        .arg(sizeText(m_limits.maxText));
        return false;
    }

    void textRun()
    {
        const qsizetype end = indexOf('<', m_i);
        // References are weighed only if the text itself still fits. Their own bytes count as text
        // here, while what they expand to goes into the separate expansion total.
        if (addText(end - m_i))
            countReferences(m_i, end);
        m_i = end;
    }

    void markup()
    {
        const qsizetype at = m_i;
        // The order of these tests matters: comments and CDATA sections also begin with "<!", so
        // the general "<!" branch has to come after them.
        if (startsWith(at, "<!--")) {
            m_i = after(at + 4, "-->");
        } else if (startsWith(at, "<![CDATA[")) {
            const qsizetype end = after(at + 9, "]]>");
            // The markers are counted with the content: "<![CDATA[ab]]>" adds 14 bytes, not 2.
            addText(end - at);
            m_i = end;
        } else if (startsWith(at, "<?")) {
            m_i = after(at + 2, "?>");
        } else if (startsWith(at, "<!")) {
            if (m_syntax == DocumentSyntax::Xml && startsWithNoCase(at, "<!doctype"))
                doctype(at + 9);
            else
                m_i = tagEnd(at + 2);
        } else if (at + 1 < m_n && m_s[at + 1] == '/') {
            endTag(at + 2);
        } else if (at + 1 < m_n && isNameStart(m_s[at + 1])) {
            startTag(at + 1);
        } else {
            addText(1); // a lone "<" is text to an HTML parser
            m_i = at + 1;
        }
    }

    // The position after the ">" that ends a tag or declaration starting before at. Quotes
    // count only where an attribute value starts, as parsers read them.
    qsizetype tagEnd(qsizetype at, bool *selfClosing = nullptr)
    {
        qsizetype i = at;
        while (i < m_n) {
            const char c = m_s[i];
            if (c == '>') {
                // The "/" must stand directly before the ">" and at or after at: for "<br/>" at is
                // the "/" itself, so the tag closes itself, while for "<br>" the ">" is at at and
                // nothing before it is looked at.
                if (selfClosing)
                    *selfClosing = i > at && m_s[i - 1] == '/';
                return i + 1;
            }
            if (c == '=') {
                // Skipping the "=" here guarantees progress, so an unquoted value can go back to
                // the top of the loop, where a ">" right after the "=" still ends the tag.
                i = skipSpace(i + 1);
                if (i < m_n && (m_s[i] == '"' || m_s[i] == '\'')) {
                    const qsizetype close = indexOf(m_s[i], i + 1);
                    // Quoted attribute values may refer to entities too, so they draw on the same
                    // expansion budget as text does.
                    countReferences(i + 1, close);
                    i = close + 1;
                }
                continue;
            }
            ++i;
        }
        return m_n;
    }

    // The position after the ">" that ends a declaration inside the document type, where
    // every quoted string is a literal ("<!ATTLIST p a CDATA 'x>y'>").
    qsizetype declarationEnd(qsizetype at) const
    {
        qsizetype i = at;
        while (i < m_n && m_s[i] != '>') {
            if (m_s[i] == '"' || m_s[i] == '\'')
                i = indexOf(m_s[i], i + 1);
            ++i;
        }
        // A quote that is never closed leaves i at m_n + 1, past the content, so the result is
        // brought back to m_n.
        return qMin(i + 1, m_n);
    }

    void startTag(qsizetype nameAt)
    {
        const qsizetype nameStop = nameEnd(nameAt);
        QByteArray lowerName;
        if (m_syntax == DocumentSyntax::Html) {
            lowerName = QByteArray(m_s + nameAt, nameStop - nameAt).toLower();
        }
        bool selfClosing = false;
        // m_i has to be past the whole tag before the checks below, because skipRawText searches
        // on from there and the early returns leave it as the place to resume.
        m_i = tagEnd(nameStop, &selfClosing);
        if (m_syntax == DocumentSyntax::Html) {
            if (htmlRawText(lowerName) && !selfClosing) {
                // In raw text a "<" opens no element: without this jump, "if (a<b)" in a script
                // would count as a start tag named b and add a level.
                skipRawText(lowerName);
                return;
            }
            if (htmlNestsNot(lowerName))
                return;
        }
        if (selfClosing)
            return;
        // With the default limit of 1000, the thousandth open element is accepted and the next one
        // is refused.
        if (++m_depth > m_limits.maxDepth) {
            m_problem = QStringLiteral("Its elements are nested more than %1 deep, more than "
                                       "the reader can lay out.")
                            .arg(m_limits.maxDepth);
        }
    }

    void endTag(qsizetype nameAt)
    {
        const qsizetype nameStop = nameEnd(nameAt);
        m_i = tagEnd(nameStop);
        // Must leave out the same names as startTag does; otherwise a "</p>" would take away a
        // level that its "<p>" never added.
        if (m_syntax == DocumentSyntax::Html &&
            htmlNestsNot(QByteArray(m_s + nameAt, nameStop - nameAt).toLower()))
            return;
        // A stray end tag with nothing open leaves the depth at zero, so it gives later elements
        // no extra room.
        if (m_depth > 0)
            --m_depth;
    }

    void skipRawText(const QByteArray &name)
    {
        const QByteArray close = "</" + name;
        while (m_i < m_n) {
            const qsizetype lt = indexOf('<', m_i);
            if (lt >= m_n) {
                m_i = m_n;
                return;
            }
            if (startsWithNoCase(lt, close.constData())) {
                m_i = tagEnd(lt + close.size());
                return;
            }
            m_i = lt + 1;
        }
    }

    // <!DOCTYPE name [ internal subset ]>: the subset's entity declarations are read, so that
    // references to them can be weighed by what they expand to.
    void doctype(qsizetype at)
    {
        qsizetype i = at;
        // Quoted identifiers are skipped whole, since a "[" or ">" inside one neither opens the
        // subset nor ends the declaration.
        while (i < m_n && m_s[i] != '[' && m_s[i] != '>') {
            if (m_s[i] == '"' || m_s[i] == '\'')
                i = indexOf(m_s[i], i + 1);
            ++i;
        }
        if (i >= m_n || m_s[i] == '>') {
            m_i = qMin(i + 1, m_n);
            return;
        }
        i = internalSubset(i + 1);
        // Has to run before the body is scanned: until then each new entity's size is -1, and
        // countReferences adds that field as it stands.
        if (!m_problem)
            resolveEntities();
        // The position is just after the "]", so this consumes what is left up to the closing ">".
        m_i = i < m_n ? tagEnd(i) : m_n;
    }

    // Reads declarations up to the "]" that ends the subset; returns the position after it.
    qsizetype internalSubset(qsizetype at)
    {
        qsizetype i = at;
        while (i < m_n && !m_problem) {
            i = skipSpace(i);
            if (i >= m_n)
                break;
            if (m_s[i] == ']')
                return i + 1;
            if (startsWith(i, "<!--")) {
                i = after(i + 4, "-->");
            } else if (startsWith(i, "<?")) {
                i = after(i + 2, "?>");
            } else if (startsWith(i, "<!ENTITY")) {
                i = entityDeclaration(i + 8);
            } else if (m_s[i] == '<') {
                i = declarationEnd(i + 1);
            } else if (m_s[i] == '%') {
                // Setting the problem ends this loop, and the m_n returned then leaves nothing
                // more to scan.
                m_problem = parameterEntities();
            } else {
                ++i;
            }
        }
        return m_n;
    }

    static QString parameterEntities()
    {
        return QStringLiteral("It declares parameter entities in its document type, which the "
                              "reader does not expand.");
    }

    qsizetype entityDeclaration(qsizetype at)
    {
        qsizetype i = skipSpace(at);
        if (i < m_n && m_s[i] == '%') {
            m_problem = parameterEntities();
            return m_n;
        }
        const qsizetype nameStop = nameEnd(i);
        const QByteArray name(m_s + i, nameStop - i);
        i = skipSpace(nameStop);
        Entity entity;
        if (i < m_n && (m_s[i] == '"' || m_s[i] == '\'')) {
            const qsizetype close = indexOf(m_s[i], i + 1);
            // The value is a view into the content, not a copy, so many long declarations cost
            // little memory. An unclosed quote makes close equal to m_n, and the value then runs
            // to the end.
            entity.value = QByteArrayView(m_s + i + 1, close - i - 1);
            i = close + 1;
        }
        // An external entity (SYSTEM or PUBLIC) is never fetched by the engine: it adds nothing.
        // The first declaration of a name is the one that counts.
        if (!name.isEmpty() && !m_entities.contains(name))
            m_entities.insert(name, entity);
        // Counts distinct names, as a repeated declaration is not inserted; the 10001st name is
        // the one refused.
        if (m_entities.size() > 10000) {
            m_problem = QStringLiteral("It declares more than 10000 entities in its document "
                                       "type.");
            return m_n;
        }
        return declarationEnd(i);
    }

    // How much text each entity stands for once every reference inside it is expanded.
    void resolveEntities()
    {
        for (auto it = m_entities.begin(); it != m_entities.end() && !m_problem; ++it)
            expandedSize(it.key(), 0);
    }

    // Works depth first and stores each result, so an entity's value is read once however often it
    // is referred to. If a is "lol" (3 bytes), b is ten times "&a;" and c ten times "&b;", then b
    // is 30 and c is 300. Sizes stop at limit + 1, so further levels cannot overflow. A large size
    // alone is no problem: an entity that is never used costs nothing.
    qint64 expandedSize(const QByteArray &name, int level)
    {
        const qint64 limit = m_limits.maxEntityExpansion;
        auto it = m_entities.find(name);
        if (it == m_entities.end() || m_problem)
            return 0;
        if (it->size >= 0)
            return it->size;
        // An entity met again while its own value is still being read is part of a cycle: with a
        // as "&b;" and b as "&a;", reading a leads to b and back to a. The level bound also keeps
        // a long chain of distinct entities from using up the stack.
        if (it->visiting || level > 64) {
            m_problem = QStringLiteral("Its document type declares entities that refer to "
                                       "each other without end.");
            return limit + 1;
        }
        it->visiting = true;
        const QByteArrayView value = it->value;
        qint64 size = 0;
        qsizetype i = 0;
        while (i < value.size()) {
            const qsizetype amp = value.indexOf('&', i);
            if (amp < 0) {
                size = capped(size, value.size() - i, limit);
                break;
            }
            size = capped(size, amp - i, limit);
            const qsizetype stop = referenceEnd(value, amp + 1);
            if (stop > amp + 1) {
                const QByteArray ref = value.sliced(amp + 1, stop - amp - 1).toByteArray();
                // A name that was not declared here, such as "lt", counts as written: "&lt;" has
                // amp at 0 and stop at 3, which gives 4.
                size = capped(
                    size, m_entities.contains(ref) ? expandedSize(ref, level + 1) : stop + 1 - amp,
                    limit);
                i = stop + 1;
            } else {
                size = capped(size, 1, limit);
                i = amp + 1;
            }
        }
        it = m_entities.find(name); // the recursion may have rehashed nothing, but be safe
        it->visiting = false;
        it->size = size;
        return size;
    }

    // For "&name;" with the name starting at at: the position of the ";", or at when the text
    // there is no entity reference.
    static qsizetype referenceEnd(QByteArrayView text, qsizetype at)
    {
        qsizetype i = at;
        if (i >= text.size() || !isNameStart(text[i]))
            return at;
        while (i < text.size() && isNameChar(text[i]))
            ++i;
        return i < text.size() && text[i] == ';' ? i : at;
    }

    // Weighs the references to the document's own entities in text from begin to end.
    void countReferences(qsizetype begin, qsizetype end)
    {
        // Only an XML document type fills m_entities, so for HTML, and for XML without declared
        // entities, this returns at once.
        if (m_entities.isEmpty() || m_problem)
            return;
        // The view starts at the beginning of the content, not at begin, so positions in it are
        // the same as in the document.
        const QByteArrayView text(m_s, qMin(end, m_n));
        qsizetype i = begin;
        while (i < text.size()) {
            const qsizetype amp = text.indexOf('&', i);
            if (amp < 0)
                return;
            const qsizetype stop = referenceEnd(text, amp + 1);
            if (stop > amp + 1) {
                const auto it =
                    m_entities.constFind(text.sliced(amp + 1, stop - amp - 1).toByteArray());
                if (it != m_entities.constEnd())
                    addExpansion(it->size);
                if (m_problem)
                    return;
                i = stop + 1;
            } else {
                i = amp + 1;
            }
        }
    }

    void addExpansion(qint64 bytes)
    {
        // One total for the whole document, so many references to a modest entity add up: at the
        // default 1 MiB, an entity of 1024 bytes may be used 1024 times, and the next use is
        // refused.
        m_expansion = capped(m_expansion, bytes, m_limits.maxEntityExpansion);
        if (m_expansion > m_limits.maxEntityExpansion) {
            m_problem = QStringLiteral("Its entities would expand to more than %1 of text.")
                            .arg(sizeText(m_limits.maxEntityExpansion));
        }
    }

    struct Entity
    {
        QByteArrayView value;
        qint64 size = -1; // expanded size, once known
        bool visiting = false;
    };

    const char *m_s;
    qsizetype m_n;
    DocumentSyntax m_syntax;
    const DocumentLimits &m_limits;
    qsizetype m_i = 0;
    int m_depth = 0;
    qint64 m_text = 0;
    qint64 m_expansion = 0;
    QHash<QByteArray, Entity> m_entities;
    std::optional<QString> m_problem;
};

// UTF-16 text, with or without a byte-order mark; the scanner reads bytes of an
// ASCII-compatible encoding.
std::optional<QStringConverter::Encoding> utf16Encoding(QByteArrayView content)
{
    if (content.size() < 2)
        return std::nullopt;
    const auto b0 = uchar(content[0]), b1 = uchar(content[1]);
    // Without a mark, the first character has to be "<", which is 3C 00 in little-endian order and
    // 00 3C in big-endian order.
    if ((b0 == 0xFF && b1 == 0xFE) || (b0 == '<' && b1 == 0))
        return QStringConverter::Utf16LE;
    if ((b0 == 0xFE && b1 == 0xFF) || (b0 == 0 && b1 == '<'))
        return QStringConverter::Utf16BE;
    return std::nullopt;
}

} // namespace

std::optional<DocumentSyntax> DocumentSyntaxOfType(QByteArrayView mediaType)
{
    // Case and surrounding spaces do not matter. The "+xml" ending covers types such as
    // "application/xhtml+xml" and "image/svg+xml" without listing them.
    const QByteArray type = mediaType.toByteArray().trimmed().toLower();
    if (type == "text/html")
        return DocumentSyntax::Html;
    if (type.endsWith("+xml") || type == "application/xml" || type == "text/xml")
        return DocumentSyntax::Xml;
    if (type == "text/plain")
        return DocumentSyntax::Plain;
    return std::nullopt;
}

std::optional<QString> DocumentProblem(QByteArrayView content, DocumentSyntax syntax,
                                       const DocumentLimits &limits)
{
    if (const auto encoding = utf16Encoding(content)) {
        QStringDecoder decoder(*encoding);
        // Kept in a named variable because the scanner only points into it. The limits then apply
        // to the UTF-8 length, not to the stored UTF-16 bytes.
        const QByteArray utf8 = QString(decoder(content)).toUtf8();
        return Scanner(utf8, syntax, limits).run();
    }
    return Scanner(content, syntax, limits).run();
}

// Both texts are escaped before they are put in, so "<" or "&" in them appears as a character and
// not as markup. They go to a single arg call, which fills both places in one pass; with two
// chained calls, a "%2" inside name would itself be replaced by why. The bytes are UTF-8, as the
// page's meta element declares.
QByteArray CannotShowPage(const QString &name, const QString &why)
{
    // Block-level paragraphs that keep the line breaks of an error's detail text.
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"UTF-8\"/>"
                          "<title>This document cannot be shown</title></head><body>"
                          "<h3>This document cannot be shown</h3>"
                          "<p style=\"white-space: pre-wrap\">%1</p>"
                          "<p style=\"white-space: pre-wrap\">%2</p></body></html>")
        .arg(name.toHtmlEscaped(), why.toHtmlEscaped())
        .toUtf8();
}

} // namespace vornelle
