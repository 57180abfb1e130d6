// The process entry, seen from outside: each case runs in its own child process.
#include <signal.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/random.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

using velmora::testing::run_process;
using velmora::testing::TempDir;

// Starts a probe program in one mode after another and compares exit status, ending signal and
// output with what a parent process should see. Panics and fatal errors must end in status 101
// with an exact message, a stack overflow in SIGABRT with a report naming the thread, and a plain
// segmentation fault in SIGSEGV without that report. The last test compares the key printed by
// three successful starts.
TEST(ProcessEntry, FatalErrorsExitWith101AndTheirMessage) {
  struct Case {
    const char* mode;
    const char* message;
  };
  const Case cases[] = {
      {"panic-main", "thread 'main' panicked: setup step failed: no database\n"},
      {"panic-thread", "thread 'worker-x' panicked: lost the device\n"},
      {"fatal", "generated context failed fatally during creation\n"},
  };
  for (const auto& c : cases) {
    auto r = run_process({VELMORA_ENTRY_PROBE_PATH, c.mode});
    EXPECT_EQ(r.exit_status, 101) << c.mode << ": " << r.err;
    EXPECT_EQ(r.err, c.message) << c.mode;
  }
}

TEST(ProcessEntry, ABadCapabilityEndsTheStartWith101AndOneLine) {
  auto r = run_process({VELMORA_ENTRY_PROBE_PATH, "bad-capability"});
  EXPECT_EQ(r.exit_status, 101) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "the generated application context failed fatally during creation: unknown permission "
            "\"core:event:allow-shout\" in capability \"recording-prompt\"\n");
}

TEST(ProcessEntry, StackOverflowReportedWithTheThreadsName) {
  struct Case {
    std::vector<std::string> args;
    std::string thread;
  };
  // Linux keeps at most 15 characters of a thread's name, so a report built from the kernel's copy
  // would say "a-long-thread-n" and fail the second case.
  const Case cases[] = {
      {{"overflow", "deep-recursion"}, "deep-recursion"},
      {{"overflow", "a-long-thread-name-beyond-15"}, "a-long-thread-name-beyond-15"},
      {{"overflow-task"}, "blocking-worker"},
      {{"overflow-main"}, "main"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {VELMORA_ENTRY_PROBE_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = run_process(argv);
    EXPECT_EQ(r.signal, SIGABRT) << r.err;
    // A search, not an equality check: other text may surround the two report lines.
    EXPECT_NE(r.err.find("thread '" + c.thread + "' has overflowed its stack\nfatal runtime error: stack overflow\n"),
              std::string::npos)
        << r.err;
  }
}

TEST(ProcessEntry, OtherFaultsAreNotCalledOverflows) {
  auto r = run_process({VELMORA_ENTRY_PROBE_PATH, "segfault"});
  EXPECT_EQ(r.signal, SIGSEGV) << r.err;
  EXPECT_EQ(r.err.find("overflowed"), std::string::npos) << r.err;
}

TEST(ProcessEntry, InvocationKeyIsNewEachStart) {
  // All three starts share this folder, so a key saved there and reused would shrink the set below
  // three.
  TempDir dir;
  std::set<std::string> keys;
  for (int i = 0; i < 3; ++i) {
    auto r = run_process({VELMORA_ENTRY_PROBE_PATH, "backend", dir.path().string()});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    ASSERT_TRUE(r.out.ends_with("\n"));
    std::string key = r.out.substr(0, r.out.size() - 1);
    // Z85 writes 4 bytes as 5 characters, so 20 characters stand for 16 bytes.
    EXPECT_EQ(key.size(), 20u) << key;
    for (char ch : key) EXPECT_NE(velmora::core::kZ85Alphabet.find(ch), std::string_view::npos) << key;
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 3u);
}
