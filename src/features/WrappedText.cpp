/*
 * Shows plain read-only text whose height depends on the width it gets. sizeHint() and
 * heightForWidth() answer the layout by measuring a clone of the document; setText(), a font
 * change and a resize that leaves the wrong height call updateGeometry(), which makes the layout
 * ask again.
 */
#include "WrappedText.h"

#include <cmath>
#include <memory>
#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QTextDocument>

namespace vornelle {

WrappedText::WrappedText(QWidget *parent) : QTextEdit(parent)
{
    setReadOnly(true);
    setAcceptRichText(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::ClickFocus);
    setTabChangesFocus(true);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Text on the dialog's own ground, as a label's.
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    document()->setDocumentMargin(2);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrappedText::setText(const QString &text)
{
    setPlainText(text);
    updateGeometry();
}

QString WrappedText::selectedText() const
{
    // The document separates paragraphs with U+2029; the value's own line breaks are wanted.
    return textCursor().selectedText().replace(QChar::ParagraphSeparator, u'\n');
}

int WrappedText::frameExtent() const
{
    return 2 * frameWidth();
}

int WrappedText::heightForWidth(int width) const
{
    // Setting a text width re-wraps a document, so the measuring is done on a clone and the one on
    // screen stays as it is.
    std::unique_ptr<QTextDocument> measure(document()->clone());
    measure->setDefaultFont(font());
    // A negative text width would turn wrapping off, hence the floor of 1 for a field narrower
    // than its frame.
    measure->setTextWidth(qMax(1, width - frameExtent()));
    return int(std::ceil(measure->size().height())) + frameExtent();
}

QSize WrappedText::sizeHint() const
{
    std::unique_ptr<QTextDocument> measure(document()->clone());
    measure->setDefaultFont(font());
    measure->setTextWidth(-1);
    const int ideal = int(std::ceil(measure->idealWidth())) + frameExtent();
    // With a minimum of 0, an ideal width of 300 is kept and 700 becomes 520; a minimum above 520
    // raises the upper bound too, so the bounds never cross.
    const int width = qBound(minimumWidth(), ideal, qMax(minimumWidth(), kWidestLine));
    return {width, heightForWidth(width)};
}

QSize WrappedText::minimumSizeHint() const
{
    const int width = qMax(minimumWidth(), 40);
    return {width, heightForWidth(width)};
}

void WrappedText::resizeEvent(QResizeEvent *event)
{
    QTextEdit::resizeEvent(event);
    // A narrower field takes more lines: its height follows.
    if (height() != heightForWidth(width()))
        updateGeometry();
}

void WrappedText::changeEvent(QEvent *event)
{
    QTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateGeometry();
}

} // namespace vornelle
