#include "store/Chat.h"

Message MakeMsg(const QString& role, const QString& content) {
    auto msg = std::make_shared<Json>(Json::object());
    (*msg)["role"] = role.toStdString();
    (*msg)["content"] = content.toStdString();
    return msg;
}
