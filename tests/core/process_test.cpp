#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

#include "core/process.h"


namespace velmora::core {
namespace {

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
  request.input = std::span<const std::byte>(input);
  auto result = run_process(request);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(result->status.success());
  ASSERT_EQ(result->out.size(), input.size());
  EXPECT_EQ(std::memcmp(result->out.data(), input.data(), input.size()), 0);
}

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
  EXPECT_EQ(result.error().message, "No such file or directory (os error 2)");
}

TEST(Process, ChildThatStopsReadingGivesAWriteError) {
  // true ends without reading: the write fails with a broken pipe instead of killing us.
  auto input = bytes(8'000'000);
  ProcessRequest request;
  request.program = "/bin/true";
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
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    source.request_stop();
  });
  auto started = std::chrono::steady_clock::now();
  auto result = run_process(request);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ProcessError::Kind::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(Process, DescribesExitStatus) {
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
