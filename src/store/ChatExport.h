#pragma once

#include "store/Chat.h"

#include <QString>
#include <string>

// A chat as a file of its own: readable Markdown, or the chat file's JSON form holding this
// one chat (so it loads as a chat file).
namespace ChatExport {

// The title as a heading, then each message under its speaker's label; the message text is
// kept as it is, code and all.
std::string markdown(const Chat& chat);
std::string json(const Chat& chat);
// A file name for the chat's title: no folder separators or control characters, never empty.
QString fileName(const QString& title, const QString& suffix);

} // namespace ChatExport
