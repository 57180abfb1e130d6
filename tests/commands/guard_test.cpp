// The per-window guard: origins, window labels, allow-lists, and what a refusal looks like.
#include "commands/guard.h"

#include <gtest/gtest.h>

#include "command_harness.h"

namespace velmora::commands {
namespace {

using test::Call;
using test::error_of;

// Checks which commands the guard lets through to a dispatcher, given the page address, the window
// label and the command name. A row of this struct holds those inputs and the expected outcome;
// run_guard turns it into a request, calls the guard with a stub dispatcher and returns what
// happened. The table tests compare the run with the row, while the last two tests look at the
// returned flag and at the log. A refusal is also a reply, so whether the stub ran and whether the
// request was handled are recorded separately.
struct GuardCase {
  const char* page;  // nullptr: the shell cannot report the page address
  const char* window;
  const char* command;
  bool reaches_dispatcher;
};

// Runs the guard with an inner dispatcher that records the call and answers "ran".
struct GuardRun {
  // Tells a command that got through from one the guard answered itself; handled is true in both
  // cases when the stub knows the name.
  bool inner_called = false;
  bool handled = false;
  Answer answer;
};

GuardRun run_guard(const core::ServedOrigin& own, const GuardCase& c, bool inner_knows_name = true) {
  GuardRun run;
  Call call;
  // A null page becomes an empty optional, which is not the same input as an empty address; the
  // desktop table has a row for each.
  auto request = call.request(c.command, core::Json::object(), c.window,
                              c.page ? std::optional<std::string>(c.page) : std::nullopt);
  run.handled = guard_command_origin(request, own, [&](CommandRequest& r) {
    run.inner_called = true;
    // Declining must come before the reply is resolved, so that false means nobody has answered.
    if (!inner_knows_name) return false;
    r.reply.resolve("ran");
    return true;
  });
  // A declined request has had no reply, so waiting for one here could not succeed.
  if (run.handled) run.answer = call.wait();
  return run;
}

TEST(CommandGuard, DesktopOriginAndWindowTable) {
  const GuardCase cases[] = {
      // The desktop program's own pages.
      {"velmora://localhost/", "main", "api_get_meetings", true},
      {"velmora://localhost/settings?x=1#y", "main", "start_recording", true},
      {"velmora://localhost:8080/", "main", "get_recording_state", true},
      {"VELMORA://localhost/", "main", "get_recording_state", true},  // the parser lower-cases the scheme
      // Served by no one in this program: the http(s) form of the application host is refused.
      {"http://velmora.localhost/", "main", "get_recording_state", false},
      {"https://velmora.localhost/", "main", "get_recording_state", false},
      {"https://velmora.localhost:8443/", "main", "get_recording_state", false},
      {"HTTP://VELMORA.LOCALHOST/", "main", "get_recording_state", false},
      // Foreign pages.
      {"https://localhost/", "main", "get_recording_state", false},
      {"http://localhost:1420/", "main", "get_recording_state", false},
      {"https://example.com/", "main", "get_recording_state", false},
      {"velmora://velmora.localhost/", "main", "get_recording_state", false},
      {"velmora://LOCALHOST/", "main", "get_recording_state", false},  // an opaque host keeps its case
      {"velmora://localhost./", "main", "get_recording_state", false},
      {"file:///home/user/index.html", "main", "get_recording_state", false},
      {"data:text/html,hi", "main", "get_recording_state", false},
      {"about:blank", "main", "get_recording_state", false},
      {"blob:velmora://localhost/1234", "main", "get_recording_state", false},
      {"wss://velmora.localhost/", "main", "get_recording_state", false},
      {"http://127.0.0.1:5173/", "main", "get_recording_state", false},
      {"not a url", "main", "get_recording_state", false},
      {"", "main", "get_recording_state", false},
      {nullptr, "main", "get_recording_state", false},
      // Window labels and allow-lists.
      {"velmora://localhost/", "recorder-widget", "get_recording_state", true},
      {"velmora://localhost/", "recorder-widget", "stop_recording_and_finalize", true},
      {"velmora://localhost/", "recorder-widget", "open_main_window", true},
      {"velmora://localhost/", "recorder-widget", "hide_recorder_widget", true},
      {"velmora://localhost/", "recorder-widget", "start_recording", false},
      {"velmora://localhost/", "recorder-widget", "no_such_command", false},
      {"velmora://localhost/", "recording-prompt", "get_meeting_detection_status", true},
      {"velmora://localhost/", "recording-prompt", "accept_recording_prompt", true},
      {"velmora://localhost/", "recording-prompt", "dismiss_recording_prompt", true},
      {"velmora://localhost/", "recording-prompt", "confirm_stop_recording_prompt", false},
      {"velmora://localhost/", "stop-recording-prompt", "get_meeting_detection_status", true},
      {"velmora://localhost/", "stop-recording-prompt", "confirm_stop_recording_prompt", true},
      {"velmora://localhost/", "stop-recording-prompt", "dismiss_stop_recording_prompt", true},
      {"velmora://localhost/", "stop-recording-prompt", "accept_recording_prompt", false},
      {"velmora://localhost/", "recorder-widget", "Get_recording_state", false},
      {"velmora://localhost/", "recorder-widget", "get_recording_state ", false},
      {"velmora://localhost/", "recorder-widget", "", false},
      {"velmora://localhost/", "Main", "get_recording_state", false},
      {"velmora://localhost/", "main ", "get_recording_state", false},
      {"velmora://localhost/", "settings", "get_recording_state", false},
      {"velmora://localhost/", "", "get_recording_state", false},
      // The main window passes any name on, known or not.
      {"velmora://localhost/", "main", "no_such_command", true},
      {"velmora://localhost/", "main", "API_GET_MEETINGS", true},
  };
  for (const auto& c : cases) {
    // Each assertion below serves the whole table, so the trace is what names the failing row.
    SCOPED_TRACE(::testing::Message() << (c.page ? c.page : "<no page>") << " | " << c.window << " | " << c.command);
    auto run = run_guard(core::desktop_origin(), c);
    // True for refused rows as well, because the guard has then sent the error reply itself.
    EXPECT_TRUE(run.handled);
    EXPECT_EQ(run.inner_called, c.reaches_dispatcher);
    if (c.reaches_dispatcher) {
      EXPECT_TRUE(run.answer.ok);
    } else {
      // One text covers a wrong origin, an unknown window and a command off the window's list, so
      // the page cannot tell which rule stopped it.
      EXPECT_EQ(error_of(run.answer), "This command is not available in this window");
    }
  }
}

// Scheme, host and port must all match. For port 43210, a neighbouring port, a missing port, https
// and the name localhost are each refused, and so is the desktop origin that the other table
// accepts. The command x gets through from main because that window passes any name on.
TEST(CommandGuard, LoopbackBridgeAcceptsOnlyItsOwnOrigin) {
  const auto own = core::loopback_origin(43210);
  const GuardCase cases[] = {
      {"http://127.0.0.1:43210/", "main", "x", true},
      {"http://127.0.0.1:43210/settings", "recorder-widget", "get_recording_state", true},
      {"http://127.0.0.1:43211/", "main", "x", false},
      {"http://127.0.0.1/", "main", "x", false},
      {"https://127.0.0.1:43210/", "main", "x", false},
      {"http://localhost:43210/", "main", "x", false},
      {"velmora://localhost/", "main", "x", false},
      {"http://velmora.localhost/", "main", "x", false},
      {"null", "main", "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.page << " | " << c.window);
    auto run = run_guard(own, c);
    EXPECT_EQ(run.inner_called, c.reaches_dispatcher);
  }
}

TEST(CommandGuard, PassesTheDispatchersNotHandledFlagBack) {
  // Page and window are both allowed here, so the false result can only come from the stub, which
  // is told not to know the name.
  auto run = run_guard(core::desktop_origin(), {"velmora://localhost/", "main", "no_such_command", true}, false);
  EXPECT_TRUE(run.inner_called);
  EXPECT_FALSE(run.handled);
}

TEST(CommandGuard, RefusalLogsOneWarningNamingCommandAndWindow) {
  // The capture has to exist before the runs. Two refusals and one allowed call must give two
  // lines: the third run shows that a command let through logs no such warning.
  test::LogCapture log;
  run_guard(core::desktop_origin(), {"https://example.com/", "main", "get_recording_state", false});
  run_guard(core::desktop_origin(), {"velmora://localhost/", "recorder-widget", "start_recording", false});
  run_guard(core::desktop_origin(), {"velmora://localhost/", "main", "start_recording", true});
  auto lines = log.lines_containing("Blocked command");
  // Fatal on a mismatch, since the lines are indexed next.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("WARN"), std::string::npos);
  EXPECT_NE(lines[0].find("Blocked command 'get_recording_state' from WebView window 'main'"), std::string::npos);
  EXPECT_NE(lines[1].find("Blocked command 'start_recording' from WebView window 'recorder-widget'"),
            std::string::npos);
}

}  // namespace
}  // namespace velmora::commands
