// OpenRouter's model list: reading the answer, and the guarded request against a fake
// service on 127.0.0.1.
#include "network/secure_http.h"
#include "openrouter/openrouter.h"
#include "summary/fake_provider.h"

#include <gtest/gtest.h>

namespace velmora::openrouter {
namespace {

using summary::testing::FakeProvider;
using summary::testing::ScopedHostedBase;

std::string with_models(const std::string& models) { return R"({"data":[)" + models + "]}"; }

TEST(ReadOpenRouterModels, ContextLengthAndPricesFollowTheirPrecedence) {
  struct Case {
    const char* model;
    OpenRouterModel expected;
  };
  const Case cases[] = {
      {R"({"id":"a/b","name":"B","context_length":8192,"top_provider":{"context_length":4096},
           "pricing":{"prompt":"0.000001","completion":"0.0000020"}})",
       {"a/b", "B", 4096, "0.000001", "0.0000020"}},
      {R"({"id":"a/c","context_length":8192,"top_provider":{"max_completion_tokens":1}})",
       {"a/c", "Unknown", 8192, std::nullopt, std::nullopt}},
      {R"({"id":"a/d","name":null,"context_length":null,"top_provider":null,"pricing":null})",
       {"a/d", "Unknown", std::nullopt, std::nullopt, std::nullopt}},
      {R"({"id":"a/e","name":"E","pricing":{"prompt":"0"},"top_provider":{"context_length":4294967295}})",
       {"a/e", "E", 4294967295u, "0", std::nullopt}},
      {R"({"id":"a/f","top_provider":{"context_length":null},"context_length":0,"pricing":{"completion":"-1"}})",
       {"a/f", "Unknown", 0u, std::nullopt, "-1"}},
  };
  for (const auto& c : cases) {
    auto models = read_openrouter_models(with_models(c.model));
    ASSERT_TRUE(models) << c.model << ": " << models.error();
    ASSERT_EQ(models->size(), 1u);
    EXPECT_EQ(models->front(), c.expected) << c.model;
  }
  EXPECT_EQ(read_openrouter_models(R"({"data":[]})"), std::vector<OpenRouterModel>{});
  // The front end's record: members in order, absent values as null.
  core::Json json = OpenRouterModel{"a/c", "Unknown", 8192, std::nullopt, "2"};
  EXPECT_EQ(core::dump_json(json),
            R"({"id":"a/c","name":"Unknown","context_length":8192,"prompt_price":null,"completion_price":"2"})");
}

TEST(ReadOpenRouterModels, AnyBadValueMakesTheWholeAnswerUnreadable) {
  const char* bodies[] = {
      R"({"data":[{"id":"a","context_length":8192.5}]})",
      R"({"data":[{"id":"a","context_length":8192.0}]})",
      R"({"data":[{"id":"a","context_length":-1}]})",
      R"({"data":[{"id":"a","context_length":4294967296}]})",
      R"({"data":[{"id":"a","context_length":"8192"}]})",
      R"({"data":[{"id":"a","top_provider":{"context_length":1.5}}]})",
      R"({"data":[{"id":"a","pricing":{"prompt":0.1}}]})",
      R"({"data":[{"id":"a","pricing":"free"}]})",
      R"({"data":[{"id":"a","name":5}]})",
      R"({"data":[{"id":null}]})",
      R"({"data":[{"name":"x"}]})",
      R"({"data":[{"id":"ok"},{"id":"a","top_provider":[]}]})",
      R"({"models":[]})",
      R"({"data":null})",
      R"({"data":[]} trailing)",
      R"({"data":[],"data":[]})",
      "",
  };
  for (const char* body : bodies) EXPECT_FALSE(read_openrouter_models(body).has_value()) << body;
  EXPECT_TRUE(read_openrouter_models(" {\"data\":[]}\n\t ").has_value());
}

class OpenRouterCommand : public ::testing::Test {
 protected:
  OpenRouterCommand() : base_(network::HostedProvider::OpenRouter, fake_.base_url()) {
    network::set_connect_guard(network::loopback_only_guard());
    options_.http = &http_;
  }

  FakeProvider fake_;
  ScopedHostedBase base_;
  network::SecureHttpState http_;
  OpenRouterOptions options_;
};

TEST_F(OpenRouterCommand, AsksThePublicListWithoutAKeyAndFollowsRedirects) {
  fake_.handle_with([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/api/v1/models") {
      res.status = 302;
      res.set_header("Location", "/api/v1/models-moved");
      return;
    }
    res.set_content(with_models(R"({"id":"meta/llama","name":"Llama","context_length":131072})"),
                    "application/json");
  });
  auto models = get_openrouter_models(options_);
  ASSERT_TRUE(models) << models.error();
  EXPECT_EQ(*models, (std::vector<OpenRouterModel>{{"meta/llama", "Llama", 131072, std::nullopt, std::nullopt}}));
  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/api/v1/models");
  EXPECT_EQ(requests[1].path, "/api/v1/models-moved");
  for (const auto& request : requests) {
    EXPECT_FALSE(request.has_header("Authorization"));
    EXPECT_EQ(request.header("User-Agent"), "Velmora/0.4.0");
  }
}

TEST_F(OpenRouterCommand, FailuresGiveOneTextAndNoList) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {"429", 429, R"({"error":"slow down"})", "HTTP request failed with status: 429 Too Many Requests"},
      {"503", 503, "", "HTTP request failed with status: 503 Service Unavailable"},
      {"fraction", 200, with_models(R"({"id":"a","context_length":8192.5})"),
       "Failed to parse JSON response: The server response could not be read."},
      {"too large", 200, R"({"data":[)" + std::string(4'194'305, ' ') + "]}",
       "Failed to parse JSON response: The server response exceeded the 4194304-byte safety limit."},
  };
  for (const auto& c : cases) {
    fake_.script({{c.status, c.body}});
    EXPECT_EQ(get_openrouter_models(options_), std::unexpected(c.expected)) << c.what;
  }
  // A body of exactly 4 MiB is read.
  std::string body = R"({"data":[]})";
  body.append(4'194'304 - body.size(), ' ');
  fake_.script({{200, body}});
  EXPECT_EQ(get_openrouter_models(options_), std::vector<OpenRouterModel>{});
}

TEST(OpenRouterGuard, NoServiceOrAForbiddenAddressFailsTheRequest) {
  network::set_connect_guard(network::loopback_only_guard());
  network::SecureHttpState http;
  OpenRouterOptions options{.http = &http, .stop = {}};
  velmora::testing::FakeHttpServer stopped;
  stopped.start();
  const std::string refused = stopped.base_url();
  stopped.stop();
  {
    ScopedHostedBase base(network::HostedProvider::OpenRouter, refused);
    auto result = get_openrouter_models(options);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Failed to make HTTP request: ")) << result.error();
  }
  // A private address is never asked: this list allows none.
  ScopedHostedBase base(network::HostedProvider::OpenRouter, "https://192.168.1.20");
  auto result = get_openrouter_models(options);
  EXPECT_EQ(result, std::unexpected(std::string(
                        "Failed to make HTTP request: The endpoint resolves to a blocked network address.")));
}

}  // namespace
}  // namespace velmora::openrouter
