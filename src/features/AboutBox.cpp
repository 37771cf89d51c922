#include "AboutBox.h"

#include "Settings.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFrame>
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
    setFixedSize(295, 178);

    auto *panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setGeometry(8, 8, 281, 129);

    auto *icon = new QLabel(panel);
    icon->setObjectName(QStringLiteral("ProgramIcon"));
    icon->setGeometry(24, 16, 33, 33);
    icon->setScaledContents(true);
    icon->setPixmap(QApplication::windowIcon().pixmap(33, 33));

    ProductName = plainLabel(QStringLiteral("ProductName"), QStringLiteral("Vornelle"), panel);
    QFont bold = ProductName->font();
    bold.setBold(true);
    ProductName->setFont(bold);
    ProductName->move(80, 16);
    ProductName->adjustSize();

    lblVersion =
        plainLabel(QStringLiteral("lblVersion"), QStringLiteral("Version: ") + AppVersion(), panel);
    lblVersion->move(80, 32);
    lblVersion->adjustSize();

    Copyright = plainLabel(QStringLiteral("Copyright"), MakerCopyright(), panel);
    Copyright->move(80, 48);
    Copyright->adjustSize();

    Comments = plainLabel(QStringLiteral("Comments"), MakerWebAddress(), panel);
    Comments->setGeometry(0, 80, 281, 19);
    Comments->setAlignment(Qt::AlignCenter);
    Comments->setWordWrap(true);
    QFont link = pixelFont(QStringLiteral("Times New Roman"), 15);
    link.setItalic(true);
    Comments->setFont(link);
    QPalette green = Comments->palette();
    green.setColor(QPalette::WindowText, Qt::darkGreen);
    Comments->setPalette(green);
    Comments->setCursor(Qt::PointingHandCursor);
    Comments->installEventFilter(this);

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(110, 143, 75, 25);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    OKButton->setFocus();
}

bool TAboutBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Comments && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton &&
        Comments->rect().contains(static_cast<QMouseEvent *>(event)->position().toPoint())) {
        CommentsClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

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
    QDialog::keyPressEvent(event);
}

void ShowAboutBox(QWidget *parent)
{
    TAboutBox box(parent);
    box.exec();
}

} // namespace vornelle
