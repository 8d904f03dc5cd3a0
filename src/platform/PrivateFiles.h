#pragma once

#include <QString>

// Folders and files that hold the user's chats and settings: readable by the owner alone from
// the moment they exist, whatever the umask. What exists already keeps its mode, so a
// user's own chmod stands.
namespace PrivateFiles {

// Creates dir and each missing folder above it with mode 0700. True when dir is a folder
// afterwards.
bool makePath(const QString& dir);

// Creates an empty file with mode 0600 (and its folders as makePath does) unless the name is
// taken already. True when something of that name exists afterwards.
bool ensureFile(const QString& path);

} // namespace PrivateFiles
