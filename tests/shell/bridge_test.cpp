// The page bridge of the real shell: a fixture page calls commands through
// `window.__VELMORA_IPC__` and receives events, in a WebKitGTK window under Xvfb.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/plugins/plugins.h"
#include "commands/entry.h"
#include "commands/table.h"
#include "context/app_context.h"
#include "core/app_origin.h"
#include "harness.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

using core::Json;
using testing::ShellHarness;

// The context is a function-local static, built on the first call and shared by every test in the
// process. Tests keep their own state in the fixture's `app_` and `count_` instead.
std::shared_ptr<const context::AppContext> app_context() {
  static auto context = context::create_app_context(nullptr);
  return context;
}

// Each test gets a new command table, AppHandle and counter, wired to the harness in SetUp. The
// page's call goes through the harness's command handler to a CommandEntry, which looks at the
// permissions and runs the command from the table; events go the other way through `app_->events`.
class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    auto context = app_context();
    // Aliasing constructor: the pointer refers to the `allowed_commands` member but shares
    // ownership of the whole context, so the table cannot outlive the object it sits in.
    std::shared_ptr<const context::AllowedCommandTable> permissions(context, &context->allowed_commands);
    ShellHarness::Options options;
    // Event delivery is decided from the same permission table as the commands, so a window label
    // without a listen grant gets no events even if its page registers a listener.
    options.may_receive_events = testing::allowed_listeners(permissions);
    std::string why;
    harness_ = ShellHarness::start(options, &why);
    // Skipping here returns from SetUp at once, leaving `harness_` null and the rest unbuilt. The
    // test body does not run then, but TearDown still does.
    if (!harness_) GTEST_SKIP() << "no display: " << why;

    app_ = std::make_shared<core::AppHandle>();
    app_->events = harness_->events();
    auto table = std::make_shared<commands::CommandTable>();
    using namespace commands;
    // `arg<Json>("value")` names the key taken from the page's arguments object; a call without
    // that key fails with an error naming the command and the key.
    table->immediate("echo", [](Json value) { return value; }, arg<Json>("value"));
    // The reply comes at least 50 ms after the call, so the page's promise has to stay pending and
    // be settled later.
    table->task(
        "slow_echo",
        [](Json value) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          return value;
        },
        arg<Json>("value"));
    table->immediate("fail", []() -> std::expected<Json, std::string> {
      return std::unexpected(std::string("it failed \"badly\""));
    });
    // Answers the value after the increment, so the first run gives 1. The count lives in the
    // fixture, which lets a test read from C++ how often the command really ran.
    table->immediate("count", [this]() { return ++count_; });
    table->task("bytes", [](int size) {
      Bytes out(static_cast<std::size_t>(size));
      // The bytes count down from 255 and start over every 256: index 0 gives 255, index 255 gives
      // 0, index 256 gives 255 again. For size 70000 the last index is 69999, 69999 % 256 is 111,
      // and the last byte is 255 - 111 = 144.
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(255 - i % 256);
      return out;
    }, arg<int>("size"));
    app::plugins::register_plugin_commands(
        *table, {.context = context, .windows = std::make_shared<platform::FakeWindowLayer>()});
    // The entry shares `app_` rather than copying the handle's contents, so a test can still
    // change it after SetUp, as the nesting test does with `paths.data_dir`.
    auto entry = std::make_shared<CommandEntry>(table, app_, core::desktop_origin(), permissions);
    // The handler holds the entry by shared_ptr, which keeps it and its table alive after SetUp
    // returns.
    harness_->set_command_handler([entry](CommandRequest request) { entry->handle(std::move(request)); });
    harness_->set_assets([](const std::string& path) {
      if (path == "/" || path == "/index.html") return testing::html_page("<p>fixture</p>");
      platform::AssetResponse missing;
      missing.status = 404;
      return missing;
    });
  }

  void TearDown() override {
    // Null when SetUp skipped for want of a display.
    if (harness_) harness_->close_all();
  }

  ShellHarness* harness_ = nullptr;
  std::shared_ptr<core::AppHandle> app_;
  std::atomic<int> count_{0};
};

// One page script makes all the calls and returns a single object, checked field by field below.
// `settle` turns a rejected promise into `{err: ...}`, so an expected failure does not end the
// script.
TEST_F(Bridge, CommandsAnswerValuesAndErrorsToThePage) {
  ASSERT_TRUE(harness_->open("main", "index.html"));
  auto result = harness_->eval("main", R"JS(
    const ipc = window.__VELMORA_IPC__;
    const out = { label: ipc.label, os: ipc.os, frozen: Object.isFrozen(ipc) };
    out.echo = await ipc.invoke("echo", { value: { a: [1, "x", null], b: true } });
    out.slow = await ipc.invoke("slow_echo", { value: 5 });
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
    out.fail = await settle(ipc.invoke("fail", {}));
    out.missing = await settle(ipc.invoke("missing", {}));
    out.badArgs = await settle(ipc.invoke("echo", {}));
    out.version = await ipc.invoke("plugin:app|version", {});
    const describe = (v) => ({ isUint8Array: v instanceof Uint8Array, length: v.length,
                               first: Array.from(v.slice(0, 3)), last: v.length ? v[v.length - 1] : null });
    out.bytes = describe(await ipc.invoke("bytes", { size: 70000 }));
    out.noBytes = describe(await ipc.invoke("bytes", { size: 0 }));
    out.globals = Object.keys(window).filter((k) => /velmora|ipc|invoke/i.test(k));
    return out;
  )JS");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["label"], "main");
  EXPECT_EQ((*result)["os"], "linux");
  EXPECT_EQ((*result)["frozen"], true);
  EXPECT_EQ((*result)["echo"], Json::parse(R"({"a": [1, "x", null], "b": true})"));
  EXPECT_EQ((*result)["slow"], 5);
  EXPECT_EQ((*result)["fail"], Json({{"err", "it failed \"badly\""}}));
  EXPECT_EQ((*result)["missing"], Json({{"err", "Command missing not found"}}));
  EXPECT_EQ((*result)["badArgs"],
            Json({{"err", "invalid args `value` for command `echo`: command echo missing required key value"}}));
  EXPECT_EQ((*result)["version"], "0.4.8");
  // A bytes answer arrives as a Uint8Array, never as a JSON array of numbers.
  EXPECT_EQ((*result)["bytes"], Json::parse(R"({"isUint8Array": true, "length": 70000, "first": [255, 254, 253], "last": 144})"));
  // An empty answer must still be a Uint8Array and not null or a plain array. `last` is null
  // because the script does not index into an empty array.
  EXPECT_EQ((*result)["noBytes"], Json::parse(R"({"isUint8Array": true, "length": 0, "first": [], "last": null})"));
  // Object.keys lists enumerable properties only, and the pattern ignores case, so
  // `__VELMORA_IPC__` itself would show up here if it were enumerable.
  EXPECT_EQ((*result)["globals"], Json::array()) << "the bridge object is not enumerable and no key is exposed";
}

// Posts the raw message with the key instead of using `invoke`, because only then does the script
// see the reply's `bytes` address and can fetch it twice. The first fetch uses the address up; the
// second gets the same 404 as an id that was never given out.
TEST_F(Bridge, ABytesAnswerIsFetchedOnceFromItsOwnAddress) {
  ASSERT_TRUE(harness_->open("main", "index.html"));
  auto result = harness_->eval("main", R"JS(
    const reply = await window.webkit.messageHandlers.velmora.postMessage(
        { key: )JS" + Json(harness_->invocation_key()).dump() + R"JS(, cmd: "bytes", args: '{"size": 3}' });
    const first = await fetch(reply.bytes);
    const body = Array.from(new Uint8Array(await first.arrayBuffer()));
    const second = await fetch(reply.bytes);
    const unknown = await fetch("velmora://localhost/__velmora_bytes/00000000-0000-4000-8000-000000000000");
    return { type: first.headers.get("Content-Type"), body, again: second.status, unknown: unknown.status };
  )JS");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, Json::parse(R"({"type": "application/octet-stream", "body": [255, 254, 253], "again": 404, "unknown": 404})"));
}

TEST_F(Bridge, ACallWithoutTheKeyIsRefusedAndNothingRuns) {
  ASSERT_TRUE(harness_->open("main", "index.html"));
  auto result = harness_->eval("main", R"JS(
    const send = (message) => window.webkit.messageHandlers.velmora.postMessage(message)
        .then((v) => ({ ok: v }), (e) => ({ err: String(e && e.message !== undefined ? e.message : e) }));
    return [await send({ key: "wrong", cmd: "count", args: {} }),
            await send({ cmd: "count", args: {} }),
            await window.__VELMORA_IPC__.invoke("count", {})];
  )JS");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)[0], Json({{"err", "Invalid invocation key"}}));
  EXPECT_EQ((*result)[1], Json({{"err", "Invalid invocation key"}}));
  // The counter proves the refusals came before the command: had either unkeyed call run, this
  // answer would be 2 or 3.
  EXPECT_EQ((*result)[2], 1) << "only the keyed call ran";
  EXPECT_EQ(count_.load(), 1);
}

TEST_F(Bridge, AwkwardTextsCrossIntactBothWaysAndEventsKeepTheirOrder) {
  ASSERT_TRUE(harness_->open("main", "index.html"));
  // Holds what breaks careless quoting: both kinds of quotes, a closing script tag, a backslash,
  // the line separator U+2028 and a character of four UTF-8 bytes.
  const std::string text = "say \"hi\" 'there' </script><script>alert(1)</script> \\ \xE2\x80\xA8 line \xF0\x9F\x8E\x99 end";
  // The listener has to be in place before the first emit, since the test counts on every event
  // reaching `__got`.
  ASSERT_TRUE(harness_->eval("main", "window.__got = []; window.__VELMORA_IPC__.onEvent((n, p) => window.__got.push([n, p])); return true;"));
  auto echoed = harness_->eval("main", "return await window.__VELMORA_IPC__.invoke('echo', { value: " +
                                           Json(text).dump() + " });");
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ(*echoed, text);

  ASSERT_TRUE(harness_->events()->emit("fixture-text", Json{{"text", text}, {"n", nullptr}}));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(harness_->events()->emit("fixture-count", i));
  // One text event plus twenty counts make 21; the text is at index 0, so count `i` is expected at
  // `i + 1`.
  ASSERT_TRUE(harness_->wait_until("main", "return window.__got.length === 21;"));
  auto got = harness_->eval("main", "return window.__got;");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)[0], Json::array({"fixture-text", Json{{"text", text}, {"n", nullptr}}}));
  for (int i = 0; i < 20; ++i) EXPECT_EQ((*got)[i + 1], Json::array({"fixture-count", i})) << i;
}

// The same nesting limit as the test bridge's: arguments of exactly the limit reach the
// command, one level more is refused saying why, so the store can never be handed a
// value that would make its file unreadable at the next start.
TEST_F(Bridge, ArgumentsNestedTooDeeplyAreRefusedBeforeAnyCommandRuns) {
  velmora::testing::TempDir data;
  // Must be set before the store commands run, so that `deep.json` is written to this test's own
  // folder.
  app_->paths.data_dir = data.path();
  ASSERT_TRUE(harness_->open("main", "index.html"));
  auto result = harness_->eval("main", R"JS(
    const ipc = window.__VELMORA_IPC__;
    const nested = (levels) => { let v = []; for (let i = 1; i < levels; i++) v = [v]; return v; };
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
    const depth = (v) => Array.isArray(v) ? 1 + (v.length ? depth(v[0]) : 0) : 0;
    const out = {};
    // The arguments object is the first level.
    const echoed = await settle(ipc.invoke("echo", { value: nested(127) }));
    out.echoDepth = echoed.ok ? depth(echoed.ok) : echoed;
    out.echoTooDeep = await settle(ipc.invoke("echo", { value: nested(128) }));
    out.set = await settle(ipc.invoke("plugin:store|set", { store: "deep.json", key: "k", value: nested(127) }));
    out.setTooDeep = await settle(ipc.invoke("plugin:store|set", { store: "deep.json", key: "k", value: nested(128) }));
    out.save = await settle(ipc.invoke("plugin:store|save", { store: "deep.json" }));
    return out;
  )JS");
  ASSERT_TRUE(result) << result.error();
  const Json too_deep = {{"err", "The command's arguments are nested too deeply (more than 128 levels)"}};
  // The arguments object takes one level, so a value of 127 makes exactly 128 and passes, while
  // 128 makes 129 and is refused. `depth` measures the echoed value alone, hence 127.
  EXPECT_EQ((*result)["echoDepth"], 127);
  EXPECT_EQ((*result)["echoTooDeep"], too_deep);
  EXPECT_EQ((*result)["set"], Json({{"ok", nullptr}}));
  EXPECT_EQ((*result)["setTooDeep"], too_deep);
  EXPECT_EQ((*result)["save"], Json({{"ok", nullptr}}));
  // What was saved is read again, as at the next start.
  auto reread = core::parse_json(velmora::testing::read_file(data / "deep.json"));
  ASSERT_TRUE(reread) << reread.error().message;
  // The refused `set` used the same store and key, so a depth of 127 also shows that it did not
  // replace the accepted value.
  EXPECT_EQ(core::json_depth((*reread)["k"]), 127u);
}

TEST_F(Bridge, APromptWindowGetsEventsButNotTheAppCommands) {
  ASSERT_TRUE(harness_->open("recording-prompt", "index.html"));
  ASSERT_TRUE(harness_->open("visitor", "index.html"));
  // Both windows register a listener, so an empty list in `visitor` means that nothing was
  // delivered, not that nobody was listening.
  for (const char* label : {"recording-prompt", "visitor"}) {
    ASSERT_TRUE(harness_->eval(label, "window.__got = []; window.__VELMORA_IPC__.onEvent((n) => window.__got.push(n)); return true;"));
  }
  auto refused = harness_->eval("recording-prompt", R"JS(
    try { await window.__VELMORA_IPC__.invoke("plugin:app|version", {}); return "ran"; } catch (e) { return e; }
  )JS");
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(*refused, "Command plugin:app|version not allowed in window recording-prompt");

  ASSERT_TRUE(harness_->events()->emit("to-everyone", 1));
  ASSERT_TRUE(harness_->events()->emit_to("visitor", "to-visitor", 2));
  // Emitted after the event addressed to `visitor`, so a stray copy of that one in the prompt
  // window would show up between the two expected names.
  ASSERT_TRUE(harness_->events()->emit("last", 3));
  ASSERT_TRUE(harness_->wait_until("recording-prompt", "return window.__got.length === 2;"));
  EXPECT_EQ(harness_->eval("recording-prompt", "return window.__got;").value(), Json::array({"to-everyone", "last"}));
  EXPECT_EQ(harness_->eval("visitor", "return window.__got;").value(), Json::array()) << "no listen grant";
}

}  // namespace
}  // namespace velmora
