#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace vornelle {

class TBook;

// The open book's metadata in seven read-only lines; it offers nothing but closing.
class TfrmProperties final : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmProperties(QWidget *parent = nullptr);

    // Fills the lines from the book model; the dialog never writes to it.
    void ShowBook(const TBook &book);

    QLineEdit *edtTitle = nullptr;
    QLineEdit *edtCreator = nullptr;
    QLineEdit *edtLang = nullptr;
    QLineEdit *edtPublisher = nullptr;
    QLineEdit *edtRights = nullptr;
    QLineEdit *edtDesc = nullptr;
    QLineEdit *edtIdent = nullptr;
    QPushButton *btOk = nullptr;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// The Properties command: without an open book nothing is shown; otherwise a new dialog is
// filled, shown modally and destroyed.
void ShowBookProperties(QWidget *parent, const TBook &book);

} // namespace vornelle
