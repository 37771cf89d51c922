#pragma once

#include <QTextEdit>

namespace vornelle {

// A value shown in a dialog: plain text that wraps at the field's width (a long identifier or
// path anywhere, since it has no spaces to wrap at) and grows in height to show all of it, so
// nothing is clipped. It can be selected and copied but not changed, has no frame and no
// background of its own, and Tab skips it.
class WrappedText final : public QTextEdit
{
    Q_OBJECT

public:
    explicit WrappedText(QWidget *parent = nullptr);

    QString text() const { return toPlainText(); }
    void setText(const QString &text);
    QString selectedText() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The widest the field asks to be before it wraps.
    static constexpr int kWidestLine = 520;
    int frameExtent() const;
};

} // namespace vornelle
