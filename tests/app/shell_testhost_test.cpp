// The shell's plug-in commands and the event rule, through velmora-testhost.
#include <gtest/gtest.h>

#include <chrono>

#include "support/testhost.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using core::Json;
using velmora::testing::TestHost;

// The tests start a test host, send commands in the name of a window and compare the whole reply,
// an object with either ok and the result or err and the text. A command without a result answers
// ok(nullptr), that is {"ok":null}, which differs from no answer.
Json ok(Json value) { return Json{{"ok", std::move(value)}}; }
Json err(std::string text) { return Json{{"err", std::move(text)}}; }

TEST(ShellThroughTestHost, AppVersionOnlyForWindowsGrantedIt) {
  TestHost host;
  EXPECT_EQ(host.invoke("main", "plugin:app|version"), ok("0.4.8"));
  EXPECT_EQ(host.invoke("recording-prompt", "plugin:app|version"),
            err("Command plugin:app|version not allowed in window recording-prompt"));
  // Grants are kept per window: the prompt may be dragged though it may not ask for the version.
  EXPECT_EQ(host.invoke("recording-prompt", "plugin:window|start_dragging"), ok(nullptr));
  EXPECT_EQ(host.invoke("main", "plugin:window|set_size"),
            err("Command plugin:window|set_size not allowed in window main"));
  // An unknown command gets its own text, without a window name, so a missing command is not
  // mistaken for a missing grant.
  EXPECT_EQ(host.invoke("main", "plugin:path|join"), err("Command plugin:path|join not found"));
}

TEST(ShellThroughTestHost, StoreSetAndSaveWriteTheDataFolderFile) {
  TestHost host;
  const Json store = {{"store", "preferences.json"}};
  EXPECT_EQ(host.invoke("main", "plugin:store|set",
                        {{"store", "preferences.json"}, {"key", "show_recording_notification"}, {"value", false}}),
            ok(nullptr));
  // A successful set does not touch the disk; the file appears with save.
  EXPECT_FALSE(std::filesystem::exists(host.data_dir() / "preferences.json"));
  EXPECT_EQ(host.invoke("main", "plugin:store|save", store), ok(nullptr));
  EXPECT_EQ(velmora::testing::read_file(host.data_dir() / "preferences.json"), "{\n  \"show_recording_notification\": false\n}");
  EXPECT_EQ(host.invoke("main", "plugin:store|get", {{"store", "preferences.json"}, {"key", "show_recording_notification"}}),
            ok(false));
  auto refused = host.invoke("main", "plugin:store|save", {{"store", "../escape.json"}});
  ASSERT_TRUE(refused.contains("err")) << refused;
  // The parent of the data folder is where ../escape.json would have ended up.
  EXPECT_FALSE(std::filesystem::exists(host.data_dir().parent_path() / "escape.json"));
}

// A store named like one of the program's folders would take its place in the data
// folder, and every later write into that folder would fail.
TEST(ShellThroughTestHost, StoreNamesEndInJsonSoNoneTakesAFoldersName) {
  TestHost host;
  for (const char* name : {"templates", "models", "logs"}) {
    SCOPED_TRACE(name);
    auto set = host.invoke("main", "plugin:store|set", {{"store", name}, {"key", "k"}, {"value", 1}});
    EXPECT_EQ(set, err(std::string("invalid store name \"") + name +
                       "\": a store is one file name ending in \".json\" in the data folder"));
    // Save is tried on its own, because it is the step that would create the file.
    auto saved = host.invoke("main", "plugin:store|save", {{"store", name}});
    EXPECT_TRUE(saved.contains("err")) << saved;
    // A folder of that name may rightly exist, so the check is for a plain file and not for
    // existence.
    EXPECT_FALSE(std::filesystem::is_regular_file(host.data_dir() / name));
  }
  const std::string text = R"({"name":"Visit","description":"D","sections":[{"title":"Notes","instruction":"I","format":"paragraph"}]})";
  // This write needs templates to be a folder, so it would fail if the store calls above had left
  // a file in its place.
  EXPECT_EQ(host.invoke("main", "api_save_custom_template", {{"templateId", "visit"}, {"templateJson", text}}),
            ok(nullptr));
  EXPECT_EQ(velmora::testing::read_file(host.data_dir() / "templates" / "visit.json"), text);
}

// One nesting limit for the bridge and the store behind it: the deepest value a page can
// send is stored and read again at the next start; one level more is refused by the
// bridge, saying why.
TEST(ShellThroughTestHost, StoreTakesTheDeepestValueTheBridgeLetsThroughAndNoDeeper) {
  TestHost host;
  // Gives arrays inside each other, counted from the outermost: nested(1) is [] and nested(3) is
  // [[[]]], since the loop adds one array for each level after the first.
  auto nested = [](std::size_t levels) {
    Json value = Json::array();
    for (std::size_t i = 1; i < levels; ++i) value = Json::array({std::move(value)});
    return value;
  };
  // The arguments object is the first level of what the page sends.
  const Json deepest = nested(core::kJsonMaxDepth - 1);
  EXPECT_EQ(host.invoke("main", "plugin:store|set", {{"store", "deep.json"}, {"key", "k"}, {"value", deepest}}),
            ok(nullptr));
  EXPECT_EQ(host.invoke("main", "plugin:store|save", {{"store", "deep.json"}}), ok(nullptr));
  // In the file, the store's own object takes the level the arguments object had, so 127 arrays
  // plus one object make 128 again and the parser still accepts them.
  auto reread = core::parse_json(velmora::testing::read_file(host.data_dir() / "deep.json"));
  ASSERT_TRUE(reread) << reread.error().message;
  EXPECT_EQ((*reread)["k"], deepest);

  // One array more: 128 of them inside the arguments object make 129 levels, just over the limit.
  const Json body = {{"window", "main"},
                     {"cmd", "plugin:store|set"},
                     {"args", {{"store", "deep.json"}, {"key", "k"}, {"value", nested(core::kJsonMaxDepth)}}}};
  // Posted directly, because the HTTP status is part of what is checked here; the token has to be
  // added by hand.
  auto reply = host.post_invoke(core::dump_json(body), {{"Authorization", "Bearer " + host.token()}});
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, R"x({"err":"The command's arguments are nested too deeply (more than 128 levels)"})x");
  // The refused request must leave the earlier value in place.
  EXPECT_EQ(host.invoke("main", "plugin:store|get", {{"store", "deep.json"}, {"key", "k"}}), ok(deepest));
}

TEST(ShellThroughTestHost, ResolveDirectoryGivesTheDataFolder) {
  TestHost host;
  auto answer = host.invoke("main", "plugin:path|resolve_directory", {{"directory", "data"}});
  ASSERT_TRUE(answer.contains("ok")) << answer;
  // Compares the folders themselves and not their spelling, so a link in the temporary path does
  // not matter.
  EXPECT_TRUE(std::filesystem::equivalent(answer["ok"].get<std::string>(), host.data_dir()));
}

TEST(ShellThroughTestHost, EmitReachesEveryWindowThatMayListen) {
  // An existing database: no first-launch event joins the streams.
  TestHost::Options options;
  options.before_start = [](const std::filesystem::path& data) { velmora::testing::write_file(data / "meeting_minutes.sqlite", ""); };
  TestHost host(options);
  // The streams are opened before the first emit, so that no event can be sent before they listen.
  auto main = host.events("main");
  auto widget = host.events("recorder-widget");
  auto stranger = host.events("visitor");
  EXPECT_EQ(host.invoke("main", "plugin:event|emit", {{"event", "templates-changed"}, {"payload", {{"id", 7}}}}),
            ok(nullptr));
  // The sender gets a normal answer although the target will receive nothing; delivery is not
  // reported back.
  EXPECT_EQ(host.invoke("main", "plugin:event|emit_to",
                        {{"target", "visitor"}, {"event", "for-visitor"}, {"payload", 1}}),
            ok(nullptr));
  for (auto* stream : {main.get(), widget.get()}) {
    auto event = stream->next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->name, "templates-changed");
    EXPECT_EQ(event->data, Json({{"id", 7}}));
  }
  // Neither the event for all windows nor the one addressed to visitor arrives, so the right to
  // listen is checked on delivery as well.
  EXPECT_EQ(stranger->next(500ms), std::nullopt);
  // The widget received an event above but may not send one: listening and emitting are granted
  // separately.
  EXPECT_EQ(host.invoke("recorder-widget", "plugin:event|emit", {{"event", "x"}}),
            err("Command plugin:event|emit not allowed in window recorder-widget"));
  EXPECT_EQ(host.invoke("main", "plugin:event|emit", {{"event", "bad name"}}),
            err("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
  // After its one event the main window stays quiet: the targeted event and the two refused ones
  // did not leak into its stream.
  EXPECT_EQ(main->next(300ms), std::nullopt);
}

}  // namespace
}  // namespace velmora
