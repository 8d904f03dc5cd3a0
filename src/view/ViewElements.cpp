/*
 * Builds text and border elements with shared sizes and margins and gives each a look through
 * ViewLook::wear(). Each call makes a new element, which the caller can still adjust before
 * placing it.
 */
#include "view/ViewElements.h"

#include "view/ViewLook.h"

namespace ViewElements {

ElementPtr labelLine(const QString& text, double opacity, const Thickness& margin, HAlign align) {
    auto e = std::make_shared<Element>();
    e->kind = Element::Kind::Text;
    e->textBlock.text = text;
    e->textBlock.opacity = opacity;
    e->textBlock.fontSize = ViewLook::LabelFontSize;
    e->margin = margin;
    e->align = align;
    ViewLook::wear(*e, ViewLook::Kind::Label);
    return e;
}

ElementPtr framedText(const QString& text, ViewLook::Kind kind) {
    auto e = std::make_shared<Element>();
    e->kind = Element::Kind::Border;
    e->cornerRadius = ViewLook::CornerRadius;
    e->padding = ViewLook::BubblePadding;
    e->margin = ViewLook::BubbleMargin;
    e->align = HAlign::Left;
    e->maxWidth = ViewLook::MaxBubbleWidth;
    e->textBlock.text = text;
    // Long text breaks into lines within maxWidth.
    e->textBlock.wrap = true;
    ViewLook::wear(*e, kind);
    return e;
}

ElementPtr actionLine(const QString& text, std::function<void()> onClick) {
    ElementPtr e = labelLine(text, 1.0, {4, 4, 4, 0}, HAlign::Left);
    // Replaces the Label look that labelLine() has just set, so this call must come after it.
    ViewLook::wear(*e, ViewLook::Kind::Action);
    e->onClick = std::move(onClick);
    return e;
}

} // namespace ViewElements
