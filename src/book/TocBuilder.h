#pragma once

#include <pugixml.hpp>
#include <QHash>
#include <QString>
#include <vector>

namespace vornelle {

class TBook;
class THRef;
struct TTocNode;

// Finds the navigation entry that an address names. Addresses are URL references relative to
// the document they were written in; entries are matched by the archive path they resolve to
// (%-escapes decoded, dot segments resolved, case of A-Z ignored), so a contents file in
// another folder than the package still finds its documents.
class TEntryIndex
{
public:
    explicit TEntryIndex(TBook &book);

    // Takes in entries appended to the book since the last call.
    void update();

    struct Match
    {
        THRef *entry = nullptr;
        bool exact = false; // the address names the entry itself, not a place inside it
    };
    // baseDir: folder of the document the address was written in. The first entry in list
    // order that the address names exactly, or whose document it points into.
    Match find(const QString &baseDir, const QString &address) const;

    // The key under which an archive path and optional fragment are matched.
    static QString keyFor(const QString &archivePath, const QString *fragment);

private:
    TBook &m_book;
    size_t m_indexed = 0;
    QHash<QString, size_t> m_first; // key -> position in FItems of the first entry with it
};

// Builds the contents tree and the entries for places inside documents.
class TTocBuilder
{
public:
    // Real contents hold a few thousand nodes; a hostile file holding millions must not fill
    // the memory (each node may add an entry) or the contents pane. Nodes past this many are
    // left out.
    static constexpr size_t kMaxNodes = 100000;

    TTocBuilder(TBook &book, TEntryIndex &index, QString baseDir);

    // Walks the children of an NCX navMap (or navPoint) element, appending to parent.
    void AddNavPoints(std::vector<TTocNode> &parent, pugi::xml_node node);
    // Walks an EPUB 3 navigation element: every li becomes a node, nested lists its children.
    // A label that is a picture takes the picture's alt text, else its aria-label or title,
    // else those of the link itself.
    void AddNavList(std::vector<TTocNode> &parent, pugi::xml_node node);

private:
    void addNavNode(std::vector<TTocNode> &parent, pugi::xml_node node, size_t position);
    // Appends a node for address; makes a new entry for a place inside a document.
    // Returns null when the address names nothing in the book.
    TTocNode *addEntryNode(std::vector<TTocNode> &parent, const QString &address,
                           const QString &label, bool hasLabel, size_t position);

    // Real contents nest a few levels; a hostile file nesting thousands must not exhaust the
    // stack. Deeper levels are left out of the tree.
    static constexpr int kMaxDepth = 200;
    struct DepthGuard
    {
        explicit DepthGuard(int &depth) : m_depth(depth) { ++m_depth; }
        ~DepthGuard() { --m_depth; }
        int &m_depth;
    };

    // Whether another node may be added; counts it when so.
    bool takeNode();

    TBook &m_book;
    TEntryIndex &m_index;
    QString m_baseDir;
    int m_depth = 0;
    size_t m_nodes = 0;
};

// The navigation element of an EPUB 3 navigation document: the first nav whose epub:type
// lists "toc", else the first nav. Null when the document has none.
pugi::xml_node FindTocNav(pugi::xml_node document);

} // namespace vornelle
