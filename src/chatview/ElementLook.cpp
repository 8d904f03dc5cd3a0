/*
 * Maps an element's kind to text, background and outline colours of the given theme, so that
 * elements need no change when the theme does.
 */
#include "chatview/ElementLook.h"

#include "platform/ThemeColors.h"

LookColours lookColours(const Element& e, const ThemeColors& c) {
    // Takes the background first, while LookColours starts with the text.
    const auto bubble = [](QRgb background, QRgb text, std::optional<QRgb> outline = std::nullopt) {
        return LookColours{text, background, outline};
    };
    switch (LookKind(e.look)) {
    case LookKind::None:
        break;
    case LookKind::Label:
        return {c.label, std::nullopt, std::nullopt};
    case LookKind::UserBubble:
        return bubble(c.userBubble, c.text);
    case LookKind::ModelBubble:
        return bubble(c.modelBubble, c.text);
    case LookKind::SystemBubble:
        return bubble(c.systemBubble, c.text);
    case LookKind::Error:
        return bubble(c.errorBubble, c.text, c.errorOutline);
    case LookKind::Hint:
        return bubble(c.hintBubble, c.dimText);
    case LookKind::Card:
        return bubble(c.systemBubble, c.text, c.cardOutline);
    case LookKind::Typing:
        return bubble(c.modelBubble, c.dimText);
    case LookKind::Action:
        return {c.action, std::nullopt, std::nullopt};
    }
    // Reached by None and by a number that matches no kind: the element's own colours are used.
    return {e.textBlock.foreground, e.background, e.borderBrush};
}
