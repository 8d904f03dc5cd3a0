#pragma once

#include "chatview/Element.h"
#include "chatview/ElementLook.h"
#include "platform/ThemeColors.h"

#include <QRgb>
#include <QString>

// The look of the conversation's elements: their kinds, sizes and texts.
namespace ViewLook {

inline const QString ErrorLabel = QStringLiteral("Ошибка");
inline const QString HintText =
    QStringLiteral("💡 Подсказка: можно использовать поиск (иконка 🔍 рядом с полем "
                   "ввода), чтобы получать информацию из интернета.");
inline const QString RenderMarkdownKey = QStringLiteral("RenderMarkdown");
inline const QString CardFontFamily = QStringLiteral("Segoe UI");

constexpr double CornerRadius = 10;
constexpr Thickness BubblePadding{10, 10, 10, 10};
constexpr Thickness BubbleMargin{0, 6, 0, 0};
constexpr double MaxBubbleWidth = 700;
constexpr double LabelFontSize = 12;
constexpr double HintFontSize = 12;

// The kinds of element by their colours; an element's `look`. Painting takes the colours of
// the kind in the theme in use (lookColours).
using Kind = LookKind;

// Marks the element as of the kind.
void wear(Element& e, Kind kind);

} // namespace ViewLook
