/*
 * Rewrites a UTF-8 document so that an XML parser that knows no entity declarations can read it:
 * named references in the body become their declared text or numeric character references.
 * expand() first walks the prolog, where the document type fills the entity table and may turn the
 * HTML names on, then copies the rest through expandText(). That method and expandReference() call
 * each other, one level deeper for each entity inside an entity. The table, the size budget and
 * the position of the document type are members that expand() resets at its start, so one object
 * serves one call at a time. Failures leave as EError.
 */
#include "EntityExpander.h"

#include "Errors.h"
#include "HtmlEntities.h"

#include <cstring>
#include <QString>

namespace vornelle {

namespace {

// The document types after which the engine knows the HTML named references in XML.
constexpr const char *kXhtmlPublicIds[] = {
    "-//W3C//DTD XHTML 1.0 Transitional//EN",
    "-//W3C//DTD XHTML 1.1//EN",
    "-//W3C//DTD XHTML 1.0 Strict//EN",
    "-//W3C//DTD XHTML 1.0 Frameset//EN",
    "-//W3C//DTD XHTML Basic 1.0//EN",
    "-//W3C//DTD XHTML 1.1 plus MathML 2.0//EN",
    "-//W3C//DTD XHTML 1.1 plus MathML 2.0 plus SVG 1.1//EN",
    "-//W3C//DTD MathML 2.0//EN",
    "-//WAP//DTD XHTML Mobile 1.0//EN",
    "-//WAP//DTD XHTML Mobile 1.1//EN",
    "-//WAP//DTD XHTML Mobile 1.2//EN",
};

// Bounds the recursion of expandText() and expandReference() for chains of different entities; a
// true cycle is caught sooner by the expanding flag.
constexpr int kMaxNesting = 64;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Bytes from 0x80 up belong to multi-byte UTF-8 characters and are all taken as name characters.
// The cast to uchar matters because char may be signed, which would make those bytes negative.
bool isNameStart(char c)
{
    const auto u = uchar(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}

bool isNameChar(char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool startsWith(QByteArrayView s, qsizetype at, const char *text)
{
    const auto len = qsizetype(std::strlen(text));
    return at + len <= s.size() && std::memcmp(s.data() + at, text, size_t(len)) == 0;
}

// Only the document's side is folded, and only for ASCII letters, so lowerText must already be in
// lower case.
bool startsWithNoCase(QByteArrayView s, qsizetype at, const char *lowerText)
{
    const auto len = qsizetype(std::strlen(lowerText));
    if (at + len > s.size())
        return false;
    for (qsizetype k = 0; k < len; ++k) {
        const char c = s[at + k];
        if (((c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c) != lowerText[k])
            return false;
    }
    return true;
}

qsizetype skipSpace(QByteArrayView s, qsizetype at)
{
    while (at < s.size() && isSpace(s[at]))
        ++at;
    return at;
}

// Returns at itself when no name starts there; callers take that as "no name".
qsizetype nameEnd(QByteArrayView s, qsizetype at)
{
    if (at >= s.size() || !isNameStart(s[at]))
        return at;
    while (at < s.size() && isNameChar(s[at]))
        ++at;
    return at;
}

// The position just after the next text from at, or the end.
qsizetype after(QByteArrayView s, qsizetype at, const char *text)
{
    // at may equal the size but not exceed it, as sliced() requires. Callers keep to this by
    // matching the opening mark first.
    const qsizetype found = s.sliced(at).indexOf(QByteArrayView(text));
    return found < 0 ? s.size() : at + found + qsizetype(std::strlen(text));
}

// A quoted literal at at: its text, and the position after its closing quote.
qsizetype readQuoted(QByteArrayView s, qsizetype at, QByteArrayView *text)
{
    if (at >= s.size() || (s[at] != '"' && s[at] != '\''))
        return at;
    // The literal ends at the same kind of quote that opened it, so "it's" in double quotes is one
    // literal. Without a closing quote the rest of the input is consumed and *text stays as it
    // was.
    const qsizetype close = s.indexOf(s[at], at + 1);
    if (close < 0)
        return s.size();
    if (text)
        *text = s.sliced(at + 1, close - at - 1);
    return close + 1;
}

// "&#233;" or "&#xE9;" from at (the "&"): the character and the position after the ";".
qsizetype readCharacterReference(QByteArrayView s, qsizetype at, char32_t *c)
{
    qsizetype i = at + 2;
    const bool hex = i < s.size() && s[i] == 'x';
    if (hex)
        ++i;
    const qsizetype digits = i;
    quint64 value = 0;
    // Eight digits at most, so value cannot overflow before the range test below. For "&#xE9;" the
    // digits give 14 * 16 + 9 = 233.
    while (i < s.size() && i - digits < 8) {
        const char d = s[i];
        int v = -1;
        if (d >= '0' && d <= '9')
            v = d - '0';
        else if (hex && d >= 'a' && d <= 'f')
            v = d - 'a' + 10;
        else if (hex && d >= 'A' && d <= 'F')
            v = d - 'A' + 10;
        if (v < 0)
            break;
        value = value * (hex ? 16 : 10) + quint64(v);
        ++i;
    }
    // Returning at unchanged means "not a reference". Zero, surrogates and values past 0x10FFFF
    // are refused, as they are no characters that XML text can hold.
    if (i == digits || i >= s.size() || s[i] != ';' || value == 0 || value > 0x10FFFF ||
        (value >= 0xD800 && value <= 0xDFFF))
        return at;
    *c = char32_t(value);
    return i + 1;
}

// An entity value as its replacement text: character references are expanded when the entity
// is declared, references to other entities when it is used.
QByteArray replacementText(QByteArrayView value)
{
    QByteArray text;
    text.reserve(value.size());
    qsizetype i = 0;
    while (i < value.size()) {
        char32_t c = 0;
        // The output is not scanned again: "&#38;#60;" becomes "&#60;", since only "&#38;" is a
        // reference here, and that result stays a character reference when the entity is used.
        const qsizetype end = startsWith(value, i, "&#") ? readCharacterReference(value, i, &c) : i;
        if (end > i) {
            text += QString::fromUcs4(&c, 1).toUtf8();
            i = end;
        } else {
            text += value[i++];
        }
    }
    return text;
}

// Whole mebibytes are shown as such: 2097152 gives "2 MiB", 1500 gives "1500 bytes".
QString sizeText(qint64 bytes)
{
    if (bytes % (1024 * 1024) == 0)
        return QString::number(bytes / (1024 * 1024)) + u" MiB";
    return QString::number(bytes) + u" bytes";
}

} // namespace

QByteArray EntityExpander::expand(QByteArrayView utf8)
{
    m_entities.clear();
    m_expanded = 0;
    m_doctypeAt = -1;
    m_htmlNames = m_html;
    const qsizetype body = readProlog(utf8);
    QByteArray out;
    out.reserve(utf8.size() + utf8.size() / 16);
    // The prolog is copied byte for byte, so m_doctypeAt, an offset into the input, is also valid
    // in out. The replacement of the document type's first nine bytes keeps the length.
    out += utf8.first(body);
    // HTML writes "<!doctype html>" in any letter case; the XML parser takes capitals only.
    if (m_doctypeAt >= 0)
        out.replace(m_doctypeAt, 9, "<!DOCTYPE");
    expandText(utf8.sliced(body), out, 0);
    return out;
}

// Returns where the body begins: just after the document type, or at the first thing that is not
// white space, a comment or a processing instruction. Comments after the document type are left to
// expandText().
qsizetype EntityExpander::readProlog(QByteArrayView s)
{
    qsizetype i = startsWith(s, 0, "\xEF\xBB\xBF") ? 3 : 0;
    for (;;) {
        i = skipSpace(s, i);
        if (startsWith(s, i, "<?")) {
            i = after(s, i + 2, "?>");
        } else if (startsWith(s, i, "<!--")) {
            i = after(s, i + 4, "-->");
        } else if (startsWith(s, i, "<!DOCTYPE") ||
                   (m_html && startsWithNoCase(s, i, "<!doctype"))) {
            m_doctypeAt = i;
            return readDoctype(s, i);
        } else {
            return i;
        }
    }
}

qsizetype EntityExpander::readDoctype(QByteArrayView s, qsizetype at)
{
    // Nine is the length of "<!DOCTYPE"; the element name after it is skipped unread.
    qsizetype i = nameEnd(s, skipSpace(s, at + 9));
    i = skipSpace(s, i);
    QByteArrayView publicId;
    if (startsWith(s, i, "PUBLIC")) {
        i = readQuoted(s, skipSpace(s, i + 6), &publicId);
        i = readQuoted(s, skipSpace(s, i), nullptr);
    } else if (startsWith(s, i, "SYSTEM")) {
        i = readQuoted(s, skipSpace(s, i + 6), nullptr);
    }
    // The comparison is exact, letter case included. A match only ever turns the names on; for
    // HTML they are on already.
    for (const char *id : kXhtmlPublicIds) {
        if (publicId == QByteArrayView(id))
            m_htmlNames = true;
    }
    i = skipSpace(s, i);
    if (i < s.size() && s[i] == '[')
        i = readInternalSubset(s, i + 1);
    // The search starts after the quoted identifiers and at the "]" of the internal subset, so a
    // ">" inside either does not end the document type early.
    const qsizetype close = s.indexOf('>', i);
    return close < 0 ? s.size() : close + 1;
}

// Returns the position of the closing "]", not the one after it. Comments, instructions and quoted
// literals are passed over whole, because a "]" inside them does not close the subset.
qsizetype EntityExpander::readInternalSubset(QByteArrayView s, qsizetype at)
{
    qsizetype i = at;
    while (i < s.size()) {
        i = skipSpace(s, i);
        if (i >= s.size() || s[i] == ']')
            return i;
        if (startsWith(s, i, "<!--")) {
            i = after(s, i + 4, "-->");
        } else if (startsWith(s, i, "<?")) {
            i = after(s, i + 2, "?>");
        } else if (startsWith(s, i, "<!ENTITY")) {
            i = readEntityDeclaration(s, i + 8);
        } else if (s[i] == '<') {
            // Another declaration: up to its ">", quoted text skipped.
            ++i;
            while (i < s.size() && s[i] != '>')
                i = (s[i] == '"' || s[i] == '\'') ? readQuoted(s, i, nullptr) : i + 1;
            ++i;
        } else {
            ++i; // a parameter entity reference, or stray text
        }
    }
    return i;
}

// Parameter entities ("%" before the name) are parsed like the others to find their end, but not
// stored, as they cannot be referred to from the body.
qsizetype EntityExpander::readEntityDeclaration(QByteArrayView s, qsizetype at)
{
    qsizetype i = skipSpace(s, at);
    const bool parameter = i < s.size() && s[i] == '%';
    if (parameter)
        i = skipSpace(s, i + 1);
    const qsizetype nameStart = i;
    i = nameEnd(s, i);
    const QByteArray name = s.sliced(nameStart, i - nameStart).toByteArray();
    i = skipSpace(s, i);
    Entity entity;
    QByteArrayView value;
    if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
        i = readQuoted(s, i, &value);
        entity.text = replacementText(value);
    } else {
        entity.external = true; // SYSTEM or PUBLIC: never fetched
    }
    // The first declaration of a name is the one that counts.
    if (!parameter && !name.isEmpty() && !m_entities.contains(name))
        m_entities.insert(name, entity);
    // Skips what follows the value or the SYSTEM and PUBLIC identifiers; literals are jumped over
    // because they may contain ">".
    while (i < s.size() && s[i] != '>')
        i = (s[i] == '"' || s[i] == '\'') ? readQuoted(s, i, nullptr) : i + 1;
    return i + 1;
}

void EntityExpander::expandText(QByteArrayView s, QByteArray &out, int level)
{
    qsizetype i = 0;
    while (i < s.size()) {
        qsizetype next = i;
        while (next < s.size() && s[next] != '&' && s[next] != '<')
            ++next;
        out += s.sliced(i, next - i);
        i = next;
        if (i >= s.size())
            break;
        // For an ordinary tag only the "<" is copied here, so the loop goes on through the tag and
        // references in attribute values are expanded too.
        if (s[i] == '<') {
            // Comments, CDATA sections and processing instructions hold no references.
            qsizetype end = i + 1;
            if (startsWith(s, i, "<!--"))
                end = after(s, i + 4, "-->");
            else if (startsWith(s, i, "<![CDATA["))
                end = after(s, i + 9, "]]>");
            else if (startsWith(s, i, "<?"))
                end = after(s, i + 2, "?>");
            out += s.sliced(i, end - i);
            i = end;
            continue;
        }
        // A reference is "&", a name and ";". In "&#233;" the "#" starts no name, so end stays at
        // i + 1 and the bytes pass through unchanged.
        const qsizetype end = nameEnd(s, i + 1);
        if (end == i + 1 || end >= s.size() || s[end] != ';') {
            // A character reference is the parser's business. An "&" that starts no reference
            // is text to HTML, but stops the engine's XML parser before any text is shown.
            if (!m_html && !startsWith(s, i, "&#"))
                throw EError(
                    QStringLiteral("It is not well-formed: an \"&\" starts no reference."));
            out += '&';
            ++i;
            continue;
        }
        expandReference(s.sliced(i + 1, end - i - 1).toByteArray(), out, level);
        i = end + 1;
        // Checked after each nested reference, so that entities which multiply each other are
        // stopped while they grow. At level 0 the limit does not apply: the document's own text is
        // not counted.
        if (level > 0 && out.size() > m_outputLimit) {
            throw EError(QStringLiteral("Its entities would expand to more than %1 of text.")
                             .arg(sizeText(kMaxExpansion)));
        }
    }
}

void EntityExpander::expandReference(const QByteArray &name, QByteArray &out, int level)
{
    // The five names XML predefines stay references, even if the document declares them: expanding
    // "&lt;" would put markup where text was meant.
    if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos") {
        out += '&' + name + ';';
        return;
    }
    const auto it = m_entities.find(name);
    // An external entity has no text here, so its name goes on to the HTML names like an
    // undeclared one.
    if (it != m_entities.end() && !it->external) {
        // If a refers to b and b to a, the second visit to a finds its flag still set and throws.
        if (it->expanding || level >= kMaxNesting) {
            throw EError(QStringLiteral("Its document type declares entities that refer to each "
                                        "other without end."));
        }
        const qsizetype start = out.size();
        // The budget is shared by the whole document. With 300 bytes already spent and out at
        // 5000, the limit is 5000 + kMaxExpansion - 300.
        if (level == 0)
            m_outputLimit = start + qsizetype(kMaxExpansion - m_expanded);
        it->expanding = true;
        const QByteArray text = it->text; // the hash may not change meanwhile, but be safe
        expandText(text, out, level + 1);
        // Cleared once the text is written, so the same entity may be used again later, side by
        // side but not inside itself.
        m_entities[name].expanding = false;
        // Only the outermost level adds to the total, since its growth already includes that of
        // the nested entities.
        if (level == 0)
            m_expanded += out.size() - start;
        if (m_expanded > kMaxExpansion || out.size() > m_outputLimit) {
            throw EError(QStringLiteral("Its entities would expand to more than %1 of text.")
                             .arg(sizeText(kMaxExpansion)));
        }
        return;
    }
    if (m_htmlNames) {
        // A name may stand for several characters, each written as its own reference. toUcs4()
        // joins surrogate pairs first, because a reference to half a pair is not valid XML.
        if (const auto text = HtmlEntityText(std::string_view(name.constData(), name.size()))) {
            // As character references, so that "&AMP;" stays text.
            for (const char32_t c : text->toUcs4())
                out += "&#" + QByteArray::number(quint32(c)) + ';';
            return;
        }
    }
    if (m_html) {
        out += '&' + name + ';'; // HTML shows an unknown reference as it is written
        return;
    }
    throw EError(QStringLiteral("It refers to the entity \"&%1;\", which it does not declare.")
                     .arg(QString::fromUtf8(name)));
}

} // namespace vornelle
