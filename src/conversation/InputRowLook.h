#pragma once

#include "platform/ThemeColors.h"

#include <QRgb>
#include <QString>

// What the input row shows in each mode, and the colours of the send icon.
namespace InputRowLook {

inline constexpr char16_t SearchGlyph = u'\uE11A';
inline constexpr char16_t ChatGlyph = u'\uE77B';
inline constexpr char16_t SendGlyph = u'\uE724';

// The send icon's colour in the theme in use.
inline QRgb sendForeground(bool enabled) {
    const ThemeColors& c = ThemeColors::current();
    return enabled ? c.icon : c.iconDisabled;
}

struct Row {
    QString glyph;
    QString toolTip;
    QString placeholder;
};

inline Row forMode(bool searchMode, const QString& providerName) {
    if (searchMode)
        return {QString(QChar(SearchGlyph)), QStringLiteral("Режим: Поиск (%1)").arg(providerName),
                QStringLiteral("Поисковый запрос в %1…").arg(providerName)};
    return {QString(QChar(ChatGlyph)), QStringLiteral("Режим: GPT"), QStringLiteral("Введите сообщение…")};
}

} // namespace InputRowLook
