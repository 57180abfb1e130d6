// What only the /proc form of the process list does: a process table that cannot be read,
// and the list of one parent's children. The contract that it shares with the fake is in
// process_list_contract_test.cpp.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/processes/process_list.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/named_process.h"
#include "support/temp_dir.h"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;
using velmora::testing::eventually;
using velmora::testing::lists_process;
using velmora::testing::sleep_named;
using velmora::testing::unique_process_suffix;

TEST(LinuxProcessList, AFolderThatIsNotAProcessTableFails) {
  velmora::testing::TempDir dir;
  auto names = LinuxProcessList(dir.path() / "missing").process_names();
  ASSERT_FALSE(names);
  EXPECT_TRUE(names.error().starts_with("cannot list " + (dir.path() / "missing").string() + ": ")) << names.error();
}

// Given a parent, only that parent's children are listed: here this test's own children,
// not the same processes seen from the test's parent, and not the test itself. The parent
// is read after the name, which may itself look like the fields that follow it.
TEST(LinuxProcessList, GivenAParentListsOnlyItsChildren) {
  velmora::testing::TempDir dir;
  const std::string suffix = unique_process_suffix();
  const std::string names[] = {"zoom-" + suffix, "z) S 1 (" + suffix};
  std::vector<std::unique_ptr<velmora::testing::ChildProcess>> children;
  for (const auto& name : names) {
    children.push_back(
        std::make_unique<velmora::testing::ChildProcess>(std::vector<std::string>{sleep_named(dir, name).string(), "60"}));
    ASSERT_TRUE(children.back()->started()) << children.back()->start_error();
  }
  LinuxProcessList everyone;
  for (const auto& name : names) ASSERT_TRUE(eventually([&] { return lists_process(everyone, name); })) << name;

  LinuxProcessList mine("/proc", static_cast<long>(getpid()));
  LinuxProcessList my_parents("/proc", static_cast<long>(getppid()));
  for (const auto& name : names) {
    EXPECT_TRUE(lists_process(mine, name)) << name;
    EXPECT_FALSE(lists_process(my_parents, name)) << name;
  }
  auto listed_names = mine.process_names();
  ASSERT_TRUE(listed_names);
  const auto self = velmora::testing::read_file("/proc/self/comm");
  EXPECT_EQ(std::count(listed_names->begin(), listed_names->end(), self.substr(0, self.find('\n'))), 0);
  for (auto& child : children) {
    child->send_signal(SIGKILL);
    (void)child->wait(10s);
  }
  for (const auto& name : names) EXPECT_TRUE(eventually([&] { return !lists_process(mine, name); })) << name;
}

}  // namespace
}  // namespace velmora::platform
