/*
 * Opens the books found in two folders of a local corpus and checks what comes out. initTestCase
 * runs first and loads the manifest into m_contents, or skips the whole run when the corpus folder
 * is absent. The _data functions then turn the files of a folder into rows, and the test function
 * opens the path of its row into a fresh TBook. Rows share nothing but m_contents, which decides
 * whether a book must have a table of contents.
 */
#include "BookTestHelpers.h"
#include "Corpus.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTest>

using namespace vornelle;
using namespace vornelle::test;
using namespace Qt::StringLiterals;

namespace {

// has_ncx / has_nav of each book, from the corpus manifest.
QHash<QString, bool> booksWithContents()
{
    QHash<QString, bool> result;
    QFile file(CorpusDir() + QStringLiteral("/MANIFEST.tsv"));
    if (!file.open(QIODevice::ReadOnly))
        return result;
    const QList<QByteArray> header = file.readLine().trimmed().split('\t');
    // indexOf gives -1 for a column that the header lacks. The loop then skips every row and the
    // result stays empty, so no book is required to have contents.
    const qsizetype ncx = header.indexOf("has_ncx");
    const qsizetype nav = header.indexOf("has_nav");
    while (!file.atEnd()) {
        const QList<QByteArray> row = file.readLine().split('\t');
        if (row.size() <= qMax(ncx, nav) || ncx < 0 || nav < 0)
            continue;
        result.insert(QString::fromUtf8(row[0]), row[ncx] == "yes" || row[nav] == "yes");
    }
    return result;
}

void addRows(const QString &folder)
{
    QTest::addColumn<QString>("path");
    const QStringList books = CorpusBooks(folder);
    // The file name becomes the tag of the row, so a failure names its book.
    for (const QString &path : books)
        QTest::newRow(qPrintable(QFileInfo(path).fileName())) << path;
}

} // namespace

// Every real book of the corpus must open; every broken one must open or fail with a message.
class TestCorpus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (CorpusDir().isEmpty())
            QSKIP("the corpus folder is not there");
        m_contents = booksWithContents();
    }

    void books_data() { addRows(QStringLiteral("books")); }
    void books()
    {
        QFETCH(QString, path);
        TBook book;
        const OpenResult result = OpenInto(book, path);
        QCOMPARE(result.error, QString());
        QCOMPARE(result.outcome, TOpenOutcome::Ok);
        QVERIFY(!book.FReadingOrder.empty());
        // A book that the manifest does not list reads as false, and its contents may then be
        // empty.
        if (m_contents.value(QFileInfo(path).fileName()))
            QVERIFY(!book.FToc.empty());
        // Every node's entry belongs to the book.
        QSet<const THRef *> entries;
        for (const auto &item : book.FItems)
            entries.insert(item.get());
        // The std::function gives the lambda a name to call itself by, so children are checked at
        // every depth. A failed QVERIFY leaves only the current call, but the row still counts as
        // failed.
        std::function<void(const std::vector<TTocNode> &)> check = [&](const auto &nodes) {
            for (const TTocNode &node : nodes) {
                QVERIFY(!node.ref || entries.contains(node.ref));
                check(node.children);
            }
        };
        check(book.FToc);
    }

    void broken_data() { addRows(QStringLiteral("broken")); }
    void broken()
    {
        QFETCH(QString, path);
        TBook book;
        const OpenResult result = OpenInto(book, path);
        if (result.outcome)
            return; // books that open despite their faults are fine
        // The message names the book, then says in words what is wrong.
        const QString head = BookDisplayName(path) + u' ';
        QVERIFY2(result.error.startsWith(head), qPrintable(result.error));
        // With the name cut off, the text before the first blank line is the reason. A bare
        // "cannot be opened." is refused below because it gives no cause.
        const QString reason = result.error.mid(head.size()).section(u"\n\n"_s, 0, 0);
        QVERIFY2(reason.endsWith(u'.') && reason != u"cannot be opened."_s,
                 qPrintable(result.error));
    }

    // A contents entry whose label is a picture takes the picture's alt text.
    void pictureLabel()
    {
        const QString path =
            CorpusDir() + QStringLiteral("/books/w3c-epub-tests__nav-non-text_img_title.epub");
        if (!QFile::exists(path))
            QSKIP("the book is not in the corpus");
        TBook book;
        QCOMPARE(OpenInto(book, path).outcome, TOpenOutcome::Ok);
        QCOMPARE(TocLines(book), (QStringList{u"Start page -> content_001.xhtml"_s,
                                              u"Description of the Abbey of S\u00E9nanque -> "
                                              "senanque.xhtml"_s}));
    }

private:
    QHash<QString, bool> m_contents;
};

QTEST_GUILESS_MAIN(TestCorpus)
#include "tst_corpus.moc"
