/*
 * Turns a speaker into its label, and a label or a stored role back into a speaker; ofLabel
 * compares with label's own output, so the two directions stay in step.
 */
#include "store/Speaker.h"

namespace speaker {

QString label(Speaker who) {
    switch (who) {
    case Speaker::User:
        return QStringLiteral("Вы");
    case Speaker::Model:
        return QStringLiteral("Quillet");
    case Speaker::System:
        break;
    }
    return QStringLiteral("Система");
}

Speaker ofLabel(const QString& text) {
    if (text == label(Speaker::User))
        return Speaker::User;
    if (text == label(Speaker::Model))
        return Speaker::Model;
    return Speaker::System;
}

Speaker ofRole(const QString& role) {
    if (role == QLatin1String("user"))
        return Speaker::User;
    if (role == QLatin1String("assistant"))
        return Speaker::Model;
    // The comparison is exact: "User" or an empty role ends here too.
    return Speaker::System;
}

} // namespace speaker
