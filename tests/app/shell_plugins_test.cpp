// The shell's plug-in commands as the main window's page calls them.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "app/plugins/plugins.h"
#include "commands/entry.h"
#include "context/app_context.h"
#include "core/events.h"
#include "platform/store/store.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

using core::Json;

// A call travels as a request through a CommandEntry, built from the command table, the desktop
// origin and the allowed commands of a generated context, and returns through a reply callback as
// text. The tests then look for side effects in the recording event sink, the fake window layer
// and the data folder, which the fixture shares with the handlers.
class ShellPlugins : public ::testing::Test {
 protected:
  ShellPlugins() {
    context_ = std::make_shared<const context::AppContext>(context::generate_app_context(nullptr));
    app_ = std::make_shared<core::AppHandle>();
    app_->events = events_;
    // The data folder lies one level below the temporary folder, so a store name that climbs out
    // with ../ would land in dir_, where a test can look for it.
    app_->paths = core::AppPaths::rooted_at(dir_.path() / "data");
    auto table = std::make_shared<commands::CommandTable>();
    app::plugins::register_plugin_commands(*table, {.context = context_, .windows = windows_});
    // The last argument points at allowed_commands but shares ownership of the whole context, so
    // the table stays valid for as long as the entry holds it.
    entry_ = std::make_unique<commands::CommandEntry>(
        table, app_, core::desktop_origin(),
        std::shared_ptr<const context::AllowedCommandTable>(context_, &context_->allowed_commands));
  }

  // The answer as compact JSON text; an error as its JSON string.
  std::string call(const std::string& command, Json args = Json::object(), const std::string& window = "main") {
    // The promise turns the reply callback into a result the test can wait for. It takes one
    // value, so a second answer to the same request would throw.
    std::promise<commands::Answer> promise;
    auto future = promise.get_future();
    commands::CommandRequest request;
    request.name = command;
    request.payload = std::move(args);
    request.window = window;
    request.page_url = "velmora://localhost/index.html";
    request.reply = commands::Reply(command, [&promise](commands::Answer a) { promise.set_value(std::move(a)); });
    entry_->handle(std::move(request));
    // A command that never replies gives a text no test expects, after 20 seconds, instead of
    // hanging the run.
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return "<no answer>";
    auto answer = future.get();
    // A refusal reads like error "unknown path", quotes included. JSON text cannot start with that
    // word, so a failure is never taken for a result.
    return (answer.ok ? "" : "error ") + answer.json_text();
  }

  velmora::testing::TempDir dir_;
  std::shared_ptr<const context::AppContext> context_;
  std::shared_ptr<core::RecordingEventSink> events_ = std::make_shared<core::RecordingEventSink>();
  std::shared_ptr<platform::FakeWindowLayer> windows_ = std::make_shared<platform::FakeWindowLayer>();
  std::shared_ptr<core::AppHandle> app_;
  std::unique_ptr<commands::CommandEntry> entry_;
};

TEST_F(ShellPlugins, AppAnswersTheProgramsIdentity) {
  // The answers are JSON text, hence the inner quotes. A new version number has to be changed here
  // and in the test host's version test.
  EXPECT_EQ(call("plugin:app|version"), "\"0.4.8\"");
  EXPECT_EQ(call("plugin:app|shell_version"), "\"0.4.8\"");
  EXPECT_EQ(call("plugin:app|name"), "\"Velmora\"");
  EXPECT_EQ(call("plugin:app|identifier"), "\"com.velmora.app\"");
}

TEST_F(ShellPlugins, EmitGoesThroughTheEventSinkToWindowsAndBackEndListeners) {
  std::vector<Json> heard;
  events_->listen("model-config-updated", [&](const Json& payload) { heard.push_back(payload); });
  EXPECT_EQ(call("plugin:event|emit", {{"event", "model-config-updated"}, {"payload", {{"provider", "ollama"}}}}),
            "null");
  // No payload is given, and the event must still go out, with a null payload.
  EXPECT_EQ(call("plugin:event|emit_to", {{"target", "recorder-widget"}, {"event", "templates-changed"}}), "null");
  auto delivered = events_->events();
  ASSERT_EQ(delivered.size(), 2u);
  // An event without a window is meant for all of them; emit_to fills in its target instead.
  EXPECT_FALSE(delivered[0].window.has_value());
  EXPECT_EQ(delivered[0].payload, Json({{"provider", "ollama"}}));
  EXPECT_EQ(delivered[1].window, std::optional<std::string>("recorder-widget"));
  EXPECT_EQ(delivered[1].name, "templates-changed");
  EXPECT_TRUE(delivered[1].payload.is_null());
  // The back-end listener hears the page's event once, and not templates-changed, which it did not
  // subscribe to.
  EXPECT_EQ(heard, std::vector<Json>{Json({{"provider", "ollama"}})});
}

TEST_F(ShellPlugins, EventNamesFollowTheShellsRule) {
  const std::string refused = "error \"Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.\"";
  // The rule counts ASCII letters and digits only, so ümlaut is refused. The three commands give
  // the same sentence, so none may skip the check.
  for (const char* name : {"", "has space", "dot.name", "ümlaut", "semi;colon"}) {
    EXPECT_EQ(call("plugin:event|emit", {{"event", name}}), refused) << name;
    EXPECT_EQ(call("plugin:event|emit_to", {{"target", "main"}, {"event", name}}), refused) << name;
    EXPECT_EQ(call("plugin:event|listen", {{"event", name}}), refused) << name;
  }
  // The name is checked before the sink is reached: a refused event leaves no trace.
  EXPECT_TRUE(events_->events().empty());
  // One name with each permitted punctuation mark, a digit and a capital letter.
  EXPECT_EQ(call("plugin:event|emit", {{"event", "a-b/c:d_E9"}}), "null");
}

TEST_F(ShellPlugins, ListenAndUnlistenOnlyAnswer) {
  auto first = call("plugin:event|listen", {{"event", "recording-started"}});
  auto second = call("plugin:event|listen", {{"event", "recording-started"}}, "recorder-widget");
  // The ids keep rising across windows, so two windows listening to the same event never share
  // one.
  EXPECT_LT(std::stoul(first), std::stoul(second));
  EXPECT_EQ(call("plugin:event|unlisten", {{"event", "recording-started"}, {"eventId", std::stoul(first)}}), "null");
  EXPECT_NE(call("plugin:event|unlisten", {{"event", "recording-started"}}).find("missing required key eventId"),
            std::string::npos);
  EXPECT_TRUE(events_->events().empty());
}

TEST_F(ShellPlugins, ResolveDirectoryNamesTheProgramsFolders) {
  EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", "data"}}), Json(app_->paths.data_dir.string()).dump());
  EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", "log"}}), Json(app_->paths.log_dir.string()).dump());
  // The resource folder is the folder of the executable; there is no separate path for it.
  EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", "resource"}}),
            Json(app_->paths.executable_dir.string()).dump());
  EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", "home"}}),
            "error \"unknown directory \\\"home\\\": expected \\\"data\\\", \\\"log\\\" or \\\"resource\\\"\"");
  // An empty path means the folder is not known, which must be an error and not an empty string
  // the page would build paths on.
  app_->paths.data_dir.clear();
  EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", "data"}}), "error \"unknown path\"");
}

TEST_F(ShellPlugins, StoreIsOneDocumentForPageAndBackEnd) {
  const Json prefs = {{"store", "preferences.json"}};
  // Works on a copy, so prefs keeps holding the store name alone for the calls that need nothing
  // else.
  auto with = [&](Json extra) {
    Json args = prefs;
    args.update(extra);
    return args;
  };
  EXPECT_EQ(call("plugin:store|load", prefs), "null");
  // A missing key answers null, just as a stored null would; has is the way to tell them apart, as
  // the cleared key shows below.
  EXPECT_EQ(call("plugin:store|get", with({{"key", "show_recording_notification"}})), "null");
  EXPECT_EQ(call("plugin:store|set", with({{"key", "show_recording_notification"}, {"value", false}})), "null");

  // The back end sees the page's value at once, and the page the back end's.
  auto backend = platform::store::open_store(app_->paths.data_dir, "preferences.json");
  ASSERT_TRUE(backend) << backend.error();
  EXPECT_EQ((*backend)->get("show_recording_notification"), Json(false));
  (*backend)->set("theme", "dark");
  EXPECT_EQ(call("plugin:store|keys", prefs), R"(["show_recording_notification","theme"])");
  EXPECT_EQ(call("plugin:store|has", with({{"key", "theme"}})), "true");
  EXPECT_EQ(call("plugin:store|set", with({{"key", "cleared"}, {"value", nullptr}})), "null");
  EXPECT_EQ(call("plugin:store|has", with({{"key", "cleared"}})), "true");
  // The answer tells whether the key was there, so deleting it again gives false and no error.
  EXPECT_EQ(call("plugin:store|delete", with({{"key", "cleared"}})), "true");
  EXPECT_EQ(call("plugin:store|delete", with({{"key", "cleared"}})), "false");

  // Until save, the changes live in memory only.
  EXPECT_FALSE(std::filesystem::exists(app_->paths.data_dir / "preferences.json"));
  EXPECT_EQ(call("plugin:store|save", prefs), "null");
  // The exact text fixes the two-space indent, the lack of a final newline and that the deleted
  // key is gone.
  EXPECT_EQ(velmora::testing::read_file(app_->paths.data_dir / "preferences.json"),
            "{\n  \"show_recording_notification\": false,\n  \"theme\": \"dark\"\n}");

  EXPECT_EQ(call("plugin:store|set", with({{"key", "unsaved"}, {"value", 1}})), "null");
  // Reload replaces the memory copy with the file, so a value set since the last save is lost.
  EXPECT_EQ(call("plugin:store|reload", prefs), "null");
  EXPECT_EQ(call("plugin:store|has", with({{"key", "unsaved"}})), "false");
}

TEST_F(ShellPlugins, StoreRefusesNamesOutsideTheDataFolder) {
  for (const char* name : {"../outside.json", "/tmp/x.json", "..", "", "a\\b.json"}) {
    // The refusal comes at set, before anything is kept under such a name, and again at save.
    auto answer = call("plugin:store|set", {{"store", name}, {"key", "k"}, {"value", 1}});
    EXPECT_TRUE(answer.starts_with("error \"invalid store name")) << name << ": " << answer;
    EXPECT_TRUE(call("plugin:store|save", {{"store", name}}).starts_with("error ")) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "outside.json"));
}

TEST_F(ShellPlugins, StoreReportsAFileThatIsNotAnObject) {
  // The file is valid JSON, but an array has no keys. The page must get an error and not the null
  // of a missing key.
  velmora::testing::write_file(app_->paths.data_dir / "broken.json", "[1]");
  auto answer = call("plugin:store|get", {{"store", "broken.json"}, {"key", "k"}});
  EXPECT_NE(answer.find("does not hold a JSON object"), std::string::npos) << answer;
}

TEST_F(ShellPlugins, WindowCommandsActOnTheCallingWindow) {
  // The arguments are empty: the window to act on is the one the request came from.
  EXPECT_EQ(call("plugin:window|start_dragging", Json::object(), "recorder-widget"), "null");
  EXPECT_EQ(call("plugin:window|internal_toggle_maximize"), "null");
  windows_->fail_with("no window labelled main");
  EXPECT_EQ(call("plugin:window|start_dragging"), "error \"no window labelled main\"");
  // The failed call is in the list too, so the error came from the window layer and not from a
  // check before it.
  EXPECT_EQ(windows_->calls(), (std::vector<std::string>{"start_dragging recorder-widget", "toggle_maximize main",
                                                         "start_dragging main"}));
}

}  // namespace
}  // namespace velmora
