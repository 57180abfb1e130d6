// The navigation policy in a real window: pages stay on the program's origin.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "harness.h"
#include "hosts/shell/navigation_policy.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

using core::Json;
using testing::ShellHarness;

// Calls the policy function directly, so no window or display is needed. Despite its name,
// block_non_app_navigation returns true when the address may load.
TEST(NavigationPolicy, RefusesEveryOtherOriginAndKeepsTheProgramsOwn) {
  struct Case {
    const char* target;
    bool allowed;
  };
  const Case cases[] = {
      {"velmora://localhost/settings", true},
      {"velmora://localhost:8080/", true},
      {"VELMORA://localhost/x", true},  // the scheme is lower-cased by parsing
      {"https://example.com/", false},
      {"http://velmora.localhost:8080/", false},
      {"http://localhost:3118/", false},
      {"velmora://LOCALHOST/", false},  // a custom scheme's host keeps its case
      {"velmora://localhost./", false},
      {"about:blank", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::block_non_app_navigation(c.target), c.allowed) << c.target;
}

// An object address is judged by the origin written after "blob:". The outer scheme may be in any
// case, but the inner host must match exactly, and a blob made by an opaque origin ("null") is
// foreign.
TEST(NavigationPolicy, OnlyObjectAddressesMadeByTheProgramsPagesCountAsItsOwn) {
  struct Case {
    const char* target;
    bool own;
  };
  const Case cases[] = {
      {"blob:velmora://localhost/0dc857e9-4965-498b-97f5-0709564f1d22", true},
      {"BLOB:velmora://localhost/0dc857e9", true},
      {"blob:https://example.com/0dc857e9", false},
      {"blob:null/0dc857e9", false},
      {"blob:velmora://LOCALHOST/0dc857e9", false},
      {"blob://velmora://localhost/0dc857e9", false},  // a host: no object address
      {"velmora://localhost/index.html", false},        // a page, not an object address
      {"data:text/plain,hello", false},
      {"blob:", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::is_app_object_url(c.target), c.own) << c.target;
}

TEST(NavigationPolicy, AWindowStaysOnItsPageAndTheRefusalIsLoggedWithoutTheAddress) {
  std::string why;
  auto* harness = ShellHarness::start({}, &why);
  if (!harness) GTEST_SKIP() << "no display: " << why;
  // Every path gets this same page, so both index.html and the later /settings load, and the link
  // is there to click.
  harness->set_assets([](const std::string&) { return testing::html_page("<a id='out' href='https://example.com/'>out</a>"); });

  velmora::testing::TempDir logs;
  std::mutex mutex;
  std::vector<std::string> lines;
  log::LoggerOptions options;
  options.log_dir = logs.path();
  // The callback can run on the window's thread while the test reads the lines, hence the lock.
  options.console = [&](std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  };
  ASSERT_TRUE(log::install_logger(options));
  log::set_max_level(log::Level::Info);

  ASSERT_TRUE(harness->open("main", "index.html"));
  const char* refused[] = {"https://example.com/", "http://velmora.localhost:8080/", "http://localhost:3118/"};
  for (const char* target : refused) {
    // dump() turns the address into a quoted script string. Assigning location.href only starts a
    // navigation, so the script still gets to return its answer.
    ASSERT_TRUE(harness->eval("main", std::string("location.href = ") + Json(target).dump() + "; return true;"));
  }
  ASSERT_TRUE(harness->eval("main", "document.getElementById('out').click(); window.open('https://example.com/'); return true;"));
  // A refused navigation gives no event to wait for, so the test allows time for a wrong one to
  // show in the address.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(harness->eval("main", "return location.href;").value(), "velmora://localhost/index.html");
  EXPECT_EQ(harness->shell().labels(), std::vector<std::string>{"main"}) << "no window is opened for a page";

  ASSERT_TRUE(harness->eval("main", "location.href = '/settings'; return true;"));
  // Polling rides out the change of document: an eval that fails midway counts as "not yet".
  EXPECT_TRUE(harness->wait_until("main", "return location.pathname === '/settings' && document.readyState === 'complete';"));
  log::flush();
  {
    std::lock_guard lock(mutex);
    std::size_t blocked = 0;
    for (const auto& line : lines) {
      const auto at = line.find("WARN app_lib::navigation: Blocked WebView navigation to a non-application origin");
      if (at == std::string::npos) continue;
      ++blocked;
      // The time stamp in front carries digits of its own; only the message may not name the address.
      const std::string message = line.substr(at);
      EXPECT_EQ(message.find("example.com"), std::string::npos) << line;
      EXPECT_EQ(message.find("3118"), std::string::npos) << line;
      EXPECT_EQ(message.find("8080"), std::string::npos) << line;
    }
    // A lower bound, because window.open is a fifth attempt whose logging is not required here.
    EXPECT_GE(blocked, 4u) << "three moves and a link";
  }
  // The console callback refers to this test's locals, so the logger has to go before they do.
  log::uninstall_logger_for_tests();
  // The shell is shared by the whole process, and a window left open would still hold the label
  // "main" for the next test.
  harness->close_all();
}

}  // namespace
}  // namespace velmora
