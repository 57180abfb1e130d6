// The program's own front end (the embedded build output) in the real shell under Xvfb:
// each page loads under the release content-security policy with nothing refused and no
// page error, its style sheet and both typefaces apply, its assets carry their content
// types, and the page's calls reach the back end and answer.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <set>

#include "app/plugins/plugins.h"
#include "commands/entry.h"
#include "commands/table.h"
#include "context/app_context.h"
#include "context/program_assets.h"
#include "core/app_origin.h"
#include "harness.h"
#include "hosts/shell/embedded_asset_source.h"

namespace velmora {
namespace {

using core::Json;
using testing::ShellHarness;

std::shared_ptr<const context::AppContext> program_app_context() {
  static auto context = context::create_app_context(context::shared_program_assets());
  return context;
}

// Runs in every document of the window before the page's own scripts: it keeps what the
// page would only print to its console (refusals of the policy, script errors, assets
// that failed to load, promises rejected with nobody listening).
constexpr const char* kTroubleRecorder = R"JS(
  window.__pageTrouble = [];
  const note = (text) => window.__pageTrouble.push(text);
  document.addEventListener("securitypolicyviolation", (e) =>
      note(`refused by ${e.violatedDirective}: ${e.blockedURI || "inline"}`));
  window.addEventListener("error", (e) => {
    if (e instanceof ErrorEvent) note(`error: ${e.message}`);
    else note(`failed to load: ${e.target && (e.target.src || e.target.href)}`);
  }, true);
  window.addEventListener("unhandledrejection", (e) => note(`unhandled rejection: ${e.reason}`));
)JS";

class ProgramPages : public ::testing::Test {
 protected:
  void SetUp() override {
    auto context = program_app_context();
    std::shared_ptr<const context::AllowedCommandTable> permissions(context, &context->allowed_commands);
    ShellHarness::Options options;
    options.may_receive_events = testing::allowed_listeners(permissions);
    std::string why;
    harness_ = ShellHarness::start(options, &why);
    if (!harness_) GTEST_SKIP() << "no display: " << why;

    app_ = std::make_shared<core::AppHandle>();
    app_->events = harness_->events();
    auto table = std::make_shared<commands::CommandTable>();
    table->immediate("get_secure_storage_status", [] { return Json{{"available", true}, {"error", nullptr}}; });
    table->immediate("get_onboarding_status", [] { return Json{{"completed", true}}; });
    app::plugins::register_plugin_commands(
        *table, {.context = context, .windows = std::make_shared<platform::FakeWindowLayer>()});
    auto entry = std::make_shared<commands::CommandEntry>(table, app_, core::desktop_origin(), permissions);
    harness_->set_command_handler([this, entry](commands::CommandRequest request) {
      {
        std::lock_guard lock(mutex_);
        called_.insert(request.name);
      }
      entry->handle(std::move(request));
    });
    harness_->set_assets(platform::embedded_asset_source(context));
  }

  void TearDown() override {
    if (harness_) harness_->close_all();
  }

  // Opens `page` in a window labelled `label`, then loads it again with the trouble
  // recorder in place from the document's start. The program's first pages take a while
  // on a busy machine (a fresh web process, every script compiled), so the waits are long.
  std::expected<void, std::string> open_watched(const std::string& label, const std::string& page) {
    platform::WindowConfig config;
    config.label = label;
    config.page = page;
    config.title = label;
    config.size = {640, 480};
    if (auto made = harness_->shell().create(config); !made) return made;
    if (!harness_->wait_until(label, "return document.readyState === 'complete' && location.protocol === 'velmora:';",
                              kLongWait)) {
      return std::unexpected(std::string("the page did not load"));
    }
    auto done = std::make_shared<std::promise<bool>>();
    auto watched = done->get_future();
    harness_->shell().post([this, label, done] {
      GtkWindow* window = harness_->shell().toolkit_window(label);
      GtkWidget* child = window ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
      if (!child || !WEBKIT_IS_WEB_VIEW(child)) return done->set_value(false);
      auto* view = WEBKIT_WEB_VIEW(child);
      WebKitUserScript* script = webkit_user_script_new(kTroubleRecorder, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
      webkit_user_script_unref(script);
      webkit_web_view_reload(view);
      done->set_value(true);
    });
    if (watched.wait_for(kLongWait) != std::future_status::ready || !watched.get()) {
      return std::unexpected(std::string("no web view to watch"));
    }
    const std::string loaded = "return Array.isArray(window.__pageTrouble) && document.readyState === 'complete';";
    if (!harness_->wait_until(label, loaded, kLongWait)) {
      return std::unexpected(std::string("the watched page did not load"));
    }
    return {};
  }

  static constexpr std::chrono::seconds kLongWait{90};

  std::set<std::string> called() {
    std::lock_guard lock(mutex_);
    return called_;
  }

  ShellHarness* harness_ = nullptr;
  std::shared_ptr<core::AppHandle> app_;
  std::mutex mutex_;
  std::set<std::string> called_;
};

// What a page looks like once drawn: its frame, whether its style sheet applies, the typeface of its
// text, whether both typefaces' files loaded, and what went wrong.
constexpr const char* kPageState = R"JS(
  await document.fonts.ready;
  const load = async (family) => {
    const faces = await document.fonts.load(`16px "${family}"`);
    return faces.length > 0 && faces.every((f) => f.status === "loaded");
  };
  const sheets = Array.from(document.styleSheets).filter((s) => s.href && s.href.includes("/assets/"));
  const root = document.getElementById("root");
  return {
    frame: document.documentElement.dataset.frame ?? null,
    drawn: root !== null && root.childElementCount > 0,
    styled: sheets.length > 0 &&
        getComputedStyle(document.documentElement).getPropertyValue("--font-sans").includes("Inter"),
    bodyFont: getComputedStyle(document.body).fontFamily.split(",")[0].replaceAll('"', "").trim(),
    sans: await load("Inter Variable"),
    mono: await load("JetBrains Mono Variable"),
    trouble: window.__pageTrouble,
  };
)JS";

TEST_F(ProgramPages, EachPageLoadsUnderThePolicyWithItsStylesAndTypefaces) {
  struct Case {
    std::string label;
    std::string page;
    std::string frame;
  };
  const Case cases[] = {
      {"main", "index.html", "main"},
      {"main", "settings.html", "main"},
      {"main", "404.html", "main"},
      {"recorder-widget", "recorder-widget.html", "bare"},
      {"recording-prompt", "recording-prompt.html", "bare"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + " on " + c.page);
    auto opened = open_watched(c.label, c.page);
    ASSERT_TRUE(opened) << opened.error();
    // The page's own part (loaded on demand) is in place: inside the main frame's page
    // area, or the bare frame itself.
    const std::string drawn = R"JS(
      const root = document.getElementById("root");
      const page = document.querySelector("main") ?? root?.firstElementChild;
      return page != null && page.childElementCount > 0;
    )JS";
    if (!harness_->wait_until(c.label, drawn, kLongWait)) {
      auto seen = harness_->eval(
          c.label, "return { html: document.body.innerHTML.slice(0, 1500), trouble: window.__pageTrouble };");
      FAIL() << "the page never drew: " << (seen ? seen->dump(1) : seen.error());
    }
    auto state = harness_->eval(c.label, kPageState, kLongWait);
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ((*state)["trouble"], Json::array());
    EXPECT_EQ((*state)["frame"], c.frame);
    EXPECT_EQ((*state)["drawn"], true);
    EXPECT_EQ((*state)["styled"], true) << "the style sheet did not apply";
    EXPECT_EQ((*state)["bodyFont"], "Inter Variable");
    EXPECT_EQ((*state)["sans"], true) << "Inter did not load";
    EXPECT_EQ((*state)["mono"], true) << "JetBrains Mono did not load";
    if (const char* dir = std::getenv("VELMORA_SNAPSHOT_DIR")) {
      auto png = std::make_shared<std::promise<std::expected<std::string, std::string>>>();
      auto taken = png->get_future();
      harness_->shell().post([this, label = c.label, png] {
        harness_->shell().snapshot(label, [png](auto image) { png->set_value(std::move(image)); });
      });
      if (taken.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
        if (auto image = taken.get()) std::ofstream(std::string(dir) + "/" + c.label + "-" + c.page + ".png") << *image;
      }
    }
    harness_->close_all();
  }
}

// The watch itself: a page whose policy lacks the theme script's hash has that script
// refused, and the refusal is seen.
TEST_F(ProgramPages, ARefusedInlineScriptIsSeen) {
  harness_->set_assets([real = platform::embedded_asset_source(program_app_context())](const std::string& path) {
    auto answer = real(path);
    for (auto& [name, value] : answer.headers) {
      if (name == "Content-Security-Policy") value = "default-src 'self'";
    }
    return answer;
  });
  auto opened = open_watched("main", "404.html");
  ASSERT_TRUE(opened) << opened.error();
  auto trouble = harness_->eval("main", "return window.__pageTrouble;");
  ASSERT_TRUE(trouble) << trouble.error();
  ASSERT_TRUE(trouble->is_array() && !trouble->empty()) << trouble->dump();
  EXPECT_TRUE((*trouble)[0].get<std::string>().starts_with("refused by script-src")) << trouble->dump();
}

TEST_F(ProgramPages, ThePageCallsTheBackEndAndItsAnswersArrive) {
  auto opened = open_watched("main", "index.html");
  ASSERT_TRUE(opened) << opened.error();
  auto result = harness_->eval("main", R"JS(
    return { version: await window.__VELMORA_IPC__.invoke("plugin:app|version", {}), trouble: window.__pageTrouble };
  )JS");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["version"], "0.4.8");
  EXPECT_EQ((*result)["trouble"], Json::array());
  // The page's own start asked for these through its bridge module.
  auto asked = called();
  EXPECT_TRUE(asked.contains("get_secure_storage_status"));
  EXPECT_TRUE(asked.contains("plugin:event|listen"));
}

TEST_F(ProgramPages, AssetsCarryTheirContentTypes) {
  auto opened = open_watched("main", "index.html");
  ASSERT_TRUE(opened) << opened.error();
  auto result = harness_->eval("main", R"JS(
    const type = async (address) => {
      const answer = await fetch(address);
      return answer.ok ? answer.headers.get("Content-Type") : `status ${answer.status}`;
    };
    const script = document.querySelector("script[type=module]").getAttribute("src");
    const sheet = document.querySelector("link[rel=stylesheet]").getAttribute("href");
    const sheetText = await (await fetch(sheet)).text();
    const font = sheetText.match(/\/assets\/inter-latin-wght-normal-[^)"']*\.woff2/)[0];
    return [await type("/index.html"), await type(script), await type(sheet), await type(font),
            await type("/app-icon.png"), await type("/favicon.ico")];
  )JS");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, Json::parse(R"(["text/html", "text/javascript", "text/css", "application/font-woff",
                                     "image/png", "image/vnd.microsoft.icon"])"));
}

}  // namespace
}  // namespace velmora
