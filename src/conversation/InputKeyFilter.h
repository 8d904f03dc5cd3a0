#pragma once

#include <QObject>

class MainPage;

// Hands every key press of the input box to MainPage::InputBox_KeyDown before the box sees
// it, so that Enter can send while Shift+Enter still inserts a line break.
class InputKeyFilter : public QObject {
    Q_OBJECT
public:
    // Installs the filter on the page's input box and gives the send button its glyph.
    static void install(MainPage* page);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit InputKeyFilter(MainPage* page);
    MainPage* m_page;
};
