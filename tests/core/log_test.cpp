#include "core/log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/thread.h"
#include "support/gate.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

using namespace velmora;
using namespace std::chrono;
using log::Level;
using velmora::testing::ScopedEnv;
using velmora::testing::TempDir;
using velmora::testing::read_file;
using velmora::testing::write_file;

namespace {

system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int micros = 0) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + microseconds{micros};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// A logger writing into a temporary folder with a fake clock; what it sends to
// standard output is kept in `console`.
class LoggerFixture : public ::testing::Test {
 protected:
  void install(Level level, system_clock::time_point start = utc(2025, 3, 7, 9, 15, 2, 123456)) {
    clock = std::make_shared<core::FakeClock>(start);
    log::LoggerOptions options;
    options.log_dir = dir.path();
    options.level = level;
    options.clock = clock;
    options.console = [this](std::string_view line) {
      std::lock_guard lock(console_mutex);
      console.append(line);
      ++console_lines;
    };
    auto r = log::install_logger(std::move(options));
    ASSERT_TRUE(r) << r.error().message;
  }
  void TearDown() override { log::uninstall_logger_for_tests(); }

  std::string file(const std::string& date) { return read_file(dir / ("velmora.log." + date)); }

  TempDir dir;
  std::shared_ptr<core::FakeClock> clock;
  std::mutex console_mutex;
  std::string console;
  std::size_t console_lines = 0;
};

// The day's log file made a named pipe that nobody reads yet: the writer thread stalls
// once the pipe is full, so records pile up in the queue until `drain_while` reads.
class StalledLogFile {
 public:
  explicit StalledLogFile(const std::filesystem::path& path) {
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_GE(fd_, 0);
  }
  ~StalledLogFile() { close(fd_); }

  // Runs `work` on another thread while reading the pipe; returns what was read once
  // `work` has returned and the pipe is empty.
  std::string drain_while(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
      work();
      done = true;
    });
    std::string data;
    std::vector<char> buf(1 << 16);
    for (;;) {
      bool was_done = done.load();
      ssize_t n = read(fd_, buf.data(), buf.size());
      if (n > 0) {
        data.append(buf.data(), static_cast<std::size_t>(n));
        continue;
      }
      if (was_done) break;
      pollfd p{fd_, POLLIN, 0};
      poll(&p, 1, 10);
    }
    worker.join();
    return data;
  }

 private:
  int fd_ = -1;
};

}  // namespace

TEST(LogLevel, ChosenFromEnvironmentExactlyOrInfo) {
  struct Case {
    const char* value;
    Level level;
  };
  const Case cases[] = {
      {nullptr, Level::Info}, {"", Level::Info},      {"info", Level::Info},   {"INFO", Level::Info},
      {"Trace", Level::Info}, {" debug", Level::Info}, {"debug ", Level::Info}, {"WARN", Level::Info},
      {"\xff\xfe", Level::Info}, {"off", Level::Info}, {"trace", Level::Trace}, {"debug", Level::Debug},
      {"warn", Level::Warn},  {"error", Level::Error},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log::level_from_env(c.value), c.level) << (c.value ? c.value : "(unset)");
  }
}

TEST_F(LoggerFixture, PassesRecordsAtLeastAsSevereAsTheChosenLevel) {
  struct Record {
    Level level;
    const char* line;
  };
  const Record records[] = {
      {Level::Error, "2025-03-07T09:15:02.123456Z ERROR app_lib: e\n"},
      {Level::Warn, "2025-03-07T09:15:02.123456Z  WARN app_lib: w\n"},
      {Level::Info, "2025-03-07T09:15:02.123456Z  INFO app_lib: i\n"},
      {Level::Debug, "2025-03-07T09:15:02.123456Z DEBUG app_lib: d\n"},
      {Level::Trace, "2025-03-07T09:15:02.123456Z TRACE app_lib: t\n"},
  };
  for (const auto& chosen : records) {
    SCOPED_TRACE(log::level_name(chosen.level));
    install(chosen.level);
    VL_ERROR("app_lib", "e");
    VL_WARN("app_lib", "w");
    VL_INFO("app_lib", "i");
    VL_DEBUG("app_lib", "d");
    VL_TRACE("app_lib", "t");
    log::flush();
    std::string expected;
    for (const auto& r : records) {
      if (static_cast<int>(r.level) <= static_cast<int>(chosen.level)) expected += r.line;
    }
    EXPECT_EQ(file("2025-03-07"), expected);
    EXPECT_EQ(console, expected);
    log::uninstall_logger_for_tests();
    std::filesystem::remove(dir / "velmora.log.2025-03-07");
    console.clear();
  }
}

TEST_F(LoggerFixture, WritesTheSameLineToFileAndStandardOutput) {
  ScopedEnv no_color("NO_COLOR", "1");
  install(Level::Trace, utc(2025, 3, 7, 9, 15, 2, 123456));
  VL_INFO("app_lib", "Application setup complete");
  VL_WARN("app_lib::summary::templates::loader", "Loaded {} templates", 3);
  log::write(Level::Error, "app_lib", "Logging set up", {{"log_dir", "/tmp/x y"}, {"level", "debug"}});
  clock->set(utc(2025, 3, 7, 9, 15, 2, 7));
  VL_DEBUG("velmora", "d");
  VL_TRACE("velmora", "t");
  log::flush();
  const std::string expected =
      "2025-03-07T09:15:02.123456Z  INFO app_lib: Application setup complete\n"
      "2025-03-07T09:15:02.123456Z  WARN app_lib::summary::templates::loader: Loaded 3 templates\n"
      "2025-03-07T09:15:02.123456Z ERROR app_lib: Logging set up log_dir=/tmp/x y level=debug\n"
      "2025-03-07T09:15:02.000007Z DEBUG velmora: d\n"
      "2025-03-07T09:15:02.000007Z TRACE velmora: t\n";
  EXPECT_EQ(file("2025-03-07"), expected);
  EXPECT_EQ(console, expected);
  EXPECT_EQ(console.find('\x1b'), std::string::npos);
}

// No program started from here may hold the log open (ffmpeg, the browser that the
// folder opener starts and that outlives us): each day's file is close-on-exec.
TEST_F(LoggerFixture, TheLogFileIsNeverInheritedByAChild) {
  // The descriptor flags of the open file at `path`, or nothing when it is not open.
  auto flags_of_open = [](const std::filesystem::path& path) -> std::optional<int> {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      auto target = std::filesystem::read_symlink(entry.path(), ec);
      if (ec || !std::filesystem::equivalent(target, path, ec)) continue;
      return ::fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
    }
    return std::nullopt;
  };
  install(Level::Info, utc(2025, 3, 7, 23, 59, 59));
  VL_INFO("app_lib", "before midnight");
  log::flush();
  auto first = flags_of_open(dir / "velmora.log.2025-03-07");
  ASSERT_TRUE(first) << "the day's file is not open";
  EXPECT_EQ(*first & FD_CLOEXEC, FD_CLOEXEC);
  clock->advance(seconds(2));
  VL_INFO("app_lib", "after midnight");
  log::flush();
  auto second = flags_of_open(dir / "velmora.log.2025-03-08");
  ASSERT_TRUE(second) << "the next day's file is not open";
  EXPECT_EQ(*second & FD_CLOEXEC, FD_CLOEXEC);
}

TEST_F(LoggerFixture, RecordsBeforeAnyLoggerGoNowhere) {
  log::set_max_level(Level::Info);
  ::testing::internal::CaptureStdout();
  VL_INFO("velmora", "Starting application...");
  log::write(Level::Error, "velmora", "still nothing");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  install(Level::Info);
  log::flush();
  EXPECT_EQ(file("2025-03-07"), "");
}

// Lines written just before and just after 00:00 UTC go to two files named for the two
// UTC dates, whatever the local time zone, and a line goes to the file of the moment
// it is written (not of its time stamp).
TEST_F(LoggerFixture, SwitchesFileAtMidnightUtcByTheMomentOfWriting) {
  // Local time 14 hours ahead of UTC and 11 hours behind it.
  for (const char* tz : {"XYZ-14", "ABC+11"}) {
    SCOPED_TRACE(tz);
    ScopedEnv zone("TZ", tz);
    TempDir local_dir;
    clock = std::make_shared<core::FakeClock>(utc(2025, 3, 7, 23, 59, 59));
    StalledLogFile day_one(local_dir / "velmora.log.2025-03-07");
    log::LoggerOptions options;
    options.log_dir = local_dir.path();
    options.clock = clock;
    options.console = [](std::string_view) {};
    ASSERT_TRUE(log::install_logger(std::move(options)));

    // Far more than a pipe holds: the writer stalls before it reaches the last record.
    constexpr int kFiller = 20'000;
    for (int i = 0; i < kFiller; ++i) VL_INFO("app_lib", "filler {} of the day before", i);
    VL_INFO("app_lib", "stamped before midnight");
    clock->advance(milliseconds(1500));  // 2025-03-08T00:00:00.5Z
    std::string first_day = day_one.drain_while([] { log::flush(); });
    VL_INFO("app_lib", "after midnight");
    log::flush();
    log::uninstall_logger_for_tests();

    std::string second_day = read_file(local_dir / "velmora.log.2025-03-08");
    auto first_lines = lines_of(first_day);
    auto second_lines = lines_of(second_day);
    // Every line reached exactly one of the two files, in order.
    ASSERT_EQ(first_lines.size() + second_lines.size(), static_cast<std::size_t>(kFiller + 2));
    EXPECT_GT(first_lines.size(), 0u);
    EXPECT_LT(first_lines.size(), static_cast<std::size_t>(kFiller));
    EXPECT_EQ(second_lines.back(), "2025-03-08T00:00:00.500000Z  INFO app_lib: after midnight");
    EXPECT_EQ(second_lines[second_lines.size() - 2],
              "2025-03-07T23:59:59.000000Z  INFO app_lib: stamped before midnight");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(local_dir.path()), {}), 2);
  }
}

TEST_F(LoggerFixture, NewDaysFileThatCannotBeOpenedKeepsThePreviousFile) {
  install(Level::Info, utc(2025, 3, 7, 23, 59, 59));
  std::filesystem::create_directory(dir / "velmora.log.2025-03-08");  // in the way of the new file
  VL_INFO("app_lib", "before");
  log::flush();
  ::testing::internal::CaptureStderr();
  clock->advance(seconds(2));
  VL_INFO("app_lib", "after");
  VL_INFO("app_lib", "later");
  log::flush();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("Couldn't create writer for logs: ")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;  // said once, not per line
  EXPECT_EQ(file("2025-03-07"),
            "2025-03-07T23:59:59.000000Z  INFO app_lib: before\n"
            "2025-03-08T00:00:01.000000Z  INFO app_lib: after\n"
            "2025-03-08T00:00:01.000000Z  INFO app_lib: later\n");
}

// 128,001 records and more, made faster than the writer can write them: the queue keeps
// the oldest 128,000 waiting records and drops new ones; standard output has them all.
TEST_F(LoggerFixture, FullQueueDropsNewRecordsForTheFileOnly) {
  clock = std::make_shared<core::FakeClock>(utc(2025, 3, 7, 12, 0, 0));
  StalledLogFile stalled(dir / "velmora.log.2025-03-07");
  log::LoggerOptions options;
  EXPECT_EQ(options.queue_capacity, 128'000u);
  options.log_dir = dir.path();
  options.clock = clock;
  std::atomic<std::size_t> console_count{0};
  options.console = [&](std::string_view) { ++console_count; };
  ASSERT_TRUE(log::install_logger(std::move(options)));

  // The writer can hold at most one batch (up to a full queue) plus what fits in the
  // pipe; beyond that, the queue fills and drops.
  constexpr std::size_t kRecords = 2 * 128'000 + 20'000;
  for (std::size_t i = 0; i < kRecords; ++i) VL_INFO("app_lib", "record {}", i);
  std::size_t dropped = log::dropped_records();
  std::string written = stalled.drain_while([] { log::flush(); });

  EXPECT_EQ(console_count.load(), kRecords);
  EXPECT_GT(dropped, 0u);
  auto lines = lines_of(written);
  ASSERT_EQ(lines.size(), kRecords - dropped);
  // The file holds an unbroken run from the first record: only the newest were lost.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string tail = " record " + std::to_string(i);
    ASSERT_TRUE(lines[i].ends_with(tail)) << lines[i];
  }
}

// A second install is refused by its kind and the first logger keeps writing; the
// start-up step then leaves the installed logger as it is instead of ending the program.
TEST_F(LoggerFixture, ASecondInstallIsRefusedAndTheFirstLoggerStays) {
  install(Level::Info);
  TempDir other;
  log::LoggerOptions options;
  options.log_dir = other.path();
  auto second = log::install_logger(options);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, log::InstallError::Kind::AlreadyInstalled);
  EXPECT_EQ(second.error().message, "a logger is already installed");

  log::init_logging(other.path());
  VL_INFO("app_lib", "still the first");
  log::flush();
  EXPECT_TRUE(std::filesystem::is_empty(other.path()));
  EXPECT_TRUE(file("2025-03-07").ends_with(" INFO app_lib: still the first\n"));
}

TEST(InstallLogger, AFileThatCannotBeOpenedIsAnOpenFailure) {
  TempDir dir;
  log::LoggerOptions options;
  options.log_dir = dir / "missing";
  auto installed = log::install_logger(options);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().kind, log::InstallError::Kind::Open);
  EXPECT_TRUE(installed.error().message.starts_with("No such file or directory: " + (dir / "missing").string()))
      << installed.error().message;
  // The failed install left nothing installed.
  log::LoggerOptions good;
  good.log_dir = dir.path();
  good.console = [](std::string_view) {};
  EXPECT_TRUE(log::install_logger(good));
  log::uninstall_logger_for_tests();
}

TEST(InitLogging, FolderOccupiedByAFileDisablesLoggingAndSaysWhy) {
  TempDir dir;
  auto occupied = dir / "logs";
  write_file(occupied, "not a folder");
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  log::init_logging(occupied);
  VL_ERROR("app_lib", "nobody hears this");
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("Logging disabled: could not create " + occupied.string() + ": ")) << err;
  EXPECT_TRUE(err.ends_with("\n"));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(read_file(occupied), "not a folder");
}

TEST(InitLogging, UnresolvedFolderDisablesLoggingAndSaysWhy) {
  ::testing::internal::CaptureStderr();
  log::init_logging(std::unexpected(std::string("unknown path")));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Logging disabled: could not resolve app log dir: unknown path\n");
}

TEST(InitLogging, CreatesTheFolderAndHonoursTheLevelVariable) {
  TempDir dir;
  auto logs = dir / "deep" / "logs";
  ScopedEnv level("VL_LOG_LEVEL", "debug");
  ::testing::internal::CaptureStdout();
  log::init_logging(logs);
  VL_DEBUG("app_lib::audio", "debug passes");
  VL_TRACE("app_lib::audio", "trace does not");
  log::flush();
  std::string out = ::testing::internal::GetCapturedStdout();
  log::uninstall_logger_for_tests();

  auto files = std::vector<std::filesystem::path>(std::filesystem::directory_iterator(logs), {});
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(velmora\.log\.\d{4}-\d{2}-\d{2})")));
  std::string content = read_file(files[0]);
  EXPECT_EQ(content, out);
  auto lines = lines_of(content);
  ASSERT_EQ(lines.size(), 2u) << content;
  EXPECT_TRUE(std::regex_search(lines[0], std::regex(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO app_lib: )")))
      << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" log_dir=" + logs.string() + " level=debug")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("DEBUG app_lib::audio: debug passes"));
}

// Many threads logging at once while the UTC day changes: with room in the queue no
// record is lost, none is split or mixed with another, each thread's records keep their
// order, and each record lands in exactly one of the two days' files.
TEST_F(LoggerFixture, ConcurrentRecordsAcrossMidnightAreAllKeptWhole) {
  install(Level::Info, utc(2025, 3, 7, 23, 59, 59));
  constexpr int kThreads = 8;
  constexpr int kPerThread = 4'000;
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &started] {
      ++started;
      for (int i = 0; i < kPerThread; ++i) VL_INFO("app_lib", "thread {} record {}", t, i);
    });
  }
  while (started.load() < kThreads) std::this_thread::yield();
  clock->advance(seconds(2));  // 2025-03-08T00:00:01Z, while the threads are still writing
  for (auto& t : threads) t.join();
  log::flush();

  EXPECT_EQ(log::dropped_records(), 0u);
  std::vector<int> next(kThreads, 0);
  std::size_t total = 0;
  std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO app_lib: thread (\d+) record (\d+))");
  for (const char* date : {"2025-03-07", "2025-03-08"}) {
    for (const auto& line : lines_of(file(date))) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, form)) << line;
      int t = std::stoi(m[1]);
      ASSERT_EQ(std::stoi(m[2]), next[t]) << "thread " << t << " in " << date;
      ++next[t];
      ++total;
    }
  }
  EXPECT_EQ(total, static_cast<std::size_t>(kThreads * kPerThread));
  EXPECT_EQ(console_lines, static_cast<std::size_t>(kThreads * kPerThread));
}

namespace {

// A clock that holds the log writer on every record it writes: for `delay` each, or for
// good when `stuck` is set. Records made on other threads are stamped at once.
class WriterHoldingClock final : public core::Clock {
 public:
  WriterHoldingClock(milliseconds delay, bool stuck) : delay_(delay), stuck_(stuck) {}
  system_clock::time_point now() const override {
    if (core::current_thread_name() == "log-writer") {
      if (stuck_) {
        for (;;) std::this_thread::sleep_for(hours(1));
      }
      std::this_thread::sleep_for(delay_);
    }
    return utc(2025, 3, 7, 12, 0, 0);
  }
  steady_clock::time_point steady_now() const override { return steady_clock::now(); }

 private:
  milliseconds delay_;
  bool stuck_;
};

// In a death test's child: installs a logger on `dir` with the holding clock and makes
// `records` records.
void log_records_behind_a_held_writer(const std::filesystem::path& dir, int records, milliseconds delay,
                                      bool stuck) {
  log::LoggerOptions options;
  options.log_dir = dir;
  options.clock = std::make_shared<WriterHoldingClock>(delay, stuck);
  options.console = [](std::string_view) {};
  if (!log::install_logger(std::move(options))) std::_Exit(3);
  for (int i = 0; i < records; ++i) VL_INFO("app_lib", "record {}", i);
}

std::size_t records_in(const std::filesystem::path& file) {
  std::size_t n = 0;
  for (const auto& line : lines_of(read_file(file))) {
    EXPECT_TRUE(line.ends_with(" record " + std::to_string(n))) << line;
    ++n;
  }
  return n;
}

}  // namespace

// A fatal end, from whichever thread and however the failure got there, first writes
// what the writer has not written yet: the records just before a failure are the ones a
// bug report needs. A second fatal end meanwhile does not cut that short.
TEST(FatalExit, WritesTheQueuedRecordsFirst) {
  // Forked without a new exec, so the child writes into this test's own folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  constexpr int kRecords = 300;  // 2 ms each: the writer is far behind when the failure comes
  for (bool two_at_once : {false, true}) {
    SCOPED_TRACE(two_at_once ? "two threads fail at once" : "one failure");
    TempDir dir;
    EXPECT_EXIT(
        {
          log_records_behind_a_held_writer(dir.path(), kRecords, milliseconds(2), false);
          if (two_at_once) {
            std::thread other([] { core::fatal_error("the other thread failed"); });
            other.detach();
          }
          core::fatal_error("the start failed");
        },
        ::testing::ExitedWithCode(core::kFatalExitStatus), "failed");
    EXPECT_EQ(records_in(dir / "velmora.log.2025-03-07"), static_cast<std::size_t>(kRecords));
  }
}

// A writer that never gets its records out (a hung disk) cannot hold the exit: the
// fatal end waits a few seconds, says that records were not written, and ends.
TEST(FatalExit, AStuckWriterDoesNotHoldTheExit) {
  // Forked without a new exec, so the child writes into this test's own folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir dir;
  EXPECT_EXIT(
      {
        log_records_behind_a_held_writer(dir.path(), 10, milliseconds(0), true);
        core::fatal_error("the start failed");
      },
      ::testing::ExitedWithCode(core::kFatalExitStatus),
      "the start failed\nSome log records were not written before the exit\n");
}

// A record under way when its logger is removed ends before the removal returns: a test's
// capture (the console here) may be destroyed right after, while a thread of the code
// under test still writes its last record.
TEST(RemovingALogger, WaitsForRecordsUnderWay) {
  TempDir dir;
  velmora::testing::Gate console_held;
  std::atomic<bool> removed{false};
  std::atomic<bool> removed_while_writing{false};
  log::LoggerOptions options;
  options.log_dir = dir.path();
  options.console = [&](std::string_view) {
    console_held.pass();
    if (removed.load()) removed_while_writing = true;
  };
  ASSERT_TRUE(log::install_logger(std::move(options)));
  std::thread writer([] { VL_INFO("app_lib", "the last record"); });
  ASSERT_TRUE(console_held.wait_arrival());
  std::thread remover([&] {
    log::uninstall_logger_for_tests();
    removed = true;
  });
  while (log::max_level() != Level::Off) std::this_thread::yield();
  // Time for a removal that does not wait to come back; one that waits stays.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_FALSE(removed.load());
  console_held.open();
  writer.join();
  remover.join();
  EXPECT_FALSE(removed_while_writing.load());
}
