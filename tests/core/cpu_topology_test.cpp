/*
 * Checks how kernel CPU lists are parsed, how physical cores are counted among a set of CPUs, and
 * how the process's own affinity is read. Core counts run against a fake topology tree in a
 * temporary folder passed as the root, so their results do not depend on the machine. The affinity
 * test reads the real mask and can compare only with what the system reports.
 */
#include "core/cpu_topology.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <optional>
#include <string>
#include <vector>

#include "support/cpu_topology_fixture.h"
#include "support/temp_dir.h"

namespace velmora::core {
namespace {

using testing::FakeCpu;

TEST(CpuList, ReadsTheKernelsListForm) {
  // The result is sorted and free of duplicates: "8,0" gives 0, 8 and "2,2-3" gives 2, 3. One bad
  // part refuses the whole text, so "0," is nullopt and not {0}, and an empty list is refused too.
  const std::pair<const char*, std::optional<std::vector<int>>> cases[] = {
      {"0", std::vector<int>{0}},
      {"0-3", std::vector<int>{0, 1, 2, 3}},
      {"0,8", std::vector<int>{0, 8}},
      {"8,0", std::vector<int>{0, 8}},
      {"0-1,4-5,7\n", std::vector<int>{0, 1, 4, 5, 7}},
      {"2,2-3", std::vector<int>{2, 3}},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"0,", std::nullopt},
      {",1", std::nullopt},
      {"3-1", std::nullopt},
      {"-1", std::nullopt},
      {"1-", std::nullopt},
      {"a", std::nullopt},
      {"0 1", std::nullopt},
      {"0-99999", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_cpu_list(text), expected) << "'" << text << "'";
  }
}

TEST(PhysicalCores, CountsEachCoreOnceWithinTheGivenCpus) {
  struct Case {
    const char* what;
    std::vector<FakeCpu> topology;
    std::vector<int> cpus;
    std::size_t cores;
  };
  // In uniform_topology(4, 2) CPUs n and n + 4 share a core, so {1, 5, 6} is the pair 1, 5 plus a
  // thread of core 2: two cores.
  const Case cases[] = {
      {"four cores without hyper-threads", testing::uniform_topology(4, 1), {0, 1, 2, 3}, 4},
      {"four cores of two threads, all CPUs", testing::uniform_topology(4, 2), {0, 1, 2, 3, 4, 5, 6, 7}, 4},
      {"two siblings of one core", testing::uniform_topology(4, 2), {0, 4}, 1},
      {"one thread of each of two cores", testing::uniform_topology(4, 2), {0, 1}, 2},
      {"three CPUs over two cores", testing::uniform_topology(4, 2), {1, 5, 6}, 2},
      {"no CPUs", testing::uniform_topology(2, 2), {}, 0},
      {"siblings as a range",
       {{0, "0-1", "0", "0"}, {1, "0-1", "0", "0"}, {2, "2-3", "0", "1"}, {3, "2-3", "0", "1"}},
       {0, 1, 2, 3},
       2},
      // The same core id in two packages is two cores.
      {"ids only, two packages",
       {{0, "", "0", "0"}, {1, "", "0", "1"}, {2, "", "1", "0"}, {3, "", "1", "1"}},
       {0, 1, 2, 3},
       4},
      {"ids only, shared core", {{0, "", "0", "3"}, {1, "", "0", "3"}}, {0, 1}, 1},
      {"unreadable sibling list falls back to the ids",
       {{0, "garbage", "0", "5"}, {1, "garbage", "0", "5"}},
       {0, 1},
       1},
      {"no topology files: a core a CPU", {{0, "", "", ""}, {1, "", "", ""}, {2, "", "", ""}}, {0, 1, 2}, 3},
      {"a CPU the tree does not list counts alone", testing::uniform_topology(2, 2), {0, 2, 9}, 2},
  };
  for (const auto& c : cases) {
    // A fresh root for each case keeps CPUs written for an earlier one out of the tree.
    testing::TempDir root;
    testing::write_cpu_topology(root.path(), c.topology);
    EXPECT_EQ(count_physical_cores(c.cpus, root.path()), c.cores) << c.what;
  }
}

TEST(PhysicalCores, AffinityIsTheProcessMask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  const std::vector<int> cpus = affinity_cpus();
  ASSERT_EQ(cpus.size(), static_cast<std::size_t>(CPU_COUNT(&set)));
  // Equal sizes, membership and strictly rising order together prove the list equals the mask; a
  // duplicate cannot hide a missing CPU.
  for (std::size_t i = 0; i < cpus.size(); ++i) {
    EXPECT_TRUE(CPU_ISSET(cpus[i], &set)) << cpus[i];
    if (i > 0) {
      EXPECT_LT(cpus[i - 1], cpus[i]);
    }
  }
  EXPECT_GE(physical_cores_in_affinity(), 1u);
  EXPECT_LE(physical_cores_in_affinity(), cpus.size());
}

}  // namespace
}  // namespace velmora::core
