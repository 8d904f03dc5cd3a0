#include "conversation/InputKeyFilter.h"

#include "conversation/InputRowLook.h"
#include "platform/FontIcon.h"

#include <QKeyEvent>
#include <QPlainTextEdit>

InputKeyFilter::InputKeyFilter(QPlainTextEdit* box, KeyHandler handler)
    : QObject(box), m_box(box), m_handler(std::move(handler)) {}

void InputKeyFilter::install(QPlainTextEdit* box, FontIcon* sendIcon, KeyHandler handler) {
    box->installEventFilter(new InputKeyFilter(box, std::move(handler)));
    sendIcon->setGlyph(QString(QChar(InputRowLook::SendGlyph)));
}

bool InputKeyFilter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_box && event->type() == QEvent::KeyPress)
        return m_handler(static_cast<QKeyEvent*>(event));
    return QObject::eventFilter(watched, event);
}
