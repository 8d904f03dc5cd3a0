#pragma once

#include "platform/Element.h"

#include <QRgb>
#include <QString>

// The look of the conversation's elements: colours (ARGB), sizes and texts.
namespace ViewLook {

inline const QString ErrorLabel = QStringLiteral("Ошибка");
inline const QString HintText =
    QStringLiteral("💡 Подсказка: можно использовать поиск (иконка 🔍 рядом с полем "
                   "ввода), чтобы получать информацию из интернета.");
inline const QString RenderMarkdownKey = QStringLiteral("RenderMarkdown");
inline const QString CardFontFamily = QStringLiteral("Segoe UI");

constexpr QRgb White = 0xFFFFFFFF;
constexpr QRgb LightGray = 0xFFD3D3D3;
constexpr QRgb UserBackground = 0xFF303030;
constexpr QRgb AssistantBackground = 0xFF212121;
constexpr QRgb SystemBackground = 0xFF373737;
constexpr QRgb ErrorBackground = 0xFF401010;
constexpr QRgb ErrorOutline = 0xFFA03C3C;
constexpr QRgb HintBackground = 0xFF282828;
constexpr QRgb CardOutline = 0xFF6E6E6E;
// Found text: every match in a muted yellow, the current one in a strong yellow, each with a
// text colour that reads on it.
constexpr QRgb FindMatchBackground = 0xFF7A6A1C;
constexpr QRgb FindMatchText = 0xFFFFFFFF;
constexpr QRgb FindCurrentBackground = 0xFFFFD54A;
constexpr QRgb FindCurrentText = 0xFF101010;

constexpr double CornerRadius = 10;
constexpr Thickness BubblePadding{10, 10, 10, 10};
constexpr Thickness BubbleMargin{0, 6, 0, 0};
constexpr double MaxBubbleWidth = 700;
constexpr double LabelFontSize = 12;
constexpr double HintFontSize = 12;

} // namespace ViewLook
