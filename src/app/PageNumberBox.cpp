#include "PageNumberBox.h"

#include "PageMath.h"

#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QToolBar>

namespace vornelle {

namespace {

constexpr int kFieldWidth = 105;
// The widest the counter grows: with every button at the window's first width, the toolbar
// still has room for it, so nothing goes into the toolbar's overflow menu.
constexpr int kFieldMaxWidth = 150;
constexpr int kFontPixels = 24;
constexpr int kSmallestFontPixels = 11;

} // namespace

PageNumberBox::PageNumberBox(QToolBar *toolBar) : QObject(toolBar)
{
    m_shown = QStringLiteral("1 / 1");
    m_field = new QLineEdit(m_shown);
    m_field->setObjectName(QStringLiteral("mmoPage"));
    m_field->setFixedSize(kFieldWidth, 38);
    m_field->setAlignment(Qt::AlignCenter);
    m_field->setMaxLength(15);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(kFontPixels);
    m_field->setFont(font);
    m_field->installEventFilter(this);
    // Only what the reader types (or pastes, or deletes) counts as typing, not what the
    // counter shows.
    connect(m_field, &QLineEdit::textEdited, this, [this] { m_typing = true; });
    toolBar->addWidget(m_field);
    // How far counting has got shows as a thin bar along the counter's lower edge: inside
    // the field, it takes no room from the toolbar's buttons.
    m_progress = new QProgressBar(m_field);
    m_progress->setObjectName(QStringLiteral("pbCounting"));
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    m_progress->setStyleSheet(QStringLiteral(
        "QProgressBar { border: none; background: transparent; }"
        "QProgressBar::chunk { background: palette(highlight); }"));
    m_progress->hide();
    placeProgress();
}

QString PageNumberBox::text() const
{
    return m_field->text();
}

void PageNumberBox::setText(const QString &text)
{
    m_shown = text;
    // Counting updates the counter many times a second: a number half typed must survive them.
    if (!m_typing)
        showText(text);
}

void PageNumberBox::showText(const QString &text)
{
    if (m_field->text() != text) {
        const bool allSelected =
            m_field->hasSelectedText() && m_field->selectedText() == m_field->text();
        const int caret = m_field->cursorPosition();
        m_field->setText(text);
        if (m_field->hasFocus()) {
            if (allSelected)
                m_field->selectAll();
            else
                m_field->setCursorPosition(qMin(caret, int(text.size())));
        }
    }
    // The field widens for a longer number up to its limit, and never narrows; past the limit
    // the type gets smaller instead.
    QFont font = m_field->font();
    font.setPixelSize(kFontPixels);
    int needed = QFontMetrics(font).horizontalAdvance(text + u'_') + 20;
    if (needed > m_field->width() && m_field->width() < kFieldMaxWidth) {
        m_field->setFixedWidth(qMin(needed, kFieldMaxWidth));
        placeProgress();
    }
    while (needed > m_field->width() && font.pixelSize() > kSmallestFontPixels) {
        font.setPixelSize(font.pixelSize() - 1);
        needed = QFontMetrics(font).horizontalAdvance(text + u'_') + 20;
    }
    if (font != m_field->font())
        m_field->setFont(font);
}

void PageNumberBox::setCounting(bool counting)
{
    m_progress->setVisible(counting);
}

void PageNumberBox::placeProgress()
{
    m_progress->setGeometry(4, m_field->height() - 6, m_field->width() - 8, 4);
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
        } else if (event->type() == QEvent::FocusOut) {
            // A number left without Enter is dropped: the field shows the counter again.
            if (m_typing) {
                m_typing = false;
                showText(m_shown);
            }
        } else if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                // What the entered number leads to shows at once ("going to 1500…" for a page
                // not counted yet); a number that leads nowhere stays as typed.
                m_typing = false;
                Q_EMIT pageEntered(m_field->text());
            } else if (!key->text().isEmpty() && !CounterAcceptsCharacter(key->text().front())) {
                return true; // letters do not go in
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vornelle
