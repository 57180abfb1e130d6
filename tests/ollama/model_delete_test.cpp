/*
 * Runs delete_ollama_model against a local fake server and checks the request sent, the returned
 * error text and the log lines. The fixture points default_endpoint at the fake, so a call with
 * nullopt reaches it, while other calls name an endpoint themselves. Handlers are installed per
 * path before the call, and the fake's request record then shows what was sent.
 */
#include "audio/log_capture.h"
#include "fake_ollama.h"
#include "network/secure_http.h"
#include "ollama/ollama.h"

#include <gtest/gtest.h>

namespace velmora::ollama {
namespace {

using namespace std::chrono_literals;
using testing::FakeOllama;

class DeleteTest : public ::testing::Test {
 protected:
  DeleteTest() {
    options_.http = &http_;
    options_.default_endpoint = fake_.url();
  }

  FakeOllama fake_;
  network::SecureHttpState http_;
  OllamaOptions options_;
};

TEST_F(DeleteTest, SendsOneDeleteAndAnswersNothingOnSuccess) {
  velmora::testing::LogCapture log;
  fake_.answer("/api/delete", 200, "");
  EXPECT_TRUE(delete_ollama_model("llama3.1:8b", std::nullopt, options_).has_value());
  ASSERT_EQ(fake_.requests().size(), 1u);
  const auto request = fake_.requests()[0];
  EXPECT_EQ(request.method, "DELETE");
  EXPECT_EQ(request.path, "/api/delete");
  EXPECT_EQ(request.content_type, "application/json");
  // Compared as raw text, so key order and the lack of spaces count as well.
  EXPECT_EQ(request.body, R"({"name":"llama3.1:8b"})");
  EXPECT_EQ(log.count("INFO", "app_lib::ollama::ollama", "Deleting Ollama model: llama3.1:8b"), 1u);
  EXPECT_EQ(log.count("INFO", "app_lib::ollama::ollama", "Successfully deleted Ollama model: llama3.1:8b"), 1u);
}

TEST_F(DeleteTest, StatusesOutside2xxAreFailures) {
  struct Case {
    int status;
    const char* expected;
  };
  const Case cases[] = {
      {404, "Failed to delete model (HTTP 404 Not Found)"},
      {599, "Failed to delete model (HTTP 599 <unknown status code>)"},
      {301, "Failed to delete model (HTTP 301 Moved Permanently)"},
      {500, "Failed to delete model (HTTP 500 Internal Server Error)"},
  };
  for (const auto& c : cases) {
    // The handler reads c by reference, so the call under test has to happen within the same pass
    // of the loop.
    fake_.on("/api/delete", [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      if (c.status == 301) res.set_header("Location", "/api/other");
    });
    EXPECT_EQ(delete_ollama_model("m", fake_.url(), options_), std::unexpected(std::string(c.expected))) << c.status;
  }
  EXPECT_EQ(fake_.count("/api/other"), 0u) << "a redirect is not followed";
}

TEST_F(DeleteTest, TransportAndPolicyFailures) {
  velmora::testing::LogCapture log;
  options_.delete_timeout = 300ms;
  // The handler holds its answer for up to 3 s, ten times the 300 ms limit, so the client gives up
  // first.
  fake_.on("/api/delete", [this](const httplib::Request&, httplib::Response& res) {
    fake_.released().wait(3s);
    res.status = 200;
  });
  EXPECT_EQ(delete_ollama_model("slow", std::nullopt, options_),
            std::unexpected(std::string("Delete request timed out for model: slow")));
  EXPECT_EQ(delete_ollama_model("m", testing::refused_endpoint(), options_),
            std::unexpected(std::string("Cannot connect to the configured Ollama server.")));
  EXPECT_EQ(log.count("INFO", "app_lib::ollama::ollama", "Successfully deleted"), 0u);

  // Endpoint checks fail before anything is sent, so the request count must stay where it was.
  const std::size_t before = fake_.requests().size();
  EXPECT_EQ(delete_ollama_model("m", "http://ollama.example:11434", options_),
            std::unexpected(
                std::string("Remote endpoints must use HTTPS; HTTP is allowed only for explicit loopback endpoints.")));
  // A blank endpoint is an error here, whereas get_ollama_models takes it as the default endpoint.
  EXPECT_EQ(delete_ollama_model("m", std::string(" "), options_),
            std::unexpected(std::string("The endpoint URL is invalid.")));
  EXPECT_EQ(fake_.requests().size(), before);
  // The one line comes from the refused connection; the call before it names slow, and the two
  // rejected endpoints log nothing.
  EXPECT_EQ(log.count("INFO", "app_lib::ollama::ollama", "Deleting Ollama model: m"), 1u)
      << "written only once a client was obtained";
}

}  // namespace
}  // namespace velmora::ollama
