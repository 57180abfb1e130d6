// The `velmora` program itself: start, log, stop on SIGTERM. Each copy gets a session bus
// of its own (one copy per bus runs), and the test display.
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/time_format.h"
#include "support/child_process.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using velmora::testing::ChildOptions;
using velmora::testing::ChildProcess;
using velmora::testing::PrivateSessionBus;
using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;
namespace fs = std::filesystem;

namespace {

constexpr auto kDeadline = std::chrono::seconds(30);

ChildOptions home_in(const TempDir& dir) {
  static PrivateSessionBus bus;  // one per test process: ctest runs each test alone
  ChildOptions options = bus.on_this_bus();
  options.env["HOME"] = (dir / "home").string();
  options.env["XDG_DATA_HOME"] = (dir / "data").string();
  options.unset_env = {"VL_LOG_LEVEL", "XDG_CONFIG_HOME", "XDG_MUSIC_DIR", "XDG_DOCUMENTS_DIR"};
  return options;
}

fs::path log_dir_in(const TempDir& dir) { return dir / "data" / "com.velmora.app" / "logs"; }

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
  return out;
}

std::string comm_of(pid_t pid) {
  std::string comm = read_file("/proc/" + std::to_string(pid) + "/comm");
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

}  // namespace

TEST(VelmoraProgram, StartsLogsToTheDailyFileAndExitsCleanlyOnSigterm) {
  TempDir dir;
  auto before = std::chrono::system_clock::now();
  ChildProcess velmora({VELMORA_PROGRAM_PATH}, home_in(dir));
  ASSERT_TRUE(velmora.started()) << velmora.start_error();
  ASSERT_TRUE(velmora.wait_for_stdout("Application setup complete\n", kDeadline)) << velmora.err();
  EXPECT_EQ(comm_of(velmora.pid()), "main");

  velmora.send_signal(SIGTERM);
  auto result = velmora.wait(kDeadline);
  auto after = std::chrono::system_clock::now();
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");

  // The data folder and its logs folder are the user's alone; the folder above them
  // ("data", the XDG data home) was made by the program too.
  for (const fs::path& made : {log_dir_in(dir).parent_path().parent_path(), log_dir_in(dir).parent_path(), log_dir_in(dir)}) {
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::mask, fs::perms::owner_all) << made;
  }

  // One file, named for the UTC date of the start.
  auto files = files_in(log_dir_in(dir));
  ASSERT_EQ(files.size(), 1u);
  std::string name = files[0].filename().string();
  EXPECT_TRUE(name == "velmora.log." + velmora::core::format_date_utc(before) ||
              name == "velmora.log." + velmora::core::format_date_utc(after))
      << name;

  std::string file = read_file(files[0]);
  std::regex line_form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (ERROR| WARN| INFO|DEBUG|TRACE) [A-Za-z_:]+: .*)");
  std::istringstream lines(file);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(std::regex_match(line, line_form)) << line;
    ++count;
  }
  EXPECT_GE(count, 2);
  EXPECT_NE(file.find(" log_dir=" + log_dir_in(dir).string() + " level=info\n"), std::string::npos) << file;
  EXPECT_TRUE(std::regex_search(file, std::regex(R"(Z  INFO app_lib: Application setup complete\n)"))) << file;
  // Standard output carries the same records.
  EXPECT_TRUE(result.out.starts_with(file.substr(0, file.find('\n') + 1))) << result.out;
  EXPECT_NE(result.out.find("Application setup complete"), std::string::npos);
  // The main function's first record comes before any logger and is written nowhere.
  for (const std::string* text : {&file, &result.out, &result.err}) {
    EXPECT_EQ(text->find("Starting application..."), std::string::npos);
  }
}

TEST(VelmoraProgram, RunsWithoutLoggingWhenTheLogFolderIsAFile) {
  TempDir dir;
  write_file(log_dir_in(dir), "occupied");
  ChildProcess velmora({VELMORA_PROGRAM_PATH}, home_in(dir));
  std::string expected = "Logging disabled: could not create " + log_dir_in(dir).string() + ": ";
  ASSERT_TRUE(velmora.wait_for_stderr(expected, kDeadline)) << velmora.err();
  velmora.send_signal(SIGTERM);
  auto result = velmora.wait(kDeadline);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_EQ(read_file(log_dir_in(dir)), "occupied");
}

// Without a home folder neither the log folder nor the data folder is known: logging
// stays off, and the speech models' folder step ends the start.
TEST(VelmoraProgram, WithoutAHomeLoggingIsOffAndTheDataFolderEndsTheStart) {
  TempDir dir;
  ChildOptions options;
  options = home_in(dir);
  options.env.erase("HOME");
  options.env.erase("XDG_DATA_HOME");
  options.unset_env = {"HOME", "XDG_DATA_HOME", "VL_LOG_LEVEL"};
  ChildProcess velmora({VELMORA_PROGRAM_PATH}, options);
  auto result = velmora.wait(kDeadline);
  EXPECT_EQ(result.exit_status, 101) << result.err;
  EXPECT_TRUE(result.err.starts_with("Logging disabled: could not resolve app log dir: unknown path\n")) << result.err;
  EXPECT_NE(result.err.find("Failed to get app data dir: unknown path"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("database"), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
}

// A database that cannot be opened ends the start with its quoted error text; the steps
// after it (secure storage, the template folders) never run.
TEST(VelmoraProgram, AnUnopenableDatabaseEndsTheStartBeforeTheTemplateFolders) {
  TempDir dir;
  write_file(dir / "data" / "com.velmora.app" / "meeting_minutes.sqlite", "plain text");
  ChildProcess velmora({VELMORA_PROGRAM_PATH}, home_in(dir));
  auto result = velmora.wait(kDeadline);
  EXPECT_EQ(result.exit_status, 101) << result.err;
  EXPECT_NE(result.err.find("Failed to initialize database: \"Failed to initialize database manager: error returned "
                            "from database: (code: 26) file is not a database\""),
            std::string::npos)
      << result.err;
  auto files = files_in(log_dir_in(dir));
  ASSERT_EQ(files.size(), 1u);
  std::string file = read_file(files[0]);
  EXPECT_NE(file.find("Parakeet models directory set to"), std::string::npos) << file;
  EXPECT_EQ(file.find("Initializing bundled templates directory"), std::string::npos) << file;
  EXPECT_EQ(file.find("templates directory set to"), std::string::npos) << file;
}

// The same failing start, many times, on one processor shared with a busy loop: the log
// writer is often behind when the start fails, and the records made before the failure
// must still reach the file every time.
TEST(VelmoraProgram, AFailedStartOnABusyProcessorKeepsItsLastRecords) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &allowed)) ++cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);

  // The test's session bus is started before anything is pinned: only the program
  // under test shares its processor with the busy loop.
  TempDir first;
  (void)home_in(first);
  std::atomic<bool> spinning{true};
  std::jthread busy([&] {
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    while (spinning.load(std::memory_order_relaxed)) {
    }
  });
  // Whatever ends the test: the loop stops and this thread may use every processor again.
  struct Restore {
    std::atomic<bool>& spinning;
    cpu_set_t allowed;
    ~Restore() {
      spinning = false;
      pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed);
    }
  } restore{spinning, allowed};
  // The child inherits the starting thread's processor.
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
  for (int run = 0; run < 12; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    TempDir dir;
    write_file(dir / "data" / "com.velmora.app" / "meeting_minutes.sqlite", "plain text");
    ChildProcess velmora({VELMORA_PROGRAM_PATH}, home_in(dir));
    auto result = velmora.wait(kDeadline);
    EXPECT_EQ(result.exit_status, 101) << result.err;
    auto files = files_in(log_dir_in(dir));
    ASSERT_EQ(files.size(), 1u) << result.err;
    std::string file = read_file(files[0]);
    for (const char* record : {"Logging initialized", "Initializing notification system...",
                               "Parakeet models directory set to"}) {
      EXPECT_NE(file.find(record), std::string::npos) << record << " is missing from:\n" << file;
    }
  }
}

// Started from a desktop, the program may have no standard output at all: its records
// must then reach the log file once each and nothing else.
TEST(VelmoraProgram, WithoutStandardOutputEachRecordIsLoggedOnce) {
  TempDir dir;
  auto options = home_in(dir);
  options.close_stdout = true;
  ChildProcess velmora({VELMORA_PROGRAM_PATH}, options);
  ASSERT_TRUE(velmora.started());
  auto deadline = std::chrono::steady_clock::now() + kDeadline;
  std::string file;
  while (std::chrono::steady_clock::now() < deadline) {
    auto files = files_in(log_dir_in(dir));
    if (!files.empty()) file = read_file(files[0]);
    if (file.find("Application setup complete") != std::string::npos) break;
    std::this_thread::sleep_for(10ms);
  }
  velmora.send_signal(SIGTERM);
  auto result = velmora.wait(kDeadline);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  file = read_file(files_in(log_dir_in(dir)).at(0));
  std::size_t first = file.find("Application setup complete");
  ASSERT_NE(first, std::string::npos) << file;
  EXPECT_EQ(file.find("Application setup complete", first + 1), std::string::npos) << file;
}

TEST(VelmoraProgram, WithoutADisplayItEndsWithStatus101AndSaysWhy) {
  TempDir dir;
  auto options = home_in(dir);
  options.unset_env.push_back("DISPLAY");
  options.unset_env.push_back("WAYLAND_DISPLAY");
  ChildProcess velmora({VELMORA_PROGRAM_PATH}, options);
  auto result = velmora.wait(kDeadline);
  EXPECT_EQ(result.exit_status, 101) << result.err;
  EXPECT_NE(result.err.find("Failed to start the window system: cannot open display"), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(fs::exists(log_dir_in(dir))) << "nothing was set up";
}
