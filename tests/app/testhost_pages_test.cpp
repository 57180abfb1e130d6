// velmora-testhost serves the program's embedded pages over HTTP exactly as the desktop
// serves them: the same bytes, content types and policies, under its own origin.
#include <httplib.h>

#include <gtest/gtest.h>

#include <map>

#include "context/app_context.h"
#include "context/asset_server.h"
#include "context/program_assets.h"
#include "support/testhost.h"

namespace velmora {
namespace {

const context::ContentSecurityPolicy& release_policy() {
  static const auto context = context::generate_app_context(nullptr);
  return context.configuration.release_csp;
}

TEST(TesthostPages, ServesEveryEmbeddedFileWithTheDesktopsBytesAndHeaders) {
  velmora::testing::TestHost host;
  httplib::Client client("127.0.0.1", host.port());
  const auto& table = context::program_embedded_assets();
  ASSERT_TRUE(table.find("/index.html"));

  std::vector<std::string> targets = {"/", "/settings", "/settings/", "/recording%2Dprompt.html",
                                      "/meeting-details?id=x&source=recording", "/no/such/page", "/404"};
  for (const auto& file : table.files) targets.emplace_back(file.key);
  for (const auto& target : targets) {
    auto expected = context::serve_embedded_asset(table, release_policy(), "velmora://localhost" + target, host.base_url());
    auto reply = client.Get(target);
    ASSERT_TRUE(reply) << target;
    EXPECT_EQ(reply->status, expected.status) << target;
    EXPECT_EQ(reply->body, expected.body) << target;
    EXPECT_EQ(reply->get_header_value("Content-Type"), expected.content_type) << target;
    std::map<std::string, std::string> headers(expected.headers.begin(), expected.headers.end());
    EXPECT_EQ(reply->get_header_value("Access-Control-Allow-Origin"), host.base_url()) << target;
    EXPECT_EQ(reply->get_header_value("Content-Security-Policy"), headers["Content-Security-Policy"]) << target;
  }
  // The percent-encoded name is the prompt page, with its own policy.
  auto prompt = client.Get("/recording%2Dprompt.html");
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->body, *table.get("/recording-prompt.html"));
  EXPECT_NE(prompt->get_header_value("Content-Security-Policy").find("script-src 'self' 'sha256-"), std::string::npos);
  auto payload = client.Get("/favicon.ico");
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->get_header_value("Content-Type"), "image/vnd.microsoft.icon");
  EXPECT_FALSE(payload->has_header("Content-Security-Policy"));
}

}  // namespace
}  // namespace velmora
