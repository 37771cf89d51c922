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
    // type gets smaller), and never narrows. While the reader types a page number the field
    // is left alone: text shows once the number is entered or the focus leaves the field.
    // In the focused field the selection stays as it was, so that typing replaces the text.
    void setText(const QString &text);
    // Whether a page number is being typed (not entered yet).
    bool isTyping() const { return m_typing; }
    // Shows or hides the counting bar.
    void setCounting(bool counting);
    void setProgress(int measured, int total);

Q_SIGNALS:
    // A page number was typed and Return pressed: the text as it stands.
    void pageEntered(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeProgress();
    void showText(const QString &text);

    QLineEdit *m_field = nullptr;
    QString m_shown;       // what the field shows when the reader is not typing in it
    bool m_typing = false; // the reader typed since the field last showed m_shown

    QProgressBar *m_progress = nullptr;
};

} // namespace vornelle
