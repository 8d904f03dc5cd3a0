#pragma once

#include <QString>
#include <QVariant>
#include <optional>

// The text a local setting holds. Only text is ever written, but a hand-edited settings file
// can make QSettings read a value back as a list ("a, b") or another variant.
class SettingText {
public:
    // The value as text: a list as written (its items joined by ", "), a scalar in its text
    // form; nothing for an absent value or one that holds no text (a rectangle, say).
    static std::optional<QString> of(const QVariant& value);
};
