#include "PageNumberBox.h"

#include "PageMath.h"

#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QToolBar>

namespace vornelle {

PageNumberBox::PageNumberBox(QToolBar *toolBar) : QObject(toolBar)
{
    m_field = new QLineEdit(QStringLiteral("1 / 1"));
    m_field->setObjectName(QStringLiteral("mmoPage"));
    m_field->setFixedSize(105, 38);
    m_field->setAlignment(Qt::AlignCenter);
    m_field->setMaxLength(15);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(24);
    m_field->setFont(font);
    m_field->installEventFilter(this);
    toolBar->addWidget(m_field);
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("pbCounting"));
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(60, 8);
    m_progressAction = toolBar->addWidget(m_progress);
    m_progressAction->setVisible(false);
}

QString PageNumberBox::text() const
{
    return m_field->text();
}

void PageNumberBox::setText(const QString &text)
{
    if (m_field->text() != text)
        m_field->setText(text);
    const int needed = m_field->fontMetrics().horizontalAdvance(text + u'_');
    if (needed > m_field->width() - 5)
        m_field->setFixedWidth(needed + 20);
}

void PageNumberBox::setCounting(bool counting)
{
    m_progressAction->setVisible(counting);
}

void PageNumberBox::setProgress(int measured, int total)
{
    m_progress->setRange(0, qMax(1, total));
    m_progress->setValue(qMin(measured, qMax(1, total)));
}

bool PageNumberBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field) {
        if (event->type() == QEvent::FocusIn) {
            // Selected once the focus has settled, so that a click does not undo it.
            QMetaObject::invokeMethod(m_field, &QLineEdit::selectAll, Qt::QueuedConnection);
        } else if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                Q_EMIT pageEntered(m_field->text());
            } else if (!key->text().isEmpty() && !CounterAcceptsCharacter(key->text().front())) {
                return true; // letters do not go in
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vornelle
