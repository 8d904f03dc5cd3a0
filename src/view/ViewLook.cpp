#include "view/ViewLook.h"

namespace ViewLook {

void wear(Element& e, Kind kind, const ThemeColors& colours) {
    e.look = int(kind);
    recolour(e, colours);
}

void recolour(Element& e, const ThemeColors& c) {
    const auto bubble = [&](QRgb background, QRgb text) {
        e.background = background;
        e.textBlock.foreground = text;
    };
    switch (Kind(e.look)) {
    case Kind::None:
        return;
    case Kind::Label:
        e.textBlock.foreground = c.label;
        return;
    case Kind::UserBubble:
        return bubble(c.userBubble, c.text);
    case Kind::ModelBubble:
        return bubble(c.modelBubble, c.text);
    case Kind::SystemBubble:
        return bubble(c.systemBubble, c.text);
    case Kind::Error:
        bubble(c.errorBubble, c.text);
        e.borderBrush = c.errorOutline;
        return;
    case Kind::Hint:
        return bubble(c.hintBubble, c.dimText);
    case Kind::Card:
        bubble(c.systemBubble, c.text);
        e.borderBrush = c.cardOutline;
        return;
    case Kind::Typing:
        return bubble(c.modelBubble, c.dimText);
    case Kind::Action:
        e.textBlock.foreground = c.action;
        return;
    }
}

} // namespace ViewLook
