#pragma once

#include <QString>

// Whether this process holds a lease on the file (Linux /proc/locks). Asking by opening the
// file for writing would itself break the lease.
bool leaseHeld(const QString& path);

// Whether this process still maps a file that was deleted or replaced by another under that
// name (/proc/self/maps shows it as "path (deleted)").
bool mapsDeletedFile(const QString& path);

// What of the file's mappings in this process is resident, in bytes (/proc/self/smaps), also
// once another file has taken its name; -1 when it is not mapped.
qint64 residentOfMappedFile(const QString& path);
