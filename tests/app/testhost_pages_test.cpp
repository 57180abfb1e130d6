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

// The context is made once, on the first call, and kept until the process ends, so the reference
// handed out stays good for every test.
const context::ContentSecurityPolicy& release_policy() {
  static const auto context = context::generate_app_context(nullptr);
  return context.configuration.release_csp;
}

// Each target is answered twice, by serve_embedded_asset in this process and by the host over
// HTTP, and the two answers are compared. A changed page therefore needs no change here.
TEST(TesthostPages, ServesEveryEmbeddedFileWithTheDesktopsBytesAndHeaders) {
  velmora::testing::TestHost host;
  httplib::Client client("127.0.0.1", host.port());
  const auto& table = context::program_embedded_assets();
  ASSERT_TRUE(table.find("/index.html"));

  // Beside the files' own keys: the root, a page without its extension, a trailing slash, an
  // escaped character (%2D is "-"), a query, and paths of no known file. The right status for each
  // is left to serve_embedded_asset.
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
    // For a missing header both sides yield an empty string, operator[] of the map as well as
    // get_header_value, so a file without a policy compares equal.
    std::map<std::string, std::string> headers(expected.headers.begin(), expected.headers.end());
    EXPECT_EQ(reply->get_header_value("Access-Control-Allow-Origin"), host.base_url()) << target;
    EXPECT_EQ(reply->get_header_value("Content-Security-Policy"), headers["Content-Security-Policy"]) << target;
  }
  // The percent-encoded name is the prompt page, with its own policy.
  auto prompt = client.Get("/recording%2Dprompt.html");
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->body, *table.get("/recording-prompt.html"));
  // Only the start of the hash source is looked for, since the digest after it changes with the
  // script.
  EXPECT_NE(prompt->get_header_value("Content-Security-Policy").find("script-src 'self' 'sha256-"), std::string::npos);
  auto payload = client.Get("/favicon.ico");
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->get_header_value("Content-Type"), "image/vnd.microsoft.icon");
  // The loop takes an absent header and an empty one for the same; has_header tells them apart.
  EXPECT_FALSE(payload->has_header("Content-Security-Policy"));
}

// What a client gets that names its encodings, the library's own decoding turned off.
httplib::Result get_raw(httplib::Client& client, const std::string& target, const std::string& accept_encoding) {
  // The setting stays on the client for its later requests. With decoding on, the body could be
  // the decoded bytes, which would not match the stored stream.
  client.set_decompress(false);
  httplib::Headers headers;
  // An empty text adds no header, which is a different request from one whose header has an empty
  // value.
  if (!accept_encoding.empty()) headers.emplace("Accept-Encoding", accept_encoding);
  return client.Get(target, headers);
}

TEST(TesthostPages, ServesTheStoredBrotliStreamsAsTheyAreAndPlainBytesOtherwise) {
  velmora::testing::TestHost host;
  httplib::Client client("127.0.0.1", host.port());
  const auto& table = context::program_embedded_assets();
  struct Encoding {
    std::string accept;
    bool brotli;
  };
  // Chromium's, a client without brotli, brotli refused, any encoding, none named.
  const std::vector<Encoding> encodings = {{"gzip, deflate, br, zstd", true}, {"gzip, deflate", false},
                                           {"gzip, br;q=0", false},           {"*", true},
                                           {"BR;q=0.5", true},                {"*, br;q=0", false},
                                           {"", false}};
  // Pairs of request target and table key. Both are needed because table.find takes the key:
  // "/settings" is stored as "/settings.html".
  std::vector<std::pair<std::string, std::string>> targets = {{"/", "/index.html"}, {"/settings", "/settings.html"}};
  for (const auto& file : table.files) targets.emplace_back(std::string(file.key), std::string(file.key));
  for (const auto& [target, key] : targets) {
    const auto* file = table.find(key);
    ASSERT_TRUE(file) << key;
    auto stored = table.compressed(*file);
    auto plain = context::serve_embedded_asset(table, release_policy(), "velmora://localhost" + target, host.base_url());
    std::map<std::string, std::string> headers(plain.headers.begin(), plain.headers.end());
    for (const auto& encoding : encodings) {
      const std::string what = target + " with '" + encoding.accept + "'";
      auto reply = get_raw(client, target, encoding.accept);
      ASSERT_TRUE(reply) << what;
      EXPECT_EQ(reply->status, 200) << what;
      EXPECT_EQ(reply->get_header_value("Content-Type"), plain.content_type) << what;
      EXPECT_EQ(reply->get_header_value("Content-Security-Policy"), headers["Content-Security-Policy"]) << what;
      EXPECT_EQ(reply->get_header_value("Access-Control-Allow-Origin"), host.base_url()) << what;
      // Expected on the plain replies too: a cache that kept one form without it could hand that
      // form to a client that takes only the other.
      EXPECT_EQ(reply->get_header_value("Vary"), "Accept-Encoding") << what;
      if (encoding.brotli) {
        EXPECT_EQ(reply->get_header_value("Content-Encoding"), "br") << what;
        // A comparison inside EXPECT_TRUE, since EXPECT_EQ would print both whole bodies when they
        // differ.
        EXPECT_TRUE(reply->body == std::string(stored.begin(), stored.end())) << what << ": not the stored stream";
      } else {
        EXPECT_FALSE(reply->has_header("Content-Encoding")) << what;
        EXPECT_TRUE(reply->body == plain.body) << what << ": not the plain bytes";
      }
    }
  }
}

TEST(TesthostPages, AnswersCallsUncompressedWhateverTheClientTakes) {
  velmora::testing::TestHost host;
  httplib::Client client("127.0.0.1", host.port());
  // With the library's decoding off, the header and the body checked below are the ones that were
  // sent.
  client.set_decompress(false);
  httplib::Headers headers = {{"Authorization", "Bearer " + host.token()}, {"Accept-Encoding", "gzip, deflate, br"}};
  auto reply = client.Post("/invoke", headers, R"({"window":"main","cmd":"get_onboarding_status","args":{}})",
                           "application/json");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_FALSE(reply->has_header("Content-Encoding"));
  EXPECT_EQ(reply->body.front(), '{') << reply->body;
}

}  // namespace
}  // namespace velmora
