#pragma once

#include "store/Chat.h"

#include <optional>

// The chat deleted last and where it stood, so the deletion can be taken back. Only the latest
// deletion is kept, for as long as the program runs.
class DeletedChat {
public:
    struct Entry {
        ChatPtr chat;
        int index = 0;
    };
    void remember(ChatPtr chat, int index) { m_entry = Entry{std::move(chat), index}; }
    bool has() const { return m_entry.has_value(); }
    // The entry, once: a second undo finds nothing.
    std::optional<Entry> take() {
        std::optional<Entry> out = std::move(m_entry);
        m_entry.reset();
        return out;
    }

private:
    std::optional<Entry> m_entry;
};
