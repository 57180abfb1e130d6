// Both gates of the command entry together, with the built-in capabilities: which
// window may call which shell and program command, from which page.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>
#include <memory>
#include <string>

#include "app/plugins/plugins.h"
#include "commands/entry.h"
#include "commands/guard.h"
#include "context/app_context.h"
#include "core/events.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

// How one call ended, as the tests read it from the answer: Ran comes from the answer's ok flag,
// and the two failures are told apart by the error text.
enum class Outcome { Ran, NotAllowed, NotFound };

// Used in failure messages. The switch has no default, so the final return covers a value outside
// the three enumerators.
const char* describe(Outcome o) {
  switch (o) {
    case Outcome::Ran: return "ran";
    case Outcome::NotAllowed: return "not allowed";
    case Outcome::NotFound: return "not found";
  }
  return "?";
}

class WindowCapabilities : public ::testing::Test {
 protected:
  // The body can already use dir_ and windows_, because members are initialised before it runs.
  // The command table has to be filled before the entry is made from it here.
  WindowCapabilities() {
    context_ = std::make_shared<const context::AppContext>(context::generate_app_context(nullptr));
    app_ = std::make_shared<core::AppHandle>();
    app_->events = std::make_shared<core::RecordingEventSink>();
    app_->paths = core::AppPaths::rooted_at(dir_.path());
    auto table = std::make_shared<commands::CommandTable>();
    // The plugin commands get the same windows_ object the fixture keeps, which lets a test see
    // afterwards which calls reached the window layer.
    app::plugins::register_plugin_commands(*table, {.context = context_, .windows = windows_});
    // Stand-ins for program commands, so that a call the guard lets through "runs".
    for (const char* name : {"start_recording", "stop_recording", "accept_recording_prompt", "dismiss_recording_prompt",
                             "get_meeting_detection_status", "open_main_window", "hide_recorder_widget",
                             "get_recording_state", "stop_recording_and_finalize"}) {
      table->immediate(name, [] { return std::string("ran"); });
    }
    // The last argument is an aliasing shared_ptr: it points at the allowed_commands member but
    // shares ownership of the whole context, so the table cannot dangle while the entry holds it.
    entry_ = std::make_unique<commands::CommandEntry>(
        table, app_, core::desktop_origin(),
        std::shared_ptr<const context::AllowedCommandTable>(context_, &context_->allowed_commands));
  }

  // Turns the entry's reply callback into a plain return value. The promise lives on this stack
  // frame and the callback holds it by reference, so the function must not return before the
  // answer is in; future.get() waits for that. A promise takes one value, so a request must be
  // answered once.
  commands::Answer call(const std::string& window, const std::string& command, const std::string& page,
                        core::Json args) {
    std::promise<commands::Answer> promise;
    auto future = promise.get_future();
    commands::CommandRequest request;
    request.name = command;
    request.payload = std::move(args);
    request.window = window;
    request.page_url = page;
    // The reply has to be attached before the request is moved into handle.
    request.reply = commands::Reply(command, [&promise](commands::Answer a) { promise.set_value(std::move(a)); });
    entry_->handle(std::move(request));
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready) << command;
    return future.get();
  }

  // Declared first and so destroyed last: the directory the app's paths are rooted at outlives the
  // entry and the app handle.
  velmora::testing::TempDir dir_;
  std::shared_ptr<const context::AppContext> context_;
  std::shared_ptr<platform::FakeWindowLayer> windows_ = std::make_shared<platform::FakeWindowLayer>();
  std::shared_ptr<core::AppHandle> app_;
  std::unique_ptr<commands::CommandEntry> entry_;
};

// Sends each row through one shared entry and compares the outcome. A command name alone decides
// nothing: accept_recording_prompt runs from recording-prompt and is refused from
// stop-recording-prompt.
TEST_F(WindowCapabilities, EachWindowReachesOnlyWhatItIsGranted) {
  // The page address that rows expected to pass use. Rows with another address keep a window and
  // command that pass with this one, so the refusal there comes from the page.
  const std::string own = "velmora://localhost/index.html";
  struct Case {
    const char* window;
    const char* command;
    std::string page;
    Outcome outcome;
  };
  // Row order matters: the window layer's calls are compared at the end as one ordered list. A new
  // row that runs start_dragging or internal_toggle_maximize needs its entry in that list at the
  // matching place.
  const Case cases[] = {
      // The recording prompt: events, dragging and its own three commands.
      {"recording-prompt", "plugin:event|listen", own, Outcome::Ran},
      {"recording-prompt", "plugin:event|unlisten", own, Outcome::Ran},
      {"recording-prompt", "plugin:window|start_dragging", own, Outcome::Ran},
      {"recording-prompt", "accept_recording_prompt", own, Outcome::Ran},
      {"recording-prompt", "dismiss_recording_prompt", own, Outcome::Ran},
      {"recording-prompt", "get_meeting_detection_status", own, Outcome::Ran},
      {"recording-prompt", "start_recording", own, Outcome::NotAllowed},
      {"recording-prompt", "plugin:app|version", own, Outcome::NotAllowed},
      {"recording-prompt", "plugin:event|emit", own, Outcome::NotAllowed},
      {"recording-prompt", "plugin:store|get", own, Outcome::NotAllowed},
      // The recorder widget.
      {"recorder-widget", "open_main_window", own, Outcome::Ran},
      {"recorder-widget", "hide_recorder_widget", own, Outcome::Ran},
      {"recorder-widget", "stop_recording_and_finalize", own, Outcome::Ran},
      {"recorder-widget", "stop_recording", own, Outcome::NotAllowed},
      {"recorder-widget", "plugin:window|start_dragging", own, Outcome::Ran},
      {"recorder-widget", "plugin:window|internal_toggle_maximize", own, Outcome::NotAllowed},
      {"stop-recording-prompt", "plugin:event|listen", own, Outcome::Ran},
      {"stop-recording-prompt", "accept_recording_prompt", own, Outcome::NotAllowed},
      // The main window: everything granted at all, nothing more.
      {"main", "plugin:app|version", own, Outcome::Ran},
      {"main", "plugin:window|internal_toggle_maximize", own, Outcome::Ran},
      {"main", "plugin:window|is_maximized", own, Outcome::NotFound},  // granted, not built
      {"main", "plugin:path|basename", own, Outcome::NotFound},
      {"main", "plugin:window|set_size", own, Outcome::NotAllowed},
      {"main", "plugin:window|set_title", own, Outcome::NotAllowed},
      {"main", "plugin:dialog|open", own, Outcome::NotAllowed},
      {"main", "plugin:autostart|enable", own, Outcome::NotAllowed},
      {"main", "plugin:nothing", own, Outcome::NotAllowed},
      {"main", "start_recording", own, Outcome::Ran},
      // Unknown labels and foreign pages: nothing.
      {"main2", "plugin:event|listen", own, Outcome::NotAllowed},
      {"Main", "plugin:app|version", own, Outcome::NotAllowed},
      {"settings", "start_recording", own, Outcome::NotAllowed},
      {"main", "plugin:app|version", "https://example.com/", Outcome::NotAllowed},
      {"main", "plugin:event|listen", "http://localhost:3118/", Outcome::NotAllowed},
      {"recording-prompt", "plugin:event|listen", "http://velmora.localhost/", Outcome::NotAllowed},
      {"main", "start_recording", "https://example.com/", Outcome::NotAllowed},
  };
  for (const auto& c : cases) {
    // The unlisten row also carries an eventId; every other row sends just an event name, whatever
    // its command reads.
    core::Json args = std::string(c.command) == "plugin:event|unlisten" ? core::Json{{"event", "x"}, {"eventId", 1}}
                                                                        : core::Json{{"event", "x"}};
    auto answer = call(c.window, c.command, c.page, args);
    std::string text = answer.json_text();
    // Success is tested first, then the text. A granted command without a handler, such as
    // plugin:window|is_maximized from main, gets past the guard and fails with " not found". Any
    // other error lands in NotAllowed, which is why the exact text is checked below.
    Outcome got = answer.ok                                            ? Outcome::Ran
                  : text.find(" not found") != std::string::npos ? Outcome::NotFound
                                                                       : Outcome::NotAllowed;
    EXPECT_EQ(got, c.outcome) << c.window << " " << c.command << " from " << c.page << ": got " << describe(got)
                              << " " << text;
    // Keeps an unrelated error from passing as a refusal. Plugin commands name the command and
    // window, as in "Command plugin:app|version not allowed in window recording-prompt"; program
    // commands such as start_recording give one fixed message. The added quotes are there because
    // json_text returns the message as a JSON string.
    if (!answer.ok && got == Outcome::NotAllowed) {
      std::string expected = std::string(c.command).starts_with("plugin:")
                                 ? fmt::format("\"Command {} not allowed in window {}\"", c.command, c.window)
                                 : "\"" + std::string(commands::kCommandRefusedMessage) + "\"";
      EXPECT_EQ(text, expected) << c.window << " " << c.command;
    }
  }
  // Only the calls that passed reached the window layer.
  EXPECT_EQ(windows_->calls(), (std::vector<std::string>{"start_dragging recording-prompt",
                                                         "start_dragging recorder-widget",
                                                         "toggle_maximize main"}));
}

// The command, window and origin are a combination that runs in the table test, so the missing
// permission table is the one thing left to cause the refusal.
TEST_F(WindowCapabilities, WithoutAPermissionTableNoShellCommandPasses) {
  auto table = std::make_shared<commands::CommandTable>();
  app::plugins::register_plugin_commands(*table, {.context = context_, .windows = windows_});
  // Made without the fourth argument that the fixture's entry receives; the app handle and context
  // are the fixture's own.
  commands::CommandEntry bare(table, app_, core::desktop_origin());
  std::promise<commands::Answer> promise;
  commands::CommandRequest request;
  request.name = "plugin:app|version";
  request.window = "main";
  request.page_url = "velmora://localhost/";
  request.reply = commands::Reply(request.name, [&promise](commands::Answer a) { promise.set_value(std::move(a)); });
  bare.handle(std::move(request));
  // Taking the future after handle works even if the reply has already come, since the promise
  // keeps the value until it is read.
  EXPECT_EQ(promise.get_future().get().json_text(), "\"Command plugin:app|version not allowed in window main\"");
}

}  // namespace
}  // namespace velmora
