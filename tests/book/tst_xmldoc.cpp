/*
 * Exercises XML parsing into a pugixml tree and the free functions that look up nodes, text,
 * attributes and namespaces in it. Most tests take one path: load() feeds bytes to
 * XmlDoc::LoadFromStream and turns a thrown EError into a failed check, root() picks the document
 * element, and the lookup under test runs on that node or on the document itself. No state is
 * shared between tests, since each works on an XmlDoc of its own. The node handles point into that
 * document, so they are good only while it lives and is not loaded again.
 */
#include "Errors.h"
#include "XmlDoc.h"

#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <sstream>

using namespace vornelle;
using namespace Qt::StringLiterals;

namespace {

// The test documents spell these URIs out in their xmlns attributes, so a change here has to be
// made there too, or the lookups stop matching.
const QString kOpfNs = u"http://www.idpf.org/2007/opf"_s;
const QString kDcNs = u"http://purl.org/dc/elements/1.1/"_s;

// Loads bytes, failing the test (with the parser's message) when they do not parse.
bool load(XmlDoc &doc, const QByteArray &bytes)
{
    // Catching here lets callers wrap the call in QVERIFY and still see the parser's message in
    // the log. Any exception other than EError passes through to the test.
    try {
        doc.LoadFromStream(bytes);
        return true;
    } catch (const EError &e) {
        qWarning("unexpected parse error: %s", e.what());
        return false;
    }
}

// The message LoadFromStream throws, or a null string when it throws nothing.
QString loadError(const QByteArray &bytes)
{
    XmlDoc doc;
    try {
        doc.LoadFromStream(bytes);
    } catch (const EError &e) {
        return e.message();
    }
    // QCOMPARE treats a null and an empty QString as equal, so a row that expected an empty
    // message would also pass for input that parses.
    return {};
}

QString nameOf(pugi::xml_node node)
{
    // Besides element names this yields the target of an instruction, "xml" for the declaration
    // and "#comment" for a comment, which lets a test compare a list of mixed nodes as plain
    // strings.
    return NodeName(node);
}

// The whole parsed document written back out, to look for text anywhere in it.
QByteArray serialized(const XmlDoc &doc)
{
    // Raw format adds no indentation or line breaks, so the size limit in doctypeIsNeverActedOn
    // measures the document and not the printer's layout.
    std::ostringstream out;
    doc.Document().print(out, "", pugi::format_raw);
    return QByteArray::fromStdString(out.str());
}

pugi::xml_node root(const XmlDoc &doc)
{
    // The first child may be the declaration or a comment, since the parser keeps both, so the
    // loop goes on to the first element. Without one the result is a null node, on which pugixml
    // calls just give null or empty answers.
    for (pugi::xml_node n = doc.Document().first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_element)
            return n;
    }
    return {};
}

} // namespace

// Qt Test runs the private slots as tests. One whose name ends in _data is not a test itself but
// fills the table for the slot of the same name without the ending, which then runs once per row,
// so the two must be renamed together.
class TestXmlDoc : public QObject
{
    Q_OBJECT

private slots:
    void parseErrorText_data();
    void parseErrorText();
    void failedLoadLeavesNoDocument();
    void keepsCommentsAndInstructionsDropsBlankText();
    void encoding_data();
    void encoding();
    void doctypeIsNeverActedOn_data();
    void doctypeIsNeverActedOn();
    void findChildNode();
    void findNodePath();
    void elementText_data();
    void elementText();
    void attributes();
    void namespaceUri();
    void findTopLevelNode_data();
    void findTopLevelNode();
    void prefixedLookups();
};

void TestXmlDoc::parseErrorText_data()
{
    // QFETCH finds a column by name and exact type. A plain character literal streamed into a row
    // is stored as a QString, which is why the bytes are wrapped in QByteArray in each row.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    QTest::newRow("empty stream") << QByteArray() << u"No document element found\nLine: 1\n"_s;
    QTest::newRow("blank stream") << QByteArray("  \n\n")
                                  << u"No document element found\nLine: 3\n"_s;
    // The message has three parts: the reason, the number of the line, and the text of that line
    // with its indentation.
    QTest::newRow("mismatched end tag")
        << QByteArray("<?xml version=\"1.0\"?>\n<a>\n  <b>x</c>\n</a>\n")
        << u"Start-end tags mismatch\nLine: 3\n  <b>x</c>"_s;
    // The document ends inside <b>: the last character read is the line break after it.
    QTest::newRow("unclosed element")
        << QByteArray("<a>\n<b>\n") << u"Start-end tags mismatch\nLine: 2\n<b>"_s;
    QTest::newRow("CR LF line ends") << QByteArray("<a>\r\n<b x=1/>\r\n</a>\r\n")
                                     << u"Error parsing element attribute\nLine: 2\n<b x=1/>"_s;
    // The start of the line is counted in characters, not bytes.
    QTest::newRow("long line cut at 40 characters")
        << (QByteArray("<a>\n<b>") + QByteArray(20, 'x') + QString(30, u'\u00E9').toUtf8() +
            "</c></a>")
        << u"Start-end tags mismatch\nLine: 2\n<b>"_s + QString(20, u'x') + QString(17, u'\u00E9');
    // A character outside the BMP at the cut is one character, not half of one.
    QTest::newRow("cut next to a character outside the BMP")
        << (QByteArray("<a>\n<b>") + QByteArray(36, 'x') + u"\U0001F600yy</c></a>"_s.toUtf8())
        << u"Start-end tags mismatch\nLine: 2\n<b>"_s + QString(36, u'x') + u"\U0001F600"_s;
}

// The two cut rows expect 40 characters of the faulty line. In the first that is 3 for <b>, 20 x
// and 17 of the 30 accented letters, which are 57 bytes of UTF-8. In the second it is 3 + 36 + 1,
// where the last character takes two UTF-16 units, so the expected QString holds 41 units.
void TestXmlDoc::parseErrorText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QCOMPARE(loadError(bytes), message);
}

void TestXmlDoc::failedLoadLeavesNoDocument()
{
    XmlDoc doc;
    // A good load comes first so that the checks after the failure show the old tree being
    // dropped. On a fresh XmlDoc they could not tell a cleared document from one that was never
    // filled.
    QVERIFY(load(doc, "<a/>"));
    QVERIFY(doc.Active());
    QVERIFY_THROWS_EXCEPTION(EError, doc.LoadFromStream("<a>"));
    QVERIFY(!doc.Active());
    QVERIFY(!doc.Document());
}

void TestXmlDoc::keepsCommentsAndInstructionsDropsBlankText()
{
    XmlDoc doc;
    // Line breaks and indentation stand between nearly all nodes here. If blank text were kept,
    // "#text" entries would appear among the children of r and the second list would not match.
    QVERIFY(load(doc, "<?xml version=\"1.0\"?>\n<!-- top -->\n<r>\n  <!-- c -->\n  <?pi data?>\n"
                      "  <a/>\n  <b> x </b>\n</r>\n"));
    const pugi::xml_node document = doc.Document();
    QStringList top;
    for (pugi::xml_node n = document.first_child(); n; n = n.next_sibling())
        top << nameOf(n);
    // The declaration counts as a node of its own, so code that wants the document element cannot
    // simply take the first child.
    QCOMPARE(top, (QStringList{u"xml"_s, u"#comment"_s, u"r"_s}));

    QStringList children;
    for (pugi::xml_node n = root(doc).first_child(); n; n = n.next_sibling())
        children << nameOf(n);
    QCOMPARE(children, (QStringList{u"#comment"_s, u"pi"_s, u"a"_s, u"b"_s}));
    // Text with something besides white space keeps its white space.
    QCOMPARE(ElementText(FindChildNode(root(doc), "b")), u" x "_s);
}

void TestXmlDoc::encoding_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    // In UTF-8 the accented letter takes two bytes and the euro sign three. The euro sign does not
    // exist in ISO-8859-1, so the rows for that encoding use other text.
    const QString word = u"caf\u00E9 \u20AC"_s;
    // The declaration says UTF-16 without naming a byte order, so the order has to come from the
    // BOM or from the bytes themselves.
    const QString doc = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><t>"_s + word + u"</t>"_s;
    auto encode = [](const QString &s, QStringConverter::Encoding e, bool bom) {
        QStringEncoder encoder(e, bom ? QStringConverter::Flag::WriteBom
                                      : QStringConverter::Flag::Default);
        // encode() returns a lazy object that refers to the encoder. Making a QByteArray of it
        // does the conversion while the local encoder still exists.
        return QByteArray(encoder.encode(s));
    };

    QTest::newRow("UTF-8 undeclared") << (u"<t>"_s + word + u"</t>"_s).toUtf8() << word;
    QTest::newRow("UTF-8 with BOM")
        << (QByteArray("\xEF\xBB\xBF") + "<t>" + word.toUtf8() + "</t>") << word;
    QTest::newRow("UTF-16 LE with BOM") << encode(doc, QStringConverter::Utf16LE, true) << word;
    QTest::newRow("UTF-16 BE with BOM") << encode(doc, QStringConverter::Utf16BE, true) << word;
    // Without a BOM the position of the zero bytes gives the order away: "<?" is 3C 00 3F 00 in
    // little endian and 00 3C 00 3F in big endian.
    QTest::newRow("UTF-16 LE without BOM") << encode(doc, QStringConverter::Utf16LE, false) << word;
    QTest::newRow("UTF-16 BE without BOM") << encode(doc, QStringConverter::Utf16BE, false) << word;
    // A lone E9 byte before "<" is not valid UTF-8, so the expected text comes out only when the
    // declared encoding is followed.
    QTest::newRow("ISO-8859-1 declared")
        << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><t>caf\xE9</t>")
        << u"caf\u00E9"_s;
    // XML allows single quotes and white space around the equals sign, so finding the label takes
    // more than a search for encoding=".
    QTest::newRow("latin-1 label, single quotes, spaces")
        << QByteArray("<?xml version='1.0' encoding = 'iso-8859-1' ?><t>\xE9t\xE9</t>")
        << u"\u00E9t\u00E9"_s;
    // Byte 80 is the euro sign in windows-1252 but a control character in ISO-8859-1, so this row
    // fails if the two are treated as one.
    QTest::newRow("windows-1252 declared")
        << QByteArray("<?xml version=\"1.0\" encoding=\"windows-1252\"?><t>\x80 caf\xE9</t>")
        << u"\u20AC caf\u00E9"_s;
    QTest::newRow("UTF-8 declared in lower case")
        << (QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?><t>") + word.toUtf8() + "</t>")
        << word;
    // A label nobody knows is not an error: the load must succeed and the text must come out as
    // UTF-8.
    QTest::newRow("unknown label read as UTF-8")
        << (QByteArray("<?xml version=\"1.0\" encoding=\"x-no-such-charset\"?><t>") +
            word.toUtf8() + "</t>")
        << word;
    // A BOM outranks the declaration.
    QTest::newRow("UTF-8 BOM over a latin-1 declaration")
        << (QByteArray("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><t>") +
            word.toUtf8() + "</t>")
        << word;
}

void TestXmlDoc::encoding()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    XmlDoc doc;
    QVERIFY(load(doc, bytes));
    QCOMPARE(nameOf(root(doc)), u"t"_s);
    QCOMPARE(ElementText(root(doc)), text);
}

void TestXmlDoc::doctypeIsNeverActedOn_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("secret"); // text that must not show up in the document
    // False does not mean that the load must fail. Such a row accepts both outcomes, a refusal or
    // a document without the entity's text; true leaves only the second.
    QTest::addColumn<bool>("mustLoad");

    // The file an external entity points at is created by the test function.
    QTest::newRow("external entity")
        << QByteArray("<?xml version=\"1.0\"?>\n"
                      "<!DOCTYPE t [ <!ENTITY x SYSTEM \"file://@SECRET_FILE@\"> ]>\n"
                      "<t>before &x; after</t>\n")
        << QByteArray("SECRET") << false;
    // The reference stands inside the doctype and not in the content, so the file would be read
    // while the doctype is handled, even though <t> refers to no entity.
    QTest::newRow("external parameter entity")
        << QByteArray("<?xml version=\"1.0\"?>\n"
                      "<!DOCTYPE t [ <!ENTITY % p SYSTEM \"file://@SECRET_FILE@\"> %p; ]>\n"
                      "<t>text</t>\n")
        << QByteArray("SECRET") << false;
    // Each level repeats the one below ten times, so one &d; stands for 1000 copies of a, and the
    // four in <t> for 4000. The text looked for is longer than the value of a, so a doctype merely
    // kept as text does not match; it takes at least two expanded copies in a row.
    QTest::newRow("nested internal entities")
        << QByteArray("<?xml version=\"1.0\"?>\n"
                      "<!DOCTYPE t [\n"
                      " <!ENTITY a \"LOLLOLLOLLOLLOLLOLLOL\">\n"
                      " <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
                      " <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
                      " <!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n"
                      "]>\n<t>&d;&d;&d;&d;</t>\n")
        << QByteArray("LOLLOLLOLLOLLOLLOLLOLLOLLOLLOL") << false;
    // The document's own public identifier goes on with "DTD" where the text looked for has
    // "ELEMENTS", so keeping the doctype as a node would not fail this row.
    QTest::newRow("public XHTML doctype")
        << QByteArray("<?xml version=\"1.0\"?>\n"
                      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
                      "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
                      "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>b</body></html>\n")
        << QByteArray("-//W3C//ELEMENTS") << true;
}

void TestXmlDoc::doctypeIsNeverActedOn()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, secret);
    QFETCH(bool, mustLoad);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The name has to stay in lower case. The path ends up in the document, and the search for
    // "SECRET" is case-sensitive, so a name in capitals would be taken for the file's content.
    QFile file(dir.filePath(u"secret.txt"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("SECRET");
    // Closing flushes the text to disk. Otherwise a parser that did follow the entity could read
    // an empty file, and the test would pass for the wrong reason.
    file.close();
    bytes.replace("@SECRET_FILE@", QFile::encodeName(file.fileName()));

    XmlDoc doc;
    try {
        doc.LoadFromStream(bytes);
    } catch (const EError &e) {
        QVERIFY2(!mustLoad, e.what());
        // Parse messages quote the faulty line, so a refusal could still give away expanded text.
        QVERIFY(!e.message().contains(QString::fromLatin1(secret)));
        return;
    }
    const QByteArray text = serialized(doc);
    QVERIFY2(!text.contains(secret), text.left(200).constData());
    // Catches expansion that the search for one text would miss. Four times the source leaves room
    // for differences in output, while 4000 copies of entity a are far beyond it.
    QVERIFY(text.size() < 4 * bytes.size());
}

void TestXmlDoc::findChildNode()
{
    XmlDoc doc;
    // Item stands before item, so a search that preferred the exact case would answer 2 for "item"
    // where the test expects the first match, 1.
    QVERIFY(load(doc, "<r>text<!-- c --><dc:title>T</dc:title><Item n='1'/><item n='2'/>"
                      "<\u00C9l n='3'/></r>"));
    const pugi::xml_node r = root(doc);

    QCOMPARE(AttributeText(FindChildNode(r, "item"), "n"), u"1"_s); // first of two, case ignored
    QCOMPARE(AttributeText(FindChildNode(r, "ITEM"), "n"), u"1"_s);
    QCOMPARE(nameOf(FindChildNode(r, "DC:TITLE")), u"dc:title"_s);
    QVERIFY(!FindChildNode(r, "title")); // names are compared with their prefix
    QCOMPARE(FindChildNode(r, "#text").value(), "text");
    QCOMPARE(FindChildNode(r, "#comment").value(), " c ");
    QVERIFY(!FindChildNode(r, "\u00E9l")); // only A-Z fold
    QCOMPARE(AttributeText(FindChildNode(r, "\u00C9l"), "n"), u"3"_s);
    // An empty name or a null parent gives a null node, so lookups can be chained without checking
    // each step.
    QVERIFY(!FindChildNode(r, ""));
    QVERIFY(!FindChildNode(pugi::xml_node(), "item"));
    QVERIFY(!FindChildNode(r, "ite")); // no prefix matching
}

void TestXmlDoc::findNodePath()
{
    XmlDoc doc;
    QVERIFY(load(doc, "<container><rootfiles><rootfile full-path='a.opf'/>"
                      "<rootfile full-path='b.opf'/></rootfiles></container>"));
    const pugi::xml_node d = doc.Document();

    // Each step looks among the children of the node found by the step before, ignoring case, and
    // the first of the two rootfile elements wins.
    const pugi::xml_node rf = FindNodePath(d, {"container", "ROOTFILES", "rootfile"});
    QCOMPARE(AttributeText(rf, "full-path"), u"a.opf"_s);
    // An empty path finds nothing; it does not return the starting node.
    QVERIFY(!FindNodePath(d, {}));
    QVERIFY(!FindNodePath(d, {"container", "missing", "rootfile"}));
    QVERIFY(!FindNodePath(d, {"rootfiles"})); // steps start at the children of the list
    QVERIFY(!FindNodePath(pugi::xml_node(), {"container"}));
    QVERIFY(!FindNodePath(d, {"container", ""}));

    // Loading again replaces the tree, so d and rf must not be used from here on. That is why
    // Document() is asked for anew in each call.
    QVERIFY(load(doc, "<a><b><c>deep <i>text</i></c></b></a>"));
    // The text is gathered from the whole subtree, "deep " from c itself and "text" from the i
    // inside it.
    QCOMPARE(GetPathText(doc.Document(), {"a", "b", "c"}), u"deep text"_s);
    QCOMPARE(GetPathText(doc.Document(), {"a", "x"}), QString());
    QCOMPARE(GetPathText(doc.Document(), {}), QString());
}

void TestXmlDoc::elementText_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("text");

    QTest::newRow("no children") << QByteArray("<t/>") << QString();
    QTest::newRow("text") << QByteArray("<t>Title</t>") << u"Title"_s;
    QTest::newRow("entities") << QByteArray("<t>a &amp; b &lt;c&gt; &#233;</t>")
                              << u"a & b <c> \u00E9"_s;
    QTest::newRow("CDATA") << QByteArray("<t><![CDATA[a <b> & c]]></t>") << u"a <b> & c"_s;
    QTest::newRow("text then CDATA") << QByteArray("<t>x<![CDATA[y]]>z</t>") << u"xyz"_s;
    // The comment splits the text into "Foo " and " Bar". The pieces are joined as they are, which
    // leaves two spaces.
    QTest::newRow("comment inside") << QByteArray("<t>Foo <!-- c --> Bar</t>") << u"Foo  Bar"_s;
    QTest::newRow("comment only") << QByteArray("<t><!-- c --></t>") << QString();
    QTest::newRow("instruction inside") << QByteArray("<t>a<?pi x?>b</t>") << u"ab"_s;
    QTest::newRow("inline markup") << QByteArray("<t>a<b>b</b>c</t>") << u"abc"_s;
    QTest::newRow("nested markup") << QByteArray("<t><b><i>x</i>y</b><!-- c -->z</t>") << u"xyz"_s;
    QTest::newRow("empty child element") << QByteArray("<t><b/></t>") << QString();
    // Nesting far deeper than any call stack could follow element by element.
    constexpr int depth = 500000;
    // The 500000 nested elements make about 3.5 MB of XML, which has to be parsed and then walked
    // without recursion. The "!" after the last end tag shows that the walk climbs back to t and
    // goes on with its remaining children.
    QTest::newRow("deeply nested") << ("<t>" + QByteArray("<b>").repeated(depth) + "deep" +
                                       QByteArray("</b>").repeated(depth) + "!</t>")
                                   << u"deep!"_s;
    QTest::newRow("white space around text kept") << QByteArray("<t>  x  </t>") << u"  x  "_s;
}

void TestXmlDoc::elementText()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, text);
    XmlDoc doc;
    QVERIFY(load(doc, xml));
    QCOMPARE(ElementText(root(doc)), text);
}

void TestXmlDoc::attributes()
{
    XmlDoc doc;
    QVERIFY(load(doc, "<item id=\"c1\" href=\"a%20b.xhtml\" empty=\"\" amp=\"x&amp;y\"/>"));
    const pugi::xml_node item = root(doc);
    QCOMPARE(AttributeText(item, "id"), u"c1"_s);
    QCOMPARE(AttributeText(item, "href"), u"a%20b.xhtml"_s); // no decoding at this level
    QCOMPARE(AttributeText(item, "amp"), u"x&y"_s);
    // Present but empty is not the same as absent.
    QVERIFY(HasAttribute(item, "empty"));
    QCOMPARE(AttributeText(item, "empty"), QString());
    QVERIFY(!HasAttribute(item, "missing"));
    // AttributeText gives the same answer for a missing attribute as for an empty one, so code
    // that needs the difference has to ask HasAttribute.
    QCOMPARE(AttributeText(item, "missing"), QString());
    QVERIFY(!HasAttribute(pugi::xml_node(), "id"));
    QCOMPARE(AttributeText(pugi::xml_node(), "id"), QString());
}

void TestXmlDoc::namespaceUri()
{
    XmlDoc doc;
    // The parser does not check prefixes, so u:v loads although u is declared nowhere. The test
    // can therefore ask NamespaceURI about an unbound prefix.
    QVERIFY(load(doc, "<package xmlns='urn:opf' xmlns:dc='urn:dc'>"
                      "<metadata><dc:title xml:lang='en'>T</dc:title>"
                      "<x:y xmlns:x='urn:x'><x:z/></x:y>"
                      "<dc:inner xmlns:dc='urn:other'/>"
                      "<plain xmlns=''/><xml:thing/><u:v/></metadata></package>"));
    const pugi::xml_node package = root(doc);
    const pugi::xml_node metadata = FindChildNode(package, "metadata");

    QCOMPARE(NamespaceURI(package), u"urn:opf"_s);
    QCOMPARE(NamespaceURI(metadata), u"urn:opf"_s); // default namespace inherited
    QCOMPARE(NamespaceURI(FindChildNode(metadata, "dc:title")), u"urn:dc"_s);
    // The binding sits on x:y and is inherited by x:z, which has no xmlns of its own.
    QCOMPARE(NamespaceURI(FindNodePath(metadata, {"x:y", "x:z"})), u"urn:x"_s);
    // dc:inner redeclares the prefix it uses itself, so the search for a binding has to begin at
    // the element and not at its parent.
    QCOMPARE(NamespaceURI(FindChildNode(metadata, "dc:inner")), u"urn:other"_s); // nearest wins
    QCOMPARE(NamespaceURI(FindChildNode(metadata, "plain")), QString());         // undeclared again
    // The xml prefix is bound by the XML namespace rules and needs no declaration.
    QCOMPARE(NamespaceURI(FindChildNode(metadata, "xml:thing")),
             u"http://www.w3.org/XML/1998/namespace"_s);
    QCOMPARE(NamespaceURI(FindChildNode(metadata, "u:v")), QString()); // unbound prefix
    // The first child of dc:title is a text node, and only elements have a namespace here.
    QCOMPARE(NamespaceURI(FindChildNode(metadata, "dc:title").first_child()), QString());
    QCOMPARE(NamespaceURI(pugi::xml_node()), QString());

    QVERIFY(load(doc, "<r/>"));
    QCOMPARE(NamespaceURI(root(doc)), QString());
}

void TestXmlDoc::findTopLevelNode_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("uri");
    QTest::addColumn<bool>("found");

    const QByteArray plain = "<?xml version=\"1.0\"?>\n<!-- note -->\n"
                             "<package xmlns=\"http://www.idpf.org/2007/opf\"/>";
    const QByteArray prefixed = "<opf:package xmlns:opf=\"http://www.idpf.org/2007/opf\"/>";

    QTest::newRow("after declaration and comment") << plain << u"package"_s << kOpfNs << true;
    QTest::newRow("namespace in another case")
        << plain << u"package"_s << u"HTTP://WWW.IDPF.ORG/2007/OPF"_s << true;
    // The name must match in case although the URI need not, unlike FindChildNode, which folds the
    // case of names.
    QTest::newRow("name in another case") << plain << u"Package"_s << kOpfNs << false;
    QTest::newRow("other namespace") << plain << u"package"_s << kDcNs << false;
    // An empty URI asks for an element in no namespace. It is not a wildcard.
    QTest::newRow("no namespace asked") << plain << u"package"_s << QString() << false;
    QTest::newRow("prefixed, by local name") << prefixed << u"package"_s << kOpfNs << true;
    QTest::newRow("prefixed, by node name") << prefixed << u"opf:package"_s << kOpfNs << true;
    QTest::newRow("prefixed, other namespace") << prefixed << u"package"_s << kDcNs << false;
    QTest::newRow("without namespace, none asked")
        << QByteArray("<ncx/>") << u"ncx"_s << QString() << true;
    QTest::newRow("without namespace, one asked")
        << QByteArray("<ncx/>") << u"ncx"_s << kOpfNs << false;
    // The wrapped element has the right name and namespace, so its depth alone keeps it from being
    // found.
    QTest::newRow("only the top level is searched")
        << QByteArray("<wrapper><package xmlns=\"http://www.idpf.org/2007/opf\"/></wrapper>")
        << u"package"_s << kOpfNs << false;
}

void TestXmlDoc::findTopLevelNode()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, name);
    QFETCH(QString, uri);
    QFETCH(bool, found);

    XmlDoc doc;
    QVERIFY(load(doc, xml));
    // The string_view passed on only points into these bytes, so they need a named variable that
    // outlives the call.
    const QByteArray utf8 = name.toUtf8();
    const pugi::xml_node node =
        FindTopLevelNode(doc.Document(), std::string_view(utf8.constData(), utf8.size()), uri);
    QCOMPARE(bool(node), found);
    if (found)
        QCOMPARE(node, root(doc));
}

void TestXmlDoc::prefixedLookups()
{
    XmlDoc doc;
    // Three children have the local name metadata, in different namespaces and cases. The one
    // bound to urn:other comes first, so a lookup that ignored the namespace would return "other"
    // instead of "opf".
    QVERIFY(load(doc, "<opf:package xmlns:opf=\"http://www.idpf.org/2007/opf\" "
                      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:o=\"urn:other\">"
                      "<o:metadata n='other'/>"
                      "<opf:METADATA n='opf'><dc:title>T</dc:title></opf:METADATA>"
                      "<metadata n='plain'/>"
                      "<q:manifest n='unbound'/>"
                      "</opf:package>"));
    const pugi::xml_node d = doc.Document();
    const pugi::xml_node package = root(doc);

    // A prefix bound to another namespace does not match; the name's case is ignored.
    const pugi::xml_node metadata = FindChildNodeNS(package, "metadata", kOpfNs);
    QCOMPARE(AttributeText(metadata, "n"), u"opf"_s);
    // One URI applies to every step. The first two match, but title is bound to the dc namespace,
    // so the whole path fails.
    QCOMPARE(FindNodePathNS(d, {"package", "Metadata", "title"}, kOpfNs), pugi::xml_node());
    // A path that crosses namespaces can be split, with the node found by the first lookup as the
    // start of the second.
    QCOMPARE(ElementText(FindNodePathNS(metadata, {"title"}, kDcNs)), u"T"_s);
    // A step written with its prefix matches the node name as it stands, whatever URI is asked
    // for, so dc:title is found under kOpfNs.
    QCOMPARE(ElementText(FindNodePathNS(package, {"metadata", "dc:title"}, kOpfNs)), u"T"_s);
    QCOMPARE(FindNodePathNS(d, {"package", "metadata"}, kOpfNs), metadata);
    QCOMPARE(AttributeText(FindChildNodeNS(package, "metadata", u"urn:other"_s), "n"), u"other"_s);
    // An unprefixed element matches by its name alone.
    QVERIFY(IsNamedNode(FindChildNode(package, "metadata"), "METADATA", kDcNs));
    QVERIFY(!FindChildNodeNS(package, "manifest", kOpfNs)); // unbound prefix
    QVERIFY(!FindChildNodeNS(package, "", kOpfNs));
    QVERIFY(!FindChildNodeNS(pugi::xml_node(), "metadata", kOpfNs));
    QVERIFY(!FindNodePathNS(d, {}, kOpfNs));
    QVERIFY(!FindNodePathNS(d, {"package", "spine"}, kOpfNs));

    QVERIFY(IsNamedNode(package, "package", kOpfNs));
    QVERIFY(IsNamedNode(package, "PACKAGE", u"HTTP://www.idpf.org/2007/opf"_s));
    QVERIFY(!IsNamedNode(package, "package", kDcNs));
    QVERIFY(IsExactlyNamedNode(package, "package", kOpfNs));
    // The full node name is enough for a match here, even with a URI that is not the element's
    // own.
    QVERIFY(IsExactlyNamedNode(package, "opf:package", kDcNs));
    QVERIFY(!IsExactlyNamedNode(package, "Package", kOpfNs));
    // This node is written opf:METADATA. FindChildNodeNS found it because it ignores case; the
    // exact check does not.
    QVERIFY(!IsExactlyNamedNode(metadata, "metadata", kOpfNs));
    QVERIFY(!IsNamedNode(pugi::xml_node(), "package", kOpfNs));
}

// A QCoreApplication is enough, so the test runs without a display. The moc output is included
// after the class because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestXmlDoc)
#include "tst_xmldoc.moc"
