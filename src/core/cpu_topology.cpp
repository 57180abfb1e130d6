/*
 * Counts the physical cores the calling thread may run on. The affinity mask gives the logical
 * CPUs, and the topology files of each are reduced to a key that hardware threads of one core
 * share, so the number of different keys is the number of cores.
 */
#include "core/cpu_topology.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <string>

#include "core/file_io.h"

namespace velmora::core {

namespace {

// The whole text must be a number: from_chars stops quietly at trailing characters and accepts a
// minus sign, hence the extra tests.
std::optional<long> parse_number(std::string_view text) {
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\n");
  return text.substr(first, last - first + 1);
}

std::optional<std::string> read_topology_file(const std::filesystem::path& cpu_root, int cpu, const char* name) {
  auto text = read_whole_file(cpu_root / ("cpu" + std::to_string(cpu)) / "topology" / name);
  if (!text) return std::nullopt;
  return std::string(trimmed(*text));
}

}  // namespace

std::vector<int> affinity_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    }
  }
  // Without a usable mask, assumes CPUs numbered from 0 up to the online count, and at least CPU
  // 0, since sysconf can return -1.
  if (cpus.empty()) {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    for (long cpu = 0; cpu < std::max(1L, online); ++cpu) cpus.push_back(static_cast<int>(cpu));
  }
  return cpus;
}

// Returns the CPUs sorted and without repeats: "0-2,8,1" gives 0, 1, 2, 8. One malformed part
// rejects the whole list.
std::optional<std::vector<int>> parse_cpu_list(std::string_view text) {
  text = trimmed(text);
  if (text.empty()) return std::nullopt;
  std::set<int> cpus;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view range = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (comma != std::string_view::npos && text.empty()) return std::nullopt;  // "0,"
    const auto dash = range.find('-');
    auto first = parse_number(range.substr(0, dash));
    auto last = dash == std::string_view::npos ? first : parse_number(range.substr(dash + 1));
    // The upper bound also keeps the loop below short when a range is absurdly large.
    if (!first || !last || *last < *first || *last >= CPU_SETSIZE) return std::nullopt;
    for (long cpu = *first; cpu <= *last; ++cpu) cpus.insert(static_cast<int>(cpu));
  }
  return std::vector<int>(cpus.begin(), cpus.end());
}

std::size_t count_physical_cores(std::span<const int> cpus, const std::filesystem::path& cpu_root) {
  // One key a core: its sibling list, else its package and core ids, else the CPU
  // itself; the first element tells the three kinds apart.
  std::set<std::vector<long>> cores;
  for (int cpu : cpus) {
    if (auto siblings = read_topology_file(cpu_root, cpu, "thread_siblings_list")) {
      if (auto list = parse_cpu_list(*siblings)) {
        // If CPUs 0 and 4 both list "0,4", both produce the key 0, 0, 4 and count as one core.
        std::vector<long> key{0};
        key.insert(key.end(), list->begin(), list->end());
        cores.insert(std::move(key));
        continue;
      }
    }
    auto package = read_topology_file(cpu_root, cpu, "physical_package_id");
    auto core = read_topology_file(cpu_root, cpu, "core_id");
    auto package_id = package ? parse_number(*package) : std::nullopt;
    auto core_id = core ? parse_number(*core) : std::nullopt;
    if (package_id && core_id) {
      cores.insert({1, *package_id, *core_id});
    } else {
      // With no readable topology, each CPU counts as a core of its own.
      cores.insert({2, cpu});
    }
  }
  return cores.size();
}

std::size_t physical_cores_in_affinity() {
  const std::vector<int> cpus = affinity_cpus();
  return std::max<std::size_t>(1, count_physical_cores(cpus));
}

}  // namespace velmora::core
