#include "settings/SettingText.h"

#include <QStringList>

std::optional<QString> SettingText::of(const QVariant& value) {
    if (!value.isValid())
        return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QStringList:
        // The INI reader splits an unquoted value at its commas and drops the blanks after them.
        return value.toStringList().join(QStringLiteral(", "));
    case QMetaType::QByteArray:
        return QString::fromUtf8(value.toByteArray());
    default:
        break;
    }
    QVariant text = value;
    if (!text.canConvert<QString>() || !text.convert(QMetaType::fromType<QString>()))
        return std::nullopt;
    return text.toString();
}
