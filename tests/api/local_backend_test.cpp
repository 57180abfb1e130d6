// The local back-end probes against a fake service on 127.0.0.1, with the token read
// from a real database file.
#include <gtest/gtest.h>

#include "api/local_backend.h"
#include "database/secret_codec.h"
#include "settings_test_support.h"

namespace velmora::api {
namespace {

using testing::exec_or_fail;
using testing::LogCapture;

// Checks the texts, requests and log lines that the two probes produce for a service that
// responds, a closed port, the forms a stored token can take and an application without a
// database. The fixture sets the fake service to answer 401 before each test, so a success text
// also shows that a refused request counts as contact. Tokens are written straight into the
// settings table, and the probes then pick them up through the application handle. The last test
// does without the fixture because it needs a handle in which no database was registered.
class LocalBackendTest : public testing::SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    server.answer(401, "{}");
  }
  // The value is pasted in as an SQL expression, so the caller brings the quotes and can also pass
  // a bare NULL. On conflict only the token of row '1' changes, which makes repeated calls work.
  void store_token(const std::string& sql_value) {
    exec_or_fail(pool(), "INSERT INTO settings (id, provider, model, whisperModel, backendAuthToken) VALUES ('1', "
                         "'openai', 'm', 'large-v3', " + sql_value + ") ON CONFLICT(id) DO UPDATE SET "
                         "backendAuthToken = excluded.backendAuthToken");
  }
  testing::RecordingServer server;
};

TEST_F(LocalBackendTest, AnyAnswerCountsAsReached) {
  auto test = test_backend_connection(*app, server.base_url());
  ASSERT_TRUE(test) << test.error();
  EXPECT_EQ(*test, "Backend is reachable. Status: 401 Unauthorized");
  auto debug = debug_backend_connection(*app, server.base_url());
  ASSERT_TRUE(debug) << debug.error();
  EXPECT_EQ(*debug, "Backend connection successful! Status: 401 Unauthorized");
  // Two requests in all: one from each probe, with no retry after the 401.
  ASSERT_EQ(server.received().size(), 2u);
  EXPECT_EQ(server.received()[0].path, "/get-meetings");

  // 599 has no standard reason phrase, so the placeholder takes its place and the probe still
  // succeeds.
  server.answer(599, "{}");
  EXPECT_EQ(test_backend_connection(*app, server.base_url()).value(),
            "Backend is reachable. Status: 599 <unknown status code>");
}

TEST_F(LocalBackendTest, NoAnswerIsAFixedText) {
  const std::string closed = testing::closed_port_url();
  auto test = test_backend_connection(*app, closed);
  ASSERT_FALSE(test);
  EXPECT_EQ(test.error(), "Failed to connect to the local backend.");
  auto debug = debug_backend_connection(*app, closed);
  ASSERT_FALSE(debug);
  EXPECT_EQ(debug.error(), "Backend connection failed.");
  // Each probe logs once under its own prefix, while the caller gets only the fixed text.
  EXPECT_EQ(LogCapture::get().count("Backend connection failed: "), 1u);
  EXPECT_EQ(LogCapture::get().count("Failed to connect to backend: "), 1u);
}

TEST_F(LocalBackendTest, SendsTheStoredTokenWhenThereIsOne) {
  auto encrypted = database::encrypt_secret_for_storage("tok-3f9a1c");
  ASSERT_TRUE(encrypted) << encrypted.error().text();
  struct Case {
    const char* label;
    std::optional<std::string> sql_value;  // nothing: no settings row
    const char* header_line;               // null: no such header
  };
  // A missing row and a NULL column both lead to a request without the header. Unencrypted text is
  // sent as it stands, and encrypted text is sent decrypted.
  const Case cases[] = {
      {"no row", std::nullopt, nullptr},
      {"NULL", "NULL", nullptr},
      {"encrypted", "'" + *encrypted + "'", "\r\nX-Backend-Token: tok-3f9a1c\r\n"},
      {"legacy plain text", "'plain-token'", "\r\nX-Backend-Token: plain-token\r\n"},
      {"empty text", "''", "\r\nX-Backend-Token:\r\n"},
  };
  // The raw request head is needed because the header is compared as an exact line, from the
  // preceding line break to its own.
  testing::RawHeadServer raw;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Without this, the token of the previous case would still be stored when the "no row" state
    // is wanted.
    exec_or_fail(pool(), "DELETE FROM settings");
    if (c.sql_value) store_token(*c.sql_value);
    auto answer = test_backend_connection(*app, raw.base_url());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "Backend is reachable. Status: 204 No Content");
    // The server outlives the loop, so the last head is the one this case caused.
    const std::string head = raw.heads().back();
    EXPECT_TRUE(head.starts_with("GET /get-meetings HTTP/1.1\r\n")) << head;
    if (c.header_line) {
      EXPECT_NE(head.find(c.header_line), std::string::npos) << head;
    } else {
      EXPECT_EQ(head.find("X-Backend-Token"), std::string::npos) << head;
    }
  }
  for (const auto& line : LogCapture::get().lines()) EXPECT_EQ(line.find("tok-3f9a1c"), std::string::npos) << line;
}

TEST_F(LocalBackendTest, AnUnreadableTokenSendsNothing) {
  store_token("'enc:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA'");
  // Both probes have the same signature, so one loop holds them to the same refusal.
  for (auto* probe : {&test_backend_connection, &debug_backend_connection}) {
    auto answer = (*probe)(*app, server.base_url());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Secure backend authentication is unavailable.");
  }
  EXPECT_EQ(LogCapture::get().count("Failed to read the native backend authentication token: "), 2u);
  // An unreadable token stops the probe before it connects; it does not fall back to a request
  // without the header.
  EXPECT_TRUE(server.received().empty());
}

TEST(LocalBackendWithoutDatabase, PolicyFirstThenTheMissingState) {
  core::AppHandle app;
  testing::RecordingServer server;
  EXPECT_EQ(test_backend_connection(app, server.base_url()).error(), "Local application state is unavailable.");
  EXPECT_EQ(debug_backend_connection(app, server.base_url()).error(), "Local application state is unavailable.");
  // The state is missing here too, yet the policy text is answered, so the address is checked
  // before the state is looked up.
  EXPECT_EQ(test_backend_connection(app, "http://backend.example:5167").error(),
            "Remote endpoints must use HTTPS; HTTP is allowed only for explicit loopback endpoints.");
  // This address is plain HTTP as well, but the blocked address is reported instead of the HTTPS
  // rule.
  EXPECT_EQ(test_backend_connection(app, "http://10.0.0.1:5167").error(),
            "The endpoint resolves to a blocked network address.");
  EXPECT_TRUE(server.received().empty());
  // The fixed address passes the policy.
  auto request = backend_request(app, "GET", "get-meetings");
  ASSERT_FALSE(request);
  EXPECT_EQ(request.error(), "Local application state is unavailable.");
}

}  // namespace
}  // namespace velmora::api
