#pragma once

#include "BookModel.h"
#include "Errors.h"
#include "PackageReader.h"

#include <optional>
#include <QString>
#include <QStringList>

namespace vornelle::test {

// What one open produced: the outcome, or the text of the failure that escaped.
struct OpenResult
{
    std::optional<TOpenOutcome> outcome;
    QString error;
};

inline OpenResult OpenInto(TBook &book, const QString &path)
{
    try {
        return {ReadBookPackage(book, path), {}};
    } catch (const EError &e) {
        return {std::nullopt, e.message()};
    }
}

// The tree as one line per node: two spaces per level, the caption, and " -> href" for nodes
// with an entry. Compact to compare in tests.
inline void AppendToc(const std::vector<TTocNode> &nodes, int depth, QStringList &out)
{
    for (const TTocNode &node : nodes) {
        QString line = QString(depth * 2, u' ') + node.caption;
        if (node.ref)
            line += QStringLiteral(" -> ") + node.ref->href;
        out.append(line);
        AppendToc(node.children, depth + 1, out);
    }
}

inline QStringList TocLines(const TBook &book)
{
    QStringList out;
    AppendToc(book.FToc, 0, out);
    return out;
}

inline QStringList ReadingOrder(const TBook &book)
{
    QStringList out;
    for (const THRef *entry : book.FReadingOrder)
        out.append(entry->href);
    return out;
}

// Entries as "order|id|href|anchor|caption|filename", one per line.
inline QStringList ItemLines(const TBook &book)
{
    QStringList out;
    for (const auto &item : book.FItems) {
        out.append(QStringList{item->order, item->id, item->href, item->anchor, item->caption,
                               item->filename}
                       .join(u'|'));
    }
    return out;
}

} // namespace vornelle::test
