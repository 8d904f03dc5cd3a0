#pragma once

#include "store/ChatFileCodec.h"

#include <QString>
#include <string>
#include <vector>

// The numbered chat sets that the crash tests save one after another. Each is made afresh from
// its number alone, so a test and a saving child agree on every byte without talking.
namespace SaveStates {

inline QString titleOf(int state, int chat) {
    return QStringLiteral("состояние %1, чат %2").arg(state).arg(chat);
}

inline std::vector<ChatPtr> chats(int state) {
    std::vector<ChatPtr> out;
    // Sizes vary from state to state (a few KiB up to about 2 MiB), so a kill finds the writer
    // anywhere: opening, in the middle of the data, flushing or renaming.
    quint32 seed = quint32(state) * 2654435761u + 1;
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    const int chatCount = 1 + state % 4;
    for (int c = 0; c < chatCount; ++c) {
        auto chat = std::make_shared<Chat>();
        chat->Title = titleOf(state, c);
        const int messages = int(next() % 24);
        for (int m = 0; m < messages; ++m) {
            // Mostly ASCII, so that making a state costs little beside saving it.
            std::string text = QStringLiteral("сообщение %1/%2/%3 😀 ").arg(state).arg(c).arg(m).toStdString();
            text.append(next() % 40000, char('a' + next() % 26));
            chat->Messages.push_back(std::make_shared<const Json>(
                Json{{"role", m % 2 ? "assistant" : "user"}, {"content", std::move(text)}}));
        }
        out.push_back(std::move(chat));
    }
    return out;
}

// The exact bytes a save of that state writes.
inline std::string bytes(int state) {
    return ChatFileCodec::encode(ChatFileCodec::snapshot(chats(state)));
}

// The state a loaded file holds, from its first title; -1 when it is none of them.
inline int stateOf(const std::vector<ChatFileCodec::DecodedChat>& read) {
    if (read.empty())
        return -1;
    const QString title = read.front().chat->Title;
    const QString prefix = QStringLiteral("состояние ");
    if (!title.startsWith(prefix))
        return -1;
    bool ok = false;
    const int n = title.mid(prefix.size()).section(u',', 0, 0).toInt(&ok);
    return ok ? n : -1;
}

} // namespace SaveStates
