#include "PropertiesDialog.h"

#include "BookMetadata.h"
#include "BookModel.h"
#include "CoverPicture.h"
#include "EpubArchive.h"
#include "WrappedText.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace vornelle {

namespace {

// The smallest client size: the dialog's size before it could be resized.
constexpr QSize kMinimumSize(465, 274);

void showText(WrappedText *edit, const QString &text)
{
    edit->setText(text);
}

// The entries one to a line; past MaxListedEntries, a line that counts the rest.
QString listText(const QStringList &entries)
{
    const qsizetype shown = qMin<qsizetype>(entries.size(), TfrmProperties::MaxListedEntries);
    QString text = entries.mid(0, shown).join(u'\n');
    if (shown < entries.size()) {
        text += QStringLiteral("\n\u2026 and %1 more")
                    .arg(QLocale(QLocale::English).toString(entries.size() - shown));
    }
    return text;
}

QStringList peopleLines(const std::vector<TBookPerson> &people)
{
    QStringList lines;
    lines.reserve(qsizetype(people.size()));
    for (const TBookPerson &person : people)
        lines.append(PersonDisplayText(person));
    return lines;
}

QString languagesText(const TBook &book)
{
    if (book.FMetaLanguages.isEmpty())
        return book.FMetaLang;
    QStringList names;
    for (const QString &tag : book.FMetaLanguages)
        names.append(LanguageDisplayName(tag));
    return names.join(QStringLiteral("; "));
}

// "812 bytes", "14.2 KB", "3.4 MB", "1.1 GB": powers of 1024 with the names readers know.
QString fileSizeText(qint64 bytes)
{
    const QLocale english(QLocale::English);
    if (bytes < 1024)
        return QStringLiteral("%1 bytes").arg(bytes);
    const char *units[] = {"KB", "MB", "GB", "TB"};
    double size = double(bytes) / 1024;
    int unit = 0;
    while (size >= 1024 && unit < 3) {
        size /= 1024;
        ++unit;
    }
    return english.toString(size, 'f', 1) + u' ' + QLatin1String(units[unit]);
}

QString bookPath(const TBook &book)
{
    return book.FEpub ? book.FEpub->FileName() : book.FCurrBook;
}

} // namespace

TfrmProperties::TfrmProperties(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmProperties"));
    setWindowTitle(QStringLiteral("About this book..."));
    QFont font(QStringLiteral("Verdana"));
    font.setPixelSize(15);
    setFont(font);

    auto *fields = new QWidget;
    fields->setObjectName(QStringLiteral("pnlFields"));
    m_grid = new QGridLayout(fields);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setColumnStretch(1, 1);
    m_grid->setHorizontalSpacing(16);
    edtTitle =
        addLine(QStringLiteral("Label1"), QStringLiteral("Title"), QStringLiteral("edtTitle"));
    edtCreator =
        addList(QStringLiteral("Creator"), QStringLiteral("Creator"), QStringLiteral("edtCreator"));
    txtContributors = addList(QStringLiteral("lblContributors"), QStringLiteral("Contributors"),
                              QStringLiteral("txtContributors"));
    edtLang =
        addLine(QStringLiteral("Label3"), QStringLiteral("Language"), QStringLiteral("edtLang"));
    edtDate = addLine(QStringLiteral("lblDate"), QStringLiteral("Date"), QStringLiteral("edtDate"));
    edtModified = addLine(QStringLiteral("lblModified"), QStringLiteral("Modified"),
                          QStringLiteral("edtModified"));
    edtSeries =
        addLine(QStringLiteral("lblSeries"), QStringLiteral("Series"), QStringLiteral("edtSeries"));
    txtSubjects = addList(QStringLiteral("lblSubjects"), QStringLiteral("Subjects"),
                          QStringLiteral("txtSubjects"));
    edtPublisher = addLine(QStringLiteral("Publisher"), QStringLiteral("Publisher"),
                           QStringLiteral("edtPublisher"));
    edtRights =
        addLine(QStringLiteral("Label5"), QStringLiteral("Rights"), QStringLiteral("edtRights"));
    edtDesc =
        addLine(QStringLiteral("Desc"), QStringLiteral("Description"), QStringLiteral("edtDesc"));
    edtIdent =
        addLine(QStringLiteral("Label7"), QStringLiteral("Identifier"), QStringLiteral("edtIdent"));
    edtFile = addLine(QStringLiteral("lblFile"), QStringLiteral("File"), QStringLiteral("edtFile"));
    edtSize = addLine(QStringLiteral("lblSize"), QStringLiteral("Size"), QStringLiteral("edtSize"));
    m_grid->setRowStretch(m_grid->rowCount(), 1);

    QFont bold = edtTitle->font();
    bold.setBold(true);
    edtTitle->setFont(bold);
    QFont italic = edtCreator->font();
    italic.setItalic(true);
    edtCreator->setFont(italic);

    scrFields = new QScrollArea;
    scrFields->setObjectName(QStringLiteral("scrFields"));
    scrFields->setWidget(fields);
    scrFields->setWidgetResizable(true);
    scrFields->setFrameShape(QFrame::NoFrame);
    // The OK button keeps the focus; the fields scroll with the wheel and the scroll bars.
    scrFields->setFocusPolicy(Qt::NoFocus);

    imgCover = new QLabel;
    imgCover->setObjectName(QStringLiteral("imgCover"));
    imgCover->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    imgCover->hide();

    btOk = new QPushButton(QStringLiteral("OK"));
    btOk->setObjectName(QStringLiteral("btOk"));
    btOk->setFixedSize(89, 25);
    btOk->setDefault(true);
    connect(btOk, &QPushButton::clicked, this, &QDialog::accept);

    auto *body = new QHBoxLayout;
    body->setSpacing(16);
    body->addWidget(imgCover, 0, Qt::AlignTop);
    body->addWidget(scrFields, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btOk);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 13, 16);
    layout->addLayout(body, 1);
    layout->addLayout(buttons);

    btOk->setFocus();
    setSizeGripEnabled(true);
    setMinimumSize(kMinimumSize);
    fitToContents();
}

WrappedText *TfrmProperties::addLine(const QString &labelName, const QString &caption,
                                     const QString &editName)
{
    auto *label = new QLabel(caption);
    label->setObjectName(labelName);
    // Text that can be selected and copied but not changed, and skipped by Tab: the button
    // keeps the focus.
    auto *edit = new WrappedText;
    edit->setObjectName(editName);
    edit->setMinimumWidth(335);
    const int row = m_grid->rowCount();
    // The caption stands beside the value's first line, however many it wraps to.
    m_grid->addWidget(label, row, 0, Qt::AlignTop);
    m_listCaptions.append(label);
    m_grid->addWidget(edit, row, 1);
    m_captions.insert(edit, label);
    return edit;
}

QLabel *TfrmProperties::addList(const QString &labelName, const QString &caption,
                                const QString &listName)
{
    auto *label = new QLabel(caption);
    label->setObjectName(labelName);
    auto *list = new QLabel;
    list->setObjectName(listName);
    // The book's text, never markup.
    list->setTextFormat(Qt::PlainText);
    list->setWordWrap(true);
    list->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    list->setFocusPolicy(Qt::ClickFocus);
    list->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Lined up with the text of the frameless line edits above and below.
    list->setContentsMargins(2, 1, 2, 1);
    list->setMinimumWidth(335);
    const int row = m_grid->rowCount();
    // A caption stands beside the first line of its list, however long the list (its height
    // is that of a line's, set once the fonts are known).
    m_grid->addWidget(label, row, 0, Qt::AlignTop);
    m_listCaptions.append(label);
    m_grid->addWidget(list, row, 1);
    m_captions.insert(list, label);
    return list;
}

void TfrmProperties::showRow(QWidget *field, bool shown)
{
    field->setVisible(shown);
    m_captions.value(field)->setVisible(shown);
}

void TfrmProperties::ShowBook(const TBook &book)
{
    showText(edtTitle, book.FMetaTitle);
    QStringList creators = peopleLines(book.FMetaCreators);
    if (creators.isEmpty() && !book.FMetaCreator.isEmpty())
        creators.append(book.FMetaCreator);
    edtCreator->setText(listText(creators));
    m_captions.value(edtCreator)
        ->setText(creators.size() > 1 ? QStringLiteral("Creators") : QStringLiteral("Creator"));
    txtContributors->setText(listText(peopleLines(book.FMetaContributors)));
    showRow(txtContributors, !book.FMetaContributors.empty());
    showText(edtLang, languagesText(book));

    const auto showDate = [this](WrappedText *edit, const QString &date) {
        const QString shown = DisplayDate(date);
        showText(edit, shown);
        // A date put in words keeps its written form at hand. Only an ISO date is put in words,
        // so the tip holds no markup.
        edit->setToolTip(shown == date ? QString() : date);
        showRow(edit, !date.isEmpty());
    };
    showDate(edtDate, book.FMetaDate);
    showDate(edtModified, book.FMetaModified);
    showText(edtSeries, SeriesDisplayText(book.FMetaSeries, book.FMetaSeriesIndex));
    showRow(edtSeries, !book.FMetaSeries.isEmpty());
    txtSubjects->setText(listText(book.FMetaSubjects));
    showRow(txtSubjects, !book.FMetaSubjects.isEmpty());

    showText(edtPublisher, book.FMetaPublisher);
    showText(edtRights, book.FMetaRights);
    showText(edtDesc, book.FMetaDesc);
    showText(edtIdent, book.FMetaIdent);

    const QString path = bookPath(book);
    const QFileInfo file(path);
    showText(edtFile,
             path.isEmpty() ? QString() : QDir::toNativeSeparators(file.absoluteFilePath()));
    const QLocale english(QLocale::English);
    if (file.exists()) {
        showText(edtSize, fileSizeText(file.size()));
        edtSize->setToolTip(QStringLiteral("%1 bytes").arg(english.toString(file.size())));
    } else {
        showText(edtSize, QString());
        edtSize->setToolTip(QString());
    }

    const QImage cover = BookCoverPicture(book, CoverSize);
    imgCover->setPixmap(cover.isNull() ? QPixmap() : QPixmap::fromImage(cover));
    imgCover->setVisible(!cover.isNull());
    fitToContents();
}

void TfrmProperties::fitToContents()
{
    // A caption is one line of its value high, so that it lines up with the value's first line.
    const int lineHeight =
        QFontMetrics(edtDesc->font()).height() + 2 * int(edtDesc->document()->documentMargin());
    for (QLabel *caption : std::as_const(m_listCaptions))
        caption->setMinimumHeight(lineHeight);
    // Everything shown where the screen allows; the fields scroll where it does not.
    layout()->activate();
    QWidget *fields = scrFields->widget();
    fields->layout()->activate();
    const QSize fieldsSize = fields->sizeHint();
    const int chrome = layout()->contentsMargins().top() + layout()->contentsMargins().bottom() +
                       layout()->spacing() + btOk->height();
    int width = layout()->contentsMargins().left() + layout()->contentsMargins().right() +
                fieldsSize.width() + scrFields->verticalScrollBar()->sizeHint().width();
    const int coverHeight = imgCover->isHidden() ? 0 : imgCover->sizeHint().height();
    if (!imgCover->isHidden())
        width += imgCover->sizeHint().width() + 16;
    // The values wrap: as high as they are at the width they get.
    const int fieldsHeight =
        qMax(fieldsSize.height(), fields->hasHeightForWidth()
                                      ? fields->heightForWidth(fieldsSize.width())
                                      : fieldsSize.height());
    const int height = chrome + qMax(fieldsHeight, coverHeight);
    QSize wanted = QSize(width, height).expandedTo(kMinimumSize);
    if (const QScreen *screen = this->screen())
        wanted = wanted.boundedTo(screen->availableGeometry().size() * 9 / 10);
    resize(wanted.expandedTo(kMinimumSize));
}

void TfrmProperties::keyPressEvent(QKeyEvent *event)
{
    // Esc closes whatever the shift state, also when one of the fields has the focus.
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
