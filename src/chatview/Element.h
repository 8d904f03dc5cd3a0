#pragma once

#include <QRgb>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ElementImage;

struct Thickness {
    double left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Thickness&) const = default;
};

enum class HAlign { Left, Right, Stretch };

// The properties of a text block.
struct TextProps {
    QString text;
    QRgb foreground = 0xFFFFFFFF;
    double opacity = 1.0;
    double fontSize = 0; // 0: the default size
    QString fontFamily;  // empty: the default family
    bool wrap = false;
    bool markdown = false; // may be shown as Markdown (a model's answer)
    bool links = false;    // its http, https and mailto addresses can be clicked
};

// A range of an element's text as shown, painted in colours of its own under the text (a
// found text).
struct TextMark {
    int from = 0;
    int length = 0;
    QRgb background = 0;
    QRgb foreground = 0;
};

// Which message of which chat an element shows: a bubble, or the label line over it. The chat
// is an identity only, never read through; the index is the message's in that chat and is
// kept current by the panel when messages are inserted or removed before it.
struct MessageOf {
    const void* chat = nullptr;
    int index = -1; // -1: not a stored message (a notice, an error, the hint, a card)
    bool isMessage() const { return chat && index >= 0; }
    bool operator==(const MessageOf&) const = default;
};

// One visual child of the conversation panel: a text block (a label line), or a border
// holding one text block (a bubble, an error, the hint, a results card). Elements are held
// by shared pointer and removed by identity; once in the panel only their text may grow at its
// end (ConversationPanel::textGrown), never otherwise: any other change is a new element in its
// place (ConversationPanel::replace). A change of theme changes the colours they are painted
// in, not the elements.
struct Element {
    enum class Kind { Text, Border };
    Kind kind = Kind::Text;
    TextProps textBlock; // the text block itself, or the border's child
    Thickness margin;
    HAlign align = HAlign::Stretch;
    double maxWidth = 0; // 0: unbounded
    // Border only.
    Thickness padding;
    double cornerRadius = 0;
    std::optional<QRgb> background;
    std::optional<QRgb> borderBrush;
    Thickness borderThickness;
    // An element that acts when clicked (a link-like line such as «Остановить»); the view
    // calls it on a left click released over the element it went down on.
    std::function<void()> onClick;
    // Which of the theme's looks it wears (a LookKind): it is painted in that kind's colours in
    // the theme in use. 0: none, painted in its own colours (foreground, background, brush).
    int look = 0;
    MessageOf message;
    // A bubble's label line ("Вы", "Quillet", …) when it has one; it goes with the bubble.
    std::shared_ptr<Element> label;
    // Images shown under the text (a question's attachments), in boxes of a fixed size.
    std::vector<std::shared_ptr<ElementImage>> images;
    // Chips between the text and the images (a question's text files), one a line; a click on
    // one calls its action.
    struct Chip {
        QString label;
        std::function<void()> onOpen;
    };
    std::vector<Chip> chips;
};
using ElementPtr = std::shared_ptr<Element>;

// What a guess of an element's height needs from its text, counted once.
struct TextStats {
    int paragraphs = 1;
    qsizetype chars = 0;
};
