/*
 * Rewrites an SVG cover so that an href left in it either points inside the drawing or, on an
 * image element, carries the picture itself as a data: address. SanitizeSvg parses the bytes, has
 * Sanitizer edit the tree in place and prints the result as UTF-8. One walk over the tree cleans
 * attributes and style text and only notes the nodes to drop; they are removed after it, and the
 * xlink prefix is declared last if a rename needs it. The picture count and decoded size add up
 * over the whole document.
 */
#include "SvgSanitizer.h"

#include "Errors.h"
#include "StringUtils.h"
#include "XmlDoc.h"

#include <pugixml.hpp>
#include <QRegularExpression>
#include <string_view>
#include <utility>
#include <vector>

namespace vornelle {

namespace {

// Counted in steps below the document's top-level nodes, text nodes included: the root element is
// at 0, a node at 1000 still passes and one at 1001 throws.
constexpr int kMaxDepth = 1000;
// Pictures of the book read for one SVG; real covers have one.
constexpr int kMaxBookPictures = 64;
constexpr std::string_view kXlinkHref = "xlink:href";

// Same wording as cannotDecode in CoverRenderer.cpp, which is local to that file; keep the two in
// step.
QString invalidSvg(const QString &why)
{
    return QStringLiteral("the cover picture cannot be decoded (%1)").arg(why);
}

// The prefix is ignored, since a document may bind any prefix to the XLink namespace: "href",
// "xlink:href" and "x:href" match, "hreflang" does not.
bool isHrefAttribute(std::string_view name)
{
    const size_t colon = name.rfind(':');
    return (colon == std::string_view::npos ? name : name.substr(colon + 1)) == "href";
}

std::string_view localName(pugi::xml_node element)
{
    const std::string_view name = element.name();
    const size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Made for one document: its limits and its list of nodes start fresh and are not reset by run().
class Sanitizer
{
public:
    explicit Sanitizer(const SvgPictureReader &readPicture) : m_readPicture(readPicture) {}

    void run(pugi::xml_node document)
    {
        int depth = 0;
        pugi::xml_node node = document.first_child();
        // Depth-first without recursion, so deep nesting cannot use up the call stack before the
        // depth check throws.
        while (node) {
            visit(node);
            if (node.first_child()) {
                node = node.first_child();
                if (++depth > kMaxDepth)
                    throw EError(invalidSvg(
                        QStringLiteral("it nests elements more than %1 deep").arg(kMaxDepth)));
                continue;
            }
            // Climbs until a node has a next sibling; reaching the document itself ends the walk.
            while (node != document && !node.next_sibling()) {
                node = node.parent();
                --depth;
            }
            node = node == document ? pugi::xml_node() : node.next_sibling();
        }
        // Removed only now because the walk goes on from the node it has just visited, and a
        // removed node has no siblings to go on to.
        for (pugi::xml_node removed : m_removedNodes)
            removed.parent().remove_child(removed);
        if (m_xlinkNeeded)
            declareXlink(document.find_child(
                [](pugi::xml_node child) { return child.type() == pugi::node_element; }));
    }

private:
    void visit(pugi::xml_node node)
    {
        switch (node.type()) {
        case pugi::node_pi:
        // A processing instruction can name a style sheet and a doctype can define entities;
        // comments and text fall through to the default and stay.
        case pugi::node_doctype:
        case pugi::node_declaration:
            m_removedNodes.push_back(node);
            return;
        case pugi::node_element:
            break;
        default:
            return;
        }
        if (localName(node) == "style")
            disableImports(node);
        cleanAddresses(node);
    }

    // Style sheets could pull in others; the rules are renamed to an at-rule that means nothing.
    static void disableImports(pugi::xml_node style)
    {
        static const QRegularExpression import(QStringLiteral("@import"),
                                               QRegularExpression::CaseInsensitiveOption);
        for (pugi::xml_node text = style.first_child(); text; text = text.next_sibling()) {
            if (text.type() != pugi::node_pcdata && text.type() != pugi::node_cdata)
                continue;
            QString css = QString::fromUtf8(text.value());
            if (css.contains(import))
                text.set_value(css.replace(import, QStringLiteral("@disabled-import")).toUtf8());
        }
    }

    void cleanAddresses(pugi::xml_node element)
    {
        const bool isImage = localName(element) == "image";
        std::vector<pugi::xml_attribute> removed;
        pugi::xml_attribute kept;
        for (pugi::xml_attribute attribute = element.first_attribute(); attribute;
             attribute = attribute.next_attribute()) {
            if (!isHrefAttribute(attribute.name()))
                continue;
            const QString address = QString::fromUtf8(attribute.value()).trimmed();
            if (address.startsWith(u'#'))
                continue;
            // On elements other than image, whatever is not a "#" reference is dropped, data:
            // addresses included.
            const std::optional<QByteArray> dataAddress =
                isImage ? pictureAddress(address) : std::nullopt;
            if (!dataAddress) {
                removed.push_back(attribute);
                continue;
            }
            attribute.set_value(dataAddress->constData());
            kept = attribute;
        }
        // Removed after the loop, which still needs each attribute to find the next, but before
        // the rename below: a refused xlink:href must be gone for an accepted plain href to take
        // its name.
        for (const pugi::xml_attribute &attribute : removed)
            element.remove_attribute(attribute);
        // The renderer reads a picture from xlink:href only; SVG 2 writes a plain href.
        if (kept && std::string_view(kept.name()) != kXlinkHref &&
            !element.attribute(kXlinkHref.data())) {
            kept.set_name(kXlinkHref.data());
            m_xlinkNeeded = true;
        }
    }

    // The data: address that holds the picture address names, or nullopt when it names none
    // that may be drawn.
    std::optional<QByteArray> pictureAddress(const QString &address)
    {
        std::optional<QByteArray> picture;
        if (address.startsWith(QStringLiteral("data:"), Qt::CaseInsensitive)) {
            // Read as the renderer reads it: what follows the last "base64,".
            const qsizetype base64 = address.lastIndexOf(QStringLiteral("base64,"));
            if (base64 >= 0)
                picture = QByteArray::fromBase64(address.mid(base64 + 7).toLatin1());
        } else if (m_readPicture && m_bookPictures < kMaxBookPictures) {
            // Counted before the read, so addresses that yield nothing use up the allowance too,
            // as does a repeated address.
            ++m_bookPictures;
            picture = m_readPicture(address);
        }
        if (!picture)
            return std::nullopt;
        // The content decides, and the new address names the format found. An SVG inside the SVG
        // gives an empty format and is refused.
        const QByteArray format = RasterFormatOf(*picture);
        if (format.isEmpty())
            return std::nullopt;
        const QSize size = DeclaredPictureSize(*picture, format);
        // Every picture of the drawing is decoded whole, and all are kept until it is drawn.
        const qint64 decoded = size.isValid() ? qint64(size.width()) * size.height() * 4 : 0;
        // Stricter than PictureSizeProblem: an unknown size is refused and JPEG gets no exception.
        // The sum may reach 268,435,456 bytes: one 8192 x 8192 picture fits exactly, while 10000 x
        // 10000 passes the side limit but needs 400,000,000. A refused picture adds nothing to the
        // sum.
        if (!size.isValid() || size.width() > PictureLimits::MaxSide ||
            size.height() > PictureLimits::MaxSide ||
            m_decodedBytes + decoded > qint64(PictureLimits::AllocationLimitMiB) * 1024 * 1024)
            return std::nullopt;
        m_decodedBytes += decoded;
        return "data:image/" + format + ";base64," + picture->toBase64();
    }

    void declareXlink(pugi::xml_node root)
    {
        if (root && !root.attribute("xmlns:xlink"))
            root.append_attribute("xmlns:xlink") = "http://www.w3.org/1999/xlink";
    }

    // Refers to the caller's function, which must outlive this object.
    const SvgPictureReader &m_readPicture;
    std::vector<pugi::xml_node> m_removedNodes;
    int m_bookPictures = 0;
    qint64 m_decodedBytes = 0;
    bool m_xlinkNeeded = false;
};

struct ByteArrayWriter final : pugi::xml_writer
{
    QByteArray bytes;
    void write(const void *data, size_t size) override
    {
        // pugixml may hand over the output in several pieces, so each is appended.
        bytes.append(static_cast<const char *>(data), qsizetype(size));
    }
};

} // namespace

QByteArray SanitizeSvg(const QByteArray &svg, const SvgPictureReader &readPicture)
{
    XmlDoc xml;
    try {
        // White space between text elements separates words in a drawing too.
        xml.LoadFromStreamKeepingSpace(svg);
    } catch (const EError &error) {
        throw EError(invalidSvg(QStringLiteral("it is not well-formed XML: %1")
                                    .arg(error.message().section(u'\n', 0, 0))));
    }
    Sanitizer(readPicture).run(xml.Document());
    ByteArrayWriter writer;
    // Raw format adds no indentation or line breaks, which would undo the care taken over white
    // space when loading. UTF-8 needs no XML declaration, and the walk has removed any there was.
    xml.Document().print(writer, "", pugi::format_raw, pugi::encoding_utf8);
    return writer.bytes;
}

} // namespace vornelle
