#pragma once

#include <functional>
#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QUrl;

namespace vornelle {

// The running program's version, compiled in from the project's version.
QString AppVersion();

// Opens an address in the user's browser; tests put their own in its place.
using TUrlOpener = std::function<void(const QUrl &)>;

// The program's icon, name, version, the maker's copyright line and web address.
class TAboutBox final : public QDialog
{
    Q_OBJECT
public:
    explicit TAboutBox(QWidget *parent = nullptr);

    void setUrlOpener(TUrlOpener opener) { m_openUrl = std::move(opener); }

    QLabel *ProductName = nullptr;
    QLabel *lblVersion = nullptr;
    QLabel *Copyright = nullptr;
    QLabel *Comments = nullptr; // the web address; a click opens it and the box stays open
    QPushButton *OKButton = nullptr;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void CommentsClick();

    TUrlOpener m_openUrl;
};

// The Help menu's About command: a new box, shown modally and destroyed.
void ShowAboutBox(QWidget *parent);

} // namespace vornelle
