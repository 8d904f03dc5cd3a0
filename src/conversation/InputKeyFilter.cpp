#include "conversation/InputKeyFilter.h"

#include "app/MainPage.h"
#include "conversation/InputRowLook.h"
#include "platform/FontIcon.h"

#include <QKeyEvent>
#include <QPlainTextEdit>

InputKeyFilter::InputKeyFilter(MainPage* page) : QObject(page->InputBox), m_page(page) {}

void InputKeyFilter::install(MainPage* page) {
    page->InputBox->installEventFilter(new InputKeyFilter(page));
    page->SendIcon->setGlyph(QString(QChar(InputRowLook::SendGlyph)));
}

bool InputKeyFilter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_page->InputBox && event->type() == QEvent::KeyPress)
        return m_page->InputBox_KeyDown(static_cast<QKeyEvent*>(event));
    return QObject::eventFilter(watched, event);
}
