/*
 * Reads the richer metadata of a package (people with roles, languages, dates, subjects, series)
 * into the book, and turns such values into text for display. ReadMoreMetadata empties the book's
 * fields and hands the metadata element to a reader, which makes one pass over the children:
 * Dublin Core elements are stored at once, <meta> elements are collected. Only after that pass are
 * the collected ones applied, because they may refine elements by id in either direction. The
 * display functions share no state with the reader; they work from the stored texts and mostly
 * fall back to the text as written when they cannot interpret it.
 */
#include "BookMetadata.h"

#include "BookModel.h"
#include "EpubNamespaces.h"
#include "StringUtils.h"
#include "XmlDoc.h"

#include <cmath>
#include <optional>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <string>
#include <vector>

namespace vornelle {

namespace {

// The common MARC relator codes and their terms, as the Library of Congress words them (in
// lower case; "Author of introduction, etc." shortened).
struct Relator
{
    QStringView code;
    const char *name;
};
// RelatorName scans this from the front. The codes must be in lower case, as the code looked up is
// lowered first, and they are not strictly sorted ("blw" stands before "bjd"), so a binary search
// would miss some.
constexpr Relator kRelators[] = {
    {u"abr", "abridger"},
    {u"act", "actor"},
    {u"adp", "adapter"},
    {u"aft", "author of afterword"},
    {u"anl", "analyst"},
    {u"ann", "annotator"},
    {u"ant", "bibliographic antecedent"},
    {u"arr", "arranger"},
    {u"art", "artist"},
    {u"asn", "associated name"},
    {u"att", "attributed name"},
    {u"aud", "author of dialog"},
    {u"aui", "author of introduction"},
    {u"aus", "screenwriter"},
    {u"aut", "author"},
    {u"bkd", "book designer"},
    {u"bkp", "book producer"},
    {u"blw", "blurb writer"},
    {u"bjd", "bookjacket designer"},
    {u"ccp", "conceptor"},
    {u"clb", "collaborator"},
    {u"cll", "calligrapher"},
    {u"clr", "colorist"},
    {u"cmm", "commentator"},
    {u"cmp", "composer"},
    {u"cnd", "conductor"},
    {u"com", "compiler"},
    {u"cov", "cover designer"},
    {u"cph", "copyright holder"},
    {u"cre", "creator"},
    {u"csl", "consultant"},
    {u"ctb", "contributor"},
    {u"ctg", "cartographer"},
    {u"cur", "curator"},
    {u"cwt", "commentator for written text"},
    {u"dnr", "donor"},
    {u"drt", "director"},
    {u"dsr", "designer"},
    {u"dte", "dedicatee"},
    {u"dto", "dedicator"},
    {u"dub", "dubious author"},
    {u"edc", "editor of compilation"},
    {u"edt", "editor"},
    {u"egr", "engraver"},
    {u"etr", "etcher"},
    {u"fmo", "former owner"},
    {u"fnd", "funder"},
    {u"his", "host institution"},
    {u"hnr", "honoree"},
    {u"ill", "illustrator"},
    {u"ilu", "illuminator"},
    {u"ins", "inscriber"},
    {u"itr", "instrumentalist"},
    {u"ive", "interviewee"},
    {u"ivr", "interviewer"},
    {u"lbt", "librettist"},
    {u"ltg", "lithographer"},
    {u"lyr", "lyricist"},
    {u"mdc", "metadata contact"},
    {u"mrk", "markup editor"},
    {u"mus", "musician"},
    {u"nrt", "narrator"},
    {u"orm", "organizer"},
    {u"oth", "other"},
    {u"own", "owner"},
    {u"pat", "patron"},
    {u"pbd", "publishing director"},
    {u"pbl", "publisher"},
    {u"pdr", "project director"},
    {u"pfr", "proofreader"},
    {u"pht", "photographer"},
    {u"ppm", "papermaker"},
    {u"prf", "performer"},
    {u"prg", "programmer"},
    {u"prm", "printmaker"},
    {u"pro", "producer"},
    {u"prt", "printer"},
    {u"rbr", "rubricator"},
    {u"rcp", "addressee"},
    {u"red", "redaktor"},
    {u"res", "researcher"},
    {u"rev", "reviewer"},
    {u"rpt", "reporter"},
    {u"sad", "scientific advisor"},
    {u"scl", "sculptor"},
    {u"scr", "scribe"},
    {u"sng", "singer"},
    {u"spk", "speaker"},
    {u"spn", "sponsor"},
    {u"std", "set designer"},
    {u"stl", "storyteller"},
    {u"tch", "teacher"},
    {u"ths", "thesis advisor"},
    {u"trc", "transcriber"},
    {u"trl", "translator"},
    {u"tyd", "type designer"},
    {u"tyg", "typographer"},
    {u"voc", "vocalist"},
    {u"wam", "writer of accompanying material"},
    {u"wdc", "woodcutter"},
    {u"wde", "wood engraver"},
    {u"win", "writer of introduction"},
    {u"wpr", "writer of preface"},
    {u"wst", "writer of supplementary textual content"},
};

// Entries of the lists are shown one to a line: line breaks and runs of spaces inside them
// become one space.
QString oneLine(const QString &text)
{
    return TrimControls(text.simplified());
}

// The same rule as for the one-line fields: the "dc:" prefix as written, or any prefix (or
// none) bound to the Dublin Core namespace.
bool isDcElement(pugi::xml_node node, std::string_view localName)
{
    if (node.type() != pugi::node_element)
        return false;
    // The literal prefix is enough by itself, so a book that writes "dc:creator" without binding
    // "dc" is still read.
    if (AsciiEqualsIgnoreCase(NodeNameView(node), "dc:" + std::string(localName)))
        return true;
    return AsciiEqualsIgnoreCase(LocalNameView(node), localName) &&
           NamespaceURI(node) == kDcNamespace;
}

// The namespace that prefix is bound to where element stands.
QString namespaceOfPrefix(pugi::xml_node element, std::string_view prefix)
{
    const std::string declaration = "xmlns:" + std::string(prefix);
    // The nearest declaration wins, as XML scoping demands. The walk ends at the document node,
    // which is not an element; a prefix bound nowhere gives an empty string.
    for (pugi::xml_node node = element; node && node.type() == pugi::node_element;
         node = node.parent()) {
        if (const pugi::xml_attribute attribute = node.attribute(declaration.c_str()))
            return QString::fromUtf8(attribute.value());
    }
    return {};
}

// An attribute that EPUB 2 puts on Dublin Core elements in the package namespace (opf:role,
// opf:event): with the prefix "opf" (which books write also where they do not bind it), any
// prefix bound to that namespace, or no prefix.
QString opfAttribute(pugi::xml_node element, std::string_view localName)
{
    // The first match in document order decides, even when its value is empty. Unlike the element
    // names, attribute names are compared with case.
    for (pugi::xml_attribute attribute = element.first_attribute(); attribute;
         attribute = attribute.next_attribute()) {
        const std::string_view name = attribute.name();
        const size_t colon = name.find(':');
        if (colon == std::string_view::npos) {
            if (name == localName)
                return QString::fromUtf8(attribute.value()).trimmed();
            continue;
        }
        const std::string_view prefix = name.substr(0, colon);
        // "xmlns" is ruled out because xmlns:role="..." declares a prefix called "role" and is no
        // role attribute.
        if (name.substr(colon + 1) == localName && prefix != "xmlns" &&
            (prefix == "opf" || namespaceOfPrefix(element, prefix) == kOpfNamespace))
            return QString::fromUtf8(attribute.value()).trimmed();
    }
    return {};
}

// One <meta> element of the metadata, EPUB 3 (property, refines, id, the text) or EPUB 2
// (name, content) alike.
struct Meta
{
    QString property;
    QString refines; // the id it refines, without the "#"
    QString id;
    QString name;
    QString content;
    QString text;
};

Meta readMeta(pugi::xml_node element)
{
    Meta meta;
    meta.property = AttributeText(element, "property").trimmed();
    meta.refines = AttributeText(element, "refines").trimmed();
    // Stripped so that the value can be compared directly with ids; a value written without "#"
    // works too.
    if (meta.refines.startsWith(u'#'))
        meta.refines.remove(0, 1);
    meta.id = AttributeText(element, "id").trimmed();
    meta.name = AttributeText(element, "name").trimmed();
    meta.content = oneLine(AttributeText(element, "content"));
    meta.text = oneLine(ElementText(element));
    return meta;
}

// Where a creator or contributor with an id stands, for the refinements that name it.
struct PersonRef
{
    std::vector<TBookPerson> *list = nullptr;
    // An index rather than a pointer to the person, because the vector may move its elements as
    // more people are appended.
    size_t index = 0;
};

void addRole(TBookPerson &person, const QString &role)
{
    if (role.isEmpty())
        return;
    // Compared without case, so a role given both as opf:role="aut" and in a refinement as "AUT"
    // is kept once, in the spelling that came first. as_const keeps the loop from detaching the
    // shared list.
    for (const QString &known : std::as_const(person.roles)) {
        if (AsciiEqualsIgnoreCase(known, role))
            return;
    }
    person.roles.append(role);
}

// Meant for one call of read(): the collected metas, people and dates are not reset between calls.
// The book's fields must be empty beforehand, since lists are appended to and an existing modified
// date would be kept.
class MetadataReader
{
public:
    explicit MetadataReader(TBook &book) : m_book(book) {}

    void read(pugi::xml_node metadata)
    {
        for (pugi::xml_node child = metadata.first_child(); child; child = child.next_sibling()) {
            if (isDcElement(child, "creator"))
                addPerson(m_book.FMetaCreators, child);
            else if (isDcElement(child, "contributor"))
                addPerson(m_book.FMetaContributors, child);
            else if (isDcElement(child, "language"))
                addText(m_book.FMetaLanguages, child);
            else if (isDcElement(child, "subject"))
                addText(m_book.FMetaSubjects, child);
            else if (isDcElement(child, "date"))
                addDate(child);
            else if (IsNamedNode(child, "meta", kOpfNamespace))
                m_metas.push_back(readMeta(child));
        }
        // Refinements may come before what they refine: they are applied once all is read.
        applyMetas();
        // A publication date wins over the first other date, wherever the two stand. With
        // "2009-05-01" marked as creation and "2010-03-02" as publication, the book's date is
        // "2010-03-02".
        m_book.FMetaDate = m_publicationDate ? *m_publicationDate : m_firstDate.value_or(QString());
        // Must follow applyMetas(): a dcterms:modified found there takes precedence, and the EPUB
        // 2 modification date fills in only when there was none.
        if (m_book.FMetaModified.isEmpty())
            m_book.FMetaModified = m_modificationDate.value_or(QString());
    }

private:
    void addPerson(std::vector<TBookPerson> &list, pugi::xml_node element)
    {
        TBookPerson person;
        person.name = oneLine(ElementText(element));
        // Someone without a name is dropped before the id is registered, so refinements of that id
        // find nobody and are ignored.
        if (person.name.isEmpty())
            return;
        addRole(person, opfAttribute(element, "role"));
        list.push_back(std::move(person));
        const QString id = AttributeText(element, "id").trimmed();
        // When an id occurs twice, the first person keeps it. The index is that of the element
        // just appended.
        if (!id.isEmpty() && !m_people.contains(id))
            m_people.insert(id, PersonRef{&list, list.size() - 1});
    }

    static void addText(QStringList &list, pugi::xml_node element)
    {
        const QString text = oneLine(ElementText(element));
        if (!text.isEmpty())
            list.append(text);
    }

    // EPUB 2 tells its dates apart by opf:event: the publication date is the book's date, a
    // modification date its last change; without events the first date is the book's.
    void addDate(pugi::xml_node element)
    {
        const QString date = oneLine(ElementText(element));
        if (date.isEmpty())
            return;
        const QString event = AsciiLower(opfAttribute(element, "event"));
        if (event == u"modification") {
            if (!m_modificationDate)
                m_modificationDate = date;
        } else if (event == u"publication") {
            if (!m_publicationDate)
                m_publicationDate = date;
        } else if (!m_firstDate) {
            // Dates without an event and dates with any other event, such as "creation", both land
            // here. A modification date does not, so a book that has nothing else ends up with an
            // empty date.
            m_firstDate = date;
        }
    }

    void applyMetas()
    {
        // These hold pointers into m_metas, which must not grow or change while they are in use;
        // read() has finished filling it by now.
        QHash<QString, std::vector<const Meta *>> refinements;
        std::vector<const Meta *> collections;
        QString calibreSeries, calibreIndex;
        for (const Meta &meta : m_metas) {
            if (!meta.refines.isEmpty()) {
                // Whatever refines something is set aside here and never tried as a statement
                // about the book itself. A role is also passed on at once, since the people are
                // all known.
                refinements[meta.refines].push_back(&meta);
                if (meta.property == u"role")
                    applyRole(meta);
            } else if (meta.property == u"dcterms:modified") {
                if (m_book.FMetaModified.isEmpty())
                    m_book.FMetaModified = meta.text;
            } else if (meta.property == u"belongs-to-collection") {
                if (!meta.text.isEmpty())
                    collections.push_back(&meta);
            } else if (meta.name == u"calibre:series") {
                if (calibreSeries.isEmpty())
                    calibreSeries = meta.content;
            } else if (meta.name == u"calibre:series_index") {
                if (calibreIndex.isEmpty())
                    calibreIndex = meta.content;
            }
        }
        // A second step, because the refinement that gives a collection its type may stand before
        // or after the collection. The first collection of type "series" is taken; one without an
        // id cannot be refined and is passed over.
        for (const Meta *collection : collections) {
            if (collection->id.isEmpty())
                continue;
            const auto found = refinements.constFind(collection->id);
            if (found == refinements.constEnd())
                continue;
            // A collection without a type gives an empty string here and so does not count as a
            // series.
            if (refined(*found, u"collection-type").compare(u"series", Qt::CaseInsensitive) != 0)
                continue;
            m_book.FMetaSeries = collection->text;
            m_book.FMetaSeriesIndex = refined(*found, u"group-position");
            // Leaving here keeps the calibre values from mixing with the EPUB 3 ones, even when
            // the collection has no group-position.
            return;
        }
        // The calibre pair is the fallback. An index without a series name is dropped.
        if (!calibreSeries.isEmpty()) {
            m_book.FMetaSeries = calibreSeries;
            m_book.FMetaSeriesIndex = calibreIndex;
        }
    }

    // Refinements of ids that belong to no person, such as a title's, are ignored. The role joins
    // those from the element's own attribute, which were added first.
    void applyRole(const Meta &meta)
    {
        const auto found = m_people.constFind(meta.refines);
        if (found != m_people.constEnd())
            addRole((*found->list)[found->index], meta.text);
    }

    // The text of the first refinement with the property.
    static QString refined(const std::vector<const Meta *> &metas, QStringView property)
    {
        for (const Meta *meta : metas) {
            if (meta->property == property)
                return meta->text;
        }
        return {};
    }

    TBook &m_book;
    // From id to the place in the book's creators or contributors; filled by addPerson and read by
    // applyRole.
    QHash<QString, PersonRef> m_people;
    std::vector<Meta> m_metas;
    // The first date seen of each kind. Empty texts are not stored, so a set value is a non-empty
    // one.
    std::optional<QString> m_firstDate, m_publicationDate, m_modificationDate;
};

// Spelled out as ranges because QChar::isLetter would also accept letters outside ASCII, which
// language tags cannot contain. Empty text gives false.
bool isAsciiLetters(QStringView text)
{
    for (const QChar c : text) {
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            return false;
    }
    return !text.isEmpty();
}

bool isAsciiDigits(QStringView text)
{
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return !text.isEmpty();
}

} // namespace

void ReadMoreMetadata(TBook &book, pugi::xml_node metadata)
{
    // Cleared even when there is no metadata element, so nothing of a previously loaded book
    // remains.
    book.FMetaCreators.clear();
    book.FMetaContributors.clear();
    book.FMetaLanguages.clear();
    book.FMetaDate.clear();
    book.FMetaModified.clear();
    book.FMetaSubjects.clear();
    book.FMetaSeries.clear();
    book.FMetaSeriesIndex.clear();
    if (metadata)
        MetadataReader(book).read(metadata);
}

QString RelatorName(const QString &code)
{
    // Only the lookup uses the trimmed, lowered form: " AUT" gives "author", while an unknown code
    // comes back exactly as it was passed in.
    const QString key = AsciiLower(code.trimmed());
    for (const Relator &relator : kRelators) {
        if (relator.code == key)
            return QString::fromLatin1(relator.name);
    }
    return code;
}

// Roles "aut" and "ill" give "Name (author, illustrator)"; without roles the name stands alone,
// with no empty brackets.
QString PersonDisplayText(const TBookPerson &person)
{
    if (person.roles.isEmpty())
        return person.name;
    QStringList words;
    for (const QString &role : person.roles)
        words.append(RelatorName(role));
    return person.name + QStringLiteral(" (") + words.join(QStringLiteral(", ")) + u')';
}

// Builds the names subtag by subtag and puts the tag behind them: "sr-Latn-RS" becomes "Serbian,
// Latin, Serbia (sr-Latn-RS)". A tag whose language is not recognised is returned trimmed but
// otherwise as written.
QString LanguageDisplayName(const QString &tag)
{
    const QString written = tag.trimmed();
    // A BCP 47 tag: language, then an optional script, region, variants and extensions.
    const QList<QStringView> subtags = QStringView(written).split(u'-');
    // split() gives at least one element, even for empty text, so front() is valid; the length
    // check below then turns the empty text away.
    const QStringView code = subtags.front();
    if (code.size() < 2 || code.size() > 3 || !isAsciiLetters(code))
        return written;
    const QLocale::Language language = QLocale::codeToLanguage(AsciiLower(code));
    if (language == QLocale::AnyLanguage || language == QLocale::C)
        return written;
    QStringList words{QLocale::languageToString(language)};
    bool scriptSeen = false, territorySeen = false;
    for (qsizetype i = 1; i < subtags.size(); ++i) {
        const QStringView subtag = subtags[i];
        // A script counts only before a territory and only once, as the order within a tag
        // requires; otherwise the subtag ends the loop.
        if (subtag.size() == 4 && isAsciiLetters(subtag) && !scriptSeen && !territorySeen) {
            // Set even when Qt does not know the script: the name is then left out, but a
            // territory after it is still read.
            scriptSeen = true;
            // Script codes are written with one capital, so "LATN" and "latn" both become "Latn"
            // for the lookup.
            const QString titled = subtag.left(1).toString().toUpper() + AsciiLower(subtag.mid(1));
            if (const QLocale::Script script = QLocale::codeToScript(titled);
                script != QLocale::AnyScript)
                words.append(QLocale::scriptToString(script));
        } else if (((subtag.size() == 2 && isAsciiLetters(subtag)) ||
                    (subtag.size() == 3 && isAsciiDigits(subtag))) &&
                   !territorySeen) {
            // Two letters as in "pt-BR", or three digits as in "es-419". An unknown territory is
            // skipped like an unknown script.
            territorySeen = true;
            if (const QLocale::Territory territory =
                    QLocale::codeToTerritory(subtag.toString().toUpper());
                territory != QLocale::AnyTerritory)
                words.append(QLocale::territoryToString(territory));
        } else {
            // "de-1901" stops here, as 1901 is neither letters nor three digits long, and shows as
            // "German (de-1901)".
            break; // variants, extensions and private use are left to the tag itself
        }
    }
    return words.join(QStringLiteral(", ")) + QStringLiteral(" (") + written + u')';
}

// Gives "2010-03-02" as "2 March 2010" and "2010-03" as "March 2010". A year alone, and text that
// fits neither pattern or names an impossible date, is returned trimmed but otherwise unchanged.
QString DisplayDate(const QString &text)
{
    const QString written = text.trimmed();
    // A fixed locale, so the month names do not depend on the system's language.
    const QLocale english(QLocale::English);
    static const QRegularExpression datePattern(
        QStringLiteral("^(\\d{4})(?:-(\\d{2})(?:-(\\d{2}))?)?$"));
    if (const QRegularExpressionMatch match = datePattern.match(written); match.hasMatch()) {
        if (!match.hasCaptured(2))
            return written;
        // A missing day is set to 1 just to make a valid QDate; the format chosen below then
        // leaves the day out.
        const QDate date(match.captured(1).toInt(), match.captured(2).toInt(),
                         match.hasCaptured(3) ? match.captured(3).toInt() : 1);
        // The pattern checks digits alone, so "2010-02-30" gets this far and is rejected by the
        // calendar.
        if (!date.isValid())
            return written;
        return english.toString(date, match.hasCaptured(3) ? u"d MMMM yyyy" : u"MMMM yyyy");
    }
    // Seconds, their fraction and the zone are optional. The zone is the one captured group, empty
    // when the text names none.
    static const QRegularExpression dateTimePattern(QStringLiteral(
        "^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}(?::\\d{2}(?:[.,]\\d+)?)?(Z|[+-]\\d{2}:?\\d{2})?$"));
    const QRegularExpressionMatch match = dateTimePattern.match(written);
    if (!match.hasMatch())
        return written;
    const QDateTime dateTime = QDateTime::fromString(written, Qt::ISODate);
    if (!dateTime.isValid())
        return written;
    // The time as the book writes it, in the zone it names, not moved to the reader's zone.
    QString shown = english.toString(dateTime, u"d MMMM yyyy, HH:mm");
    // The offset is put in one form: in "2012-06-01T10:30:00+0200" the zone "+0200" is cut into
    // "+02" and "00", giving "1 June 2012, 10:30 UTC+02:00". Without a zone nothing is added,
    // since the book does not say which one is meant.
    const QString zone = match.captured(1);
    if (zone == u"Z" || zone == u"+00:00" || zone == u"+0000")
        shown += QStringLiteral(" UTC");
    else if (!zone.isEmpty())
        shown += QStringLiteral(" UTC") + zone.left(3) + u':' + zone.right(2);
    return shown;
}

// "2.0" gives "Book 2 of ...", "2.5" stays "2.5", and a place that is no number, such as "II", is
// shown as written. Without a place the series name stands alone, and without a series the result
// is empty.
QString SeriesDisplayText(const QString &series, const QString &index)
{
    if (series.isEmpty())
        return {};
    const QString written = index.trimmed();
    if (written.isEmpty())
        return series;
    bool isNumber = false;
    const double number = written.toDouble(&isNumber);
    // Kept for numbers that are infinite, not a number or of magnitude 1e9 and above. The limit
    // also keeps the conversion to qint64 in range, which would otherwise be undefined.
    QString place = written;
    // calibre writes whole places as "2.0".
    if (isNumber && std::isfinite(number) && std::abs(number) < 1e9)
        place = number == std::floor(number) ? QString::number(qint64(number))
                                             : QString::number(number, 'g', 9);
    // Both arguments go into one arg() call, so a "%2" inside the place is not taken for a
    // placeholder, as it would be with chained calls.
    return QStringLiteral("Book %1 of %2").arg(place, series);
}

} // namespace vornelle
