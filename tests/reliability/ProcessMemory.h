#pragma once

#include <QtGlobal>

// Resident memory of this process (Linux /proc), for tests that bound memory use.
namespace ProcessMemory {

// A sanitizer's allocator keeps freed memory back (quarantine, shadow), so resident figures
// say nothing there about what the program itself holds; bounds are checked without one.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool boundsAreMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool boundsAreMeaningful = false;
#else
inline constexpr bool boundsAreMeaningful = true;
#endif
#else
inline constexpr bool boundsAreMeaningful = true;
#endif

qint64 residentBytes();

// Resets the kernel's peak-resident mark on creation; peakBytes() is the peak since then.
class Sampler {
public:
    Sampler();
    qint64 peakBytes() const;
};

} // namespace ProcessMemory
