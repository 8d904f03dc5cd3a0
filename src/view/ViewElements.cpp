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
    return e;
}

ElementPtr framedText(const QString& text, QRgb background) {
    auto e = std::make_shared<Element>();
    e->kind = Element::Kind::Border;
    e->cornerRadius = ViewLook::CornerRadius;
    e->padding = ViewLook::BubblePadding;
    e->margin = ViewLook::BubbleMargin;
    e->background = background;
    e->align = HAlign::Left;
    e->maxWidth = ViewLook::MaxBubbleWidth;
    e->textBlock.text = text;
    e->textBlock.wrap = true;
    e->textBlock.foreground = ViewLook::White;
    return e;
}

} // namespace ViewElements
