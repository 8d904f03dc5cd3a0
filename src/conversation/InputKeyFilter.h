#pragma once

#include <QObject>
#include <functional>

class FontIcon;
class QKeyEvent;
class QPlainTextEdit;

// Hands every key press of the input box to a handler before the box sees it, so that Enter
// can send while Shift+Enter still inserts a line break.
class InputKeyFilter : public QObject {
    Q_OBJECT
public:
    // Returns true when the key was handled and must not reach the box.
    using KeyHandler = std::function<bool(QKeyEvent*)>;

    // Installs the filter on the input box and gives the send button its glyph.
    static void install(QPlainTextEdit* box, FontIcon* sendIcon, KeyHandler handler);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    InputKeyFilter(QPlainTextEdit* box, KeyHandler handler);
    QPlainTextEdit* m_box;
    KeyHandler m_handler;
};
