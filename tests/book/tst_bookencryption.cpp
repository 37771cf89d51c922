#include "BookEncryption.h"
#include "BookTestHelpers.h"
#include "Corpus.h"
#include "EpubArchive.h"
#include "EpubFixture.h"
#include "XmlDoc.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTest>

using namespace vornelle;
using namespace vornelle::test;
using namespace Qt::StringLiterals;

namespace {

using Files = QList<QPair<QString, QByteArray>>;

const QByteArray kManifest =
    Item("ch1", "Text/ch1.xhtml") + Item("font", "Fonts/a.otf", "font/otf");
const QByteArray kSpine = "<spine><itemref idref=\"ch1\"/></spine>";
// Extra key information for one EncryptionXml entry. It lets a row point to LCP without a
// license.lcpl in the archive, so the two signs of LCP are tested apart.
const QByteArray kLcpKeyInfo = "<RetrievalMethod URI=\"license.lcpl#/encryption/content_key\" "
                               "Type=\"http://readium.org/2014/01/lcp#EncryptedContentKey\"/>";

// A book with one chapter and one font; files adds or replaces entries.
QString saveBook(EpubFixture &epub, const Files &files,
                 const QByteArray &metadata = "<dc:identifier id=\"id\">urn:x:1</dc:identifier>")
{
    epub.add(u"OEBPS/content.opf"_s, Opf("<dc:title>T</dc:title>" + metadata, kManifest, kSpine));
    epub.add(u"OEBPS/Text/ch1.xhtml"_s, Xhtml());
    epub.add(u"OEBPS/Fonts/a.otf"_s, QByteArray(2000, 'f'));
    for (const auto &[name, data] : files)
        epub.add(name, data);
    // The expected DRM messages quote this file name, so a change here must be made in
    // openings_data() and wholeMessage() too.
    return epub.save(u"locked.epub"_s);
}

} // namespace

// Qt Test runs these slots in the order declared, a slot with a _data partner once per row. Each
// run that opens a book makes its own fixture and TBook, so no slot relies on what an earlier one
// left.
class TestBookEncryption : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void idpfKey_data();
    void idpfKey();
    void adobeKey_data();
    void adobeKey();
    void uniqueIdentifier_data();
    void uniqueIdentifier();
    void xorCoversTheLengthOnly();
    void openings_data();
    void openings();
    void wholeMessage();
    void obfuscatedEntriesByPosition();
    void corpusLcpBook();
};

// Each row gives an identifier and the text that should be left of it once white space is removed.
// The test hashes that text itself, so no row has to spell out a digest.
void TestBookEncryption::idpfKey_data()
{
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QString>("keyed"); // the text whose SHA-1 the key is
    QTest::newRow("plain") << u"urn:uuid:0b5b4b0c"_s << u"urn:uuid:0b5b4b0c"_s;
    // Five characters go: the leading space, the one after the second colon, the tab, the return
    // and the line feed. Removal is therefore not limited to the ends.
    QTest::newRow("space, tab, return and line feed removed")
        << u" urn:uuid: 0b5b\t4b0c\r\n"_s << u"urn:uuid:0b5b4b0c"_s;
    // Only those four: other white space is part of the identifier.
    QTest::newRow("no-break space kept") << u"a\u00A0b"_s << u"a\u00A0b"_s;
    // The last letter is the two bytes C3 A9 in UTF-8 but the single byte E9 in Latin-1, so
    // hashing the wrong encoding gives another key.
    QTest::newRow("non-ASCII as UTF-8") << u"isbn\u00E9"_s << u"isbn\u00E9"_s;
}

void TestBookEncryption::idpfKey()
{
    QFETCH(QString, identifier);
    QFETCH(QString, keyed);
    const QByteArray key = IdpfObfuscationKey(identifier);
    // A SHA-1 digest is 20 raw bytes. A key returned as hex text would have 40 and fail here,
    // before the harder to read comparison.
    QCOMPARE(key.size(), 20);
    QCOMPARE(key, QCryptographicHash::hash(keyed.toUtf8(), QCryptographicHash::Sha1));
}

void TestBookEncryption::adobeKey_data()
{
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QByteArray>("key"); // empty: none
    // 32 hex digits make a key of 16 bytes. The rows that expect a key spell these same digits, so
    // prefix, letter case, dashes, colons and outer spaces are shown to make no difference.
    const QByteArray key = QByteArray::fromHex("0123456789abcdef0011223344556677");
    QTest::newRow("urn:uuid") << u"urn:uuid:01234567-89ab-cdef-0011-223344556677"_s << key;
    QTest::newRow("upper case, spaces around")
        << u"  URN:UUID:01234567-89AB-CDEF-0011-223344556677 "_s << key;
    QTest::newRow("bare digits") << u"0123456789abcdef0011223344556677"_s << key;
    QTest::newRow("colons") << u"01234567:89ab:cdef:0011:223344556677"_s << key;
    QTest::newRow("ISBN") << u"urn:isbn:9780000000000"_s << QByteArray();
    // 8 + 4 + 4 + 4 + 11 digits make 31, one short of the 32 a key needs: no shorter or padded key
    // may come back.
    QTest::newRow("one digit short")
        << u"urn:uuid:01234567-89ab-cdef-0011-22334455667"_s << QByteArray();
    // The last of the 32 characters is a g. QByteArray::fromHex skips what is not a hex digit, so
    // its result alone would not show that the identifier is unfit.
    QTest::newRow("not hex") << u"urn:uuid:0123456789abcdef001122334455667g"_s << QByteArray();
}

void TestBookEncryption::adobeKey()
{
    QFETCH(QString, identifier);
    QFETCH(QByteArray, key);
    // A missing key is turned into an empty array to match the rows, so an empty key that is
    // present would pass for none here.
    QCOMPARE(AdobeObfuscationKey(identifier).value_or(QByteArray()), key);
}

void TestBookEncryption::uniqueIdentifier_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<QString>("identifier");
    // uniqueId is the whole attribute, not just its value, so {} gives a package without one. The
    // declared return type makes a QByteArray of the sum before its temporaries are gone, which
    // matters where + builds Qt's lazy string expression.
    const auto package = [](const QByteArray &uniqueId, const QByteArray &metadata) -> QByteArray {
        return "<package xmlns=\"http://www.idpf.org/2007/opf\" " + uniqueId +
               "><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">" + metadata +
               "</metadata></package>";
    };
    // The ISBN comes first and the UUID second, so picking the first and picking the named one
    // give different answers.
    const QByteArray two = "<dc:identifier id=\"isbn\">urn:isbn:1</dc:identifier>"
                           "<dc:identifier id=\"uuid\">urn:uuid:2</dc:identifier>";
    QTest::newRow("the one named") << package("unique-identifier=\"uuid\"", two) << u"urn:uuid:2"_s;
    QTest::newRow("none named: the first") << package({}, two) << u"urn:isbn:1"_s;
    QTest::newRow("named one missing: the first")
        << package("unique-identifier=\"other\"", two) << u"urn:isbn:1"_s;
    // The prefix x is bound to the Dublin Core namespace, so the element has to be found by
    // namespace and not by the literal name dc:identifier.
    QTest::newRow("other prefix")
        << package("unique-identifier=\"u\"",
                   "<x:identifier xmlns:x=\"http://purl.org/dc/elements/1.1/\" id=\"u\">"
                   "urn:uuid:3</x:identifier>")
        << u"urn:uuid:3"_s;
    QTest::newRow("text as written")
        << package("unique-identifier=\"u\"", "<dc:identifier id=\"u\">  a b  </dc:identifier>")
        << u"  a b  "_s;
    QTest::newRow("no identifier") << package("unique-identifier=\"u\"", {}) << QString();
}

void TestBookEncryption::uniqueIdentifier()
{
    QFETCH(QByteArray, package);
    QFETCH(QString, identifier);
    XmlDoc xml;
    // The loader that keeps space is needed for the row "text as written", whose two spaces on
    // each side would be lost to one that trims text.
    xml.LoadFromStreamKeepingSpace(package);
    QCOMPARE(PackageUniqueIdentifier(xml.Document()), identifier);
}

void TestBookEncryption::xorCoversTheLengthOnly()
{
    // XOR with zero bytes gives back the key itself, so the results below show directly which key
    // byte met which position: 1 2 3 1 2 for a length of 5, then three bytes untouched.
    const QByteArray key("\x01\x02\x03", 3);
    QByteArray bytes(8, '\0');
    XorWithKey(bytes, key, 5);
    // The size is passed because the expected bytes include zeros, at which a plain C string would
    // end.
    QCOMPARE(bytes, QByteArray("\x01\x02\x03\x01\x02\0\0\0", 8));
    QByteArray shorter(2, '\0');
    // A length beyond the data stops at the end of the data: two bytes are changed, not 1040.
    XorWithKey(shorter, key, 1040);
    QCOMPARE(shorter, QByteArray("\x01\x02", 2));
}

void TestBookEncryption::openings_data()
{
    QTest::addColumn<Files>("files");
    // The start of the message, or empty for a book that opens.
    QTest::addColumn<QString>("message");

    // The three openings differ in the scheme named. As openings() compares only the start of a
    // message, a row can stop here or add as much of the detail that follows as it wants to fix.
    const QString drm = u"\u201Clocked.epub\u201D is protected by DRM and cannot be opened.\n\n"_s;
    const QString lcp =
        u"\u201Clocked.epub\u201D is protected by DRM (Readium LCP) and cannot be opened.\n\n"_s;
    const QString adept =
        u"\u201Clocked.epub\u201D is protected by DRM (Adobe ADEPT) and cannot be opened.\n\n"_s;
    const QString encryption = u"META-INF/encryption.xml"_s;

    QTest::newRow("font obfuscations only")
        << Files{{encryption, EncryptionXml({{"OEBPS/Fonts/a.otf", kIdpfObfuscation}})}}
        << QString();
    QTest::newRow("Adobe font obfuscation")
        << Files{{encryption, EncryptionXml({{"OEBPS/Fonts/a.otf", kAdobeObfuscation}})}}
        << QString();
    QTest::newRow("unknown algorithm")
        << Files{{encryption,
                  EncryptionXml({{"OEBPS/Text/ch1.xhtml", "http://example.com/secret"}})}}
        << drm + u"OEBPS/Text/ch1.xhtml is encrypted with http://example.com/secret."_s;
    // A method that cannot be named still refuses the book; just the wording of the detail
    // changes.
    QTest::newRow("no algorithm")
        << Files{{encryption, EncryptionXml({{"OEBPS/Text/ch1.xhtml", {}}})}}
        << drm + u"OEBPS/Text/ch1.xhtml is encrypted by a method META-INF/encryption.xml does "
                 "not name."_s;
    // The address is 204 characters long and is left out of the message. The row does not fix the
    // length at which that begins.
    QTest::newRow("algorithm too long to name")
        << Files{{encryption,
                  EncryptionXml({{"OEBPS/Text/ch1.xhtml", "urn:" + QByteArray(200, 'x')}})}}
        << drm + u"OEBPS/Text/ch1.xhtml is encrypted by an unknown method."_s;
    QTest::newRow("font obfuscated, chapter encrypted: several entries")
        << Files{{u"OEBPS/Styles/a.css"_s, "p {}"},
                 {encryption, EncryptionXml({{"OEBPS/Fonts/a.otf", kIdpfObfuscation},
                                             {"OEBPS/Text/ch1.xhtml", kAes256},
                                             {"OEBPS/Styles/a.css", kAes256}})}}
        << drm + u"OEBPS/Text/ch1.xhtml and 1 more entries are encrypted with "_s +
               QString::fromLatin1(kAes256) + u'.';
    QTest::newRow("an xmlenc algorithm on a font is DRM too")
        << Files{{encryption, EncryptionXml({{"OEBPS/Fonts/a.otf", kAes256}})}}
        << drm + u"OEBPS/Fonts/a.otf is encrypted"_s;
    // The list says ch%202.xhtml and the archive holds "ch 2.xhtml". The address is decoded before
    // the entry is looked up, and the message shows the decoded name.
    QTest::newRow("escaped address")
        << Files{{u"OEBPS/Text/ch 2.xhtml"_s, Xhtml()},
                 {encryption, EncryptionXml({{"OEBPS/Text/ch%202.xhtml", kAes256}})}}
        << drm + u"OEBPS/Text/ch 2.xhtml is encrypted"_s;
    // The licence is an empty JSON object: its presence beside an encrypted entry is enough to
    // name the scheme.
    QTest::newRow("LCP by its licence")
        << Files{{u"META-INF/license.lcpl"_s, "{}"},
                 {encryption, EncryptionXml({{"OEBPS/Text/ch1.xhtml", kAes256}})}}
        << lcp;
    QTest::newRow("LCP by the key information")
        << Files{{encryption, EncryptionXml({{"OEBPS/Text/ch1.xhtml", kAes256, kLcpKeyInfo}})}}
        << lcp;
    QTest::newRow("ADEPT by its rights file")
        << Files{{u"META-INF/rights.xml"_s,
                  "<adept:rights xmlns:adept=\"http://ns.adobe.com/adept\"/>"},
                 {encryption, EncryptionXml({{"OEBPS/Text/ch1.xhtml", kAes256}})}}
        << adept;
    QTest::newRow("ADEPT by the key information")
        << Files{{encryption, EncryptionXml({{"OEBPS/Text/ch1.xhtml", kAes256,
                                              "<resource xmlns=\"http://ns.adobe.com/adept\">"
                                              "urn:uuid:1</resource>"}})}}
        << adept;
    // Written out by hand to put the elements under an enc prefix, which must be matched by
    // namespace. It also names a different xmlenc algorithm, so refusal does not hang on
    // aes256-cbc.
    QTest::newRow("prefixed elements")
        << Files{{encryption,
                  "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
                  "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\"><enc:EncryptedData>"
                  "<enc:EncryptionMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#kw-aes128\"/>"
                  "<enc:CipherData><enc:CipherReference URI=\"OEBPS/Text/ch1.xhtml\"/>"
                  "</enc:CipherData></enc:EncryptedData></encryption>"}}
        << drm + u"OEBPS/Text/ch1.xhtml is encrypted with "
                 "http://www.w3.org/2001/04/xmlenc#kw-aes128."_s;
    // Nothing the book holds is encrypted: there is nothing to refuse.
    QTest::newRow("encrypted entry not in the archive")
        << Files{{encryption, EncryptionXml({{"OEBPS/Text/gone.xhtml", kAes256}})}} << QString();
    QTest::newRow("address leaving the book")
        << Files{{encryption, EncryptionXml({{"http://example.com/ch1.xhtml", kAes256}})}}
        << QString();
    // A damaged list costs the fonts, not the book, unless the licence says DRM.
    QTest::newRow("encryption.xml not well-formed")
        << Files{{encryption, "<encryption><EncryptedData>"}} << QString();
    QTest::newRow("encryption.xml of another kind")
        << Files{{encryption, "<container xmlns=\"urn:oasis:names:tc:opendocument:xmlns:"
                              "container\"/>"}}
        << QString();
    // With a licence present, an unreadable list refuses the book instead of being passed over.
    // The parser's own reason follows the colon and is left unchecked.
    QTest::newRow("encryption.xml not well-formed, LCP licence")
        << Files{{encryption, "<encryption><EncryptedData>"}, {u"META-INF/license.lcpl"_s, "{}"}}
        << lcp + u"META-INF/encryption.xml cannot be read: "_s;
    // The licence alone does not refuse a book: without an encrypted entry it opens.
    QTest::newRow("LCP licence, nothing encrypted")
        << Files{{u"META-INF/license.lcpl"_s, "{}"}} << QString();
}

void TestBookEncryption::openings()
{
    QFETCH(Files, files);
    QFETCH(QString, message);
    EpubFixture epub;
    const QString path = saveBook(epub, files);
    QVERIFY(!path.isEmpty());
    TBook book;
    const OpenResult result = OpenInto(book, path);
    // An empty message in the row means that the book must open, with no error text and something
    // to read.
    if (message.isEmpty()) {
        QCOMPARE(result.error, QString());
        QCOMPARE(result.outcome, TOpenOutcome::Ok);
        QVERIFY(!book.FReadingOrder.empty());
    } else {
        QVERIFY2(result.error.startsWith(message), qPrintable(result.error));
        QVERIFY(!result.outcome);
    }
}

// Checks the text to its end, where openings() compares the start. It catches the exception itself
// because OpenResult keeps the message but not fileName().
void TestBookEncryption::wholeMessage()
{
    EpubFixture epub;
    const QString path =
        saveBook(epub, {{u"META-INF/license.lcpl"_s, "{}"},
                        {u"META-INF/encryption.xml"_s,
                         EncryptionXml({{"OEBPS/Text/ch1.xhtml", kAes256, kLcpKeyInfo}})}});
    TBook book;
    try {
        ReadBookPackage(book, path);
        QFAIL("the protected book opened");
    } catch (const EBookError &error) {
        QCOMPARE(error.message(),
                 u"\u201Clocked.epub\u201D is protected by DRM (Readium LCP) and cannot be "
                 "opened.\n\nOEBPS/Text/ch1.xhtml is encrypted with "
                 "http://www.w3.org/2001/04/xmlenc#aes256-cbc."_s);
        QCOMPARE(error.fileName(), u"locked.epub"_s);
    }
}

// Methods are kept by entry position, so each lookup goes from name to position through the
// archive and then to the method. The listed font that the archive lacks must not stop the open.
void TestBookEncryption::obfuscatedEntriesByPosition()
{
    EpubFixture epub;
    const QString path =
        saveBook(epub, {{u"OEBPS/Fonts/b c.ttf"_s, QByteArray(10, 'b')},
                        {u"META-INF/encryption.xml"_s,
                         EncryptionXml({{"OEBPS/Fonts/a.otf", kIdpfObfuscation},
                                        {"OEBPS/Fonts/b%20c.ttf", kAdobeObfuscation},
                                        {"OEBPS/Fonts/missing.otf", kIdpfObfuscation}})}});
    TBook book;
    QCOMPARE(OpenInto(book, path).outcome, TOpenOutcome::Ok);
    const EpubArchive &archive = *book.FEpub;
    // Every spelling of a name finds the entry's position, and with it the method.
    QCOMPARE(book.FEncryption.obfuscationOf(*archive.entryIndex(u"OEBPS/FONTS/A.OTF"_s)),
             FontObfuscation::Idpf);
    QCOMPARE(book.FEncryption.obfuscationOf(*archive.entryIndex(u"OEBPS/Fonts/b c.ttf"_s)),
             FontObfuscation::Adobe);
    // The chapter is in the archive but not in the list, so its position gives no method.
    QVERIFY(!book.FEncryption.obfuscationOf(*archive.entryIndex(u"OEBPS/Text/ch1.xhtml"_s)));

    // The next open starts without them.
    EpubFixture plain;
    QCOMPARE(OpenInto(book, saveBook(plain, {})).outcome, TOpenOutcome::Ok);
    QVERIFY(book.FEncryption.isEmpty());
}

void TestBookEncryption::corpusLcpBook()
{
    // The path is made before CorpusDir() is known to be set. The check below covers both an unset
    // directory and a missing book, and skips the test rather than failing it.
    const QString path =
        CorpusDir() + u"/broken/readium-streamer__wasteland-otf-obf_LCP_dan.epub"_s;
    if (CorpusDir().isEmpty() || !QFile::exists(path))
        QSKIP("the LCP book of the corpus is not there");
    TBook book;
    const OpenResult result = OpenInto(book, path);
    QVERIFY(!result.outcome);
    QVERIFY2(result.error.startsWith(u"\u201Creadium-streamer__wasteland-otf-obf_LCP_dan.epub"
                                     "\u201D is protected by DRM (Readium LCP) and cannot be "
                                     "opened.\n\n"_s),
             qPrintable(result.error));
    // Its obfuscated fonts are no DRM; its content and style sheets are.
    QVERIFY2(result.error.contains(u"more entries are encrypted with "
                                   "http://www.w3.org/2001/04/xmlenc#aes256-cbc."_s),
             qPrintable(result.error));
}

// No window is needed, so this runs on a QCoreApplication without a display. The moc output is
// included after it because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestBookEncryption)
#include "tst_bookencryption.moc"
