#include "platform/SplitView.h"

SplitView::SplitView(QWidget* parent) : QWidget(parent) {}

void SplitView::setPane(QWidget* pane) {
    m_pane = pane;
    if (m_pane)
        m_pane->setVisible(m_open);
}

void SplitView::setIsPaneOpen(bool open) {
    if (m_open == open)
        return;
    m_open = open;
    if (m_pane)
        m_pane->setVisible(open);
    Q_EMIT paneOpenChanged(open);
}
