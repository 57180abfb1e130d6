/*
 * Reads the process's resident size and the system's available memory from /proc, returns free
 * allocator memory to the system and pins two allocator limits. The trim sits between two size
 * readings, so its caller can see the effect. A reading that fails becomes 0 or an empty optional.
 */
#include "core/free_memory.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace velmora::core {

std::size_t resident_bytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "re");
  if (!statm) return 0;
  unsigned long size = 0;
  unsigned long resident = 0;
  // The second number counts resident pages: 2560 pages of 4096 bytes give 10485760 bytes.
  const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
  std::fclose(statm);
  if (read != 2) return 0;
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::optional<std::uint64_t> available_memory_bytes() {
  std::FILE* meminfo = std::fopen("/proc/meminfo", "re");
  if (!meminfo) return std::nullopt;
  std::optional<std::uint64_t> available;
  char line[256];
  while (std::fgets(line, sizeof line, meminfo)) {
    unsigned long long kib = 0;
    // Other lines fail at the literal name and are skipped; a value of 2048 gives 2097152 bytes.
    if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
      available = static_cast<std::uint64_t>(kib) * 1024;
      break;
    }
  }
  std::fclose(meminfo);
  return available;
}

namespace {
// glibc's own starting values of both limits.
constexpr int kMappedBlockBytes = 128 * 1024;
constexpr int kTopTrimBytes = 128 * 1024;
}  // namespace

void keep_allocator_limits() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Setting either limit also stops glibc from moving the other one.
    ::mallopt(M_MMAP_THRESHOLD, kMappedBlockBytes);
    ::mallopt(M_TRIM_THRESHOLD, kTopTrimBytes);
  });
}

FreeMemoryRelease release_free_memory() {
  FreeMemoryRelease release;
  release.resident_before = resident_bytes();
  ::malloc_trim(0);
  release.resident_after = resident_bytes();
  return release;
}

}  // namespace velmora::core
