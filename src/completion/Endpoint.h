#pragma once

#include <QString>
#include <optional>

// Where a chat-completions request goes: the user's proxy or the direct service.
class Endpoint {
public:
    static constexpr const char* CompletionsPath = "/v1/chat/completions";

    // The first attempt's address from the stored proxy address (nothing or blank: directUrl).
    static QString build(const std::optional<QString>& storedProxy, const QString& directUrl);

    // True unless endpoint is https on the host and port of directUrl (the path does not matter).
    static bool isProxy(const QString& endpoint, const QString& directUrl);
};
