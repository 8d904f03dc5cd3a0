#pragma once

#include <QtGlobal>

// Resident memory of this process (Linux /proc), for tests that bound memory use.
namespace ProcessMemory {

qint64 residentBytes();

// Resets the kernel's peak-resident mark on creation; peakBytes() is the peak since then.
class Sampler {
public:
    Sampler();
    qint64 peakBytes() const;
};

} // namespace ProcessMemory
