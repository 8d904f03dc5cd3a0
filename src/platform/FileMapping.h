#pragma once

#include <QByteArray>
#include <memory>

// A whole regular file's bytes seen through a read-only mapping, so that its clean pages belong
// to the page cache and not to this process. Only a file that nobody can change under the
// mapping is mapped (Linux: a local file system and a read lease on the file). When another
// process then opens the file for writing or truncates it, the kernel holds that process back
// while the bytes are copied into this process's own memory at the same address, so every view
// into them stays valid and unchanged, and only then lets it go on.
namespace fileMapping {

// The bytes of the open regular file fd, or null when they cannot be mapped safely (empty, a
// file system without leases, a file open elsewhere for writing, not ours); the caller reads it
// then. fd stays the caller's. The mapping lasts as long as the array is held; a copy of the
// array itself must not outlive the pointer.
std::shared_ptr<const QByteArray> map(int fd);

// Drops from this process the pages of the mapping that holds bytes (every mapping when none
// is named), as far as they are still the file's; a later read faults them back in from the
// page cache, and nothing read changes.
void handBack(const QByteArray& bytes);
// The same for the pages between from and to, offsets into bytes (and maybe a few around).
void handBack(const QByteArray& bytes, size_t from, size_t to);
void handBackAll();

// Whether bytes lie in a mapping of a file still (not yet copied away), and how many mappings
// are held at all.
bool isMapped(const QByteArray& bytes);
// Whether bytes are a mapping's at all, of the file or copied away.
bool holds(const QByteArray& bytes);
int held();

} // namespace fileMapping
