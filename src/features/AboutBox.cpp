/*
 * Builds a modal About dialog in code and runs it until the user closes it. The constructor
 * creates the widgets and makes the dialog an event filter on the web address label, so a left
 * click there passes through eventFilter to CommentsClick and on to the stored opener. That opener
 * hands the address to the desktop unless setUrlOpener has put another in its place. OK accepts
 * the dialog and Escape rejects it.
 */
#include "AboutBox.h"

#include "Settings.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QVBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>

namespace vornelle {

QString AppVersion()
{
    // Set once in the project's CMake file; a build without it still reports its release.
    const QString version = QStringLiteral(VORNELLE_APP_VERSION);
    return version.isEmpty() ? QStringLiteral("1.1") : version;
}

namespace {

QFont pixelFont(const QString &family, int pixels)
{
    QFont font(family);
    // Pixels, not points, so the text size does not follow the screen's DPI setting.
    font.setPixelSize(pixels);
    return font;
}

QLabel *plainLabel(const QString &name, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    // Addresses and copyright lines are shown as written, never as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

} // namespace

TAboutBox::TAboutBox(QWidget *parent)
    : QDialog(parent), m_openUrl([](const QUrl &url) { QDesktopServices::openUrl(url); })
{
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About"));
    setFont(pixelFont(QStringLiteral("MS Sans Serif"), 11));

    // Laid out rather than placed: the box grows with a longer copyright line or a larger
    // font, and the line wraps instead of being cut off at the panel's edge.
    auto *panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    auto *grid = new QGridLayout(panel);
    grid->setContentsMargins(16, 14, 12, 10);
    grid->setHorizontalSpacing(20);
    grid->setVerticalSpacing(2);

    auto *icon = new QLabel(panel);
    icon->setObjectName(QStringLiteral("ProgramIcon"));
    // The label keeps this size even when the application icon is missing or smaller, so the text
    // column beside it does not shift.
    icon->setFixedSize(48, 48);
    icon->setPixmap(QApplication::windowIcon().pixmap(QSize(48, 48)));
    grid->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);

    ProductName = plainLabel(QStringLiteral("ProductName"), QStringLiteral("Vornelle"), panel);
    QFont bold = ProductName->font();
    bold.setBold(true);
    // font() returned a copy, so the bold version has to be set back on the label.
    ProductName->setFont(bold);
    grid->addWidget(ProductName, 0, 1);

    lblVersion =
        plainLabel(QStringLiteral("lblVersion"), QStringLiteral("Version: ") + AppVersion(), panel);
    grid->addWidget(lblVersion, 1, 1);

    Copyright = plainLabel(QStringLiteral("Copyright"), MakerCopyright(), panel);
    Copyright->setWordWrap(true);
    Copyright->setMinimumWidth(200);
    grid->addWidget(Copyright, 2, 1);

    Comments = plainLabel(QStringLiteral("Comments"), MakerWebAddress(), panel);
    Comments->setAlignment(Qt::AlignCenter);
    Comments->setWordWrap(true);
    QFont link = pixelFont(QStringLiteral("Times New Roman"), 15);
    link.setItalic(true);
    Comments->setFont(link);
    QPalette green = Comments->palette();
    green.setColor(QPalette::WindowText, Qt::darkGreen);
    Comments->setPalette(green);
    Comments->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal; the filter is how the dialog learns of the mouse.
    Comments->installEventFilter(this);
    // Row 3 holds no widget: it is a gap of 12 pixels above the address, which spans both columns.
    grid->setRowMinimumHeight(3, 12);
    grid->addWidget(Comments, 4, 0, 1, 2);

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setMinimumWidth(75);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    layout->addWidget(panel);
    layout->addWidget(OKButton, 0, Qt::AlignHCenter);
    // The dialog follows the layout's size hint, and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setMinimumWidth(295);
    OKButton->setFocus();
}

bool TAboutBox::eventFilter(QObject *watched, QEvent *event)
{
    // The type is tested before the casts, which are valid only for mouse events. A press on the
    // label that is dragged off still sends its release here, with a position such as y = -5
    // outside the rectangle, and opens nothing.
    if (watched == Comments && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton &&
        Comments->rect().contains(static_cast<QMouseEvent *>(event)->position().toPoint())) {
        CommentsClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// The address is read from the label, so what is shown is what opens; fromUserInput supplies a
// scheme if the text has none. With an empty opener the click does nothing.
void TAboutBox::CommentsClick()
{
    // The browser's answer is not examined; the box stays open.
    if (m_openUrl)
        m_openUrl(QUrl::fromUserInput(Comments->text()));
}

void TAboutBox::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    // Other keys keep QDialog's handling, including Enter for the default button.
    QDialog::keyPressEvent(event);
}

void ShowAboutBox(QWidget *parent)
{
    TAboutBox box(parent);
    box.exec();
}

} // namespace vornelle
