#pragma once

#include "chatview/Element.h"

#include <QRgb>
#include <optional>

struct ThemeColors;

// The kinds of element by their colours; an element's `look`.
enum class LookKind {
    None = 0,
    Label,       // a line over a bubble
    UserBubble,  // the user's question
    ModelBubble, // the model's answer
    SystemBubble,
    Error,
    Hint,
    Card,   // the search results
    Typing, // «Печатает…»
    Action, // a clickable line: «Остановить», «Повторить»
};

// The colours an element is painted in: its kind's in a theme. An element of no kind is
// painted in the colours it carries.
struct LookColours {
    QRgb text = 0;
    std::optional<QRgb> background;
    std::optional<QRgb> outline;
};
LookColours lookColours(const Element& e, const ThemeColors& theme);
