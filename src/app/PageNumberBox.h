#pragma once

#include <QObject>

class QAction;
class QLineEdit;
class QProgressBar;
class QToolBar;

namespace vornelle {

// The page counter in the toolbar: "N / M" (or "N / ~M" while counting), where a page number
// can be typed, with a thin bar along its lower edge showing how far counting has got.
class PageNumberBox final : public QObject
{
    Q_OBJECT

public:
    // Adds the counter and the progress bar to toolBar.
    explicit PageNumberBox(QToolBar *toolBar);

    QLineEdit *field() const { return m_field; }
    QString text() const;
    // Shows text; the field widens when a longer number needs it (up to a limit, then the
    // type gets smaller), and never narrows.
    void setText(const QString &text);
    // Shows or hides the counting bar.
    void setCounting(bool counting);
    void setProgress(int measured, int total);

Q_SIGNALS:
    // A page number was typed and Return pressed: the text as it stands.
    void pageEntered(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLineEdit *m_field = nullptr;
    void placeProgress();

    QProgressBar *m_progress = nullptr;
};

} // namespace vornelle
