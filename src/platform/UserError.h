#pragma once

#include <QString>
#include <stdexcept>

// A failure that carries the text shown to the user (Russian), caught at the boundary
// of the user action it belongs to.
class UserError : public std::runtime_error {
public:
    explicit UserError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

// The user-facing text of any exception.
inline QString errorMessage(const std::exception& e) {
    if (auto* u = dynamic_cast<const UserError*>(&e))
        return u->message();
    return QString::fromUtf8(e.what());
}
