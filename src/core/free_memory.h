// Handing memory that the program has freed back to the system.
//
// glibc's allocator keeps freed memory inside its arenas (the main one and one for each
// group of threads) for later allocations, and returns only the free space at an arena's
// top. A recording's threads free tens of megabytes in the middle of their arenas, which
// would otherwise stay resident while the program sits idle, and grow again with the next
// recording in other arenas.
//
// glibc also moves two of its limits while the program runs: freeing a block that it had
// mapped on its own (one of 128 KiB or more, at first) raises the size from which it maps
// blocks to that block's size (up to 32 MiB), and the free space it leaves at an arena's
// top to twice that. A recording's 30-second audio buffer (5.8 MB) so put every later
// block of up to 5.8 MB into the arenas, whose tops then kept up to 11.5 MB free and
// resident (malloc_trim gives back only the main arena's top), and each recording left
// such tops in the arenas of other threads. `keep_allocator_limits` fixes both limits at
// glibc's starting values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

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

// Fixes glibc's limits for the rest of the process at the sizes it starts with: blocks
// of 128 KiB or more are mapped on their own and go back to the system when freed, and
// an arena gives back free space of more than 128 KiB at its top. Until then, each
// freed mapped block raises both limits (see above). The first call sets them; later
// calls do nothing. Safe from any thread.
void keep_allocator_limits();

// The process's resident size in bytes (from /proc/self/statm); 0 when it cannot be read.
std::size_t resident_bytes();

// The memory the system says it can still give to programs without swapping
// ("MemAvailable" of /proc/meminfo), in bytes; none when it cannot be read.
std::optional<std::uint64_t> available_memory_bytes();

}  // namespace velmora::core
