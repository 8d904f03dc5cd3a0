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

    // A connection's addresses from its base ("http://127.0.0.1:8080", ".../v1" or the full
    // completions address as a proxy address may be given).
    static QString completionsOf(const QString& base);
    static QString modelsOf(const QString& base);
    // Whether a key may travel to the address: over https, or to this machine.
    static bool keyMayGo(const QString& url);
};
