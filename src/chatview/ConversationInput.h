#pragma once

#include "chatview/ConversationSelection.h"
#include "chatview/Element.h"

#include <QElapsedTimer>
#include <QPoint>
#include <QString>
#include <utility>

class ConversationView;
class ElementPainter;
class ItemLayout;
class ItemTexts;
class QContextMenuEvent;
class QKeyEvent;
class QMenu;
class QMouseEvent;

// The conversation's input control: the selection and what the mouse does to it (clicks in a
// row select a word or a paragraph), links and code blocks' copy actions, lines that act when
// clicked, the copy actions, the keyboard's movement between messages and the context menu.
class ElementImage;
class ConversationInput {
public:
    ConversationInput(ConversationView& view, ItemLayout& layout, ItemTexts& texts);

    ConversationSelection sel;
    ElementPtr focused; // the message the keyboard is on
    // The panel was cleared: nothing is selected or focused.
    void reset();

    // The message an element belongs to: a label line's is the bubble below it.
    int messageOf(int i);
    // The keyboard on a message: outlined, and told to a screen reader.
    void focusOn(int i);
    int focusedIndex() const;
    void setFocusedIndex(int index);

    // An element's text as shown, in the positions of the selection.
    int lengthOf(int i);
    QString textOf(int i, int from, int to);
    QString selectedText();
    void selectionChanged();
    void selectAll();
    void copySelection();
    void setSelectionIn(int index, int from, int to);
    QMenu* makeContextMenu(int index);

    // Each returns whether it took the event; one it did not take goes to the scroll area.
    bool mousePress(QMouseEvent* event);
    // Whether a double click is a press to count (it is not when the press came already, or
    // when it would act a second time on what a click acts on).
    bool isPressAgain(QMouseEvent* event);
    bool mouseRelease(QMouseEvent* event);
    bool mouseMove(QMouseEvent* event);
    bool keyPress(QKeyEvent* event);
    void contextMenu(QContextMenuEvent* event);

    // Where an element's text starts, in the viewport's coordinates.
    QPoint textOriginOf(int i);

private:
    // What is under a point of the viewport inside an element's text.
    struct Hit {
        int index = -1;
        QString link;  // an address
        int copy = -1; // a code block's copy action
    };
    Hit hitAt(QPoint viewportPoint);
    // The element whose line «Показать полностью» holds the point of the viewport, or -1.
    int linkAt(QPoint viewportPoint);
    // Whether an element acts when clicked («Остановить», «Повторить»).
    bool acts(int index);
    // The selection end under a point of the viewport: the nearest element's text position.
    ConversationSelection::End endAt(QPoint viewportPoint);
    // The word or paragraph around a position of an element.
    std::pair<int, int> unitAt(ConversationSelection::End e, bool paragraph);

    ConversationView& q;
    ItemLayout& m_layout;
    ItemTexts& m_texts;
    bool m_selecting = false;
    int m_clicks = 0; // presses in a row, for double and triple clicks
    QElapsedTimer m_lastPress;
    QPoint m_lastPressAt;
    quint64 m_lastPressStamp = 0; // the event time of the press last handled
    ElementPtr m_pressedLink; // the element whose «Показать полностью» the mouse went down on
    // The image of a bubble the mouse went down on; a release on it opens it.
    std::shared_ptr<ElementImage> m_pressedImage;
    std::shared_ptr<ElementImage> imageAt(QPoint viewportPoint);
    // The element and the index of the chip at a point; index -1 when none.
    std::pair<ElementPtr, int> chipAt(QPoint viewportPoint);
    std::pair<ElementPtr, int> m_pressedChip{nullptr, -1};
    QString m_pressedAddress; // the link the mouse went down on
};
