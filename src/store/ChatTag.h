#pragma once

#include "store/Chat.h"

#include <QMetaType>
#include <QObject>
#include <QVariant>

Q_DECLARE_METATYPE(ChatPtr)

// The chat an item's delete button stands for, carried as the sender's "tag" property.
namespace ChatTag {

inline constexpr const char* Name = "tag";

inline void set(QObject* sender, const ChatPtr& chat) {
    sender->setProperty(Name, QVariant::fromValue(chat));
}

// The chat the sender's tag holds, or nothing when it holds none.
inline ChatPtr of(const QObject* sender) {
    if (!sender)
        return nullptr;
    const QVariant tag = sender->property(Name);
    return tag.metaType() == QMetaType::fromType<ChatPtr>() ? tag.value<ChatPtr>() : nullptr;
}

} // namespace ChatTag
