// The update check against a fake update host on 127.0.0.1, and through the test host.
#include "models/update_check.h"

#include <gtest/gtest.h>

#include "model_fixtures.h"
#include "network/http_client.h"
#include "support/fake_http_server.h"
#include "support/testhost.h"

namespace velmora::models {
namespace {

using testing::LogCapture;
using velmora::testing::FakeHttpServer;

// Serves `body` with `status` at /latest.json.
struct UpdateHost {
  FakeHttpServer server;
  UpdateHost(int status, std::string body) {
    network::set_connect_guard(network::loopback_only_guard());
    // Status and body are captured by value, because requests arrive after the constructor's
    // arguments are gone.
    server.server().Get("/latest.json", [status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
    server.start();
  }
  UpdateCheckOptions options(std::string current = "1.2.9") const {
    return UpdateCheckOptions{server.base_url() + "/latest.json", std::move(current), nullptr};
  }
};

TEST(CheckForUpdate, AnswersANewerManifestAndLogsTheComparison) {
  LogCapture log;
  UpdateHost host(200, R"({"version":"1.2.10","url":"https://example.test/get"})");
  // Parts compare as numbers, so 10 beats 9 here, although as text "1.2.10" sorts before "1.2.9".
  auto answer = check_for_update(host.options("1.2.9"));
  ASSERT_TRUE(answer);
  // The manifest has no notes member, and the answer still carries one, as an explicit null.
  EXPECT_EQ(core::dump_json(core::Json(*answer)),
            R"({"version":"1.2.10","url":"https://example.test/get","notes":null})");
  EXPECT_TRUE(log.contains("INFO app_lib::updater: update check current=1.2.9 latest=1.2.10"));
  EXPECT_TRUE(log.contains("INFO app_lib::updater: Update available: 1.2.10 (current 1.2.9)"));
}

TEST(CheckForUpdate, SameOrOlderVersionIsNull) {
  LogCapture log;
  // The leading v is dropped and the -rc1 tail is cut, so three of these compare as 1.2.9 against
  // 1.2.9; 1.2.8 is really older.
  for (const char* version : {"1.2.9", "v1.2.9", "1.2.8", "1.2.9-rc1"}) {
    UpdateHost host(200, fmt::format(R"({{"version":"{}","url":"u"}})", version));
    EXPECT_FALSE(check_for_update(host.options("1.2.9"))) << version;
  }
  // The comparison is logged even when it leads to no update.
  EXPECT_TRUE(log.contains("update check current=1.2.9 latest=1.2.8"));
  EXPECT_FALSE(log.contains("Update available"));
}

TEST(CheckForUpdate, FailuresAreNullWithADebugRecord) {
  LogCapture log;
  struct Case {
    int status;
    std::string body;
    const char* record;
  };
  // One case for each stage: a status other than success, a body one byte over the 262144-byte
  // limit, and a manifest without its url.
  const Case cases[] = {
      {404, "missing", "DEBUG app_lib::updater: Update check skipped (status 404 Not Found)"},
      {200, std::string(262'145, ' '),
       "DEBUG app_lib::updater: Update check skipped (bad manifest): The server response exceeded the 262144-byte "
       "safety limit."},
      {200, R"({"version":"9.9.9"})",
       "DEBUG app_lib::updater: Update check skipped (bad manifest): The server response could not be read."},
  };
  for (const auto& c : cases) {
    UpdateHost host(c.status, c.body);
    EXPECT_FALSE(check_for_update(host.options())) << c.record;
    EXPECT_TRUE(log.contains(c.record)) << c.record;
  }

  // A manifest of exactly the limit is read.
  std::string doc = R"({"version":"9.0.0","url":"u"})";
  // Trailing spaces are valid after a JSON document, so padding reaches the limit without spoiling
  // the manifest.
  UpdateHost at_limit(200, doc + std::string(262'144 - doc.size(), ' '));
  EXPECT_TRUE(check_for_update(at_limit.options()));

  std::string closed_url;
  {
    // The inner scope ends the server but keeps its address, so the next check finds nobody
    // answering there.
    UpdateHost gone(200, "{}");
    closed_url = gone.options().manifest_url;
  }
  EXPECT_FALSE(check_for_update(UpdateCheckOptions{closed_url, "1.0.0", nullptr}));
  EXPECT_TRUE(log.contains("Update check skipped (request failed): The server response could not be read."));
  // The guard refuses this private address, hence a different reason in the record than for the
  // closed server.
  EXPECT_FALSE(check_for_update(UpdateCheckOptions{"http://10.1.2.3/latest.json", "1.0.0", nullptr}));
  EXPECT_TRUE(log.contains("Update check skipped (request failed): The endpoint resolves to a blocked network address."));
}

TEST(CheckForUpdate, TheCommandAnswersThroughTheTestHost) {
  // Version 99.0.0 is meant to exceed whatever version the test host reports as its own.
  UpdateHost newer(200, R"({"version":"99.0.0","url":"https://example.test/new","notes":"Big"})");
  velmora::testing::TestHost::Options options;
  options.extra_args = {"--update-url", newer.server.base_url() + "/latest.json"};
  velmora::testing::TestHost host(options);
  auto answer = host.invoke("main", "check_for_update");
  EXPECT_EQ(core::dump_json(answer),
            R"({"ok":{"version":"99.0.0","url":"https://example.test/new","notes":"Big"}})");

  // A failing update host reaches the caller as a successful null, not as an error.
  UpdateHost broken(500, "oops");
  velmora::testing::TestHost::Options broken_options;
  broken_options.extra_args = {"--update-url", broken.server.base_url() + "/latest.json"};
  velmora::testing::TestHost broken_host(broken_options);
  EXPECT_EQ(core::dump_json(broken_host.invoke("main", "check_for_update")), R"({"ok":null})");
}

}  // namespace
}  // namespace velmora::models
