/*
 * Loads XML into a pugixml tree and answers questions about names, namespaces and text in it.
 * Bytes are first brought to UTF-8, going by byte order mark, byte pattern or declared encoding,
 * and then parsed as UTF-8; a parse failure becomes an EError that quotes the line concerned. The
 * queries are free functions on node handles and give an empty result for a null one, so that
 * lookups can be chained. Handles lead into the tree the XmlDoc owns and must not be used after
 * Close or the next load.
 */
#include "XmlDoc.h"

#include "Errors.h"
#include "StringUtils.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace vornelle {

namespace {

// The default options drop declarations, comments, processing instructions and the doctype. Here
// they become nodes, so a loop over children has to expect them beside elements and text.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_declaration |
                                   pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype;

constexpr char asciiLowerChar(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
}

} // namespace

QByteArray DeclaredXmlEncoding(const QByteArray &bytes)
{
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    };
    // The white space after the fifth character tells the declaration from an xml-stylesheet
    // instruction. The size test has to come first, as bytes[5] is read.
    if (bytes.size() < 6 ||
        !AsciiEqualsIgnoreCase(std::string_view(bytes.constData(), 5), "<?xml") ||
        !isSpace(bytes[5]))
        return {};
    const qsizetype end = bytes.indexOf("?>");
    if (end < 0)
        return {};
    // Only a well-formed name: the label may end up in a content type.
    static const QRegularExpression encoding(
        QStringLiteral("\\bencoding\\s*=\\s*[\"']([A-Za-z][A-Za-z0-9._-]*)[\"']"));
    // Latin-1 gives every byte a character, so bytes of another encoding cannot upset the match.
    // Cutting at the end of the declaration keeps an encoding attribute further down from being
    // found.
    const QRegularExpressionMatch match = encoding.match(QString::fromLatin1(bytes.left(end)));
    return match.hasMatch() ? match.captured(1).toLatin1() : QByteArray();
}

// Bytes outside A-Z must be identical, so accented letters differ by case and the locale has no
// influence.
bool AsciiEqualsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (asciiLowerChar(a[i]) != asciiLowerChar(b[i]))
            return false;
    }
    return true;
}

XmlDoc::XmlDoc() = default;
XmlDoc::~XmlDoc() = default;

// Frees the tree, which leaves every node handle taken from it dangling.
void XmlDoc::Close()
{
    m_doc.reset();
    m_active = false;
}

// Null before the first load and after a failed one.
pugi::xml_node XmlDoc::Document() const
{
    return m_doc ? pugi::xml_node(*m_doc) : pugi::xml_node();
}

void XmlDoc::LoadFromStream(const QByteArray &bytes)
{
    load(bytes, kParseOptions);
}

void XmlDoc::LoadFromStreamKeepingSpace(const QByteArray &bytes)
{
    // Text made of white space alone becomes nodes too, so the first child or next sibling of an
    // element may be such text.
    load(bytes, kParseOptions | pugi::parse_ws_pcdata);
}

void XmlDoc::load(const QByteArray &bytes, unsigned options)
{
    // The old tree goes first and m_doc is set only after a successful parse, so a load that
    // throws leaves the object closed, not holding the previous document.
    Close();
    const QByteArray utf8 = XmlBytesToUtf8(bytes);
    auto doc = std::make_unique<pugi::xml_document>();
    // load_buffer works on a copy, so utf8 need not outlive this call. The encoding is given
    // explicitly because a converted text still carries the declaration of its old encoding, which
    // automatic detection could follow.
    const pugi::xml_parse_result result =
        doc->load_buffer(utf8.constData(), size_t(utf8.size()), options, pugi::encoding_utf8);
    if (!result) {
        // The offset counts bytes of the converted text, so utf8 and not bytes has to go with it.
        throw EError(XmlParseErrorText(QString::fromUtf8(result.description()), utf8,
                                       qsizetype(result.offset)));
    }
    m_doc = std::move(doc);
    m_active = true;
}

QString XmlParseErrorText(const QString &reason, const QByteArray &utf8, qsizetype offset)
{
    // Keeps an offset outside the text from reaching the searches below.
    offset = qBound<qsizetype>(0, offset, utf8.size());
    const qsizetype lineStart = utf8.lastIndexOf('\n', offset - 1) + 1;
    qsizetype lineEnd = utf8.indexOf('\n', lineStart);
    if (lineEnd < 0)
        lineEnd = utf8.size();
    // One more than the line breaks before lineStart: for ab, a line break and cd with offset 5,
    // lineStart is 3, one break precedes it and the line is 2.
    const int line = int(utf8.left(lineStart).count('\n')) + 1;
    QString source = QString::fromUtf8(utf8.mid(lineStart, lineEnd - lineStart));
    // Lines are split at the line feed, so one ending in CR LF still has its carriage return.
    if (source.endsWith(u'\r'))
        source.chop(1);
    // The first 40 characters, counting a character outside the BMP once.
    qsizetype cut = 0;
    // taken counts characters and cut counts UTF-16 units: 40 characters outside the BMP give a
    // cut of 80, and no surrogate pair is split.
    for (int taken = 0; cut < source.size() && taken < 40; ++taken)
        cut += (source[cut].isHighSurrogate() && cut + 1 < source.size()) ? 2 : 1;
    return reason + u'\n' + QStringLiteral("Line") + QStringLiteral(": ") + QString::number(line) +
           u'\n' + source.left(cut);
}

// The view leads into the tree's own memory or to a literal, so one taken from an element must not
// outlive the document. Nodes without a name of their own get the DOM names.
std::string_view NodeNameView(pugi::xml_node node)
{
    switch (node.type()) {
    case pugi::node_element:
    case pugi::node_pi:
    case pugi::node_declaration:
        return node.name();
    case pugi::node_pcdata:
        return "#text";
    case pugi::node_cdata:
        return "#cdata-section";
    case pugi::node_comment:
        return "#comment";
    case pugi::node_doctype:
        return "#doctype";
    case pugi::node_document:
        return "#document";
    case pugi::node_null:
        break;
    }
    return {};
}

QString NodeName(pugi::xml_node node)
{
    const std::string_view name = NodeNameView(node);
    return QString::fromUtf8(name.data(), qsizetype(name.size()));
}

std::string_view LocalNameView(pugi::xml_node node)
{
    const std::string_view name = NodeNameView(node);
    // Cuts at the first colon, so opf:item gives item and a name without a prefix is returned
    // whole.
    const size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

QString LocalName(pugi::xml_node node)
{
    const std::string_view local = LocalNameView(node);
    return QString::fromUtf8(local.data(), qsizetype(local.size()));
}

QString NamespaceURI(pugi::xml_node node)
{
    if (node.type() != pugi::node_element)
        return {};
    const std::string_view name = node.name();
    const size_t colon = name.find(':');
    std::string attrName = "xmlns";
    if (colon != std::string_view::npos) {
        const std::string_view prefix = name.substr(0, colon);
        // This prefix is bound by the XML namespace standard and needs no declaration in the
        // document.
        if (prefix == "xml")
            return QStringLiteral("http://www.w3.org/XML/1998/namespace");
        // An element with prefix opf is looked up as xmlns:opf, one without a prefix as plain
        // xmlns.
        attrName += ':';
        attrName += prefix;
    }
    // Starts at the element itself, so the nearest declaration wins. One with an empty value ends
    // the search as well; the result is then empty, as it is for an undeclared prefix.
    for (pugi::xml_node n = node; n && n.type() == pugi::node_element; n = n.parent()) {
        if (const pugi::xml_attribute attr = n.attribute(attrName.c_str()))
            return QString::fromUtf8(attr.value());
    }
    return {};
}

pugi::xml_node FindChildNode(pugi::xml_node list, std::string_view name)
{
    if (!list || name.empty())
        return {};
    for (pugi::xml_node child = list.first_child(); child; child = child.next_sibling()) {
        // The full name is compared, prefix included: dc:title is not found by asking for title.
        if (AsciiEqualsIgnoreCase(NodeNameView(child), name))
            return child;
    }
    return {};
}

pugi::xml_node FindNodePath(pugi::xml_node list, std::initializer_list<std::string_view> names)
{
    if (names.size() == 0)
        return {};
    pugi::xml_node node = list;
    // Follows the first match at each step and never goes back: if the first child of that name
    // lacks the next one, a later sibling that has it is not tried.
    for (std::string_view name : names) {
        node = FindChildNode(node, name);
        if (!node)
            return {};
    }
    return node;
}

namespace {
// Answers only for prefixed names. Those without a prefix are judged by the callers on the name
// alone, whatever namespace they are in.
bool isPrefixedIn(pugi::xml_node node, QStringView uri)
{
    return node.type() == pugi::node_element &&
           std::string_view(node.name()).find(':') != std::string_view::npos &&
           vornelle::AsciiEqualsIgnoreCase(QStringView(NamespaceURI(node)), uri);
}
} // namespace

bool IsNamedNode(pugi::xml_node node, std::string_view name, QStringView uri)
{
    // An equal full name is enough without a look at the namespace; a prefixed node must also have
    // a prefix that stands for uri.
    if (AsciiEqualsIgnoreCase(NodeNameView(node), name))
        return true;
    return AsciiEqualsIgnoreCase(LocalNameView(node), name) && isPrefixedIn(node, uri);
}

// The names are compared with case here, so navpoint does not pass for navPoint; only the
// namespace comparison still ignores it.
bool IsExactlyNamedNode(pugi::xml_node node, std::string_view name, QStringView uri)
{
    if (NodeNameView(node) == name)
        return true;
    return LocalNameView(node) == name && isPrefixedIn(node, uri);
}

pugi::xml_node FindChildNodeNS(pugi::xml_node list, std::string_view name, QStringView uri)
{
    if (!list || name.empty())
        return {};
    for (pugi::xml_node child = list.first_child(); child; child = child.next_sibling()) {
        if (IsNamedNode(child, name, uri))
            return child;
    }
    return {};
}

pugi::xml_node FindNodePathNS(pugi::xml_node list, std::initializer_list<std::string_view> names,
                              QStringView uri)
{
    if (names.size() == 0)
        return {};
    pugi::xml_node node = list;
    for (std::string_view name : names) {
        node = FindChildNodeNS(node, name, uri);
        if (!node)
            return {};
    }
    return node;
}

QString GetPathText(pugi::xml_node list, std::initializer_list<std::string_view> names)
{
    const pugi::xml_node node = FindNodePath(list, names);
    // The text is empty for a missing element as well as for an empty one.
    return node ? ElementText(node) : QString();
}

namespace {
// Iterative, so that a hostile document nested a million levels deep cannot exhaust the stack.
void appendText(pugi::xml_node element, QByteArray &out)
{
    pugi::xml_node node = element.first_child();
    while (node) {
        const pugi::xml_node_type type = node.type();
        if (type == pugi::node_pcdata || type == pugi::node_cdata)
            out += node.value();
        // Comments and processing instructions are no part of the text.
        if (type == pugi::node_element && node.first_child()) {
            // Going down before going on to the next sibling keeps the text in document order: a,
            // then an element holding b, then c, gives abc.
            node = node.first_child();
            continue;
        }
        // Climbs out of finished elements until one has a next sibling. Stopping at the starting
        // element keeps the walk from running on into that element's own siblings.
        while (node != element && !node.next_sibling())
            node = node.parent();
        if (node == element)
            break;
        node = node.next_sibling();
    }
}
} // namespace

QString ElementText(pugi::xml_node element)
{
    const pugi::xml_node first = element.first_child();
    if (!first)
        return {};
    // The usual case of a single text node is answered without a walk.
    if (!first.next_sibling() &&
        (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata))
        return QString::fromUtf8(first.value());
    // Inline markup or a comment beside the text: read the text content, so that a single
    // <dc:title>Foo <!-- x --></dc:title> does not stop the whole book from opening.
    QByteArray text;
    appendText(element, text);
    return QString::fromUtf8(text);
}

QString AttributeText(pugi::xml_node element, const char *name)
{
    // A missing attribute and an empty one both give empty text; HasAttribute tells them apart.
    return QString::fromUtf8(element.attribute(name).value());
}

bool HasAttribute(pugi::xml_node element, const char *name)
{
    return bool(element.attribute(name));
}

// Stricter than IsExactlyNamedNode: the namespace has to fit for a name without a prefix too.
// Skipping other node types passes over the declaration, comments and doctype before the root
// element.
pugi::xml_node FindTopLevelNode(pugi::xml_node document, std::string_view name, QStringView uri)
{
    for (pugi::xml_node child = document.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        if (NodeNameView(child) != name && LocalNameView(child) != name)
            continue;
        if (vornelle::AsciiEqualsIgnoreCase(QStringView(NamespaceURI(child)), uri))
            return child;
    }
    return {};
}

QByteArray XmlBytesToUtf8(const QByteArray &bytes)
{
    auto decodeAs = [&bytes](QStringConverter::Encoding encoding) {
        QStringDecoder decoder(encoding);
        return QString(decoder.decode(bytes)).toUtf8();
    };
    // Compared as unsigned, since plain char may be signed and 0xEF would then never match.
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        return bytes.mid(3);
    // Has to be tested before UTF-16: the UTF-32 mark FF FE 00 00 begins with the UTF-16 mark FF
    // FE.
    if (n >= 4 && b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0)
        return decodeAs(QStringConverter::Utf32LE);
    if (n >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF)
        return decodeAs(QStringConverter::Utf32BE);
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE)
        return decodeAs(QStringConverter::Utf16LE);
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF)
        return decodeAs(QStringConverter::Utf16BE);
    // Without a mark, an XML declaration in UTF-16 still shows by the zero byte beside each ASCII
    // character. This must precede the label, which DeclaredXmlEncoding can read only where such
    // characters take one byte.
    if (n >= 4 && b[0] == '<' && b[1] == 0 && b[2] == '?' && b[3] == 0)
        return decodeAs(QStringConverter::Utf16LE);
    if (n >= 4 && b[0] == 0 && b[1] == '<' && b[2] == 0 && b[3] == '?')
        return decodeAs(QStringConverter::Utf16BE);

    const QByteArray label = DeclaredXmlEncoding(bytes);
    if (label.isEmpty() ||
        AsciiEqualsIgnoreCase(std::string_view(label.constData(), label.size()), "utf-8"))
        return bytes;
    QStringDecoder decoder(label.constData());
    if (!decoder.isValid())
        return bytes; // unknown label: read as UTF-8, as for an undeclared document
    // The declaration inside the text is left unchanged and still names the old encoding, so
    // whoever parses the result has to be told that it is UTF-8, as load does.
    return QString(decoder.decode(bytes)).toUtf8();
}

} // namespace vornelle
