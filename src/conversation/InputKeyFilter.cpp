#include "conversation/InputKeyFilter.h"

#include "app/MainPage.h"
#include "conversation/InputRowLook.h"
#include "platform/FontIcon.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextCursor>

InputKeyFilter::InputKeyFilter(MainPage* page) : QObject(page->InputBox), m_page(page) {}

void InputKeyFilter::install(MainPage* page) {
    page->InputBox->installEventFilter(new InputKeyFilter(page));
    page->SendIcon->setGlyph(QString(QChar(InputRowLook::SendGlyph)));
}

bool InputKeyFilter::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_page->InputBox || event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (m_page->InputBox_KeyDown(key))
        return true;
    // The text box would put a line separator (U+2028) for Shift+Enter, which the text keeps
    // as typed; the user means a line break, so it starts a new paragraph, as Enter does.
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (enter && key->modifiers().testFlag(Qt::ShiftModifier) && !m_page->InputBox->isReadOnly()) {
        QTextCursor cursor = m_page->InputBox->textCursor();
        cursor.insertBlock();
        m_page->InputBox->setTextCursor(cursor);
        m_page->InputBox->ensureCursorVisible();
        return true;
    }
    return false;
}
