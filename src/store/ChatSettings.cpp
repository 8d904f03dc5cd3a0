/*
 * Converts between a chat's settings member and a struct of optionals. Reading checks each value
 * on its own, so one bad value leaves just that field unset; writing builds the whole object anew
 * from the fields that are set.
 */
#include "store/ChatSettings.h"

#include <cmath>

namespace {

std::optional<QString> text(const Json& obj, const char* name) {
    const auto it = obj.find(name);
    if (it == obj.end() || !it->is_string())
        return std::nullopt;
    return json::toQ(it->get_ref<const std::string&>());
}

} // namespace

ChatSettings ChatSettings::of(const Chat& chat) {
    ChatSettings s;
    const Json* member = chatMember(chat, MemberName);
    if (!member || !member->is_object())
        return s;
    s.connection = text(*member, "connection");
    s.model = text(*member, "model");
    s.systemPrompt = text(*member, "system");
    if (const auto t = member->find("temperature"); t != member->end() && t->is_number()) {
        const double v = t->get<double>();
        // Out of range counts as not set rather than being clamped: 2.5 gives no temperature,
        // while 0 is a real choice.
        if (std::isfinite(v) && v >= 0 && v <= 2)
            s.temperature = v;
    }
    if (const auto h = member->find("history"); h != member->end() && h->is_number_integer()) {
        const auto v = h->get<long long>();
        // The bound also keeps the narrowing to int lossless; 0 and negative numbers read as no
        // limit.
        if (v > 0 && v <= 1000000)
            s.historyLimit = int(v);
    }
    return s;
}

void ChatSettings::store(Chat& chat, const ChatSettings& s) {
    if (s.empty()) {
        // A null Json takes the member out, so a chat back on the global settings leaves no empty
        // object behind.
        setChatMember(chat, MemberName, Json());
        return;
    }
    Json member = Json::object();
    if (s.connection)
        member["connection"] = json::toStd(*s.connection);
    if (s.model)
        member["model"] = json::toStd(*s.model);
    if (s.temperature)
        member["temperature"] = *s.temperature;
    if (s.systemPrompt)
        member["system"] = json::toStd(*s.systemPrompt);
    if (s.historyLimit)
        member["history"] = *s.historyLimit;
    setChatMember(chat, MemberName, std::move(member));
}
