// Handing memory that the program has freed back to the system.
//
// glibc's allocator keeps freed memory inside its arenas (the main one and one for each
// group of threads) for later allocations, and returns only the free space at an arena's
// top. A recording's threads free tens of megabytes in the middle of their arenas, which
// would otherwise stay resident while the program sits idle, and grow again with the next
// recording in other arenas.
#pragma once

#include <cstddef>

namespace velmora::core {

struct FreeMemoryRelease {
  std::size_t resident_before = 0;  // bytes; 0 when the process's size cannot be read
  std::size_t resident_after = 0;
};

// Returns the free memory of every allocator arena to the system (`malloc_trim(0)`) and
// reports the process's resident size before and after. Walks the arenas one at a time
// under each one's lock, so other threads' allocations may wait a few milliseconds; call
// it where the program has just let go of a large amount of memory, not on a hot path.
// Safe from any thread.
FreeMemoryRelease release_free_memory();

// The process's resident size in bytes (from /proc/self/statm); 0 when it cannot be read.
std::size_t resident_bytes();

}  // namespace velmora::core
