/*
 * Lays the browser and its page scroll bar side by side and turns moves of the bar into
 * pageChosen, while setPage moves the bar without emitting it.
 */
#include "ViewerPanel.h"

#include "Browser.h"

#include <QHBoxLayout>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace vornelle {

ViewerPanel::ViewerPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pnlViewer"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_browser = new TBrowser(this);
    m_browser->view()->setObjectName(QStringLiteral("wb"));
    m_scrollBar = new QScrollBar(Qt::Vertical);
    m_scrollBar->setObjectName(QStringLiteral("scbViewer"));
    m_scrollBar->setFixedWidth(18);
    m_scrollBar->setRange(1, 50);
    m_scrollBar->setPageStep(1);
    m_scrollBar->setValue(1);
    m_scrollBar->setFocusPolicy(Qt::NoFocus);
    // valueChanged also comes for the steps of a drag; those are held back here, and the release
    // below emits the final page once.
    connect(m_scrollBar, &QScrollBar::valueChanged, this, [this](int value) {
        if (!m_scrollBar->isSliderDown())
            Q_EMIT pageChosen(value);
    });
    connect(m_scrollBar, &QScrollBar::sliderReleased, this,
            [this] { Q_EMIT pageChosen(m_scrollBar->value()); });
    layout->addWidget(m_browser->view(), 1);
    layout->addWidget(m_scrollBar);
}

void ViewerPanel::setRightToLeft(bool rightToLeft)
{
    auto *row = static_cast<QHBoxLayout *>(layout());
    const bool onLeft = row->indexOf(m_scrollBar) == 0;
    // Index 0 is the left, so a call that would change nothing leaves the layout alone.
    if (onLeft == rightToLeft)
        return;
    row->removeWidget(m_scrollBar);
    row->insertWidget(rightToLeft ? 0 : 1, m_scrollBar);
}

void ViewerPanel::setPageColour(const QColor &colour)
{
    m_browser->view()->page()->setBackgroundColor(colour);
}

void ViewerPanel::setPage(int page, int pageCount)
{
    const QSignalBlocker quiet(m_scrollBar);
    // The maximum goes first because setValue clamps to the range: with the initial maximum of 50,
    // page 60 would end up at 50.
    if (pageCount > 0)
        m_scrollBar->setMaximum(pageCount);
    if (page > 0)
        m_scrollBar->setValue(page);
}

} // namespace vornelle
