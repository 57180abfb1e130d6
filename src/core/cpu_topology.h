// Which processors this process may use, and how many physical cores they make.
//
// Linux describes each logical CPU under /sys/devices/system/cpu/cpuN/topology/:
// `thread_siblings_list` names the logical CPUs that share its core (itself and its
// hyper-threads, as a list like "0,8" or "0-1"), `physical_package_id` and `core_id`
// the package and the core within it. A core counts once however many of its logical
// CPUs the process may run on.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velmora::core {

inline constexpr const char* kSysfsCpuRoot = "/sys/devices/system/cpu";

// The logical CPUs of the calling thread's affinity mask, in ascending order (the
// threads it starts inherit the mask). When the mask cannot be read: every CPU the
// system reports, or CPU 0 alone.
std::vector<int> affinity_cpus();

// The CPUs of a kernel CPU list ("0-3,8,10-11"), ascending and without repeats; none
// when the text is not such a list.
std::optional<std::vector<int>> parse_cpu_list(std::string_view text);

// The number of physical cores that `cpus` belong to, by the topology files under
// `cpu_root` (the layout of /sys/devices/system/cpu): CPUs whose sibling lists are the
// same share a core; a CPU without a sibling list is told apart by its package and core
// ids, and one without those counts as a core of its own. At least 1 when `cpus` is not
// empty. Blocking (reads a few small files).
std::size_t count_physical_cores(std::span<const int> cpus,
                                 const std::filesystem::path& cpu_root = kSysfsCpuRoot);

// The physical cores of this process's affinity mask (at least 1).
std::size_t physical_cores_in_affinity();

}  // namespace velmora::core
