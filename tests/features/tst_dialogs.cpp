/*
 * Exercises the properties dialog and the about box as a reader would meet them: opened, looked
 * at, resized, clicked and closed by key or mouse. Books come from the sample, from the corpus
 * where it is there, or from small archives built on the spot, and go through ReadBookPackage into
 * a TBook that the dialog then shows. A dialog run modally blocks its caller, so those tests queue
 * their checks on a timer first and the checks run inside the dialog's own loop. initTestCase has
 * to come first, since it redirects the settings to a temporary folder and loads the sample book
 * that several tests share.
 */
#include "AboutBox.h"
#include "BookModel.h"
#include "EpubFixture.h"
#include "PackageReader.h"
#include "PropertiesDialog.h"
#include "Settings.h"
#include "WrappedText.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace vornelle;
using vornelle::test::EpubFixture;

namespace {

// Maps the word in a table's "field" column to the model's value. Any word but the five tested
// here gives the identifier, which is how the "ident" row gets its value.
QString bookField(const TBook &book, const QString &name)
{
    if (name == u"title")
        return book.FMetaTitle;
    if (name == u"lang")
        return book.FMetaLang;
    if (name == u"publisher")
        return book.FMetaPublisher;
    if (name == u"rights")
        return book.FMetaRights;
    if (name == u"desc")
        return book.FMetaDesc;
    return book.FMetaIdent;
}

// A one-colour PNG of the given size, made in memory. With a single colour, scaling cannot change
// what a pixel in the middle looks like, so a test can check the colour after the cover has been
// shrunk.
QByteArray pngBytes(QSize size)
{
    QImage picture(size, QImage::Format_RGB32);
    // A QImage made from a size and a format starts with undefined pixels, so it has to be filled
    // before it is saved.
    picture.fill(Qt::darkBlue);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return buffer.data();
}

// A book with the given metadata and manifest items beside its one chapter; extra entries of
// the archive as given.
QString fixtureBook(EpubFixture &epub, const QByteArray &metadata, const QByteArray &items = {},
                    const QList<QPair<QString, QByteArray>> &entries = {})
{
    // The package file lies in OEBPS and its hrefs count from there: an item "Images/cover.png"
    // needs an archive entry "OEBPS/Images/cover.png".
    epub.add(QStringLiteral("OEBPS/content.opf"),
             vornelle::test::Opf(metadata, vornelle::test::Item("ch1", "Text/ch1.xhtml") + items,
                                 "<spine><itemref idref=\"ch1\"/></spine>"));
    epub.add(QStringLiteral("OEBPS/Text/ch1.xhtml"), vornelle::test::Xhtml());
    for (const auto &[name, bytes] : entries)
        epub.add(name, bytes);
    return epub.save();
}

// Whether the field and its caption are shown in the open dialog.
bool rowShown(QDialog &dialog, QWidget *field)
{
    // isVisibleTo asks whether the field would show if the dialog did, so this works before show()
    // too. A field scrolled out of sight still counts as shown; one that is hidden, or lies in a
    // hidden parent, does not.
    return field->isVisibleTo(&dialog);
}

// Runs the dialog's modal loop while `act` does what the user would; true when the loop
// ended by itself before a few seconds had passed.
bool closesBy(QDialog &dialog, const std::function<void(QDialog &)> &act)
{
    // Tells a loop that the guard had to end from one that the user's action ended; the dialog is
    // hidden in both cases.
    bool forced = false;
    // Queued before exec(), which does not return until the dialog closes, so it runs as the modal
    // loop's first work. The action waits for the window to be active, because key presses depend
    // on the focus.
    QTimer::singleShot(0, &dialog, [&] {
        if (QTest::qWaitForWindowActive(&dialog))
            act(dialog);
    });
    // If the action does not close the dialog, or a check inside it returns early, this timer ends
    // the loop after 5 seconds. The test then fails instead of hanging.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &dialog, [&] {
        forced = true;
        dialog.done(99);
    });
    guard.start(5000);
    dialog.exec();
    return !forced && !dialog.isVisible();
}

// Keys go to the child that has the focus, as they would from a real keyboard, so a field that
// swallowed Enter or Esc would be noticed. Without a focused child the dialog itself gets them.
QWidget *keyTarget(QDialog &dialog)
{
    return dialog.focusWidget() ? dialog.focusWidget() : &dialog;
}

// Why the value is not shown whole in its field, as laid out on the screen: a line wider than
// the field, or lines below its lower edge; empty when all of it shows.
QString clipped(const WrappedText &field)
{
    // Measured against the viewport, the area the text is drawn in, not the whole widget. The
    // result means something only once the field has been laid out at its final size.
    const int width = field.viewport()->width();
    for (QTextBlock block = field.document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        for (int i = 0; layout && i < layout->lineCount(); ++i) {
            // The right end of the line's text: the block's offset plus the width the text really
            // takes. Half a pixel is allowed for fractional widths, so in a 300 px view a line
            // ending at 300.4 passes and one ending at 300.6 is reported.
            const qreal right = layout->position().x() + layout->lineAt(i).naturalTextWidth();
            if (right > width + 0.5)
                return u"a line %1 px wide in %2"_qs.arg(right).arg(width);
        }
    }
    // Width is checked first, line by line; the height of the whole document is compared only when
    // every line fits across.
    const qreal height = field.document()->size().height();
    if (height > field.viewport()->height() + 0.5)
        return u"%1 px of text in %2"_qs.arg(height).arg(field.viewport()->height());
    return {};
}

} // namespace

// QtTest runs the private slots in the order they are declared, initTestCase before the rest, and
// calls a slot's _data partner to fill its table. If initTestCase fails, none of the tests run.
class TestDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void propertiesShowTheBook_data();
    void propertiesShowTheBook();
    void propertiesShowLongValuesWhole();
    void propertiesOfCorpusBooks_data();
    void propertiesOfCorpusBooks();
    void propertiesShowEverythingTheBookStates();
    void propertiesWithoutCover_data();
    void propertiesWithoutCover();
    void propertiesLongListsScroll();
    void noPropertiesWithoutABook();
    void propertiesClose_data();
    void propertiesClose();
    void aboutShowsVersionAndMaker();
    void aboutAddressOpensAndStays();
    void aboutShowsTheWholeCopyright_data();
    void aboutShowsTheWholeCopyright();
    void aboutCloses_data();
    void aboutCloses();

private:
    // Holds the settings written during the run. The folder is deleted with this object, so it has
    // to live as long as the tests do.
    QTemporaryDir m_settingsDir;
    // The sample book, read once in initTestCase. Later tests show it or copy from it but do not
    // change it, so they do not depend on each other's order.
    TBook m_book;
};

// Sets up what the other tests lean on: settings kept apart from the user's own, known maker texts
// for the about box, and the opened sample book.
void TestDialogs::initTestCase()
{
    QVERIFY(m_settingsDir.isValid());
    QStandardPaths::setTestModeEnabled(true);
    // Has to come before the first OpenUserSettings: QSettings::setPath does not affect settings
    // objects that already exist.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
    const auto settings = OpenUserSettings();
    settings->setValue(u"About/Copyright"_qs, u"Copyright (c) 2026 Test Maker"_qs);
    // The "&" and the "<2>" are there on purpose: a label that took its text for an access key or
    // for markup would show something else, and the about tests compare the address character by
    // character.
    settings->setValue(u"Web/MakerSite"_qs, u"https://maker.example/?a=1&b=<2>"_qs);

    QVERIFY(QFile::exists(QStringLiteral(VORNELLE_SAMPLE_BOOK)));
    QCOMPARE(ReadBookPackage(m_book, QStringLiteral(VORNELLE_SAMPLE_BOOK)), TOpenOutcome::Ok);
    QVERIFY(m_book.IsBookOpen());
}

// "edit" and "label" are object names looked up in the open dialog, and "field" is a word for
// bookField. An empty "shown" means the box must hold the model's value unchanged; the language
// row fills it, because the code "en" is shown as "English (en)".
void TestDialogs::propertiesShowTheBook_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("shown"); // the text when it is not the model field's as written
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("italic");
    QTest::newRow("title") << u"edtTitle"_qs << u"Label1"_qs << u"Title"_qs << u"title"_qs
                           << QString() << true << false;
    QTest::newRow("language") << u"edtLang"_qs << u"Label3"_qs << u"Language"_qs << u"lang"_qs
                              << u"English (en)"_qs << false << false;
    QTest::newRow("publisher") << u"edtPublisher"_qs << u"Publisher"_qs << u"Publisher"_qs
                               << u"publisher"_qs << QString() << false << false;
    QTest::newRow("rights") << u"edtRights"_qs << u"Label5"_qs << u"Rights"_qs << u"rights"_qs
                            << QString() << false << false;
    QTest::newRow("description") << u"edtDesc"_qs << u"Desc"_qs << u"Description"_qs << u"desc"_qs
                                 << QString() << false << false;
    QTest::newRow("identifier") << u"edtIdent"_qs << u"Label7"_qs << u"Identifier"_qs << u"ident"_qs
                                << QString() << false << false;
}

// Each row opens the dialog anew and checks one field with its caption, along with what holds for
// the whole dialog: its title, its button and where the focus is.
void TestDialogs::propertiesShowTheBook()
{
    QFETCH(QString, edit);
    QFETCH(QString, label);
    QFETCH(QString, caption);
    QFETCH(QString, field);
    QFETCH(QString, shown);
    QFETCH(bool, bold);
    QFETCH(bool, italic);
    // Makes sure the sample states this field at all; otherwise an empty box would match an empty
    // value and the row would prove nothing.
    QVERIFY(!bookField(m_book, field).isEmpty());
    if (shown.isEmpty())
        shown = bookField(m_book, field);

    // Through the command's own path: the dialog is shown modally and looked at while open.
    bool seen = false;
    // Queued now and run inside the modal loop that ShowBookProperties starts below. A failing
    // QVERIFY or QCOMPARE in here returns from the lambda alone, not from the test.
    QTimer::singleShot(0, qApp, [&] {
        auto *dialog = qobject_cast<TfrmProperties *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        // Closes the dialog however the lambda is left. Without it, a check that fails and returns
        // early would leave the modal loop running and the test stuck.
        const auto close = qScopeGuard([dialog] { dialog->reject(); });
        QCOMPARE(dialog->windowTitle(), u"About this book..."_qs);
        // Found by object name, so renaming a field in the dialog means changing the table as
        // well.
        auto *box = dialog->findChild<WrappedText *>(edit);
        auto *text = dialog->findChild<QLabel *>(label);
        QVERIFY(box && text);
        QCOMPARE(text->text(), caption);
        QCOMPARE(box->text(), shown);
        QCOMPARE(box->font().bold(), bold);
        QCOMPARE(box->font().italic(), italic);
        QVERIFY(box->isReadOnly());
        QCOMPARE(box->frameShape(), QFrame::NoFrame);
        QVERIFY(!(box->focusPolicy() & Qt::TabFocus));
        QCOMPARE(dialog->btOk->text(), u"OK"_qs);
        // The button holds the focus; the text can still be selected and copied.
        QCOMPARE(dialog->focusWidget(), dialog->btOk);
        box->selectAll();
        QCOMPARE(box->selectedText(), shown);
        // Everything is selected at this point, so a box that accepted typing would have its whole
        // text replaced by the letter. The unchanged text shows that it is read-only in practice,
        // not just by its flag.
        QTest::keyClick(box, Qt::Key_X);
        QCOMPARE(box->text(), shown);
        // Set last, so it stays false if the dialog never came up or a check above returned early.
        seen = true;
    });
    ShowBookProperties(nullptr, m_book);
    QVERIFY(seen);
    // The checks above compare the dialog with the model; this one ties the model to a fixed text,
    // so a title read wrongly from the sample would not slip through on both sides.
    QCOMPARE(m_book.FMetaTitle, u"A Short Guide to Vornelle"_qs);
}

// Lists the corpus books that exist on this machine, so a partly filled corpus still tests what it
// has. The creators and the language are spelled out here because the dialog shows them
// differently from the model's raw values.
void TestDialogs::propertiesOfCorpusBooks_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("creators");
    QTest::addColumn<QString>("language");
    // The environment variable takes precedence over the folder set at build time, which is used
    // when the variable is not set.
    const QString corpus =
        qEnvironmentVariable("VORNELLE_CORPUS", QStringLiteral(VORNELLE_CORPUS_DIR)) +
        u"/books/"_qs;
    // Rights, a description, roles and a cover; a right-to-left title; Japanese metadata.
    const struct
    {
        const char *name;
        QString creators;
        QString language;
    } books[] = {
        {"idpf-samples__moby-dick.epub", u"Herman Melville (author)"_qs,
         u"English, United States (en-US)"_qs},
        {"idpf-samples__israelsailing.epub",
         u"\u05D0\u05D5\u05E8\u05D9 \u05E2\u05D9\u05D3\u05DF"_qs, u"Hebrew (he)"_qs},
        {"idpf-samples__jlreq-in-japanese.epub", u"W3C\u00AE (MIT, ERCIM, Keio)"_qs,
         u"Japanese (ja)"_qs},
    };
    int rows = 0;
    for (const auto &book : books) {
        if (QFile::exists(corpus + QLatin1String(book.name))) {
            QTest::newRow(book.name)
                << corpus + QLatin1String(book.name) << book.creators << book.language;
            ++rows;
        }
    }
    // QtTest aborts on a data table without rows: without those books, one row that skips.
    if (rows == 0)
        QTest::newRow("no corpus") << QString() << QString() << QString();
}

// Fills the dialog without ever showing it, so these checks concern the contents and not the
// layout.
void TestDialogs::propertiesOfCorpusBooks()
{
    QFETCH(QString, path);
    QFETCH(QString, creators);
    QFETCH(QString, language);
    if (path.isEmpty())
        QSKIP("the corpus folder is not there");
    TBook book;
    QCOMPARE(ReadBookPackage(book, path), TOpenOutcome::Ok);
    TfrmProperties dialog;
    dialog.ShowBook(book);
    // Most rows expect the model's value as it stands. The language comes from the table, and the
    // file is the absolute path with the platform's own separators.
    const QList<QPair<WrappedText *, QString>> rows{
        {dialog.edtTitle, book.FMetaTitle},
        {dialog.edtPublisher, book.FMetaPublisher},
        {dialog.edtRights, book.FMetaRights},
        {dialog.edtDesc, book.FMetaDesc},
        {dialog.edtIdent, book.FMetaIdent},
        {dialog.edtLang, language},
        {dialog.edtFile, QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath())}};
    for (const auto &[box, text] : rows)
        QCOMPARE(box->text(), text);
    QCOMPARE(dialog.edtCreator->text(), creators);
    QVERIFY(!book.FMetaTitle.isEmpty());
    // Each of these books has a cover picture, within the size asked for.
    const QPixmap cover = dialog.imgCover->pixmap();
    QVERIFY(!cover.isNull());
    // The dialog was never shown, so isVisible() would be false for every child. isHidden() tells
    // whether the picture itself was hidden explicitly.
    QVERIFY(!dialog.imgCover->isHidden());
    QVERIFY(qMax(cover.width(), cover.height()) <= TfrmProperties::CoverSize);
}

// One book that states nearly everything the dialog has a row for. Roles are given both ways, by a
// refining meta element and by an opf:role attribute, and some names and subjects hold escaped
// angle brackets.
void TestDialogs::propertiesShowEverythingTheBookStates()
{
    EpubFixture epub;
    const QString path = fixtureBook(
        epub,
        "<dc:title>Rich</dc:title>"
        "<dc:creator id=\"c1\">Ann Author</dc:creator><dc:creator id=\"c2\">Ed Editor</dc:creator>"
        "<meta refines=\"#c1\" property=\"role\" scheme=\"marc:relators\">aut</meta>"
        "<meta refines=\"#c2\" property=\"role\" scheme=\"marc:relators\">edt</meta>"
        "<dc:contributor opf:role=\"trl\">Tim Translator</dc:contributor>"
        "<dc:contributor>&lt;i&gt;Not markup&lt;/i&gt;</dc:contributor>"
        "<dc:language>en</dc:language><dc:language>fr-CA</dc:language>"
        "<dc:date>2011-09-01</dc:date>"
        "<meta property=\"dcterms:modified\">2012-01-02T03:04:05Z</meta>"
        "<dc:subject>Whales</dc:subject><dc:subject>&lt;b&gt;Sea&lt;/b&gt; stories</dc:subject>"
        "<meta property=\"belongs-to-collection\" id=\"s\">Sea Tales</meta>"
        "<meta refines=\"#s\" property=\"collection-type\">series</meta>"
        "<meta refines=\"#s\" property=\"group-position\">2</meta>",
        vornelle::test::Item("pic", "Images/cover.png", "image/png", "properties=\"cover-image\""),
        {{u"OEBPS/Images/cover.png"_qs, pngBytes(QSize(300, 450))}});
    // Stops here if the archive could not be written, before a missing file looks like a reading
    // error.
    QVERIFY(!path.isEmpty());
    TBook book;
    QCOMPARE(ReadBookPackage(book, path), TOpenOutcome::Ok);
    TfrmProperties dialog;
    dialog.ShowBook(book);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    QCOMPARE(dialog.edtTitle->text(), u"Rich"_qs);
    // Each creator takes a line of its own with the role spelled out: "aut" becomes "author" and
    // "edt" becomes "editor". The contributor without a role, further down, gets no brackets.
    QCOMPARE(dialog.edtCreator->text(), u"Ann Author (author)\nEd Editor (editor)"_qs);
    // With two creators the caption is in the plural.
    QCOMPARE(dialog.findChild<QLabel *>(u"Creator"_qs)->text(), u"Creators"_qs);
    QVERIFY(dialog.edtCreator->font().italic());
    // The book's text is never taken for markup.
    QCOMPARE(dialog.txtContributors->text(), u"Tim Translator (translator)\n<i>Not markup</i>"_qs);
    // Several languages share one line, joined by a semicolon, each with its code in brackets.
    QCOMPARE(dialog.edtLang->text(), u"English (en); French, Canada (fr-CA)"_qs);
    // The date is shown in words, and the tooltip keeps it as the book wrote it.
    QCOMPARE(dialog.edtDate->text(), u"1 September 2011"_qs);
    QCOMPARE(dialog.edtDate->toolTip(), u"2011-09-01"_qs);
    // The seconds are dropped: 03:04:05Z is shown as 03:04 UTC.
    QCOMPARE(dialog.edtModified->text(), u"2 January 2012, 03:04 UTC"_qs);
    // Put together from three statements: the collection's name, its type "series" and the
    // position 2 that refines it.
    QCOMPARE(dialog.edtSeries->text(), u"Book 2 of Sea Tales"_qs);
    QCOMPARE(dialog.txtSubjects->text(), u"Whales\n<b>Sea</b> stories"_qs);
    // These three are labels, not WrappedText boxes, so their plain format, mouse selection and
    // place outside the tab order are checked separately.
    for (QLabel *list : {dialog.edtCreator, dialog.txtContributors, dialog.txtSubjects}) {
        QCOMPARE(list->textFormat(), Qt::PlainText);
        QVERIFY(list->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(!(list->focusPolicy() & Qt::TabFocus));
    }
    for (QWidget *field : std::initializer_list<QWidget *>{
             dialog.txtContributors, dialog.edtDate, dialog.edtModified, dialog.edtSeries,
             dialog.txtSubjects, dialog.edtFile, dialog.edtSize})
        QVERIFY2(rowShown(dialog, field), qPrintable(field->objectName()));
    QVERIFY(dialog.findChild<QLabel *>(u"lblSubjects"_qs)->isVisibleTo(&dialog));

    const QFileInfo file(path);
    QCOMPARE(dialog.edtFile->text(), QDir::toNativeSeparators(file.absoluteFilePath()));
    // A few kilobytes, with the picture.
    QVERIFY(file.size() > 1024 && file.size() < 1024 * 1024);
    // The size has one decimal, so 2560 bytes would read "2.5 KB". The range check above matters:
    // this expected text holds just for files counted in kilobytes. The tooltip gives the exact
    // count with English digit grouping.
    QCOMPARE(dialog.edtSize->text(), QString::number(file.size() / 1024.0, 'f', 1) + u" KB"_qs);
    QCOMPARE(dialog.edtSize->toolTip(),
             QLocale(QLocale::English).toString(file.size()) + u" bytes"_qs);

    // The cover, scaled down with its shape kept.
    QVERIFY(rowShown(dialog, dialog.imgCover));
    const QPixmap cover = dialog.imgCover->pixmap();
    QVERIFY(!cover.isNull());
    // The 300 by 450 picture is limited by its height: 450 shrinks to 200, and 300 * 200 / 450 =
    // 133.3 gives a width of 133.
    QCOMPARE(cover.size(), QSize(133, 200));
    QCOMPARE(cover.toImage().pixelColor(60, 100), QColor(Qt::darkBlue));
}

// Ways for a book to end up without a usable cover: none declared, one declared but absent from
// the archive, and three whose bytes do not make a picture.
void TestDialogs::propertiesWithoutCover_data()
{
    QTest::addColumn<QByteArray>("items");
    QTest::addColumn<QByteArray>("picture"); // OEBPS/Images/cover.png; none when null
    QTest::newRow("no picture at all") << QByteArray() << QByteArray();
    const QByteArray coverItem =
        vornelle::test::Item("pic", "Images/cover.png", "image/png", "properties=\"cover-image\"");
    QTest::newRow("cover picture missing") << coverItem << QByteArray();
    // Starts with the PNG signature, so it passes for a PNG until it is decoded; the next row's
    // bytes are not even that.
    QTest::newRow("cover picture broken") << coverItem << QByteArray("\x89PNG\r\n\x1a\n broken");
    QTest::newRow("cover picture no picture") << coverItem << QByteArray("just text");
    // An empty but non-null array: the entry is written to the archive with no bytes in it, unlike
    // the null array, which adds no entry at all.
    QTest::newRow("cover picture empty") << coverItem << QByteArray("");
}

void TestDialogs::propertiesWithoutCover()
{
    QFETCH(QByteArray, items);
    QFETCH(QByteArray, picture);
    EpubFixture epub;
    QList<QPair<QString, QByteArray>> entries;
    if (!picture.isNull())
        entries.append({u"OEBPS/Images/cover.png"_qs, picture});
    const QString path = fixtureBook(epub, "<dc:title>Plain</dc:title>", items, entries);
    TBook book;
    // A bad or missing cover must not keep the book from opening.
    QCOMPARE(ReadBookPackage(book, path), TOpenOutcome::Ok);

    // Through the command: nothing but the dialog comes up, with no picture.
    bool seen = false;
    QTimer::singleShot(0, qApp, [&] {
        // The cast fails if some other modal window, such as a message about the picture, is on
        // top instead of the dialog.
        auto *dialog = qobject_cast<TfrmProperties *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        const auto close = qScopeGuard([dialog] { dialog->reject(); });
        QVERIFY(dialog->imgCover->pixmap().isNull());
        QVERIFY(!rowShown(*dialog, dialog->imgCover));
        // Rows the book leaves empty are hidden, captions and all; the seven of every book
        // and the file stay.
        for (QWidget *field : std::initializer_list<QWidget *>{
                 dialog->txtContributors, dialog->edtDate, dialog->edtModified, dialog->edtSeries,
                 dialog->txtSubjects})
            QVERIFY2(!rowShown(*dialog, field), qPrintable(field->objectName()));
        QVERIFY(!dialog->findChild<QLabel *>(u"lblSubjects"_qs)->isVisibleTo(dialog));
        for (QWidget *field : std::initializer_list<QWidget *>{
                 dialog->edtTitle, dialog->edtCreator, dialog->edtLang, dialog->edtPublisher,
                 dialog->edtRights, dialog->edtDesc, dialog->edtIdent, dialog->edtFile,
                 dialog->edtSize})
            QVERIFY2(rowShown(*dialog, field), qPrintable(field->objectName()));
        QCOMPARE(dialog->edtTitle->text(), u"Plain"_qs);
        seen = true;
    });
    ShowBookProperties(nullptr, book);
    QVERIFY(seen);
}

// Checks that a book with very long lists yields a dialog that still fits the screen, with its
// button in reach and its lists complete or honestly cut.
void TestDialogs::propertiesLongListsScroll()
{
    QByteArray metadata = "<dc:title>Anthology</dc:title>";
    for (int i = 1; i <= 60; ++i)
        metadata += "<dc:contributor opf:role=\"ctb\">Contributor " + QByteArray::number(i) +
                    "</dc:contributor>";
    // 40 more than the dialog lists, so the number left out is known in advance whatever the limit
    // is.
    const int subjects = TfrmProperties::MaxListedEntries + 40;
    for (int i = 1; i <= subjects; ++i)
        metadata += "<dc:subject>Subject " + QByteArray::number(i) + "</dc:subject>";
    EpubFixture epub;
    TBook book;
    QCOMPARE(ReadBookPackage(book, fixtureBook(epub, metadata)), TOpenOutcome::Ok);
    // The model keeps every subject; the cutting checked below happens in the dialog alone.
    QCOMPARE(book.FMetaSubjects.size(), qsizetype(subjects));

    TfrmProperties dialog;
    dialog.ShowBook(book);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // No taller than the screen: the fields scroll instead.
    const QRect screen = dialog.screen()->availableGeometry();
    // frameGeometry includes the window's title bar and borders, which are known only once the
    // window is on the screen; hence the wait above.
    QVERIFY2(dialog.frameGeometry().height() <= screen.height(),
             qPrintable(u"%1 > %2"_qs.arg(dialog.frameGeometry().height()).arg(screen.height())));
    QVERIFY(dialog.scrFields->verticalScrollBar()->isVisible());
    QVERIFY(dialog.scrFields->verticalScrollBar()->maximum() > 0);
    QVERIFY(dialog.btOk->isVisible());
    // The button's corner is mapped to the dialog's coordinates, since it may sit in a nested
    // widget. It has to lie wholly inside the dialog, not scroll away with the fields.
    QVERIFY(
        dialog.rect().contains(QRect(dialog.btOk->mapTo(&dialog, QPoint()), dialog.btOk->size())));

    const QStringList contributors = dialog.txtContributors->text().split(u'\n');
    QCOMPARE(contributors.size(), 60);
    QCOMPARE(contributors.last(), u"Contributor 60 (contributor)"_qs);
    // A list longer than any real book's is cut, and says how much is left out.
    const QStringList lines = dialog.txtSubjects->text().split(u'\n');
    // One line more than the limit, for the note on what was left out. Subjects are numbered from
    // 1, so the last one listed, at index limit - 1, carries the limit as its number.
    QCOMPARE(lines.size(), TfrmProperties::MaxListedEntries + 1);
    QCOMPARE(lines.at(TfrmProperties::MaxListedEntries - 1),
             u"Subject %1"_qs.arg(TfrmProperties::MaxListedEntries));
    QCOMPARE(lines.last(), u"\u2026 and 40 more"_qs);

    // The reader may make it larger or smaller.
    QVERIFY(dialog.minimumSize() != dialog.maximumSize());
    dialog.resize(600, 400);
    // Retried, because the window system may apply a new size some time after resize() returns.
    QTRY_COMPARE(dialog.size(), QSize(600, 400));
}

void TestDialogs::propertiesShowLongValuesWhole()
{
    // Rights in many words, an identifier and a file path with none to wrap at.
    const QString rights = u"Copyright holders: "_qs +
                           u"the heirs of the author, "_qs.repeated(16) +
                           u"all rights reserved."_qs;
    // 9 characters and 12 times 16 more make 201 without a space, so it fits only if the field
    // also breaks inside words.
    const QString ident = u"urn:uuid:"_qs + u"0123456789abcdef"_qs.repeated(12);
    EpubFixture epub;
    // Built here and not by fixtureBook, because this test needs to choose the archive's file
    // name, which the dialog shows as part of the path.
    epub.add(QStringLiteral("OEBPS/content.opf"),
             vornelle::test::Opf("<dc:title>Long values</dc:title><dc:rights>" + rights.toUtf8() +
                                     "</dc:rights><dc:identifier>" + ident.toUtf8() +
                                     "</dc:identifier>",
                                 vornelle::test::Item("ch1", "Text/ch1.xhtml"),
                                 "<spine><itemref idref=\"ch1\"/></spine>"));
    epub.add(QStringLiteral("OEBPS/Text/ch1.xhtml"), vornelle::test::Xhtml());
    const QString path = epub.save(u"a-book-whose-file-name-runs-on-and-on-"_qs +
                                   u"without-a-single-space-in-it"_qs.repeated(3) + u".epub"_qs);
    QVERIFY(!path.isEmpty());
    TBook book;
    QCOMPARE(ReadBookPackage(book, path), TOpenOutcome::Ok);
    // Changes this test's own book after reading; the shared sample is only read.
    book.FMetaDesc = m_book.FMetaDesc; // the sample's description, longer than a line

    TfrmProperties dialog;
    dialog.ShowBook(book);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.findChild<QLabel *>(u"Label7"_qs)->text(), u"Identifier"_qs);
    QCOMPARE(dialog.btOk->text(), u"OK"_qs);
    const QString file = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    for (const auto &[field, value] :
         {std::pair{dialog.edtRights, rights}, std::pair{dialog.edtIdent, ident},
          std::pair{dialog.edtFile, file}, std::pair{dialog.edtDesc, book.FMetaDesc}}) {
        QCOMPARE(field->text(), value);
        // Longer than the field is wide: it wraps, and the field is as high as its lines.
        QVERIFY2(field->fontMetrics().horizontalAdvance(value) > field->width(),
                 qPrintable(field->objectName()));
        // Called once and kept, so the message printed is about the same layout that failed.
        const QString why = clipped(*field);
        QVERIFY2(why.isEmpty(), qPrintable(field->objectName() + u": "_qs + why));
        // Nothing lies beyond the dialog's edge: the fields' panel is as wide as its view.
        QVERIFY(dialog.scrFields->horizontalScrollBar()->maximum() == 0);
        // The whole value can be selected and copied.
        field->selectAll();
        QCOMPARE(field->selectedText(), value);
    }
    // Narrower, the values take more lines and still show whole (the fields scroll).
    dialog.resize(500, dialog.height());
    QTRY_COMPARE(dialog.width(), 500);
    // Retried, because the text may wrap anew only after the resize has been handled; the next
    // check then looks at the file path in the settled layout.
    QTRY_VERIFY(clipped(*dialog.edtIdent).isEmpty());
    QVERIFY2(clipped(*dialog.edtFile).isEmpty(), qPrintable(clipped(*dialog.edtFile)));
    QVERIFY(dialog.width() >= 465 && dialog.height() >= 274);
}

// With no book open the command must do nothing: no modal window and no dialog left behind.
void TestDialogs::noPropertiesWithoutABook()
{
    TBook closed;
    QVERIFY(!closed.IsBookOpen());
    bool shown = false;
    QTimer guard;
    // Fires every 50 ms, also inside a modal loop. Should a dialog come up after all, it is noted
    // and closed, and the test fails instead of waiting for a user.
    connect(&guard, &QTimer::timeout, this, [&] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            shown = true;
            modal->close();
        }
    });
    guard.start(50);
    ShowBookProperties(nullptr, closed);
    // Leaves time for the timer to fire at least once, in case a modal window is opened without
    // blocking the call above.
    QTest::qWait(100);
    QVERIFY(!shown);
    // topLevelWidgets also lists hidden windows, so a dialog that was created but never shown is
    // found too.
    for (QWidget *widget : QApplication::topLevelWidgets())
        QVERIFY(!qobject_cast<TfrmProperties *>(widget));
}

// The words are read in parts by the test: an ending "-in-line" or "-in-list" says where to click
// first, and the beginning says which key to press.
void TestDialogs::propertiesClose_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Enter") << u"enter"_qs;
    QTest::newRow("Esc") << u"esc"_qs;
    QTest::newRow("Shift+Esc") << u"shift-esc"_qs;
    QTest::newRow("Esc while a line has the focus") << u"esc-in-line"_qs;
    QTest::newRow("Enter while a line has the focus") << u"enter-in-line"_qs;
    QTest::newRow("Esc while a list has the focus") << u"esc-in-list"_qs;
    QTest::newRow("Ok clicked") << u"click"_qs;
    QTest::newRow("close box") << u"close"_qs;
}

void TestDialogs::propertiesClose()
{
    QFETCH(QString, how);
    TfrmProperties dialog;
    dialog.ShowBook(m_book);
    // If a check inside the lambda fails, nothing closes the dialog; closesBy then ends it by its
    // guard and returns false.
    QVERIFY(closesBy(dialog, [&](QDialog &) {
        if (how.endsWith(u"-in-line")) {
            // The fields are outside the tab order, so a click is the way to give them the focus.
            QTest::mouseClick(dialog.edtDesc, Qt::LeftButton);
            QCOMPARE(dialog.focusWidget(), dialog.edtDesc);
        } else if (how.endsWith(u"-in-list")) {
            QTest::mouseClick(dialog.edtCreator, Qt::LeftButton);
            QCOMPARE(dialog.focusWidget(), dialog.edtCreator);
        }
        // "shift-esc" does not begin with "esc", so it passes the first two branches and reaches
        // its own, with the modifier.
        if (how.startsWith(u"enter"))
            QTest::keyClick(keyTarget(dialog), Qt::Key_Return);
        else if (how.startsWith(u"esc"))
            QTest::keyClick(keyTarget(dialog), Qt::Key_Escape);
        else if (how == u"shift-esc")
            QTest::keyClick(keyTarget(dialog), Qt::Key_Escape, Qt::ShiftModifier);
        else if (how == u"click")
            QTest::mouseClick(dialog.btOk, Qt::LeftButton);
        else
            dialog.close();
    }));
}

void TestDialogs::aboutShowsVersionAndMaker()
{
    // The version is fixed here as text, so raising it in the application means changing this line
    // and the label's text below.
    QCOMPARE(AppVersion(), u"1.1"_qs);
    TAboutBox box;
    QCOMPARE(box.windowTitle(), u"About"_qs);
    QCOMPARE(box.lblVersion->text(), u"Version: 1.1"_qs);
    QCOMPARE(box.ProductName->text(), u"Vornelle"_qs);
    QVERIFY(box.ProductName->font().bold());
    // This and the address below are the values initTestCase stored, which shows that the box
    // takes them from the settings.
    QCOMPARE(box.Copyright->text(), u"Copyright (c) 2026 Test Maker"_qs);
    // The address is shown as written: no markup, no access key.
    QCOMPARE(box.Comments->text(), u"https://maker.example/?a=1&b=<2>"_qs);
    QCOMPARE(box.Comments->textFormat(), Qt::PlainText);
    QVERIFY(box.Comments->font().italic());
    QCOMPARE(box.Comments->cursor().shape(), Qt::PointingHandCursor);
}

// Clicking the address must hand it over once, unharmed, and leave the box open.
void TestDialogs::aboutAddressOpensAndStays()
{
    TAboutBox box;
    QList<QUrl> opened;
    // Replaces the opener, so the address is recorded and no browser starts during the test.
    box.setUrlOpener([&](const QUrl &url) { opened.append(url); });
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QTest::mouseClick(box.Comments, Qt::LeftButton);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first().scheme(), u"https"_qs);
    QCOMPARE(opened.first().host(), u"maker.example"_qs);
    // QUrl keeps "<" and ">" percent-encoded; fully decoded, the query has to read as it was
    // written in the settings.
    QCOMPARE(opened.first().query(QUrl::FullyDecoded), u"a=1&b=<2>"_qs);
    QVERIFY(box.isVisible());
    // Other labels are not links.
    QTest::mouseClick(box.Copyright, Qt::LeftButton);
    QCOMPARE(opened.size(), 1);
}

// An empty string stands for removing the setting, so the application's default line is tested,
// and the other row is long enough to put the label's wrapping to work.
void TestDialogs::aboutShowsTheWholeCopyright_data()
{
    QTest::addColumn<QString>("copyright");
    QTest::newRow("the default") << QString();
    QTest::newRow("a maker's long line")
        << u"Copyright \u00a9 2024\u20132026 The Vornelle developers and the contributors named "
           u"in the AUTHORS file"_qs;
}

void TestDialogs::aboutShowsTheWholeCopyright()
{
    QFETCH(QString, copyright);
    const auto settings = OpenUserSettings();
    // Kept so that the guard below can put it back: other tests expect the text from initTestCase,
    // and the guard runs even when a check returns early.
    const QString before = settings->value(u"About/Copyright"_qs).toString();
    if (copyright.isEmpty())
        settings->remove(u"About/Copyright"_qs);
    else
        settings->setValue(u"About/Copyright"_qs, copyright);
    // Writes the change out before the box is created and reads it.
    settings->sync();
    const auto restore = qScopeGuard([&] { settings->setValue(u"About/Copyright"_qs, before); });

    TAboutBox box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QLabel *line = box.Copyright;
    // Compared with MakerCopyright() and not with the row's text, so the same check serves the
    // default line, which the table does not spell out.
    QCOMPARE(line->text(), MakerCopyright());
    // Every line of it fits the label, and the label lies wholly inside the box.
    QVERIFY2(line->heightForWidth(line->width()) <= line->height(),
             qPrintable(u"%1 needs %2 px, has %3"_qs.arg(line->text())
                            .arg(line->heightForWidth(line->width()))
                            .arg(line->height())));
    // Mapped to the box's coordinates, so that it can be compared with the other widgets'
    // rectangles whatever their parents are.
    const QRect inBox(line->mapTo(&box, QPoint(0, 0)), line->size());
    QVERIFY(box.rect().contains(inBox));
    // Nothing else sits on it.
    for (QLabel *other : {box.lblVersion, box.Comments}) {
        const QRect otherRect(other->mapTo(&box, QPoint(0, 0)), other->size());
        QVERIFY(!otherRect.intersects(inBox));
    }
    QVERIFY(
        !QRect(box.OKButton->mapTo(&box, QPoint(0, 0)), box.OKButton->size()).intersects(inBox));
}

void TestDialogs::aboutCloses_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Enter") << u"enter"_qs;
    QTest::newRow("Esc") << u"esc"_qs;
    QTest::newRow("Ctrl+Esc") << u"ctrl-esc"_qs;
    QTest::newRow("OK clicked") << u"click"_qs;
    QTest::newRow("close box") << u"close"_qs;
}

void TestDialogs::aboutCloses()
{
    QFETCH(QString, how);
    TAboutBox box;
    box.setUrlOpener([](const QUrl &) {});
    // As with the properties dialog, closesBy runs the box modally and fails the row if the action
    // does not close it in time.
    QVERIFY(closesBy(box, [&](QDialog &) {
        if (how == u"enter")
            QTest::keyClick(keyTarget(box), Qt::Key_Return);
        else if (how == u"esc")
            QTest::keyClick(keyTarget(box), Qt::Key_Escape);
        else if (how == u"ctrl-esc")
            QTest::keyClick(keyTarget(box), Qt::Key_Escape, Qt::ControlModifier);
        else if (how == u"click")
            QTest::mouseClick(box.OKButton, Qt::LeftButton);
        else
            box.close();
    }));
}

// Creates a full QApplication, which widgets need. The .moc file has to be included below because
// the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
