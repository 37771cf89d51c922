/*
 * Decides how the fixed-size pages of a book stand side by side. The reading order is first turned
 * into one SpreadPage per document from the package's spine data; pairing then works on that list
 * alone and gives each page a partner index, and the side a page is shown on comes from both
 * lists. Position i means the same document in all of them, so they must stem from one reading
 * order, and pairing and side query need the same direction and view shape. The size of a page is
 * found separately, by pattern matching on the start of the document's text.
 */
#include "Spreads.h"

#include "BookModel.h"
#include "TocBuilder.h"

#include <QRegularExpression>
#include <QString>

namespace vornelle {

namespace {

bool hasProperty(const QStringList &properties, const char *name)
{
    // Both the rendition: prefixed form and the bare page-spread-* of EPUB 3.0 are met.
    const QString bare = QString::fromLatin1(name);
    // Whole list entries are compared, so a name is not found inside a longer property.
    return properties.contains(bare, Qt::CaseInsensitive) ||
           properties.contains(u"rendition:"_qs + bare, Qt::CaseInsensitive);
}

} // namespace

std::vector<SpreadPage> SpreadPagesOf(const TBook &book)
{
    const TPackageInfo &package = book.FPackage;
    const QHash<QString, int> spineIndex = package.spineIndexByKey();
    // Anything unrecognised, an empty value included, falls through to Landscape, the same result
    // as auto and landscape.
    const auto when = [](const QString &value) {
        if (value.compare(u"none", Qt::CaseInsensitive) == 0)
            return SpreadWhen::Never;
        if (value.compare(u"both", Qt::CaseInsensitive) == 0 ||
            value.compare(u"portrait", Qt::CaseInsensitive) == 0)
            return SpreadWhen::Always;
        return SpreadWhen::Landscape;
    };
    const SpreadWhen bookSpread = when(package.spread.trimmed());
    // Each pass of the loop pushes exactly one entry, on the early path too, so that index i here
    // stays index i of the reading order.
    std::vector<SpreadPage> pages;
    pages.reserve(book.FReadingOrder.size());
    for (const THRef *document : book.FReadingOrder) {
        SpreadPage page;
        const QString key = TEntryIndex::keyFor(document->filename, nullptr);
        page.spread = bookSpread;
        // The facing page is put into an HTML page's tree; an SVG document has none.
        const bool svg = book.FMediaTypes.value(key).contains(u"svg"_qs, Qt::CaseInsensitive);
        const auto it = spineIndex.constFind(key);
        if (it == spineIndex.cend()) {
            // A cover page the guide names outside the spine: laid out as the book is.
            page.fixed = package.layout == u"pre-paginated";
            if (svg)
                page.spread = SpreadWhen::Never;
            pages.push_back(page);
            continue;
        }
        const SpineItem &item = package.spine[size_t(*it)];
        page.fixed = package.prePaginated(item);
        // The loop does not stop at a match: with several spread properties on one item the last
        // in this order wins, so spread-none beside spread-both ends as Always. With none of them
        // the book's value stays.
        for (const char *value : {"none", "auto", "landscape", "both", "portrait"}) {
            if (hasProperty(item.properties, QByteArray(QByteArray("spread-") + value).constData()))
                page.spread = when(QString::fromLatin1(value));
        }
        // Has to follow the item's own properties, or spread-both on the item would make an SVG
        // page pairable again.
        if (svg)
            page.spread = SpreadWhen::Never;
        if (hasProperty(item.properties, "page-spread-left"))
            page.side = SpreadSide::Left;
        else if (hasProperty(item.properties, "page-spread-right"))
            page.side = SpreadSide::Right;
        else if (hasProperty(item.properties, "page-spread-center"))
            page.side = SpreadSide::Centre;
        pages.push_back(page);
    }
    return pages;
}

// One greedy pass from front to back. Four fixed Auto pages read left to right give 1, 0, 3, 2. If
// page 0 asks for the right side it is passed over and the pairs shift: -1, 2, 1, -1, the last
// page having nothing after it.
std::vector<int> PairSpreads(const std::vector<SpreadPage> &pages, bool rightToLeft,
                             bool portrait)
{
    const SpreadSide first = rightToLeft ? SpreadSide::Right : SpreadSide::Left;
    const SpreadSide second = rightToLeft ? SpreadSide::Left : SpreadSide::Right;
    const SpreadWhen needed = portrait ? SpreadWhen::Always : SpreadWhen::Landscape;
    const auto pairable = [&pages, needed](size_t i) {
        // The comparison relies on the enumerators standing in the order Never, Landscape, Always:
        // a Landscape page passes when the view is landscape, but only Always passes in portrait.
        return pages[i].fixed && pages[i].spread >= needed && pages[i].side != SpreadSide::Centre;
    };
    std::vector<int> partners(pages.size(), -1);
    for (size_t i = 0; i < pages.size(); ++i) {
        // A page that asks for the second side has nothing before it in its spread.
        if (!pairable(i) || pages[i].side == second)
            continue;
        const size_t next = i + 1;
        // A next page that asks for the first side is not taken; the following pass tries it as
        // the start of its own spread.
        if (next < pages.size() && pairable(next) && pages[next].side != first) {
            partners[i] = int(next);
            partners[next] = int(i);
            // Together with the loop's own step this passes over the partner, so no page ends up
            // in two spreads.
            ++i;
        }
    }
    return partners;
}

SpreadSide ShownSide(const std::vector<SpreadPage> &pages, const std::vector<int> &partners,
                     size_t i, bool rightToLeft, bool portrait)
{
    if (i >= pages.size() || i >= partners.size() || !pages[i].fixed)
        return SpreadSide::Centre;
    if (partners[i] >= 0) {
        const bool earlier = int(i) < partners[i];
        // The earlier page of a pair goes left, or right in a right-to-left book: for page 4
        // paired with 5 and rightToLeft set, both operands are true, the test fails and the result
        // is Right.
        return earlier != rightToLeft ? SpreadSide::Left : SpreadSide::Right;
    }
    // A page alone keeps to its side only where pages pair at all, as in a book.
    if (portrait || pages[i].spread == SpreadWhen::Never)
        return SpreadSide::Centre;
    // Auto is never returned; a lone page with no wish is centred.
    return pages[i].side == SpreadSide::Auto ? SpreadSide::Centre : pages[i].side;
}

QSizeF FixedPageSize(const QByteArray &document)
{
    const QString text = QString::fromUtf8(document.left(64 * 1024));
    static const QRegularExpression metaTag(
        uR"(<meta\b[^>]*\bname\s*=\s*["']viewport["'][^>]*>)"_qs,
        QRegularExpression::CaseInsensitiveOption);
    // The back-reference ends the value at the kind of quote that opened it, so the other kind may
    // occur inside.
    static const QRegularExpression content(uR"(\bcontent\s*=\s*(["'])(.*?)\1)"_qs,
                                            QRegularExpression::CaseInsensitiveOption);
    // Only numbers match: a content of width=600, height=800 gives 600 by 800, while
    // width=device-width gives no match and so no size.
    static const QRegularExpression width(uR"(\bwidth\s*=\s*([0-9]+(?:\.[0-9]+)?))"_qs,
                                          QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression height(uR"(\bheight\s*=\s*([0-9]+(?:\.[0-9]+)?))"_qs,
                                           QRegularExpression::CaseInsensitiveOption);
    const auto sizeIn = [](const QString &s) {
        const QRegularExpressionMatch w = width.match(s), h = height.match(s);
        if (!w.hasMatch() || !h.hasMatch())
            return QSizeF();
        const QSizeF size(w.captured(1).toDouble(), h.captured(1).toDouble());
        return size.width() > 0 && size.height() > 0 ? size : QSizeF();
    };
    const QRegularExpressionMatch meta = metaTag.match(text);
    if (meta.hasMatch()) {
        const QRegularExpressionMatch c = content.match(meta.captured(0));
        // A viewport with a content attribute settles the matter even when it yields no size; the
        // SVG patterns are not tried after it.
        if (c.hasMatch())
            return sizeIn(c.captured(2));
    }
    // An SVG document: its root's width and height, else its viewBox.
    static const QRegularExpression svgTag(uR"(<(?:[A-Za-z_][\w.-]*:)?svg\b[^>]*>)"_qs);
    const QRegularExpressionMatch svg = svgTag.match(text);
    // An svg element after the body tag is a picture within an HTML page, so its size is not the
    // page's.
    if (!svg.hasMatch() || text.left(svg.capturedStart()).contains(u"<body"_qs, Qt::CaseInsensitive))
        return QSizeF();
    const QString tag = svg.captured(0);
    // The white space required before the name keeps stroke-width from matching. Plain numbers and
    // px are accepted; a width of 100% fails here and leaves the decision to the viewBox.
    static const QRegularExpression svgWidth(uR"(\swidth\s*=\s*["']\s*([0-9]+(?:\.[0-9]+)?)(?:px)?\s*["'])"_qs);
    static const QRegularExpression svgHeight(uR"(\sheight\s*=\s*["']\s*([0-9]+(?:\.[0-9]+)?)(?:px)?\s*["'])"_qs);
    const QRegularExpressionMatch w = svgWidth.match(tag), h = svgHeight.match(tag);
    if (w.hasMatch() && h.hasMatch()) {
        const QSizeF size(w.captured(1).toDouble(), h.captured(1).toDouble());
        if (size.width() > 0 && size.height() > 0)
            return size;
    }
    // The first two numbers are the origin and are not captured: 0 0 1200 1600 gives 1200 by 1600.
    // A captured text that is no number, such as 1.2.3, converts to 0 and is refused by the test
    // below.
    static const QRegularExpression viewBox(
        uR"(\sviewBox\s*=\s*["']\s*[-0-9.eE]+[\s,]+[-0-9.eE]+[\s,]+([0-9.eE]+)[\s,]+([0-9.eE]+)\s*["'])"_qs);
    const QRegularExpressionMatch box = viewBox.match(tag);
    if (box.hasMatch()) {
        const QSizeF size(box.captured(1).toDouble(), box.captured(2).toDouble());
        if (size.width() > 0 && size.height() > 0)
            return size;
    }
    return QSizeF();
}

} // namespace vornelle
