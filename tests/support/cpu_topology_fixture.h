// A stand-in for /sys/devices/system/cpu in a test's folder: the topology files of a
// few logical CPUs, as the kernel writes them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace velmora::testing {

struct FakeCpu {
  int cpu = 0;
  std::string siblings;  // thread_siblings_list, e.g. "0,4"; empty: no such file
  std::string package;   // physical_package_id; empty: no such file
  std::string core;      // core_id; empty: no such file
};

// Writes cpuN/topology/... under `root` for each of `cpus` (a line feed after each value,
// as the kernel's files end).
inline void write_cpu_topology(const std::filesystem::path& root, const std::vector<FakeCpu>& cpus) {
  for (const auto& cpu : cpus) {
    const auto topology = root / ("cpu" + std::to_string(cpu.cpu)) / "topology";
    std::filesystem::create_directories(topology);
    if (!cpu.siblings.empty()) write_file(topology / "thread_siblings_list", cpu.siblings + "\n");
    if (!cpu.package.empty()) write_file(topology / "physical_package_id", cpu.package + "\n");
    if (!cpu.core.empty()) write_file(topology / "core_id", cpu.core + "\n");
  }
}

// `cores` physical cores of `threads_per_core` logical CPUs each, numbered as Linux
// numbers them on x86: first one CPU of every core, then the second of every core, ...
inline std::vector<FakeCpu> uniform_topology(int cores, int threads_per_core) {
  std::vector<FakeCpu> cpus;
  for (int thread = 0; thread < threads_per_core; ++thread) {
    for (int core = 0; core < cores; ++core) {
      std::string siblings;
      for (int t = 0; t < threads_per_core; ++t) siblings += (t ? "," : "") + std::to_string(core + t * cores);
      cpus.push_back({core + thread * cores, siblings, "0", std::to_string(core)});
    }
  }
  return cpus;
}

}  // namespace velmora::testing
