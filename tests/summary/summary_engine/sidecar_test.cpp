// The helper process manager against the scripted stand-in helper.
#include "summary/summary_engine/sidecar.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "audio/recording_flag.h"
#include "summary/summary_engine/helper_fixture.h"
#include "summary/summary_engine/protocol.h"
#include "support/time_scale.h"

namespace velmora::summary_engine {
namespace {

using namespace testing;
using models::testing::LogCapture;

// These exact lines are sent and then compared with what the fake helper recorded. The scripted
// helper doesn't need the other fields of a real request.
const std::string kGenerate = R"({"type":"generate","prompt":"hi"})";
const std::string kShutdown = R"({"type":"shutdown"})";

// A manager made from the fake's options, shut down when the test ends.
class ManagerUnderTest {
 public:
  // The manager is held by shared_ptr because the graceful shutdown takes a shared one and runs on
  // another thread in some tests.
  explicit ManagerUnderTest(const SidecarOptions& options) {
    auto created = SidecarManager::create(options);
    EXPECT_TRUE(created.has_value()) << created.error();
    manager_ = std::make_shared<SidecarManager>(std::move(*created));
  }
  // Shutting down here ends the helper even when an assertion leaves the test early. Declare this
  // object after the FakeHelper and the LogCapture, so that both still exist while the helper is
  // being stopped.
  ~ManagerUnderTest() { manager_->shutdown_sidecar(); }
  SidecarManager* operator->() { return manager_.get(); }
  std::shared_ptr<SidecarManager> shared() { return manager_; }

  // Folds reply and failure into one string for short comparisons. The error's kind and cause are
  // lost, so tests that need them call send_sidecar_request directly.
  std::string ask(const std::string& line, std::chrono::milliseconds limit = 10s) {
    auto reply = manager_->send_sidecar_request(line, limit);
    return reply ? *reply : "error: " + reply.error().message;
  }

 private:
  std::shared_ptr<SidecarManager> manager_;
};

fs::path model(const char* name) { return fs::path("/models") / name; }

// In /proc/<pid>/stat the state letter follows the program name in brackets. The name may itself
// hold spaces or brackets, so the search is for the last one: in "42 (a b) Z 1" it is at index 7
// and the state at 9. A process that no longer exists gives '?'.
char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

TEST(SidecarManager, ReusesTheHelperForItsModelAndReplacesItForAnother) {
  FakeHelper fake;
  LogCapture logs;
  ManagerUnderTest manager(fake.options());
  EXPECT_FALSE(manager->running());

  ASSERT_TRUE(manager->ensure_sidecar_running(model("a.gguf")));
  auto first = manager->helper_pid();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(manager->running());
  EXPECT_EQ(manager.ask(kGenerate), R"({"type":"response","text":"fake reply"})");

  ASSERT_TRUE(manager->ensure_sidecar_running(model("a.gguf")));
  // An unchanged process id, together with the single recorded start below, shows that the helper
  // was reused and not quickly replaced.
  EXPECT_EQ(manager->helper_pid(), first);
  EXPECT_TRUE(logs.contains("Sidecar already running with correct model"));
  EXPECT_EQ(fake.starts().size(), 1u);

  ASSERT_TRUE(manager->ensure_sidecar_running(model("b.gguf")));
  EXPECT_NE(manager->helper_pid(), first);
  EXPECT_EQ(manager->current_model(), model("b.gguf"));
  // The shutdown request went to the first helper when the model changed, after its one
  // generation.
  EXPECT_EQ(fake.requests(), (std::vector<std::string>{kGenerate, kShutdown}));
  EXPECT_TRUE(logs.contains("Sidecar exited with status: exit code: 0"));
  EXPECT_TRUE(logs.contains("Spawning llama-helper with NORMAL priority (recording: false)"));
  EXPECT_TRUE(logs.contains("Model path: /models/b.gguf"));
  EXPECT_TRUE(logs.contains("Sidecar CPU: physical_cores="));
  // Signal 0 sends nothing and only asks whether the process exists. An exited child that hasn't
  // been waited for still counts as existing, so this also shows that the old helper was reaped.
  EXPECT_TRUE(eventually([&] { return ::kill(*first, 0) != 0; }));
  // The helper writes its start record by itself after being spawned, so the test has to wait for
  // it.
  ASSERT_TRUE(eventually([&] { return fake.starts().size() == 2; }));
  EXPECT_TRUE(fake.starts()[1].ends_with(" idle=300")) << fake.starts()[1];
}

TEST(SidecarManager, IdleTimeOutComesFromTheEnvironment) {
  // At most one leading plus and then digits only, within 64 bits. The largest value is accepted,
  // and one more falls back to 300 where wrapping would have given 0. An explicit 0 is kept and
  // not treated as unset. Blanks, units, a minus sign and invalid bytes all give the default.
  const std::pair<std::optional<std::string>, std::uint64_t> cases[] = {
      {"600", 600},
      {"+600", 600},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"", 300},
      {"+", 300},
      {"++5", 300},
      {"-5", 300},
      {"5m", 300},
      {" 5", 300},
      {"18446744073709551616", 300},
      {"\xFF", 300},
      {std::nullopt, 300},
  };
  for (const auto& [value, seconds] : cases) {
    EXPECT_EQ(parse_idle_timeout(value), seconds) << value.value_or("(unset)");
  }

  FakeHelper fake;
  LogCapture logs;
  ManagerUnderTest manager(fake.options(nullptr, {{"LLAMA_IDLE_TIMEOUT", "+600"}}));
  EXPECT_EQ(manager->idle_timeout_seconds(), 600u);
  EXPECT_TRUE(logs.contains("SidecarManager initialized with idle timeout: 600s"));
  EXPECT_TRUE(logs.contains(std::string("Helper binary path: ") + VELMORA_FAKE_LLAMA_HELPER_PATH));
  ASSERT_TRUE(manager->ensure_sidecar_running(model("a.gguf")));
  ASSERT_TRUE(eventually([&] { return fake.starts().size() == 1; }));
  // The parsed number is also handed to the helper itself, without the plus sign.
  EXPECT_TRUE(fake.starts()[0].ends_with(" idle=600")) << fake.starts()[0];
}

TEST(SidecarManager, ReadsRepliesAsLinesWhateverTheirEnding) {
  std::string long_text(20000, 'x');
  // The script pairs one read with one reply per request, so the five requests below meet these
  // steps in order.
  FakeHelper fake("read\nreply_crlf {\"type\":\"response\",\"text\":\"crlf\"}\n"
                  "read\nreply  \t{\"type\":\"error\",\"message\":\"m\"} \n"
                  "read\nreply \n"
                  "read\nraw 7b2274797065223a22ff227d0a\n"
                  "read\nreply {\"type\":\"response\",\"text\":\"" + long_text + "\"}\n");
  ManagerUnderTest manager(fake.options());
  ASSERT_TRUE(manager->ensure_sidecar_running(model("a.gguf")));
  EXPECT_EQ(manager.ask(kGenerate), R"({"type":"response","text":"crlf"})");
  // Blanks and tabs around the reply are stripped, as is the carriage return in the case before.
  EXPECT_EQ(manager.ask(kGenerate), R"({"type":"error","message":"m"})");
  // A blank line is an empty reply and not the end of the stream, which would be an error.
  EXPECT_EQ(manager.ask(kGenerate), "");
  auto bad = manager->send_sidecar_request(kGenerate, 10s);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "Failed to read response from stdout");
  EXPECT_EQ(bad.error().cause, "stream did not contain valid UTF-8");
  EXPECT_TRUE(manager->running());  // a failed read leaves the helper as it is
  // The undecodable line was consumed whole, so the next request gets its own reply and not a
  // leftover. The 20,000 characters also show that a long line is put together completely.
  EXPECT_EQ(manager.ask(kGenerate), R"({"type":"response","text":")" + long_text + R"("})");
  EXPECT_EQ(fake.starts().size(), 1u);
}

TEST(SidecarManager, AHelperThatDiesMidRequestIsReplacedByTheNextStart) {
  // The line of dashes separates the scripts of successive starts. The first helper takes a
  // request and exits with code 3; the second has no steps of its own and gives the default reply.
  FakeHelper fake("read\nexit 3\n---\n");
  LogCapture logs;
  ManagerUnderTest manager(fake.options());
  ASSERT_TRUE(manager->ensure_sidecar_running(model("a.gguf")));
  // The request was written, but the stream ended before any line came back, which is reported
  // differently from a failed write.
  EXPECT_EQ(manager.ask(kGenerate), "error: Sidecar closed stdout (process may have crashed)");
  EXPECT_FALSE(manager->running());

  ASSERT_TRUE(manager->ensure_sidecar_running(model("a.gguf")));
  // The exit code is logged by the time the next start has replaced the dead helper.
  EXPECT_TRUE(logs.contains("Sidecar exited with status: exit code: 3"));
  EXPECT_EQ(manager.ask(kGenerate), R"({"type":"response","text":"fake reply"})");
  EXPECT_EQ(fake.starts().size(), 2u);
}

TEST(SidecarManager, AHelperGoneBetweenRequestsFailsTheWriteAndIsReplaced) {
  FakeHelper fake("read\nreply {\"type\":\"response\",\"text\":\"last\"}\nexit 0\n---\n");
  ManagerUnderTest manager(fake.options());
  ASSERT_TRUE(manager->ensure_sidecar_running(model("a.gguf")));
  EXPECT_EQ(manager.ask(kGenerate), R"({"type":"response","text":"last"})");
  pid_t pid = *manager->helper_pid();
  // State Z means the helper has exited but hasn't been waited for, so nothing reads its input any
  // more. Without this wait the write could still land in the pipe, and the request would fail
  // later, while reading the reply.
  ASSERT_TRUE(eventually([&] { return process_state(pid) == 'Z'; }));

  auto failed = manager->send_sidecar_request(kGenerate, 10s);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "Failed to write request to stdin");
  // The failed write comes back as an ordinary error, so the broken pipe must not end this process
  // through SIGPIPE.
  EXPECT_EQ(failed.error().cause, "Broken pipe (os error 32)");
  EXPECT_FALSE(manager->running());
  ASSERT_TRUE(manager->ensure_sidecar_running(model("a.gguf")));
  EXPECT_EQ(manager.ask(kGenerate), R"({"type":"response","text":"fake reply"})");
}

TEST(SidecarManager, AFailedPingMarksTheHelperUnhealthyAndTheNextStartReplacesIt) {
  // Here read_any takes the health check's ping, and the reply has the wrong letter case. The
  // second helper gets an empty script and behaves normally.
  FakeHelper fake("read_any\nreply {\"type\":\"PONG\"}\n---\n");
  LogCapture logs;
  ManagerUnderTest manager(fake.options());
  ASSERT_TRUE(manager->ensure_sidecar_running(model("a.gguf")));
  // The ping runs in the background after the start has already succeeded, so the change has to be
  // waited for.
  ASSERT_TRUE(eventually([&] { return !manager->running(); }));
  EXPECT_TRUE(logs.contains(R"(Health check failed: Unexpected ping response: {"type":"PONG"})"));
  // running() is false although the process id is still set: it reports health, not whether a
  // process exists.
  pid_t first = *manager->helper_pid();  // still there: a failed check stops nothing

  ASSERT_TRUE(manager->ensure_sidecar_running(model("a.gguf")));
  // An unhealthy helper gets no shutdown request; it is ended after the wait.
  EXPECT_TRUE(logs.contains("Sidecar didn't exit gracefully, killing"));
  EXPECT_NE(manager->helper_pid(), first);
  EXPECT_EQ(fake.requests(), std::vector<std::string>{});
  EXPECT_EQ(manager.ask(kGenerate), R"({"type":"response","text":"fake reply"})");
}

TEST(SidecarManager, TimeOutShutsTheHelperDownAndSaysSo) {
  FakeHelper fake("read\nhang\n");
  LogCapture logs;
  ManagerUnderTest manager(fake.options());
  ASSERT_TRUE(manager->ensure_sidecar_running(model("a.gguf")));
  pid_t pid = *manager->helper_pid();
  // The helper has taken the request and hangs, so only the limit can end the call. One second
  // also gives the message its seconds form.
  auto reply = manager->send_sidecar_request(kGenerate, 1s);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind, SidecarError::Kind::TimedOut);
  EXPECT_EQ(reply.error().message,
            "Summary generation timed out after 1 seconds. Try a shorter transcript or the smaller model.");
  EXPECT_TRUE(logs.contains("Request timeout after 1s, shutting down sidecar"));
  EXPECT_TRUE(logs.contains("Sidecar didn't exit gracefully, killing"));
  EXPECT_FALSE(manager->running());
  EXPECT_FALSE(manager->helper_pid().has_value());
  // Checked without waiting: by the time the timed-out call returns, the helper must have been
  // killed and reaped already.
  EXPECT_TRUE(::kill(pid, 0) != 0);
  // The time-out path has to give its count back, or a later graceful shutdown would wait for a
  // request that no longer exists.
  EXPECT_EQ(manager->active_requests(), 0u);
}

TEST(SidecarManager, AHelperIgnoringTheShutdownRequestIsKilled) {
  FakeHelper fake("ignore_shutdown\n");
  LogCapture logs;
  ManagerUnderTest manager(fake.options());
  ASSERT_TRUE(manager->ensure_sidecar_running(model("a.gguf")));
  pid_t pid = *manager->helper_pid();
  auto started = std::chrono::steady_clock::now();
  manager->shutdown_sidecar();
  // The lower bound shows that the helper was given its full two seconds after the request before
  // being killed.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);  // the exit wait
  EXPECT_EQ(fake.requests(), std::vector<std::string>{kShutdown});
  EXPECT_TRUE(logs.contains("Sidecar didn't exit gracefully, killing"));
  EXPECT_TRUE(logs.contains("Sidecar shutdown complete"));
  EXPECT_TRUE(::kill(pid, 0) != 0);
  // The flag stays set after the shutdown has finished, while the model is forgotten.
  EXPECT_TRUE(manager->shutting_down());
  EXPECT_FALSE(manager->current_model().has_value());
}

TEST(SidecarManager, ShutdownWithoutAHelperOnlySaysItIsComplete) {
  FakeHelper fake;
  LogCapture logs;
  ManagerUnderTest manager(fake.options());
  // Creating the manager logs lines of its own, so the shutdown's output is measured from this
  // point.
  auto before = logs.lines().size();
  manager->shutdown_sidecar();
  auto lines = logs.lines();
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_NE(lines.back().find("app_lib::summary::summary_engine::sidecar: Sidecar shutdown complete"),
            std::string::npos)
      << lines.back();
  // A request never starts a helper; that takes ensure_sidecar_running first.
  EXPECT_EQ(manager.ask(kGenerate), "error: Sidecar not running");
}

TEST(SidecarManager, AnIdleHelperIsStoppedOnceItsIdleTimeIsOverTheTimeOut) {
  FakeHelper fake;
  LogCapture logs;
  // Idle time is measured on this clock, so five minutes pass at once and the boundary can be hit
  // exactly.
  auto clock = std::make_shared<core::FakeClock>();
  ManagerUnderTest manager(fake.options(clock));
  ASSERT_TRUE(manager->ensure_sidecar_running(model("a.gguf")));
  clock->advance(300s);
  // Waiting for the log line proves that a check really ran at 300 seconds. Otherwise running()
  // could be true merely because nothing had looked yet.
  ASSERT_TRUE(eventually([&] { return logs.contains("Idle check: 300s since last activity"); }));
  EXPECT_TRUE(manager->running());
  // The limit has to be exceeded: 300 seconds of a 300 second time-out keep the helper, 301 stop
  // it.
  clock->advance(1s);
  ASSERT_TRUE(eventually([&] { return !manager->running(); }));
  EXPECT_TRUE(logs.contains("Sidecar idle for 301s (timeout: 300s), shutting down"));
  EXPECT_TRUE(eventually([&] { return logs.contains("Idle check loop exited"); }));
  EXPECT_EQ(fake.requests(), std::vector<std::string>{kShutdown});
}

TEST(SidecarManager, GracefulShutdownWaitsForTheRequestInProgress) {
  FakeHelper fake("read\ndelay 400\nreply {\"type\":\"response\",\"text\":\"slow\"}\n");
  LogCapture logs;
  ManagerUnderTest manager(fake.options());
  ASSERT_TRUE(manager->ensure_sidecar_running(model("a.gguf")));
  auto request = std::async(std::launch::async, [&] { return manager.ask(kGenerate); });
  // The graceful shutdown may start only once the request is counted. Earlier it would find none
  // and stop the helper straight away.
  ASSERT_TRUE(eventually([&] { return manager->active_requests() == 1; }));
  auto graceful = std::async(std::launch::async, [&] { wait_for_sidecar_idle_then_shutdown(manager.shared()); });
  // The slow reply arrives complete, which it could not do if the shutdown hadn't waited for it.
  EXPECT_EQ(request.get(), R"({"type":"response","text":"slow"})");
  graceful.get();
  EXPECT_FALSE(manager->running());
  EXPECT_TRUE(logs.contains("Initiating graceful shutdown of sidecar"));
  EXPECT_TRUE(logs.contains("Waiting for 1 active requests to complete..."));
  EXPECT_TRUE(logs.contains("No active requests, proceeding with shutdown"));
}

TEST(SidecarManager, GracefulShutdownGivesUpWaitingAfterItsLimit) {
  FakeHelper fake("read\nhang\n");
  LogCapture logs;
  auto clock = std::make_shared<core::FakeClock>();
  ManagerUnderTest manager(fake.options(clock));
  ASSERT_TRUE(manager->ensure_sidecar_running(model("a.gguf")));
  auto request = std::async(std::launch::async, [&] { return manager.ask(kGenerate, 60s); });
  ASSERT_TRUE(fake.wait_for_log("recv " + kGenerate));
  auto graceful = std::async(std::launch::async, [&] { wait_for_sidecar_idle_then_shutdown(manager.shared()); });
  // The wait has to have begun before the clock moves, or the jump would come before its starting
  // point and the limit would never be reached.
  ASSERT_TRUE(eventually([&] { return logs.contains("Waiting for 1 active requests to complete..."); }));
  clock->advance(601s);
  graceful.get();
  EXPECT_TRUE(logs.contains("Timed out waiting for active requests (1 active), forcing shutdown"));
  // Forcing the shutdown ends the helper while the request is still reading, so the caller gets
  // the closed-stream error long before its own 60 seconds.
  EXPECT_EQ(request.get(), "error: Sidecar closed stdout (process may have crashed)");
}

TEST(SidecarManager, AHelperStartedDuringARecordingRunsBelowNormalPriorityUntilItStops) {
  FakeHelper fake;
  LogCapture logs;
  ManagerUnderTest manager(fake.options());
  errno = 0;
  int own = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  // Lowering priority means raising the nice value to at least 10, and a process that is already
  // nicer keeps its value: own 0 gives 10, own 15 stays 15.
  int expected = std::max(own, 10);

  audio::IS_RECORDING = true;
  ASSERT_TRUE(manager->ensure_sidecar_running(model("a.gguf")));
  // The flag is cleared as soon as the helper has started. It is global, and the checks below need
  // to show that this helper keeps the priority it was given at its start.
  audio::IS_RECORDING = false;
  pid_t pid = *manager->helper_pid();
  EXPECT_TRUE(logs.contains("Spawning llama-helper with BELOW_NORMAL priority (recording: true)"));
  ASSERT_TRUE(eventually([&] { return fake.starts().size() == 1; }));
  EXPECT_NE(fake.starts()[0].find(" nice=" + std::to_string(expected) + " "), std::string::npos) << fake.starts()[0];
  EXPECT_EQ(manager.ask(kGenerate), R"({"type":"response","text":"fake reply"})");
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(pid)), expected);
  // On Linux the nice value belongs to a thread, so the calling thread is the one to ask. It must
  // not have been lowered along with the child.
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), own);  // the caller keeps its own

  ASSERT_TRUE(manager->ensure_sidecar_running(model("b.gguf")));
  ASSERT_TRUE(eventually([&] { return fake.starts().size() == 2; }));
  // With the recording over, the replacement started for another model runs at the caller's own
  // priority again.
  EXPECT_NE(fake.starts()[1].find(" nice=" + std::to_string(own) + " "), std::string::npos) << fake.starts()[1];
}

TEST(SidecarManager, AHelperThatCannotBeStartedIsReportedAndTriedAgain) {
  FakeHelper fake;
  TempDir tmp;
  write_file(tmp / "llama-helper", "not a program");
  ::chmod((tmp / "llama-helper").c_str(), 0644);
  // The environment variable points the manager at a file without execute permission. Creation
  // accepts the path, and the failure appears only when the helper is to be spawned.
  ManagerUnderTest manager(fake.options(nullptr, {{"TORVEN_LLAMA_HELPER", (tmp / "llama-helper").string()}}));
  auto started = manager->ensure_sidecar_running(model("a.gguf"));
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().message, "Failed to spawn llama-helper at " + (tmp / "llama-helper").string());
  EXPECT_EQ(started.error().cause, "Permission denied (os error 13)");
  EXPECT_FALSE(manager->running());
  // The second attempt fails as well, which shows that the first left nothing behind that would
  // pass for a running helper.
  EXPECT_FALSE(manager->ensure_sidecar_running(model("a.gguf")).has_value());
}

TEST(SidecarManager, ACancelledExchangeEndsAtOnceAndCountsNoMore) {
  FakeHelper fake("read\nhang\n");
  ManagerUnderTest manager(fake.options());
  ASSERT_TRUE(manager->ensure_sidecar_running(model("a.gguf")));
  std::stop_source stop;
  const auto limit = velmora::testing::scaled(60s);
  auto request =
      std::async(std::launch::async, [&] { return manager->send_sidecar_request(kGenerate, limit, stop.get_token()); });
  // The cancellation comes only after the helper has received the request, so it interrupts the
  // wait for the reply and not the write.
  ASSERT_TRUE(fake.wait_for_log("recv " + kGenerate));
  auto cancelled_at = std::chrono::steady_clock::now();
  stop.request_stop();
  auto reply = request.get();
  // Half the limit leaves plenty of room on a slow machine and still rules out that the time-out
  // ended the call.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, limit / 2);  // not the limit
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind, SidecarError::Kind::Cancelled);
  EXPECT_EQ(manager->active_requests(), 0u);
  EXPECT_TRUE(manager->running());  // what to do with the helper is the caller's choice
}

}  // namespace
}  // namespace velmora::summary_engine
