#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QtGlobal>

namespace vornelle {

// Expands, in a document's UTF-8 bytes, the entity references the XML parser would leave as
// they stand but the engine expands: entities the document declares in its own document type
// (<!DOCTYPE html [<!ENTITY mdash "&#x2014;">]>), and the HTML named references ("&nbsp;")
// in documents that declare an XHTML document type or are read as HTML. What they stand for
// goes into the bytes (as character references for HTML names), so that the parser then makes
// the same text the engine shows. Nothing else changes.
class EntityExpander final
{
public:
    // The engine refuses documents whose entities expand to more text than this, all
    // references together.
    static constexpr qint64 kMaxExpansion = 1024 * 1024;

    // html: the document is read as HTML (text/html), where HTML names always count and an
    // unknown "&name;" is plain text.
    explicit EntityExpander(bool html) : m_html(html) {}

    // The bytes with the references expanded. Throws EError saying why the engine would not
    // show the document's text: a reference to an entity that is declared nowhere, entities
    // that refer to each other without end, or that expand past kMaxExpansion.
    QByteArray expand(QByteArrayView utf8);

private:
    qsizetype readProlog(QByteArrayView s);
    // Reads the declaration that starts at at ("<!DOCTYPE"); the position after it.
    qsizetype readDoctype(QByteArrayView s, qsizetype at);
    qsizetype readInternalSubset(QByteArrayView s, qsizetype at);
    qsizetype readEntityDeclaration(QByteArrayView s, qsizetype at);
    void expandText(QByteArrayView s, QByteArray &out, int level);
    void expandReference(const QByteArray &name, QByteArray &out, int level);

    struct Entity
    {
        QByteArray text; // the replacement text: character references already expanded
        bool external = false;
        bool expanding = false;
    };

    bool m_html = false;
    bool m_htmlNames = false; // HTML named references count
    QHash<QByteArray, Entity> m_entities;
    qsizetype m_outputLimit = 0; // the size the output may reach inside an expansion
    qint64 m_expanded = 0;
    qsizetype m_doctypeAt = -1; // where the document type declaration starts
};

} // namespace vornelle
