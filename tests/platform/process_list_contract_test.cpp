// The process list's contract (platform/processes/process_list.h), written once and run
// against both forms: the /proc list with real processes (renamed copies of `sleep`) and
// the fake, whose "processes" are the names a test sets. What only the /proc form does is
// in linux_process_list_test.cpp.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/processes/process_list.h"
#include "support/child_process.h"
#include "support/contract_forms.h"
#include "support/eventually.h"
#include "support/named_process.h"
#include "support/temp_dir.h"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;
using velmora::testing::eventually;
using velmora::testing::unique_process_suffix;

// A machine with a process list on which the cases start and end processes by name.
// `start` answers a handle for `end`; both are called from the test's thread only.

class LinuxProcesses {
 public:
  static constexpr const char* kName = "LinuxProcessList";
  ProcessList& list() { return list_; }
  int start(const std::string& name) {
    auto program = dir_.path() / name;
    if (!std::filesystem::exists(program)) program = velmora::testing::sleep_named(dir_, name);
    children_.push_back(std::make_unique<velmora::testing::ChildProcess>(std::vector<std::string>{program, "60"}));
    EXPECT_TRUE(children_.back()->started()) << name << ": " << children_.back()->start_error();
    return static_cast<int>(children_.size()) - 1;
  }
  void end(int handle) {
    children_[handle]->send_signal(SIGKILL);
    (void)children_[handle]->wait(10s);
  }

 private:
  velmora::testing::TempDir dir_;
  LinuxProcessList list_;
  std::vector<std::unique_ptr<velmora::testing::ChildProcess>> children_;
};

class FakeProcesses {
 public:
  static constexpr const char* kName = "FakeProcessList";
  ProcessList& list() { return list_; }
  int start(const std::string& name) {
    running_[next_] = name;
    publish();
    return next_++;
  }
  void end(int handle) {
    running_.erase(handle);
    publish();
  }

 private:
  void publish() {
    std::vector<std::string> names;
    for (const auto& [handle, name] : running_) names.push_back(name);
    list_.set(std::move(names));
  }

  FakeProcessList list_;
  std::map<int, std::string> running_;
  int next_ = 0;
};

// How many times `name` is in the list; -1 when the list cannot be read.
int count_of(ProcessList& list, const std::string& name) {
  auto names = list.process_names();
  if (!names) return -1;
  return static_cast<int>(std::count(names->begin(), names->end(), name));
}

template <class Machine>
class ProcessListContract : public ::testing::Test {
 protected:
  Machine machine;
};

using ProcessListForms = ::testing::Types<LinuxProcesses, FakeProcesses>;
TYPED_TEST_SUITE(ProcessListContract, ProcessListForms, velmora::testing::FormName);

// Each process is listed under its whole name while it runs (the kernel keeps only 15
// bytes of it), made valid UTF-8, and no longer once it has ended.
TYPED_TEST(ProcessListContract, ListsEachProcessByItsNameWhileItRuns) {
  const std::string s = unique_process_suffix();
  struct Case {
    std::string what, name, listed_as;
  };
  const Case cases[] = {
      {"a short name", "zoom-" + s, "zoom-" + s},
      {"exactly 15 bytes", "zoom-" + s + "-x", "zoom-" + s + "-x"},
      {"longer than 15 bytes", "zoom-" + s + "-meeting-client", "zoom-" + s + "-meeting-client"},
      {"cut at 15 bytes inside a character", s + "-team-\xC3\xA9quipe", s + "-team-\xC3\xA9quipe"},
      {"spaces and brackets", "Microsoft Teams (" + s + ")", "Microsoft Teams (" + s + ")"},
      {"bytes that are not UTF-8", "zoom-\xFF" + s, "zoom-\xEF\xBF\xBD" + s},
  };
  auto& list = this->machine.list();
  for (const auto& c : cases) {
    const int handle = this->machine.start(c.name);
    EXPECT_TRUE(eventually([&] { return count_of(list, c.listed_as) == 1; })) << c.what;
    this->machine.end(handle);
    EXPECT_TRUE(eventually([&] { return count_of(list, c.listed_as) == 0; })) << c.what;
  }
}

TYPED_TEST(ProcessListContract, KeepsOneEntryForEachProcessOfOneName) {
  const std::string name = "zoom-" + unique_process_suffix();
  auto& list = this->machine.list();
  const int first = this->machine.start(name);
  const int second = this->machine.start(name);
  EXPECT_TRUE(eventually([&] { return count_of(list, name) == 2; }));
  this->machine.end(first);
  EXPECT_TRUE(eventually([&] { return count_of(list, name) == 1; }));
  this->machine.end(second);
  EXPECT_TRUE(eventually([&] { return count_of(list, name) == 0; }));
}

// Snapshots taken from several threads at once, while other processes start and end,
// each hold the process that runs throughout.
TYPED_TEST(ProcessListContract, SnapshotsFromSeveralThreadsAtOnce) {
  const std::string s = unique_process_suffix();
  const std::string steady = "steady-" + s;
  auto& list = this->machine.list();
  const int handle = this->machine.start(steady);
  ASSERT_TRUE(eventually([&] { return count_of(list, steady) == 1; }));

  std::atomic<bool> stop{false};
  std::atomic<int> snapshots{0}, missing{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      // At least a few snapshots each, and on until the starts and ends are done.
      for (int taken = 0; taken < 5 || !stop.load(); ++taken) {
        if (count_of(list, steady) != 1) missing.fetch_add(1);
        snapshots.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 3; ++i) {
    const std::string passing = "passing-" + s + "-" + std::to_string(i);
    const int other = this->machine.start(passing);
    EXPECT_TRUE(eventually([&] { return count_of(list, passing) == 1; })) << passing;
    this->machine.end(other);
  }
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_GE(snapshots.load(), 20);
  EXPECT_EQ(missing.load(), 0);
  this->machine.end(handle);
}

}  // namespace
}  // namespace velmora::platform
