#include "PropertiesDialog.h"

#include "BookModel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vornelle {

namespace {

QLineEdit *addRow(QGridLayout *grid, int row, const QString &labelName, const QString &caption,
                  const QString &editName)
{
    auto *label = new QLabel(caption);
    label->setObjectName(labelName);
    auto *edit = new QLineEdit;
    edit->setObjectName(editName);
    // Text that can be selected and copied but not changed, without a frame, and skipped by
    // Tab: the button keeps the focus.
    edit->setReadOnly(true);
    edit->setFrame(false);
    edit->setFocusPolicy(Qt::ClickFocus);
    edit->setMinimumWidth(335);
    grid->addWidget(label, row, 0);
    grid->addWidget(edit, row, 1);
    return edit;
}

void showText(QLineEdit *edit, const QString &text)
{
    edit->setText(text);
    // A long text shows its beginning, as a reader expects.
    edit->setCursorPosition(0);
}

} // namespace

TfrmProperties::TfrmProperties(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmProperties"));
    setWindowTitle(QStringLiteral("About this book..."));
    QFont font(QStringLiteral("Verdana"));
    font.setPixelSize(15);
    setFont(font);

    auto *grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    grid->setHorizontalSpacing(16);
    edtTitle = addRow(grid, 0, QStringLiteral("Label1"), QStringLiteral("Title"),
                      QStringLiteral("edtTitle"));
    edtCreator = addRow(grid, 1, QStringLiteral("Creator"), QStringLiteral("Creator"),
                        QStringLiteral("edtCreator"));
    edtLang = addRow(grid, 2, QStringLiteral("Label3"), QStringLiteral("Language"),
                     QStringLiteral("edtLang"));
    edtPublisher = addRow(grid, 3, QStringLiteral("Publisher"), QStringLiteral("Publisher"),
                          QStringLiteral("edtPublisher"));
    edtRights = addRow(grid, 4, QStringLiteral("Label5"), QStringLiteral("Rights"),
                       QStringLiteral("edtRights"));
    edtDesc = addRow(grid, 5, QStringLiteral("Desc"), QStringLiteral("Description"),
                     QStringLiteral("edtDesc"));
    edtIdent = addRow(grid, 6, QStringLiteral("Label7"), QStringLiteral("Ident"),
                      QStringLiteral("edtIdent"));

    QFont bold = edtTitle->font();
    bold.setBold(true);
    edtTitle->setFont(bold);
    QFont italic = edtCreator->font();
    italic.setItalic(true);
    edtCreator->setFont(italic);

    btOk = new QPushButton(QStringLiteral("Ok"));
    btOk->setObjectName(QStringLiteral("btOk"));
    btOk->setFixedSize(89, 25);
    btOk->setDefault(true);
    connect(btOk, &QPushButton::clicked, this, &QDialog::accept);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btOk);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 13, 16);
    layout->addLayout(grid);
    layout->addStretch();
    layout->addLayout(buttons);

    btOk->setFocus();
    // A fixed dialog frame.
    setFixedSize(QSize(465, 274).expandedTo(sizeHint()));
}

void TfrmProperties::ShowBook(const TBook &book)
{
    showText(edtTitle, book.FMetaTitle);
    showText(edtCreator, book.FMetaCreator);
    showText(edtLang, book.FMetaLang);
    showText(edtPublisher, book.FMetaPublisher);
    showText(edtRights, book.FMetaRights);
    showText(edtDesc, book.FMetaDesc);
    showText(edtIdent, book.FMetaIdent);
}

void TfrmProperties::keyPressEvent(QKeyEvent *event)
{
    // Esc closes whatever the shift state, also when one of the lines has the focus.
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ShowBookProperties(QWidget *parent, const TBook &book)
{
    if (!book.IsBookOpen())
        return;
    TfrmProperties dialog(parent);
    dialog.ShowBook(book);
    dialog.exec();
}

} // namespace vornelle
