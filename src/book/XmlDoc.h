#pragma once

#include <initializer_list>
#include <memory>
#include <pugixml.hpp>
#include <QByteArray>
#include <QString>
#include <string_view>

namespace vornelle {

// One parsed XML document. Whitespace-only text between elements is dropped; comments,
// processing instructions and the XML declaration stay as nodes, so positions counted over a
// node list include them. Document type declarations are accepted but never acted on: no DTD
// or external entity is fetched or expanded.
class XmlDoc final
{
public:
    XmlDoc();
    ~XmlDoc();

    // Parses bytes (encoding by byte-order mark or declaration, UTF-8 otherwise). Throws EError
    // with the reason, "Line: N" and the start of the offending line when they are not
    // well-formed XML; an empty stream is not.
    void LoadFromStream(const QByteArray &bytes);
    // For HTML documents, where white space between inline elements separates words: keeps
    // whitespace-only text as nodes.
    void LoadFromStreamKeepingSpace(const QByteArray &bytes);
    void Close();
    bool Active() const { return m_active; }

    // The document node: its children are the top-level nodes.
    pugi::xml_node Document() const;

private:
    void load(const QByteArray &bytes, unsigned options);

    std::unique_ptr<pugi::xml_document> m_doc;
    bool m_active = false;
};

// The message for a document that failed to parse: reason, line break, "Line: N", line break,
// the first 40 characters of that line. utf8 is the text the parser saw.
QString XmlParseErrorText(const QString &reason, const QByteArray &utf8, qsizetype offset);

// Node names as written, prefix included ("dc:title"). Text, comment and CDATA nodes have the
// names "#text", "#comment" and "#cdata-section", so they never match an element's.
QString NodeName(pugi::xml_node node);
std::string_view NodeNameView(pugi::xml_node node);
QString LocalName(pugi::xml_node node);
std::string_view LocalNameView(pugi::xml_node node);
// The namespace URI in scope for the element's prefix (or the default namespace).
QString NamespaceURI(pugi::xml_node node);

// First child of list whose node name equals name, ignoring the case of A to Z.
pugi::xml_node FindChildNode(pugi::xml_node list, std::string_view name);
// FindChildNode along a path of names; none as soon as a step finds nothing, or for no names.
pugi::xml_node FindNodePath(pugi::xml_node list, std::initializer_list<std::string_view> names);
// The element text of FindNodePath's node; empty text when there is none.
QString GetPathText(pugi::xml_node list, std::initializer_list<std::string_view> names);

// The same lookups for documents that may prefix their elements: a node also matches when its
// local name equals name (case of A-Z ignored) and its prefix is bound to the namespace uri.
bool IsNamedNode(pugi::xml_node node, std::string_view name, QStringView uri);
// As IsNamedNode, but the name must match exactly, letter case included.
bool IsExactlyNamedNode(pugi::xml_node node, std::string_view name, QStringView uri);
pugi::xml_node FindChildNodeNS(pugi::xml_node list, std::string_view name, QStringView uri);
pugi::xml_node FindNodePathNS(pugi::xml_node list, std::initializer_list<std::string_view> names,
                              QStringView uri);

// An element's text: empty without children, the value of a lone text or CDATA child, and
// otherwise its whole text content with comments and processing instructions left out.
QString ElementText(pugi::xml_node element);

// An attribute read as text; empty when absent.
QString AttributeText(pugi::xml_node element, const char *name);
bool HasAttribute(pugi::xml_node element, const char *name);

// First top-level node whose namespace URI equals uri (case of A-Z ignored) and whose node name
// or local name equals name exactly.
pugi::xml_node FindTopLevelNode(pugi::xml_node document, std::string_view name, QStringView uri);

bool AsciiEqualsIgnoreCase(std::string_view a, std::string_view b);

// The encoding named by an XML declaration at the very start of bytes ("<?xml" in any letter
// case, white space, then encoding="..."), or empty when there is none or it is no name.
QByteArray DeclaredXmlEncoding(const QByteArray &bytes);

// An XML document's bytes as UTF-8: by its byte-order mark, else its declaration's encoding,
// else as they are (UTF-8). The parser and the error texts then see the same text.
QByteArray XmlBytesToUtf8(const QByteArray &bytes);

} // namespace vornelle
