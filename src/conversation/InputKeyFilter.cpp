#include "conversation/InputKeyFilter.h"

#include "conversation/InputRowLook.h"
#include "platform/FontIcon.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextCursor>

InputKeyFilter::InputKeyFilter(QPlainTextEdit* box, KeyHandler handler)
    : QObject(box), m_box(box), m_handler(std::move(handler)) {}

void InputKeyFilter::install(QPlainTextEdit* box, FontIcon* sendIcon, KeyHandler handler) {
    box->installEventFilter(new InputKeyFilter(box, std::move(handler)));
    sendIcon->setGlyph(QString(QChar(InputRowLook::SendGlyph)));
}

bool InputKeyFilter::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_box || event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (m_handler(key))
        return true;
    // The text box would put a line separator (U+2028) for Shift+Enter, which the text keeps
    // as typed; the user means a line break, so it starts a new paragraph, as Enter does.
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (enter && key->modifiers().testFlag(Qt::ShiftModifier) && !m_box->isReadOnly()) {
        QTextCursor cursor = m_box->textCursor();
        cursor.insertBlock();
        m_box->setTextCursor(cursor);
        m_box->ensureCursorVisible();
        return true;
    }
    return false;
}
