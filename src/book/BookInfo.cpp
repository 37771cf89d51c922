/*
 * Turns a loaded book into indented JSON text whose keys keep a fixed order. BookInfoJson walks
 * the book from top to bottom and feeds a small streaming writer, which appends to one byte buffer
 * and remembers for the open containers whether a comma is due. Helpers write the shapes that
 * repeat: string lists, people and the nested table of contents. Calls must be properly nested,
 * with a key directly before its value or container inside an object, since the writer does not
 * check this.
 */
#include "BookInfo.h"

#include "BookModel.h"
#include "PackageReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <vector>

namespace vornelle {

namespace {

// QJsonObject sorts its keys; this writer keeps them in the documented order.
class JsonWriter
{
public:
    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }
    // The name goes out unescaped, so it must hold nothing that JSON would need escaped. The flag
    // set at the end keeps what follows on the same line and without a comma.
    void key(const char *name)
    {
        separate();
        newline();
        m_out += '"';
        m_out += name;
        m_out += "\": ";
        m_afterKey = true;
    }
    void value(const QString &text)
    {
        separate();
        if (!m_afterKey)
            newline();
        m_afterKey = false;
        // Let Qt do the escaping of one string.
        QByteArray quoted = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
        // The compact array reads ["text"]; dropping its first and last byte leaves the quoted and
        // escaped string.
        m_out += quoted.mid(1, quoted.size() - 2);
    }
    QByteArray result() const { return m_out + '\n'; }

private:
    void open(char bracket)
    {
        separate();
        // The outermost bracket starts the text, so it gets no newline; a bracket after a key
        // stays on the key's line.
        if (!m_afterKey && !m_first.empty())
            newline();
        m_afterKey = false;
        m_out += bracket;
        m_first.push_back(true);
    }
    void close(char bracket)
    {
        const bool empty = m_first.back();
        // Popped before the newline, so that the closing bracket is indented like the line that
        // opened it. An empty container gets no newline and comes out as [] or {}.
        m_first.pop_back();
        if (!empty)
            newline();
        m_out += bracket;
    }
    void separate()
    {
        // After a key the comma was already dealt with by key(), and outside a container none is
        // due.
        if (m_afterKey || m_first.empty())
            return;
        if (!m_first.back())
            m_out += ',';
        m_first.back() = false;
    }
    void newline()
    {
        m_out += '\n';
        m_out += QByteArray(qsizetype(m_first.size()) * 2, ' ');
    }

    QByteArray m_out;
    std::vector<bool> m_first; // per open container: nothing written in it yet
    bool m_afterKey = false;
};

void writeStrings(JsonWriter &json, const QStringList &texts)
{
    json.beginArray();
    for (const QString &text : texts)
        json.value(text);
    json.endArray();
}

// Each person as {"name", "roles"}, the roles as written (MARC relator codes).
void writePeople(JsonWriter &json, const std::vector<TBookPerson> &people)
{
    json.beginArray();
    for (const TBookPerson &person : people) {
        json.beginObject();
        json.key("name");
        json.value(person.name);
        json.key("roles");
        writeStrings(json, person.roles);
        json.endObject();
    }
    json.endArray();
}

// Calls itself once for each node, so the nesting follows the tree. A node without a ref gets no
// "href" key, while "children" is written even for a leaf, as [].
void writeToc(JsonWriter &json, const std::vector<TTocNode> &nodes)
{
    json.beginArray();
    for (const TTocNode &node : nodes) {
        json.beginObject();
        json.key("caption");
        json.value(node.caption);
        if (node.ref) {
            json.key("href");
            json.value(node.ref->href);
        }
        json.key("children");
        writeToc(json, node.children);
        json.endObject();
    }
    json.endArray();
}

} // namespace

QByteArray BookInfoJson(const TBook &book, const QString &file, TOpenOutcome outcome)
{
    JsonWriter json;
    json.beginObject();
    json.key("file");
    json.value(file);
    json.key("outcome");
    json.value(outcome == TOpenOutcome::Ok ? QStringLiteral("ok") : UnknownEbookFormatText());
    json.key("caption");
    json.value(book.FCaption);
    json.key("docRoot");
    json.value(book.FDocRoot);

    json.key("metadata");
    json.beginObject();
    // Pairs of key and pointer into the book: the order here is the order in the output, and no
    // text is copied.
    const std::pair<const char *, const QString *> metadata[] = {
        {"title", &book.FMetaTitle},         {"creator", &book.FMetaCreator},
        {"language", &book.FMetaLang},       {"description", &book.FMetaDesc},
        {"publisher", &book.FMetaPublisher}, {"rights", &book.FMetaRights},
        {"identifier", &book.FMetaIdent}};
    for (const auto &[name, text] : metadata) {
        json.key(name);
        json.value(*text);
    }
    json.key("creators");
    writePeople(json, book.FMetaCreators);
    json.key("contributors");
    writePeople(json, book.FMetaContributors);
    json.key("languages");
    writeStrings(json, book.FMetaLanguages);
    json.key("date");
    json.value(book.FMetaDate);
    json.key("modified");
    json.value(book.FMetaModified);
    json.key("subjects");
    writeStrings(json, book.FMetaSubjects);
    json.key("series");
    json.value(book.FMetaSeries);
    json.key("seriesIndex");
    json.value(book.FMetaSeriesIndex);
    json.endObject();

    json.key("items");
    json.beginArray();
    for (const auto &item : book.FItems) {
        json.beginObject();
        const std::pair<const char *, const QString *> fields[] = {
            {"caption", &item->caption}, {"filename", &item->filename}, {"href", &item->href},
            {"anchor", &item->anchor},   {"order", &item->order},       {"id", &item->id}};
        for (const auto &[name, text] : fields) {
            json.key(name);
            json.value(*text);
        }
        json.endObject();
    }
    json.endArray();

    json.key("readingOrder");
    json.beginArray();
    // The entries are dereferenced unchecked, so the reading order must hold no null pointers.
    for (const THRef *entry : book.FReadingOrder)
        json.value(entry->href);
    json.endArray();

    json.key("toc");
    writeToc(json, book.FToc);
    json.endObject();
    return json.result();
}

} // namespace vornelle
