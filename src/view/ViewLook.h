#pragma once

#include "chatview/Element.h"
#include "platform/ThemeColors.h"

#include <QRgb>
#include <QString>

// The look of the conversation's elements: their colours by kind, sizes and texts.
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

// The kinds of element by their colours; an element's `look`.
enum class Kind {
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

// Marks the element as of the kind and gives it that kind's colours.
void wear(Element& e, Kind kind, const ThemeColors& colours = ThemeColors::current());
// Gives the element the colours of its kind (none: unchanged).
void recolour(Element& e, const ThemeColors& colours);

} // namespace ViewLook
