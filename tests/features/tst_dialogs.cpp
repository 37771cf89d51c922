#include "AboutBox.h"
#include "BookModel.h"
#include "PackageReader.h"
#include "PropertiesDialog.h"
#include "Settings.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace vornelle;

namespace {

QString bookField(const TBook &book, const QString &name)
{
    if (name == u"title")
        return book.FMetaTitle;
    if (name == u"creator")
        return book.FMetaCreator;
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

// Runs the dialog's modal loop while `act` does what the user would; true when the loop
// ended by itself before a few seconds had passed.
bool closesBy(QDialog &dialog, const std::function<void(QDialog &)> &act)
{
    bool forced = false;
    QTimer::singleShot(0, &dialog, [&] {
        if (QTest::qWaitForWindowActive(&dialog))
            act(dialog);
    });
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

QWidget *keyTarget(QDialog &dialog)
{
    return dialog.focusWidget() ? dialog.focusWidget() : &dialog;
}

} // namespace

class TestDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void propertiesShowTheBook_data();
    void propertiesShowTheBook();
    void propertiesKeepLongTextOnOneLine();
    void propertiesOfCorpusBooks_data();
    void propertiesOfCorpusBooks();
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
    QTemporaryDir m_settingsDir;
    TBook m_book;
};

void TestDialogs::initTestCase()
{
    QVERIFY(m_settingsDir.isValid());
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
    const auto settings = OpenUserSettings();
    settings->setValue(u"About/Copyright"_qs, u"Copyright (c) 2026 Test Maker"_qs);
    settings->setValue(u"Web/MakerSite"_qs, u"https://maker.example/?a=1&b=<2>"_qs);

    QVERIFY(QFile::exists(QStringLiteral(VORNELLE_SAMPLE_BOOK)));
    QCOMPARE(ReadBookPackage(m_book, QStringLiteral(VORNELLE_SAMPLE_BOOK)), TOpenOutcome::Ok);
    QVERIFY(m_book.IsBookOpen());
}

void TestDialogs::propertiesShowTheBook_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("italic");
    QTest::newRow("title") << u"edtTitle"_qs << u"Label1"_qs << u"Title"_qs << u"title"_qs << true
                           << false;
    QTest::newRow("creator") << u"edtCreator"_qs << u"Creator"_qs << u"Creator"_qs << u"creator"_qs
                             << false << true;
    QTest::newRow("language") << u"edtLang"_qs << u"Label3"_qs << u"Language"_qs << u"lang"_qs
                              << false << false;
    QTest::newRow("publisher") << u"edtPublisher"_qs << u"Publisher"_qs << u"Publisher"_qs
                               << u"publisher"_qs << false << false;
    QTest::newRow("rights") << u"edtRights"_qs << u"Label5"_qs << u"Rights"_qs << u"rights"_qs
                            << false << false;
    QTest::newRow("description") << u"edtDesc"_qs << u"Desc"_qs << u"Description"_qs << u"desc"_qs
                                 << false << false;
    QTest::newRow("identifier") << u"edtIdent"_qs << u"Label7"_qs << u"Ident"_qs << u"ident"_qs
                                << false << false;
}

void TestDialogs::propertiesShowTheBook()
{
    QFETCH(QString, edit);
    QFETCH(QString, label);
    QFETCH(QString, caption);
    QFETCH(QString, field);
    QFETCH(bool, bold);
    QFETCH(bool, italic);

    // Through the command's own path: the dialog is shown modally and looked at while open.
    bool seen = false;
    QTimer::singleShot(0, qApp, [&] {
        auto *dialog = qobject_cast<TfrmProperties *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        const auto close = qScopeGuard([dialog] { dialog->reject(); });
        QCOMPARE(dialog->windowTitle(), u"About this book..."_qs);
        auto *box = dialog->findChild<QLineEdit *>(edit);
        auto *text = dialog->findChild<QLabel *>(label);
        QVERIFY(box && text);
        QCOMPARE(text->text(), caption);
        QVERIFY(!bookField(m_book, field).isEmpty());
        QCOMPARE(box->text(), bookField(m_book, field));
        QCOMPARE(box->font().bold(), bold);
        QCOMPARE(box->font().italic(), italic);
        QVERIFY(box->isReadOnly());
        QVERIFY(!box->hasFrame());
        QVERIFY(!(box->focusPolicy() & Qt::TabFocus));
        // The button holds the focus; the text can still be selected and copied.
        QCOMPARE(dialog->focusWidget(), dialog->btOk);
        box->selectAll();
        QCOMPARE(box->selectedText(), bookField(m_book, field));
        QTest::keyClick(box, Qt::Key_X);
        QCOMPARE(box->text(), bookField(m_book, field));
        seen = true;
    });
    ShowBookProperties(nullptr, m_book);
    QVERIFY(seen);
    QCOMPARE(m_book.FMetaTitle, u"A Short Guide to Vornelle"_qs);
}

void TestDialogs::propertiesOfCorpusBooks_data()
{
    QTest::addColumn<QString>("path");
    const QString corpus =
        qEnvironmentVariable("VORNELLE_CORPUS", QStringLiteral(VORNELLE_CORPUS_DIR)) + u"/books/"_qs;
    // Rights and a description; a right-to-left title; Japanese metadata.
    int rows = 0;
    for (const char *name : {"idpf-samples__moby-dick.epub", "idpf-samples__israelsailing.epub",
                             "idpf-samples__jlreq-in-japanese.epub"}) {
        if (QFile::exists(corpus + QLatin1String(name))) {
            QTest::newRow(name) << corpus + QLatin1String(name);
            ++rows;
        }
    }
    // QtTest aborts on a data table without rows: without those books, one row that skips.
    if (rows == 0)
        QTest::newRow("no corpus") << QString();
}

void TestDialogs::propertiesOfCorpusBooks()
{
    QFETCH(QString, path);
    if (path.isEmpty())
        QSKIP("the corpus folder is not there");
    TBook book;
    QCOMPARE(ReadBookPackage(book, path), TOpenOutcome::Ok);
    TfrmProperties dialog;
    dialog.ShowBook(book);
    const QList<QPair<QLineEdit *, QString>> rows{
        {dialog.edtTitle, book.FMetaTitle},   {dialog.edtCreator, book.FMetaCreator},
        {dialog.edtLang, book.FMetaLang},     {dialog.edtPublisher, book.FMetaPublisher},
        {dialog.edtRights, book.FMetaRights}, {dialog.edtDesc, book.FMetaDesc},
        {dialog.edtIdent, book.FMetaIdent}};
    for (const auto &[box, text] : rows)
        QCOMPARE(box->text(), text);
    QVERIFY(!book.FMetaTitle.isEmpty());
}

void TestDialogs::propertiesKeepLongTextOnOneLine()
{
    TfrmProperties dialog;
    dialog.ShowBook(m_book);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The sample's description is longer than the box: its start is shown, on one line.
    QVERIFY(dialog.edtDesc->fontMetrics().horizontalAdvance(m_book.FMetaDesc) >
            dialog.edtDesc->width());
    QCOMPARE(dialog.edtDesc->cursorPosition(), 0);
    QCOMPARE(dialog.edtDesc->text(), m_book.FMetaDesc);
    QVERIFY(dialog.width() >= 465 && dialog.height() >= 274);
}

void TestDialogs::noPropertiesWithoutABook()
{
    TBook closed;
    QVERIFY(!closed.IsBookOpen());
    bool shown = false;
    QTimer guard;
    connect(&guard, &QTimer::timeout, this, [&] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            shown = true;
            modal->close();
        }
    });
    guard.start(50);
    ShowBookProperties(nullptr, closed);
    QTest::qWait(100);
    QVERIFY(!shown);
    for (QWidget *widget : QApplication::topLevelWidgets())
        QVERIFY(!qobject_cast<TfrmProperties *>(widget));
}

void TestDialogs::propertiesClose_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Enter") << u"enter"_qs;
    QTest::newRow("Esc") << u"esc"_qs;
    QTest::newRow("Shift+Esc") << u"shift-esc"_qs;
    QTest::newRow("Esc while a line has the focus") << u"esc-in-line"_qs;
    QTest::newRow("Enter while a line has the focus") << u"enter-in-line"_qs;
    QTest::newRow("Ok clicked") << u"click"_qs;
    QTest::newRow("close box") << u"close"_qs;
}

void TestDialogs::propertiesClose()
{
    QFETCH(QString, how);
    TfrmProperties dialog;
    dialog.ShowBook(m_book);
    QVERIFY(closesBy(dialog, [&](QDialog &) {
        if (how.endsWith(u"-in-line")) {
            QTest::mouseClick(dialog.edtDesc, Qt::LeftButton);
            QCOMPARE(dialog.focusWidget(), dialog.edtDesc);
        }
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
    QCOMPARE(AppVersion(), u"1.1"_qs);
    TAboutBox box;
    QCOMPARE(box.windowTitle(), u"About"_qs);
    QCOMPARE(box.lblVersion->text(), u"Version: 1.1"_qs);
    QCOMPARE(box.ProductName->text(), u"Vornelle"_qs);
    QVERIFY(box.ProductName->font().bold());
    QCOMPARE(box.Copyright->text(), u"Copyright (c) 2026 Test Maker"_qs);
    // The address is shown as written: no markup, no access key.
    QCOMPARE(box.Comments->text(), u"https://maker.example/?a=1&b=<2>"_qs);
    QCOMPARE(box.Comments->textFormat(), Qt::PlainText);
    QVERIFY(box.Comments->font().italic());
    QCOMPARE(box.Comments->cursor().shape(), Qt::PointingHandCursor);
}

void TestDialogs::aboutAddressOpensAndStays()
{
    TAboutBox box;
    QList<QUrl> opened;
    box.setUrlOpener([&](const QUrl &url) { opened.append(url); });
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QTest::mouseClick(box.Comments, Qt::LeftButton);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first().scheme(), u"https"_qs);
    QCOMPARE(opened.first().host(), u"maker.example"_qs);
    QCOMPARE(opened.first().query(QUrl::FullyDecoded), u"a=1&b=<2>"_qs);
    QVERIFY(box.isVisible());
    // Other labels are not links.
    QTest::mouseClick(box.Copyright, Qt::LeftButton);
    QCOMPARE(opened.size(), 1);
}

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
    const QString before = settings->value(u"About/Copyright"_qs).toString();
    if (copyright.isEmpty())
        settings->remove(u"About/Copyright"_qs);
    else
        settings->setValue(u"About/Copyright"_qs, copyright);
    settings->sync();
    const auto restore = qScopeGuard([&] { settings->setValue(u"About/Copyright"_qs, before); });

    TAboutBox box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QLabel *line = box.Copyright;
    QCOMPARE(line->text(), MakerCopyright());
    // Every line of it fits the label, and the label lies wholly inside the box.
    QVERIFY2(line->heightForWidth(line->width()) <= line->height(),
             qPrintable(u"%1 needs %2 px, has %3"_qs.arg(line->text())
                            .arg(line->heightForWidth(line->width()))
                            .arg(line->height())));
    const QRect inBox(line->mapTo(&box, QPoint(0, 0)), line->size());
    QVERIFY(box.rect().contains(inBox));
    // Nothing else sits on it.
    for (QLabel *other : {box.lblVersion, box.Comments}) {
        const QRect otherRect(other->mapTo(&box, QPoint(0, 0)), other->size());
        QVERIFY(!otherRect.intersects(inBox));
    }
    QVERIFY(!QRect(box.OKButton->mapTo(&box, QPoint(0, 0)), box.OKButton->size()).intersects(inBox));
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

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
