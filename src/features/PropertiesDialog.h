#pragma once

#include <QDialog>
#include <QHash>
#include <QList>

class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;

namespace vornelle {

class TBook;
class WrappedText;

// The open book's metadata, read-only: title, creators and contributors with their roles,
// languages by name, dates, series, subjects, publisher, rights, description and identifier,
// the cover picture, and the file's path and size. It offers nothing but closing. The fields
// scroll, so that a book listing dozens of subjects or contributors cannot make the dialog
// taller than the screen; rows that the book leaves empty are hidden, but for the seven that
// every book has.
class TfrmProperties final : public QDialog
{
    Q_OBJECT
public:
    // Entries of a list shown at most; the rest are counted ("… and 12 more").
    static constexpr int MaxListedEntries = 500;
    // The larger side of the cover picture, in pixels.
    static constexpr int CoverSize = 200;

    explicit TfrmProperties(QWidget *parent = nullptr);

    // Fills the fields from the book model (the dialog never writes to it), reads the cover
    // picture from the book's archive, and sizes the dialog to show it all where the screen
    // allows.
    void ShowBook(const TBook &book);

    // The values: read-only text without a frame, skipped by Tab, that wraps (a long
    // identifier or path anywhere) rather than being cut off.
    WrappedText *edtTitle = nullptr;
    WrappedText *edtLang = nullptr; // every language by name, with its tag
    WrappedText *edtDate = nullptr;
    WrappedText *edtModified = nullptr;
    WrappedText *edtSeries = nullptr;
    WrappedText *edtPublisher = nullptr;
    WrappedText *edtRights = nullptr;
    WrappedText *edtDesc = nullptr;
    WrappedText *edtIdent = nullptr;
    WrappedText *edtFile = nullptr; // the book's path
    WrappedText *edtSize = nullptr; // in KB or MB; the exact bytes in its tooltip
    // Lists, one entry a line, as plain text that can be selected and copied.
    QLabel *edtCreator = nullptr; // every creator with its roles
    QLabel *txtContributors = nullptr;
    QLabel *txtSubjects = nullptr;
    QLabel *imgCover = nullptr; // hidden without a cover picture
    QScrollArea *scrFields = nullptr;
    QPushButton *btOk = nullptr;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    WrappedText *addLine(const QString &labelName, const QString &caption, const QString &editName);
    QLabel *addList(const QString &labelName, const QString &caption, const QString &listName);
    void showRow(QWidget *field, bool shown);
    void fitToContents();

    QGridLayout *m_grid = nullptr;
    QHash<QWidget *, QLabel *> m_captions; // each field's caption
    QList<QLabel *> m_listCaptions;        // the captions, each a line high
};

// The Properties command: without an open book nothing is shown; otherwise a new dialog is
// filled, shown modally and destroyed.
void ShowBookProperties(QWidget *parent, const TBook &book);

} // namespace vornelle
