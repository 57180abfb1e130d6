/*
 * Starts small shell children through PipedProcess and checks line I/O, deadlines, cancellation,
 * exit reports, niceness and clean-up. Tests get a child from `start_shell`, take its pipe ends
 * and read through `line_or_error`, which folds lines and failures into one comparable string.
 * Closing the taken input is what lets a child that reads to the end finish, so the tests do it
 * before awaiting that child's last output. One test reruns this executable as a child and kills
 * it, to see what becomes of a helper started there.
 */
#include "core/piped_process.h"

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "core/executable.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/time_scale.h"

namespace velmora::core {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// A script whose last program runs in the shell's place (`exec`) ends with the child: a
// program the shell started and outlived would hold the test's output open after the test.
PipedProcess start_shell(const std::string& script, std::vector<std::pair<std::string, std::string>> env = {},
                         std::optional<int> nice = std::nullopt) {
  PipedProcessOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", script};
  options.added_env = std::move(env);
  options.nice = nice;
  auto child = PipedProcess::spawn(options);
  EXPECT_TRUE(child.has_value()) << child.error();
  return std::move(*child);
}

// The default deadline is worked out afresh at each call, so the 30 s count from that read. An
// empty result means the stream has ended; a blank line would come back as "\n".
std::string line_or_error(PipeLineReader& reader, SteadyClock::time_point deadline = SteadyClock::now() + 30s,
                          std::stop_token stop = {}) {
  auto line = reader.read_line(deadline, stop);
  if (line) return *line;
  switch (line.error().kind) {
    case PipeError::Kind::TimedOut:
      return "(timed out)";
    case PipeError::Kind::Cancelled:
      return "(cancelled)";
    case PipeError::Kind::Failed:
      return "(failed: " + line.error().message + ")";
  }
  return "";
}

TEST(PipedProcess, EchoesLinesAndSeesTheEndOfItsInputWhenTheWriterCloses) {
  auto child = start_shell("while IFS= read -r l; do printf '%s|%s\\n' \"$l\" \"$GREETING\"; done; printf 'bye'",
                           {{"GREETING", "hello"}, {"HOME", "/nowhere"}});
  auto in = child.take_stdin();
  auto out = child.take_stdout();
  ASSERT_TRUE(in && out);
  EXPECT_FALSE(child.take_stdin().has_value());
  ASSERT_TRUE(in->write_all("one\n"));
  EXPECT_EQ(line_or_error(*out), "one|hello\n");
  // Longer than the 4096 bytes Linux writes to a pipe in one piece, so the echoed line may have to
  // be joined from several reads.
  std::string big(20000, 'x');
  ASSERT_TRUE(in->write_all(big + "\n"));
  EXPECT_EQ(line_or_error(*out), big + "|hello\n");
  // Destroying the writer closes the pipe; until then the shell's `read` keeps waiting and "bye"
  // never comes.
  in.reset();  // the end of the child's input
  EXPECT_EQ(line_or_error(*out), "bye");
  EXPECT_EQ(line_or_error(*out), "");
  auto status = child.wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
}

TEST(PipedProcess, ALaterChildHoldsNoEndOfAnEarlierChildsPipes) {
  auto first = start_shell("cat >/dev/null; echo done");
  auto second = start_shell("exec sleep 30");
  auto in = first.take_stdin();
  auto out = first.take_stdout();
  // Closed only after the second child runs, so that child had its chance to inherit this end. The
  // 20 s limit below is shorter than its 30 s sleep, so a leaked end shows up as a timeout.
  in.reset();
  // Were the first child's input inherited by the second, `cat` would wait 30 s.
  EXPECT_EQ(line_or_error(*out, SteadyClock::now() + 20s), "done\n");
  ASSERT_TRUE(second.terminate());
  auto status = second.wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->describe(), "signal: 9 (SIGKILL)");
}

TEST(PipedProcess, ReadsEndAtTheirDeadlineOrAtOnceWhenStopped) {
  auto child = start_shell("printf 'partial'; exec sleep 30");
  auto out = child.take_stdout();
  EXPECT_EQ(line_or_error(*out, SteadyClock::now() + 200ms), "(timed out)");

  std::stop_source stop;
  // Twice the 30 s allowed below, so a return within that limit must come from the stop and not
  // from the deadline.
  const auto deadline = SteadyClock::now() + testing::scaled(60s);
  auto waiting = std::async(std::launch::async, [&] { return line_or_error(*out, deadline, stop.get_token()); });
  std::this_thread::sleep_for(50ms);
  auto stopped_at = SteadyClock::now();
  stop.request_stop();
  // Waits for the other thread to finish with the reader before this one uses it again.
  EXPECT_EQ(waiting.get(), "(cancelled)");
  EXPECT_LT(SteadyClock::now() - stopped_at, testing::scaled(30s));
  // The deadline has passed and the stop is requested: the stop is what gets reported.
  EXPECT_EQ(line_or_error(*out, SteadyClock::now(), stop.get_token()), "(cancelled)");

  ASSERT_TRUE(child.terminate());
  ASSERT_TRUE(child.wait().has_value());
  // The unfinished line was kept; the stream has ended now.
  EXPECT_EQ(line_or_error(*out), "partial");
}

TEST(PipedProcess, WaitsWithALimitAndReportsHowTheProcessEnded) {
  auto running = start_shell("exec sleep 30");
  auto still = running.wait_for(50ms);
  ASSERT_TRUE(still.has_value());
  // Two layers: the outer value says the wait itself worked, the empty inner one that the process
  // is still running.
  EXPECT_FALSE(still->has_value());
  ASSERT_TRUE(running.terminate());
  ASSERT_TRUE(running.wait().has_value());
  auto again = running.terminate();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "No such process (os error 3)");

  auto failing = start_shell("exit 7");
  auto ended = failing.wait_for(20s);
  ASSERT_TRUE(ended.has_value() && ended->has_value());
  EXPECT_EQ((*ended)->describe(), "exit code: 7");
}

TEST(PipedProcess, WritingToAChildThatClosedItsInputIsABrokenPipe) {
  auto child = start_shell("exec 0<&-; exec sleep 30");
  auto in = child.take_stdin();
  std::string chunk(65536, 'x');
  std::expected<void, PipeError> written;
  auto deadline = SteadyClock::now() + 20s;
  // The first chunk may fit into the pipe before the shell has closed its input, so writing
  // repeats until one write fails.
  while ((written = in->write_all(chunk, deadline)) && SteadyClock::now() < deadline) {
  }
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message, "Broken pipe (os error 32)");
  EXPECT_EQ(written.error().error_number, EPIPE);
}

TEST(PipedProcess, StartsAtTheGivenNiceValueWithoutChangingTheCaller) {
  // Linux keeps the nice value per thread, hence the thread id here and in the check at the end.
  int own = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  auto child = start_shell("cat /proc/self/stat", {}, 10);
  auto out = child.take_stdout();
  std::string stat = line_or_error(*out);
  // Field 19 of /proc/<pid>/stat is the nice value; the fields after the command name.
  auto rest = stat.substr(stat.rfind(')') + 2);
  std::vector<std::string> fields;
  for (std::size_t at = 0; at < rest.size();) {
    auto space = rest.find(' ', at);
    fields.push_back(rest.substr(at, space - at));
    at = space == std::string::npos ? rest.size() : space + 1;
  }
  ASSERT_GT(fields.size(), 17u);
  // The list starts at field 3, so field 19 is at index 16. A caller at 0 gives 10; one already at
  // 15 gives 15.
  EXPECT_EQ(fields[16], std::to_string(std::max(own, 10)));
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), own);
  ASSERT_TRUE(child.wait().has_value());
}

TEST(PipedProcess, AProgramThatCannotStartIsTheSystemsError) {
  PipedProcessOptions options;
  options.program = "/nonexistent/helper";
  auto child = PipedProcess::spawn(options);
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
}

constexpr const char* kHelperPidFileVariable = "VELMORA_TEST_HELPER_PID_FILE";

// Whether `pid` has ended (reaped, or a zombie that nobody reaps).
bool helper_gone(pid_t pid) {
  // Signal 0 delivers nothing and just tests for existence; an error other than ESRCH, such as
  // EPERM, means the process is there.
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  // In "12 (sleep) Z 1" the state letter stands two places after the last parenthesis.
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Run as a child by the test below, and killed there: starts a helper that never reads
// its input, from a thread that ends at once, writes the helper's process id to the
// file the variable names, and waits.
TEST(PipedProcessChildPhase, StartsAHelperAndWaits) {
  const char* pid_file = std::getenv(kHelperPidFileVariable);
  if (!pid_file) GTEST_SKIP() << "run by PipedProcess.AHelperDiesWithTheProgramWhicheverThreadStartedIt";
  std::optional<PipedProcess> helper;
  // Joined so that the starting thread is gone while the program lives: Linux sends a parent-death
  // signal when that thread ends, not the whole process.
  std::thread([&] { helper.emplace(start_shell("exec sleep 600")); }).join();
  testing::write_file(std::string(pid_file) + ".part", std::to_string(helper->id()));
  // Renaming makes the file appear complete, so the waiting test cannot read half a number.
  std::filesystem::rename(std::string(pid_file) + ".part", pid_file);
  std::this_thread::sleep_for(testing::scaled(300s));  // until the kill
}

TEST(PipedProcess, AHelperDiesWithTheProgramWhicheverThreadStartedIt) {
  testing::TempDir dir;
  const auto pid_file = dir / "helper.pid";
  testing::ChildOptions options;
  options.env[kHelperPidFileVariable] = pid_file.string();
  testing::ChildProcess child(
      {executable_path().string(), "--gtest_filter=PipedProcessChildPhase.StartsAHelperAndWaits"}, options);
  ASSERT_TRUE(child.started()) << child.start_error();
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(pid_file); }, testing::scaled(30s), 10ms))
      << child.out() << child.err();
  const pid_t helper = static_cast<pid_t>(std::stol(testing::read_file(pid_file)));
  ASSERT_GT(helper, 0);
  // The thread that started it is gone; the helper runs on while the program does.
  EXPECT_FALSE(helper_gone(helper));
  // SIGKILL lets no destructor run, so the helper's end cannot depend on the program's own
  // clean-up.
  child.send_signal(SIGKILL);
  child.wait(testing::scaled(30s));
  const bool gone = testing::eventually([&] { return helper_gone(helper); }, testing::scaled(20s));
  // Keeps a failed run from leaving the helper asleep for its 600 s.
  if (!gone) ::kill(helper, SIGKILL);
  EXPECT_TRUE(gone) << "the helper " << helper << " outlived the program";
}

TEST(PipedProcess, DroppingARunningProcessEndsAndReapsIt) {
  pid_t pid = -1;
  {
    auto child = start_shell("exec sleep 30");
    pid = child.id();
    ASSERT_GT(pid, 0);
  }
  errno = 0;
  // A killed but unreaped child would still accept signal 0, so ESRCH proves the reaping too.
  EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH);
}

}  // namespace
}  // namespace velmora::core
