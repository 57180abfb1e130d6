/*
 * Runs real programs through run_process and checks what comes back: either a result with exit
 * status, standard output and error output, or a ProcessError whose kind tells spawn, write and
 * cancel failures apart. The test that stops a shell relies on a handshake in a temporary folder:
 * the shell creates `ready` once its signal handling is set up, and a helper thread polls for that
 * file before it requests the stop. Another test forks this process to see what happens to a child
 * whose parent is killed. Process state is read from /proc, so this needs Linux.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/process.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/time_scale.h"


namespace velmora::core {
namespace {

// The cast keeps the low eight bits, so the bytes run 7, 38, 69 and so on; i = 9 gives 286, stored
// as 30. As 31 is odd, all 256 values appear before the pattern repeats, which lets a comparison
// notice most lost or swapped pieces.
std::vector<std::byte> bytes(std::size_t n) {
  std::vector<std::byte> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::byte>(i * 31 + 7);
  return out;
}

TEST(Process, EchoesLargeInputWithoutStallingOnFullPipes) {
  // cat writes everything back while it is still being fed: both pipes fill up many
  // times over, which only works when output is drained during the write.
  auto input = bytes(6'000'000);
  ProcessRequest request;
  request.program = "/bin/cat";
  // The span is only a view, so `input` has to stay alive and unchanged until run_process returns.
  request.input = std::span<const std::byte>(input);
  auto result = run_process(request);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(result->status.success());
  // Has to be an ASSERT: the memcmp below reads input.size() bytes from the output and would run
  // past the end of a shorter one.
  ASSERT_EQ(result->out.size(), input.size());
  EXPECT_EQ(std::memcmp(result->out.data(), input.data(), input.size()), 0);
}

// cat ends only at end of file. If it inherited the standard input of the test runner it could
// wait for a terminal for ever; an empty stream ends it at once with success.
TEST(Process, StdinIsDevNullWithoutInput) {
  ProcessRequest request;
  request.program = "/bin/cat";
  auto result = run_process(request);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->status.success());
  EXPECT_EQ(result->out, "");
}

TEST(Process, ReportsExitCodeAndStderr) {
  ProcessRequest request;
  request.program = "/bin/ls";
  request.args = {"/definitely/not/here"};
  auto result = run_process(request);
  ASSERT_TRUE(result);
  // A program that ran and failed is still a result, not a ProcessError. The exact code and the
  // full wording differ between versions of ls, so only a non-zero code and part of the path are
  // checked.
  EXPECT_FALSE(result->status.success());
  EXPECT_EQ(result->status.kind, ExitStatus::Kind::Exited);
  EXPECT_NE(result->status.value, 0);
  EXPECT_NE(result->err.find("not/here"), std::string::npos);
}

TEST(Process, MissingProgramIsASpawnError) {
  ProcessRequest request;
  request.program = "/nonexistent/ffmpeg";
  auto result = run_process(request);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ProcessError::Kind::Spawn);
  // 2 is ENOENT. The failure to start the program has to reach the caller as an error of its own,
  // not as the exit code of a child.
  EXPECT_EQ(result.error().message, "No such file or directory (os error 2)");
}

TEST(Process, ChildThatStopsReadingGivesAWriteError) {
  // true ends without reading: the write fails with a broken pipe instead of killing us.
  auto input = bytes(8'000'000);
  ProcessRequest request;
  request.program = "/bin/true";
  // The input must be far larger than a pipe can hold (64 KiB by default on Linux). A small one
  // could fit into the pipe before true exits, and the write would then succeed.
  request.input = std::span<const std::byte>(input);
  auto result = run_process(request);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ProcessError::Kind::Write);
  EXPECT_EQ(result.error().message, "Broken pipe (os error 32)");
}

TEST(Process, StopTokenKillsTheChild) {
  std::stop_source source;
  ProcessRequest request;
  request.program = "/bin/sleep";
  request.args = {"30"};
  request.stop = source.get_token();
  // Declared after `source`, so it is joined before the `source` it refers to is destroyed.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    source.request_stop();
  });
  auto started = std::chrono::steady_clock::now();
  auto result = run_process(request);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ProcessError::Kind::Cancelled);
  // Waiting for sleep to end by itself would take 30 seconds, so the unscaled bound of 20 shows
  // that the stop cut the run short.
  EXPECT_LT(std::chrono::steady_clock::now() - started, testing::scaled(std::chrono::seconds(20)));
}

// A shell that shows it is under way (the file `ready`) once `setup` has run, then waits.
ProcessRequest waiting_shell(const std::filesystem::path& dir, const std::string& setup, std::stop_token stop) {
  ProcessRequest request;
  request.program = "/bin/sh";
  // The order matters: `ready` appears only after `setup` has installed its trap, so a stop sent
  // on seeing it cannot overtake the trap. A shell runs a trap only once its foreground command
  // has ended, hence the short sleeps: the handler gets its turn after about 50 ms. The path
  // stands in single quotes and must not contain one.
  request.args = {"-c", setup + "; : > '" + (dir / "ready").string() + "'; while :; do sleep 0.05; done"};
  request.stop = stop;
  return request;
}

// Stops the run once its child has shown it is under way.
std::jthread stop_when_ready(const std::filesystem::path& dir, std::stop_source source) {
  // Both values are captured by copy because the thread outlives this call. Copies of a
  // stop_source share one stop state, so the request reaches the token held by the caller's
  // request.
  return std::jthread([dir, source]() mutable {
    testing::eventually([&] { return std::filesystem::exists(dir / "ready"); }, testing::scaled(std::chrono::seconds(20)),
                        std::chrono::milliseconds(5));
    // Also reached when the file never appeared: the shell loops for ever, and without this
    // request run_process would have nothing to end it.
    source.request_stop();
  });
}

TEST(Process, StopAsksTheChildToEndBeforeKillingIt) {
  struct Case {
    const char* name;
    std::string setup;  // what the shell does about SIGTERM
    bool heard_term;    // whether its handler ran
  };
  testing::TempDir dir;
  const std::string heard = (dir / "heard").string();
  const Case cases[] = {
      {"a child that ends on request", "trap 'echo term > \"" + heard + "\"; exit 0' TERM", true},
      {"a child that ignores the request", "trap '' TERM", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases use the same folder. A `ready` left by the first would let the second be stopped
    // before its trap is set, and a left `heard` would look like a handler that ran.
    std::filesystem::remove(dir / "ready");
    std::filesystem::remove(heard);
    std::stop_source source;
    auto request = waiting_shell(dir.path(), c.setup, source.get_token());
    request.stop_grace = std::chrono::milliseconds(300);
    // Has to start before run_process, which blocks this thread until the child is gone.
    auto stopper = stop_when_ready(dir.path(), source);
    auto result = run_process(request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ProcessError::Kind::Cancelled);
    // Both cases end as Cancelled, so this file is what shows whether SIGTERM came first and the
    // handler had time to finish.
    EXPECT_EQ(std::filesystem::exists(heard), c.heard_term);
  }
}

// Whether process `pid` has gone (or only its exit status is left to collect).
bool process_gone(pid_t pid) {
  // Signal 0 delivers nothing and only checks that the process exists. Other errors, such as
  // EPERM, mean that it does, so ESRCH alone counts as gone.
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  // The line reads like "812 (sleep) Z 1". The name in parentheses may itself hold spaces or a
  // ')', so the last ')' is the reliable mark: here it is at index 10 and the state letter at 12.
  // If the process vanished before the read, the text is empty and the answer is false; a caller
  // that polls then gets ESRCH next time.
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

TEST(Process, ChildDoesNotOutliveAProcessThatIsKilled) {
  // A process that runs a child to completion is killed while it waits: its child goes
  // with it instead of running on as an orphan.
  testing::TempDir dir;
  const auto pid_file = dir / "child.pid";
  pid_t middle = ::fork();
  ASSERT_GE(middle, 0);
  // The forked copy has to leave through _exit, or it would return into the test runner and carry
  // on with the remaining tests as a second process.
  if (middle == 0) {
    ProcessRequest request;
    request.program = "/bin/sh";
    // The number is written to a side file and then renamed, so the test cannot read a file that
    // is still empty. `exec` keeps the process id, so the number written by the shell is also that
    // of the sleep.
    request.args = {"-c", "echo $$ > '" + pid_file.string() + ".part' && mv '" + pid_file.string() + ".part' '" +
                              pid_file.string() + "' && exec sleep 60"};
    (void)run_process(request);
    ::_exit(0);
  }
  // Kept for later instead of asserted here, so that the middle process is killed and collected
  // even when the file never appears.
  const bool written = testing::eventually([&] { return std::filesystem::exists(pid_file); },
                                           testing::scaled(std::chrono::seconds(20)), std::chrono::milliseconds(10));
  ::kill(middle, SIGKILL);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(written);
  const pid_t child = static_cast<pid_t>(std::stol(testing::read_file(pid_file)));
  // kill treats 0 and negative numbers as process groups, so such a value must not reach the calls
  // below.
  ASSERT_GT(child, 0);
  // The sleep lasts 60 seconds, so at the unscaled limit of 20 it cannot have ended by itself. An
  // ended child that nobody has collected yet counts as gone.
  const bool gone =
      testing::eventually([&] { return process_gone(child); }, testing::scaled(std::chrono::seconds(20)));
  if (!gone) ::kill(child, SIGKILL);
  EXPECT_TRUE(gone) << "the child " << child << " still runs";
}

TEST(Process, DescribesExitStatus) {
  // 0xC0000005 does not fit a positive int and is stored as a negative value, yet has to be
  // printed as unsigned hex. Signal 40 has no fixed name, so its number stands alone.
  struct Case {
    ExitStatus status;
    const char* text;
  } cases[] = {
      {{ExitStatus::Kind::Exited, 0}, "exit code: 0"},
      {{ExitStatus::Kind::Exited, 1}, "exit code: 1"},
      {{ExitStatus::Kind::Exited, static_cast<int>(0xC0000005u)}, "exit code: 0xc0000005"},
      {{ExitStatus::Kind::Signalled, 9}, "signal: 9 (SIGKILL)"},
      {{ExitStatus::Kind::Signalled, 11}, "signal: 11 (SIGSEGV)"},
      {{ExitStatus::Kind::Signalled, 40}, "signal: 40"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.status.describe(), c.text);
}

}  // namespace
}  // namespace velmora::core
