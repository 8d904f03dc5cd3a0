#pragma once

#include <QString>

// Who speaks in the conversation. The view decides a bubble's look from this, and the label
// line shows label(who).
enum class Speaker { User, Model, System };

namespace speaker {

// "Вы", "Quillet", "Система".
QString label(Speaker who);
// The label's speaker: "Вы" and "Quillet" are the user and the model; any other label (a
// notice's) is the system.
Speaker ofLabel(const QString& label);
// The speaker of a stored message's role: "user", "assistant", anything else the system.
Speaker ofRole(const QString& role);

} // namespace speaker
