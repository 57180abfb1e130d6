/*
 * Counts processors in two independent ways: physical cores from the topology files under /sys,
 * and logical processors from the scheduler's affinity mask. Both functions give nothing instead
 * of zero when the count cannot be had.
 */
#include "summary/summary_engine/cpu_counts.h"

#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "core/file_io.h"

namespace velmora::summary_engine {
namespace {

std::optional<long> read_number(const std::filesystem::path& path) {
  auto text = core::read_whole_file(path);
  if (!text) return std::nullopt;
  // Like reading a number from a stream: white space first, then the digits.
  const char* begin = text->c_str();
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(begin, &end, 10);
  // No digits and an out-of-range value both count as unreadable; the newline that ends a /sys
  // file is simply where parsing stops.
  if (end == begin || errno == ERANGE) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::size_t> physical_core_count() {
  namespace fs = std::filesystem;
  // Hardware threads of one core share the same pair, so the set folds them together: eight CPUs
  // with two threads per core leave four entries.
  std::set<std::pair<long, long>> cores;
  std::error_code ec;
  fs::directory_iterator it("/sys/devices/system/cpu", ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    // Keeps "cpu0" or "cpu12" and skips neighbours such as "cpufreq" and "cpuidle".
    if (name.size() < 4 || !name.starts_with("cpu") || name.find_first_not_of("0123456789", 3) != std::string::npos) {
      continue;
    }
    auto package = read_number(it->path() / "topology" / "physical_package_id");
    auto core = read_number(it->path() / "topology" / "core_id");
    if (package && core) cores.emplace(*package, *core);
  }
  if (cores.empty()) return std::nullopt;
  return cores.size();
}

std::optional<std::size_t> available_parallelism() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  int count = CPU_COUNT(&set);
  if (count <= 0) return std::nullopt;
  return static_cast<std::size_t>(count);
}

}  // namespace velmora::summary_engine
