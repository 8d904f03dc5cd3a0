#pragma once

#include "chatview/Element.h"
#include "view/ViewLook.h"

#include <QRgb>
#include <QString>
#include <functional>

// The conversation's common elements, built in one place so every bubble and label line of
// the page and of the view's own classes looks the same.
namespace ViewElements {

// A label line over a bubble ("Вы", "Quillet", "Ошибка", …).
ElementPtr labelLine(const QString& text, double opacity, const Thickness& margin, HAlign align);
// A border with the common bubble frame around one wrapping text block, in the kind's colours.
ElementPtr framedText(const QString& text, ViewLook::Kind kind);
// A clickable line at the conversation's end («Остановить», «Повторить»).
ElementPtr actionLine(const QString& text, std::function<void()> onClick);

} // namespace ViewElements
