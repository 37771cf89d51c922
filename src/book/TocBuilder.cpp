/*
 * Turns an NCX or a navigation document into a tree of contents nodes, linked to the book's
 * entries where their addresses name one. TEntryIndex maps normalised archive paths to positions
 * in FItems; TTocBuilder walks the XML, asks the index about each address, and appends a new entry
 * to FItems for a place inside a document. The index is brought up to date before each lookup,
 * since a later address may name an entry made by an earlier one. Depth is limited per nesting,
 * while the node count runs on over all calls to one builder.
 */
#include "TocBuilder.h"

#include "BookModel.h"
#include "EpubNamespaces.h"
#include "Href.h"
#include "StringUtils.h"
#include "XmlDoc.h"

namespace vornelle {

TEntryIndex::TEntryIndex(TBook &book) : m_book(book)
{
    update();
}

QString TEntryIndex::keyFor(const QString &archivePath, const QString *fragment)
{
    // Composed form makes an accented letter equal to the same letter written with a combining
    // accent. The fragment is only lower-cased: Text/Ch1.xhtml with Sec2 becomes
    // text/ch1.xhtml#sec2.
    QString key = AsciiLower(archivePath).normalized(QString::NormalizationForm_C);
    if (fragment)
        key += u'#' + AsciiLower(*fragment);
    return key;
}

void TEntryIndex::update()
{
    // m_indexed keeps its place between calls, so each entry is handled once. This holds only
    // while FItems grows at its end; removing or reordering entries would leave wrong positions in
    // m_first.
    for (; m_indexed < m_book.FItems.size(); ++m_indexed) {
        const THRef &entry = *m_book.FItems[m_indexed];
        const HrefParts parts = SplitFragment(entry.href);
        const auto path = ResolveArchivePath(m_book.FDocRoot, parts.path);
        if (!path)
            continue;
        const QString key = keyFor(*path, parts.fragment ? &*parts.fragment : nullptr);
        // The earliest position is kept when keys repeat; find compares these positions to tell
        // which entry comes first.
        if (!m_first.contains(key))
            m_first.insert(key, m_indexed);
    }
}

TEntryIndex::Match TEntryIndex::find(const QString &baseDir, const QString &address) const
{
    const HrefParts parts = SplitFragment(address);
    const auto path = ResolveArchivePath(baseDir, parts.path);
    if (!path)
        return {};
    const QString docKey = keyFor(*path, nullptr);
    // Entries with a fragment are keyed with it, so the address of a bare document looks for an
    // entry that has no fragment either.
    if (!parts.fragment) {
        const auto it = m_first.constFind(docKey);
        return it == m_first.constEnd() ? Match{} : Match{m_book.FItems[*it].get(), true};
    }
    // An entry whose address is this one exactly, or the entry of the document it points into:
    // whichever comes first in the list.
    const auto exact = m_first.constFind(keyFor(*path, &*parts.fragment));
    const auto document = m_first.constFind(docKey);
    // Larger than any real position, so a missing candidate loses the comparison below without a
    // case of its own.
    const size_t none = size_t(-1);
    const size_t exactAt = exact == m_first.constEnd() ? none : *exact;
    const size_t documentAt = document == m_first.constEnd() ? none : *document;
    if (exactAt == none && documentAt == none)
        return {};
    // With the document at 3 and the exact entry at 7 the document wins and exact is false, so
    // addEntryNode makes a new entry for the place.
    if (exactAt < documentAt)
        return {m_book.FItems[exactAt].get(), true};
    return {m_book.FItems[documentAt].get(), false};
}

TTocBuilder::TTocBuilder(TBook &book, TEntryIndex &index, QString baseDir)
    : m_book(book), m_index(index), m_baseDir(std::move(baseDir))
{}

// The count is never reset. Callers ask before they append, so a refusal leaves the tree as it
// was.
bool TTocBuilder::takeNode()
{
    if (m_nodes >= kMaxNodes)
        return false;
    ++m_nodes;
    return true;
}

// The returned pointer leads into parent and is good only until parent grows again; callers fill
// the node's children before they add its next sibling.
TTocNode *TTocBuilder::addEntryNode(std::vector<TTocNode> &parent, const QString &address,
                                    const QString &label, bool hasLabel, size_t position)
{
    m_index.update();
    const TEntryIndex::Match match = m_index.find(m_baseDir, address);
    if (!match.entry)
        return nullptr;
    THRef *entry = match.entry;
    if (match.exact) {
        // The document's own entry: it takes the label, and the node shows it.
        if (hasLabel)
            entry->caption = label;
        parent.push_back({entry->caption, entry, {}});
        return &parent.back();
    }
    auto place = std::make_unique<THRef>();
    place->id = entry->id;
    place->filename = entry->filename;
    // The fragment is certain to exist here: find reports an inexact match only for an address
    // that has one.
    const QString fragment = AsciiLower(*SplitFragment(address).fragment);
    // Built from the entry's own path, not from the address: the address is relative to m_baseDir,
    // whereas TEntryIndex::update resolves every href against FDocRoot.
    place->href = SplitFragment(entry->href).path + u'#' + fragment;
    place->anchor = fragment;
    // An entry of order 5 and a position of 2 give 5.2.
    place->order = entry->order + u'.' + QString::number(position);
    place->caption = hasLabel ? label : entry->caption;
    m_book.FItems.push_back(std::move(place));
    // Fetched from the list because place is empty after the move.
    THRef *made = m_book.FItems.back().get();
    parent.push_back({made->caption, made, {}});
    return &parent.back();
}

void TTocBuilder::AddNavPoints(std::vector<TTocNode> &parent, pugi::xml_node node)
{
    const DepthGuard guard(m_depth);
    if (m_depth > kMaxDepth)
        return;
    // Counts every child node, not just navPoints: the loop header advances it on each continue as
    // well.
    size_t position = 0;
    for (pugi::xml_node child = node.first_child(); child;
         child = child.next_sibling(), ++position) {
        if (!IsExactlyNamedNode(child, "navPoint", kNcxNamespace))
            continue;
        const pugi::xml_node content = FindChildNodeNS(child, "content", kNcxNamespace);
        if (!content)
            continue;
        // Taken before the lookup, so a navPoint that names nothing in the book uses up a node
        // too.
        if (!takeNode())
            return;
        const QString address = AsciiLower(AttributeText(content, "src"));
        const pugi::xml_node labelNode = FindNodePathNS(child, {"navLabel", "text"}, kNcxNamespace);
        const QString label = labelNode ? ElementText(labelNode) : QString();
        TTocNode *added = addEntryNode(parent, address, label, bool(labelNode), position);
        // A navPoint without an entry is dropped together with everything nested in it, unlike an
        // li in addNavNode, which keeps its place.
        if (added)
            AddNavPoints(added->children, child);
    }
}

namespace {
// Any namespace prefix and the case of A-Z are ignored.
bool isElement(pugi::xml_node node, std::string_view localName)
{
    return node.type() == pugi::node_element &&
           AsciiEqualsIgnoreCase(LocalNameView(node), localName);
}

// Tokens are compared whole and with case, so toc-brief does not count as toc. Only spaces split
// the list, hence FindTocNav passes simplified text, in which tabs and line breaks have become
// spaces.
bool hasToken(const QString &list, QStringView token)
{
    const auto tokens = QStringView(list).split(u' ', Qt::SkipEmptyParts);
    for (QStringView t : tokens) {
        if (t.trimmed() == token)
            return true;
    }
    return false;
}

// The words for a label that shows a picture instead: the picture's alt text, else its
// aria-label or title, else the aria-label or title of the label element.
QString pictureLabel(pugi::xml_node label)
{
    // Simplifying makes a text of nothing but white space empty, so the next attribute gets its
    // turn.
    const auto text = [](pugi::xml_node node, const char *name) {
        return AttributeText(node, name).simplified();
    };
    if (const pugi::xml_node picture =
            label.find_node([](pugi::xml_node node) { return isElement(node, "img"); })) {
        for (const char *name : {"alt", "aria-label", "title"}) {
            if (const QString words = text(picture, name); !words.isEmpty())
                return words;
        }
    }
    for (const char *name : {"aria-label", "title"}) {
        if (const QString words = text(label, name); !words.isEmpty())
            return words;
    }
    return {};
}

} // namespace

pugi::xml_node FindTocNav(pugi::xml_node document)
{
    const auto isNav = [](pugi::xml_node node) {
        return isElement(node, "nav");
    };
    const pugi::xml_node toc = document.find_node([&isNav](pugi::xml_node node) {
        return isNav(node) && hasToken(AttributeText(node, "epub:type").simplified(), u"toc");
    });
    return toc ? toc : document.find_node(isNav);
}

// Positions in a navigation document count elements only: the white space kept between them
// is no part of the structure.
void TTocBuilder::AddNavList(std::vector<TTocNode> &parent, pugi::xml_node node)
{
    size_t position = 0;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element)
            addNavNode(parent, child, position++);
    }
}

void TTocBuilder::addNavNode(std::vector<TTocNode> &parent, pugi::xml_node node, size_t position)
{
    const DepthGuard guard(m_depth);
    if (m_depth > kMaxDepth)
        return;
    if (node.type() != pugi::node_element)
        return;
    if (!isElement(node, "li")) {
        // Takes no node from the count, but does use a level of depth: AddNavList has no guard of
        // its own, so the recursion between the two is bounded here.
        AddNavList(parent, node); // lists and wrappers pass their items through
        return;
    }
    pugi::xml_node label;
    for (pugi::xml_node c = node.first_child(); c && !label; c = c.next_sibling()) {
        if (isElement(c, "a") || isElement(c, "span"))
            label = c;
    }
    if (!takeNode())
        return;
    QString caption = label ? ElementText(label).simplified() : QString();
    if (caption.isEmpty() && label)
        caption = pictureLabel(label);
    // For an li without a label the handle is null, isElement is false and href stays empty, which
    // leads to the node without an entry below.
    const QString href = isElement(label, "a") ? AttributeText(label, "href").trimmed() : QString();
    TTocNode *added = nullptr;
    // An empty caption is passed as no label, so that it does not wipe out the caption the entry
    // already has.
    if (!href.isEmpty())
        added = addEntryNode(parent, AsciiLower(href), caption, !caption.isEmpty(), position);
    if (!added) {
        // A heading, or a link to something outside the book: still a node, so that the
        // entries nested under it keep their place.
        parent.push_back({caption, nullptr, {}});
        added = &parent.back();
    }
    size_t childPosition = 0;
    // The label is skipped but still counted, so childPosition stays the index among the element
    // children. The recursion appends only to added->children; parent does not grow meanwhile,
    // which keeps added valid.
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element)
            continue;
        if (c != label)
            addNavNode(added->children, c, childPosition);
        ++childPosition;
    }
}

} // namespace vornelle
