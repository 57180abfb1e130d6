#include "core/free_memory.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>

namespace velmora::core {

std::size_t resident_bytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "re");
  if (!statm) return 0;
  unsigned long size = 0;
  unsigned long resident = 0;
  const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
  std::fclose(statm);
  if (read != 2) return 0;
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

FreeMemoryRelease release_free_memory() {
  FreeMemoryRelease release;
  release.resident_before = resident_bytes();
  ::malloc_trim(0);
  release.resident_after = resident_bytes();
  return release;
}

}  // namespace velmora::core
