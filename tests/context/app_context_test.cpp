// The built-in application context: configuration, version, icon, and the resolved
// command-permission table.
#include "context/app_context.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

using namespace velmora::context;

namespace {

// Checks the values built into the program by generating a context and reading it back: product
// data, main window, policies, icon and the table of permitted commands. The permission tests
// depend on the capabilities: the built-in ones must give an exact table, and appended ones must
// either resolve into further grants or make generation throw. The last two tests call the window
// pattern matcher and the version parser directly with tables of accepted and rejected input.
TEST(AppContext, HoldsTheBuiltInConfiguration) {
  auto context = generate_app_context(nullptr);
  const auto& config = context.configuration;
  EXPECT_EQ(config.product_name, "Velmora");
  EXPECT_EQ(config.version, "0.4.8");
  EXPECT_EQ(config.identifier, "com.velmora.app");
  EXPECT_FALSE(config.global_script_object);
  EXPECT_EQ(context.package.version.major, 0u);
  EXPECT_EQ(context.package.version.minor, 4u);
  EXPECT_EQ(context.package.version.patch, 8u);
  EXPECT_EQ(context.package.description, "Privacy-first local AI meeting recorder");
  EXPECT_EQ(context.package.package_name, "velmora");

  ASSERT_EQ(config.windows.size(), 1u);
  const auto& main = config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Velmora");
  EXPECT_EQ(main.size.width, 1440);
  EXPECT_EQ(main.size.height, 900);
  ASSERT_TRUE(main.min_size);
  EXPECT_EQ(main.min_size->width, 980);
  EXPECT_EQ(main.min_size->height, 640);
  EXPECT_TRUE(main.maximized);
  EXPECT_TRUE(main.create_at_start && main.visible && main.resizable && main.decorations);
  ASSERT_TRUE(main.background_color);
  // With no channel above 255, the sum of 1020 is reached only when all four are 255, which is
  // opaque white.
  EXPECT_EQ(main.background_color->red + main.background_color->green + main.background_color->blue +
                main.background_color->alpha,
            4 * 255);
  EXPECT_EQ(main.theme, velmora::platform::WindowTheme::Light);
  EXPECT_TRUE(main.drag_drop_enabled);

  EXPECT_EQ(config.release_csp, (ContentSecurityPolicy{{"default-src", "'self'"},
                                                       {"connect-src", "'self'"},
                                                       {"img-src", "'self' data:"},
                                                       {"style-src", "'self' 'unsafe-inline'"}}));
  // Kept out of the configuration: a page's policy gets its script-src when script hashes are
  // added to it.
  EXPECT_EQ(config.release_csp.count("script-src"), 0u);
  EXPECT_EQ(config.development_csp.at("connect-src"), "'self' http://localhost:3118 ws://localhost:3118");

  std::vector<std::string> order;
  for (const auto& c : config.capabilities) order.push_back(c.identifier);
  // Vectors compare element by element, so the order of the capabilities is pinned as well as
  // their names.
  EXPECT_EQ(order, (std::vector<std::string>{"main", "recording-prompt", "stop-recording-prompt", "recorder-widget"}));
}

TEST(AppContext, DefaultWindowIconIsADotOnATransparentCorner) {
  auto icon = generate_app_context(nullptr).default_window_icon;
  // At 4 bytes a pixel, 4096 bytes are 1024 pixels, a square with a side of 32.
  ASSERT_EQ(icon.size(), 4096u);
  // Rows follow each other without padding. For a side of 32, pixel (16, 16) starts at (16 * 32 +
  // 16) * 4 = 2112; byte 0 is red and byte 3 is alpha.
  auto pixel = [&](std::size_t x, std::size_t y) { return &icon[(y * kWindowIconSide + x) * 4]; };
  EXPECT_EQ(pixel(0, 0)[3], 0) << "corner is transparent";
  EXPECT_EQ(pixel(16, 16)[3], 255);
  EXPECT_GT(pixel(16, 16)[0], 200) << "the centre is red";
  EXPECT_EQ(icon, draw_default_window_icon());
}

TEST(AppContext, PermissionTableHasTheGrantedCommandsWithTheirGrants) {
  auto context = generate_app_context(nullptr);
  const auto& entries = context.allowed_commands.entries();
  // Equal to the sum of the per-plug-in counts further down, so a command added to or taken from a
  // built-in set changes both places.
  EXPECT_EQ(entries.size(), 114u);
  const std::set<std::string> every_window = {"main", "recorder-widget", "recording-prompt", "stop-recording-prompt"};
  for (const auto& [command, grants] : entries) {
    // A multiset, so that a window granted the same command twice is seen twice.
    std::multiset<std::string> windows;
    for (const auto& grant : grants) {
      EXPECT_TRUE(grant.local) << command;
      EXPECT_TRUE(grant.webviews.empty()) << command;
      windows.insert(grant.windows.begin(), grant.windows.end());
    }
    if (command == "plugin:event|listen" || command == "plugin:event|unlisten" ||
        command == "plugin:window|start_dragging") {
      // Duplicates are folded for the comparison of names; the count of grants below then shows
      // that there is one for each of the four capabilities.
      EXPECT_EQ(std::set<std::string>(windows.begin(), windows.end()), every_window) << command;
      EXPECT_EQ(grants.size(), 4u) << command;
    } else if (command == "plugin:notification|is_permission_granted") {
      // The main window gets this command by two routes, and both are kept in the table.
      EXPECT_EQ(windows, (std::multiset<std::string>{"main", "main"})) << command;
    } else {
      EXPECT_EQ(windows, std::multiset<std::string>{"main"}) << command;
    }
  }
  // Per plug-in: how many commands the table holds.
  std::map<std::string, int> per_plugin;
  // The key is the text before the bar: "plugin:event|listen" counts under "plugin:event". A
  // command without a bar would count under its whole name and fail the comparison.
  for (const auto& [command, grants] : entries) per_plugin[command.substr(0, command.find('|'))]++;
  EXPECT_EQ(per_plugin, (std::map<std::string, int>{{"plugin:app", 8},
                                                    {"plugin:event", 4},
                                                    {"plugin:menu", 22},
                                                    {"plugin:notification", 16},
                                                    {"plugin:path", 8},
                                                    {"plugin:resources", 1},
                                                    {"plugin:store", 14},
                                                    {"plugin:tray", 12},
                                                    {"plugin:window", 29}}));
  // Nothing of the dialog, autostart, webview or image sets is granted.
  for (const char* absent : {"plugin:dialog|open", "plugin:autostart|enable", "plugin:webview|print",
                             "plugin:image|new", "plugin:window|set_size", "plugin:window|set_title"}) {
    EXPECT_EQ(entries.count(absent), 0u) << absent;
  }
}

TEST(AppContext, UnknownPermissionOrWindowPatternFailsTheBuild) {
  struct Case {
    const char* permission;
    const char* window;
    const char* message;
  };
  // The first three rows pair a good window with a bad permission, the last two a good permission
  // with a bad window, so each failure has one cause. Messages are matched as parts of the full
  // text.
  const Case cases[] = {
      {"core:window:allow-fly", "main", "unknown permission \"core:window:allow-fly\" in capability \"broken\""},
      {"core:event:deny-listen", "main", "unknown permission \"core:event:deny-listen\""},
      {"store", "main", "unknown permission \"store\""},
      {"core:event:default", "", "invalid window label pattern \"\" in capability \"broken\""},
      {"core:event:default", "main window", "invalid window label pattern \"main window\""},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that one broken capability does not reach the next case.
    auto capabilities = builtin_capabilities();
    capabilities.push_back(WindowCapability{.identifier = "broken",
                                            .description = "",
                                            .windows = {c.window},
                                            .permissions = {"core:app:default", c.permission}});
    try {
      generate_app_context(nullptr, capabilities);
      // Reached only when nothing was thrown. An exception that is not a logic_error passes the
      // catch and fails the test too.
      ADD_FAILURE() << c.permission << " / " << c.window << ": built";
    } catch (const std::logic_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // The same identifiers in their known forms resolve.
  auto capabilities = builtin_capabilities();
  capabilities.push_back(WindowCapability{.identifier = "extra",
                                          .description = "",
                                          .windows = {"widget-*"},
                                          .permissions = {"core:window:allow-set-size", "dialog:default"}});
  auto context = generate_app_context(nullptr, capabilities);
  // The built-in table has neither set_size nor dialog commands, so these two grants can only come
  // from the capability added above.
  EXPECT_TRUE(context.allowed_commands.allows("plugin:window|set_size", "widget-7"));
  // The star also matches nothing, so the bare prefix "widget-" is covered.
  EXPECT_TRUE(context.allowed_commands.allows("plugin:dialog|open", "widget-"));
  EXPECT_FALSE(context.allowed_commands.allows("plugin:dialog|open", "main"));
}

TEST(AppContext, WindowPatternsMatchLikeGlobs) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  // A star takes any run of characters, even an empty one, and a question mark exactly one. In
  // "axxbyyc" the stars of "a*b*c" take "xx" and "yy"; without the final c there is no match. The
  // pattern must cover the whole label, and case counts.
  const Case cases[] = {
      {"main", "main", true},        {"main", "Main", false},       {"main", "main2", false},
      {"main", "mai", false},        {"*", "anything", true},       {"*", "", true},
      {"rec*", "recorder-widget", true}, {"*-prompt", "stop-recording-prompt", true},
      {"*-prompt", "prompt", false}, {"a?c", "abc", true},          {"a?c", "ac", false},
      {"a*b*c", "axxbyyc", true},    {"a*b*c", "axxbyy", false},    {"**", "x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(window_pattern_matches(c.pattern, c.label), c.matches) << c.pattern << " vs " << c.label;
  }
}

TEST(AppContext, SemanticVersionsParseStrictly) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Rejected are a leading zero, fewer or more than three numbers, a letter as a number, an empty
  // pre-release part and a "v" prefix.
  const Case cases[] = {
      {"0.4.8", true},     {"1.2.3-beta.1", true}, {"1.2.3+build.5", true}, {"1.2.3-rc.1+b", true},
      {"01.2.3", false},   {"1.2", false},         {"1.2.3.4", false},      {"1.2.x", false},
      {"1.2.3-", false},   {"1.2.3-a..b", false},  {"", false},             {"v1.2.3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_semantic_version(c.text).has_value(), c.valid) << c.text;
  // The hyphen opens the pre-release part and the plus sign opens the build part; neither
  // separator is kept in the fields.
  auto v = parse_semantic_version("10.20.30-alpha+exp");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 10u);
  EXPECT_EQ(v->minor, 20u);
  EXPECT_EQ(v->patch, 30u);
  EXPECT_EQ(v->pre_release, "alpha");
  EXPECT_EQ(v->build, "exp");
}

}  // namespace
