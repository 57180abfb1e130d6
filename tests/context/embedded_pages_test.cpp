// The fixture table served to real WebKitGTK windows (Xvfb) the way the desktop serves
// the program's own: pages reached through the path rule, and inline scripts that run
// only while their text matches the hash in the page's policy.
#include <gtest/gtest.h>

#include "context/app_context.h"
#include "fixture_assets.h"
#include "harness.h"
#include "hosts/shell/embedded_asset_source.h"

namespace velmora {
namespace {

using testing::ShellHarness;

std::shared_ptr<const context::AppContext> fixture_context() {
  static auto context = context::create_app_context(
      std::shared_ptr<const context::EmbeddedAssets>(std::shared_ptr<const context::EmbeddedAssets>(),
                                                     &testing::fixture_embedded_assets()));
  return context;
}

class EmbeddedPages : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    harness_ = ShellHarness::start({}, &why);
    if (!harness_) GTEST_SKIP() << "no display: " << why;
  }
  void TearDown() override {
    if (harness_) harness_->close_all();
  }
  ShellHarness* harness_ = nullptr;
};

TEST_F(EmbeddedPages, APageWithAQueryLoadsAndItsScriptsSeeTheQuery) {
  harness_->set_assets(platform::embedded_asset_source(fixture_context()));
  ASSERT_TRUE(harness_->open("main", "meeting-details?id=x&source=recording"));
  auto seen = harness_->eval("main", R"JS(
    return {
      title: document.title,
      query: document.documentElement.dataset.query,
      first: window.firstRan === true,
      second: window.secondRan === true,
      comment: window.commentRan === true,
      chunk: window.chunkLoaded === true,
    };
  )JS");
  ASSERT_TRUE(seen.has_value()) << seen.error();
  EXPECT_EQ((*seen)["title"], "Meeting details");
  EXPECT_EQ((*seen)["query"], "?id=x&source=recording");
  EXPECT_EQ((*seen)["first"], true);
  EXPECT_EQ((*seen)["second"], true);
  EXPECT_EQ((*seen)["comment"], false);
  EXPECT_EQ((*seen)["chunk"], true);
}

TEST_F(EmbeddedPages, AnInlineScriptOneCharacterOffItsHashDoesNotRun) {
  auto served = platform::embedded_asset_source(fixture_context());
  // The page as packed, then one character of its first inline script changed on the
  // way out; the policy still carries the packed hashes.
  harness_->set_assets([served](const std::string& path) {
    auto response = served(path);
    if (path == "/meeting-details") {
      // ";" to ",": the same statements, as one comma expression.
      auto at = response.body.find("window.firstRan = true;");
      if (at != std::string::npos) response.body[at + 22] = ',';
    }
    return response;
  });
  ASSERT_TRUE(harness_->open("main", "meeting-details"));
  auto seen = harness_->eval("main", "return [window.firstRan === undefined, window.secondRan === true];");
  ASSERT_TRUE(seen.has_value()) << seen.error();
  EXPECT_EQ(*seen, core::Json::parse("[true, true]"));
}

TEST_F(EmbeddedPages, TheHomePageShowsItsWindowLabelThroughTheBridge) {
  harness_->set_assets(platform::embedded_asset_source(fixture_context()));
  ASSERT_TRUE(harness_->open("main", "no/such/page"));
  EXPECT_TRUE(harness_->wait_until("main", "return document.getElementById('label').textContent === 'main';"));
  auto page = harness_->eval("main", "return document.documentElement.dataset.page;");
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(*page, "home");
}

}  // namespace
}  // namespace velmora
