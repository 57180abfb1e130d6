#include "summary/llm_client.h"

#include "fake_provider.h"
#include "network/secure_http.h"
#include "summary_errors.h"
#include "support/gate.h"
#include "support/temp_dir.h"
#include "support/test_tls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace velmora::summary {
namespace {

using namespace std::chrono_literals;
using network::HostedProvider;
using testing::FakeProvider;
using testing::ScopedHostedBase;
using testing::ScriptedAnswer;
using testing::cancellation;
using testing::chat_reply;
using testing::failure;
using testing::time_out;

constexpr const char* kSystem = "Be brief.";
// The quotes and the dash are there for the body comparison: quotes must arrive escaped, the dash
// as plain UTF-8.
constexpr const char* kUser = "Summarise \"this\" — please";
// Shared by the replies that are not JSON and those whose JSON has the wrong shape; callers see no
// difference between the two.
constexpr const char* kCannotRead = "Failed to parse LLM response: The server response could not be read.";

// Opens once; waiters give up after 20 s so that a failing test cannot hang.
class Signal {
 public:
  // The flag changes under the lock, so a waiter cannot test it, miss the change and then sleep
  // through the notification.
  void set() {
    {
      std::lock_guard lock(mutex_);
      set_ = true;
    }
    cv_.notify_all();
  }
  // Returns true at once if the signal was set earlier, and false when the limit passes first.
  // Nothing resets the flag, so the order of set and wait does not matter.
  bool wait(std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

class LlmClientTest : public ::testing::Test {
 protected:
  // The initialisers depend on each other: the certificates are written into the temporary folder,
  // and the HTTP state takes both the resolver and the certificate path.
  LlmClientTest()
      : certificates_(velmora::testing::make_test_certificates(dir_.path(), {"localhost"}, {"127.0.0.1"})),
        resolver_(std::make_shared<network::FakeResolver>()),
        http_(network::NetworkOptions{resolver_, certificates_.ca_cert.string()}) {
    services_.http = &http_;
    // Stands in for the engine: it keeps what it was given and returns the answer the test has
    // placed in the fixture, so no model is needed.
    services_.generate_builtin = [this](const std::filesystem::path& dir, const std::string& model,
                                        const std::string& system, const std::string& user,
                                        std::stop_token token) -> std::expected<std::string, SummaryError> {
      // A default-constructed token can never be stopped, so this flag tells whether the caller's
      // real token was handed on.
      builtin_calls_.push_back({dir, model, system, user, token.stop_possible()});
      return builtin_answer_;
    };
  }

  // The client trusts the test authority, which the HTTPS fake server needs. No endpoint is set
  // here; tests for Ollama or a custom endpoint fill it in afterwards.
  LlmConnection connection(LLMProvider provider, std::string key = "sk-test") {
    network::ClientSettings settings;
    settings.ca_file = certificates_.ca_cert.string();
    auto client = network::HttpClient::build(settings);
    EXPECT_TRUE(client.has_value());
    return LlmConnection{.client = *client, .provider = provider, .model_name = "model-x", .api_key = std::move(key)};
  }

  // Without a token argument the call gets one that never stops.
  std::expected<std::string, SummaryError> call(const LlmConnection& c, std::stop_token token = {}) {
    return generate_summary(c, kSystem, kUser, token, services_);
  }

  struct BuiltinCall {
    std::filesystem::path dir;
    std::string model, system, user;
    bool token_given;
  };

  // Members are constructed in this order and destroyed in reverse: the folder must come before
  // the certificates, and those and the resolver before the HTTP state. The services hold a raw
  // pointer to that state, so they follow it.
  velmora::testing::TempDir dir_;
  velmora::testing::TestCertificates certificates_;
  std::shared_ptr<network::FakeResolver> resolver_;
  network::SecureHttpState http_;
  LlmServices services_;
  std::vector<BuiltinCall> builtin_calls_;
  // The outer blanks are deliberate: they show whether the built-in route trims its reply.
  std::expected<std::string, SummaryError> builtin_answer_ = "  built-in reply \n";
};

TEST_F(LlmClientTest, SendsEachRouteItsPathHeadersAndBody) {
  FakeProvider hosted(certificates_);
  FakeProvider local;
  ScopedHostedBase openai(HostedProvider::OpenAI, hosted.base_url());
  ScopedHostedBase claude(HostedProvider::Claude, hosted.base_url());
  // The extra slash must vanish: the expected path still starts with a single one.
  ScopedHostedBase groq(HostedProvider::Groq, hosted.base_url() + "/");
  ScopedHostedBase openrouter(HostedProvider::OpenRouter, hosted.base_url());
  // One body carries both reply shapes, "choices" for the chat routes and "content" for Claude, so
  // a single script serves the four hosted routes.
  hosted.script({{200, R"({"choices":[{"message":{"content":"ok"}}],"content":[{"type":"text","text":"ok"}]})"}});

  // Bodies are compared as text, so the alphabetical order of the keys is part of the expectation,
  // as is the absence of the sampling values.
  const std::string chat_body =
      R"({"messages":[{"content":"Be brief.","role":"system"},{"content":"Summarise \"this\" — please","role":"user"}],"model":"model-x"})";
  struct Case {
    LLMProvider provider;
    std::optional<std::string> endpoint;
    FakeProvider* server;
    const char* path;
    std::string body;
  };
  // Ollama's base gets "/v1/chat/completions", while a custom base already holds its version and
  // gets just "/chat/completions". Claude takes the system text outside the messages and sends a
  // limit of 2048, although the connection below asks for 1024.
  const Case cases[] = {
      {LLMProvider::OpenAI, {}, &hosted, "/v1/chat/completions", chat_body},
      {LLMProvider::Groq, {}, &hosted, "/openai/v1/chat/completions", chat_body},
      {LLMProvider::OpenRouter, {}, &hosted, "/api/v1/chat/completions", chat_body},
      {LLMProvider::Claude, {}, &hosted, "/v1/messages",
       R"({"max_tokens":2048,"messages":[{"content":"Summarise \"this\" — please","role":"user"}],"model":"model-x","system":"Be brief."})"},
      {LLMProvider::Ollama, local.base_url() + "/", &local, "/v1/chat/completions", chat_body},
      {LLMProvider::CustomOpenAI, local.base_url() + "/v1//", &local, "/v1/chat/completions",
       R"({"max_tokens":1024,"messages":[{"content":"Be brief.","role":"system"},{"content":"Summarise \"this\" — please","role":"user"}],"model":"model-x","temperature":0.699999988079071})"},
  };
  for (const auto& c : cases) {
    const std::string name = llm_provider_id(c.provider);
    // The servers are shared between cases, so the check is that the count grows by exactly one,
    // which also rules out a silent retry.
    const std::size_t before = c.server->request_count();
    auto conn = connection(c.provider);
    conn.ollama_endpoint = conn.custom_endpoint = c.endpoint;
    // Sampling values reach only the custom endpoint.
    conn.max_tokens = 1024;
    // The float is widened to a double before it is written, which is why the expected body has
    // 0.699999988079071 and not 0.7.
    conn.temperature = 0.7f;
    auto reply = call(conn);
    ASSERT_TRUE(reply.has_value()) << name << ": " << reply.error().message;
    EXPECT_EQ(*reply, "ok") << name;
    ASSERT_EQ(c.server->request_count(), before + 1) << name;
    const auto request = c.server->requests().back();
    EXPECT_EQ(request.method, "POST") << name;
    EXPECT_EQ(request.path, c.path) << name;
    EXPECT_EQ(request.body, c.body) << name;
    EXPECT_EQ(request.header("Content-Type"), "application/json") << name;
    // The key must travel in one header only: Claude's own, or the bearer header for the rest.
    // Each branch checks that the other header is absent.
    if (c.provider == LLMProvider::Claude) {
      EXPECT_FALSE(request.has_header("Authorization")) << name;
      EXPECT_EQ(request.header("x-api-key"), "sk-test");
      EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
    } else {
      EXPECT_EQ(request.header("Authorization"), "Bearer sk-test") << name;
      EXPECT_FALSE(request.has_header("x-api-key")) << name;
    }
  }
}

// Nothing is sent here. Trailing slashes are dropped however many there are, and a path in the
// base is kept. Building an address applies no policy: plain HTTP to a private address is built
// here, while sending to such an address is refused in a later test. A custom provider without an
// endpoint and the built-in one have no address.
TEST_F(LlmClientTest, BuildsAddressesByPlainConcatenation) {
  struct Case {
    LLMProvider provider;
    std::optional<std::string> endpoint;
    std::optional<std::string> address;
  };
  const Case cases[] = {
      {LLMProvider::Ollama, {}, "http://localhost:11434/v1/chat/completions"},
      {LLMProvider::Ollama, "http://127.0.0.1:9000", "http://127.0.0.1:9000/v1/chat/completions"},
      {LLMProvider::Ollama, "http://127.0.0.1:9000///", "http://127.0.0.1:9000/v1/chat/completions"},
      {LLMProvider::Ollama, "http://10.0.0.5:11434/base/", "http://10.0.0.5:11434/base/v1/chat/completions"},
      {LLMProvider::CustomOpenAI, "https://llm.example/v1//", "https://llm.example/v1/chat/completions"},
      {LLMProvider::CustomOpenAI, "https://llm.example", "https://llm.example/chat/completions"},
      {LLMProvider::CustomOpenAI, {}, {}},
      {LLMProvider::OpenAI, {}, "https://api.openai.com/v1/chat/completions"},
      {LLMProvider::Claude, {}, "https://api.anthropic.com/v1/messages"},
      {LLMProvider::Groq, {}, "https://api.groq.com/openai/v1/chat/completions"},
      {LLMProvider::OpenRouter, {}, "https://openrouter.ai/api/v1/chat/completions"},
      {LLMProvider::BuiltInAI, {}, {}},
  };
  for (const auto& c : cases) {
    auto conn = connection(c.provider);
    conn.ollama_endpoint = conn.custom_endpoint = c.endpoint;
    EXPECT_EQ(llm_request_address(conn), c.address) << llm_provider_id(c.provider) << " " << c.endpoint.value_or("-");
  }
}

TEST_F(LlmClientTest, EmptyKeyStillSendsBearer) {
  FakeProvider local;
  auto conn = connection(LLMProvider::Ollama, "");
  conn.ollama_endpoint = local.base_url();
  ASSERT_TRUE(call(conn).has_value());
  // "Bearer " on the wire; the server's parser drops the trailing blank.
  EXPECT_EQ(local.requests().back().header("Authorization"), "Bearer");
}

TEST_F(LlmClientTest, DefaultOllamaEndpointGoesThroughThePolicy) {
  // The fake resolver answers for the name, so the test does not depend on the machine's own host
  // table.
  resolver_->add("localhost", {"127.0.0.1"});
  auto conn = connection(LLMProvider::Ollama, "");
  (void)call(conn);  // nothing listens on 11434 in the test set-up; only the route matters
  // The outcome of the call is ignored; one counted lookup shows that the default endpoint was
  // resolved through the supplied resolver, and not twice.
  EXPECT_EQ(resolver_->lookups("localhost"), 1u);
}

TEST_F(LlmClientTest, RefusalsBeforeAnythingIsSent) {
  FakeProvider local;
  // The override replaces Groq's address with text that does not parse, which reaches the error
  // for a bad provider URL.
  ScopedHostedBase broken(HostedProvider::Groq, "not a url");
  struct Case {
    LLMProvider provider;
    std::string key;
    std::optional<std::string> endpoint;
    std::string error;
  };
  // Line breaks, a NUL and a DEL in a key are refused, since a line break could otherwise start a
  // header of its own. The explicit length 3 keeps the NUL inside the string; a plain literal
  // would end at it. Claude has its own message, as its key is not sent as a bearer value. The
  // first bad key is paired with a blocked address, so the order of the two checks shows in the
  // error.
  const Case cases[] = {
      {LLMProvider::CustomOpenAI, "k", {}, "Custom OpenAI endpoint not configured"},
      // The key is checked before the endpoint policy.
      {LLMProvider::CustomOpenAI, "k\r\nX-Evil: 1", "http://10.0.0.1/v1", "Invalid authorization header"},
      {LLMProvider::Ollama, std::string("k\0k", 3), local.base_url(), "Invalid authorization header"},
      {LLMProvider::OpenAI, "k\n", {}, "Invalid authorization header"},
      {LLMProvider::Claude, "k\x7f", {}, "Invalid API key format"},
      {LLMProvider::Groq, "k", {}, "Invalid provider URL"},
      {LLMProvider::CustomOpenAI, "k", "https://192.168.1.10:8443/v1",
       "The endpoint resolves to a blocked network address."},
      {LLMProvider::CustomOpenAI, "k", "http://169.254.169.254/v1", "The endpoint resolves to a blocked network address."},
      {LLMProvider::Ollama, "k", "http://192.168.1.10:11434",
       "Remote endpoints must use HTTPS; HTTP is allowed only for explicit loopback endpoints."},
      {LLMProvider::Ollama, "k", "ftp://127.0.0.1/", "Only HTTP and HTTPS endpoints are supported."},
      {LLMProvider::Ollama, "k", "http://user:pw@127.0.0.1:1/", "Endpoint URLs cannot contain embedded credentials."},
  };
  for (const auto& c : cases) {
    auto conn = connection(c.provider, c.key);
    conn.ollama_endpoint = conn.custom_endpoint = c.endpoint;
    auto reply = call(conn);
    ASSERT_FALSE(reply.has_value()) << llm_provider_id(c.provider) << " " << c.endpoint.value_or("-");
    EXPECT_EQ(reply.error(), SummaryError::failed(c.error)) << llm_provider_id(c.provider) << " "
                                                            << c.endpoint.value_or("-");
  }
  // The case with the NUL points at this live server, so a request sent despite the refusal would
  // be counted.
  EXPECT_EQ(local.request_count(), 0u);
}

// The same private HTTPS address is treated differently by provider: Ollama gets past the endpoint
// policy and fails when connecting, with the general send error, while a custom endpoint is
// refused by the policy with its specific text. The two messages tell which stage stopped the
// call.
TEST_F(LlmClientTest, PrivateLanOllamaPassesThePolicyAndStopsAtTheConnectGuard) {
  auto conn = connection(LLMProvider::Ollama);
  conn.ollama_endpoint = "https://192.168.1.10:11434";
  auto reply = call(conn);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), SummaryError::failed("Failed to send request to the LLM provider"));

  conn.provider = LLMProvider::CustomOpenAI;
  conn.custom_endpoint = conn.ollama_endpoint;
  EXPECT_EQ(call(conn).error(), SummaryError::failed("The endpoint resolves to a blocked network address."));
}

TEST_F(LlmClientTest, ReadsRepliesAndRefusesMalformedOnes) {
  FakeProvider local;
  // Its length is subtracted from 8388608 below, so that blanks after the JSON fill the body to
  // exactly the limit, which is accepted, or to one byte more, which is refused. Blanks are used
  // because they are legal after a JSON value, unlike the trailing word of another case.
  const std::string exact_ok = chat_reply("padded");
  struct Case {
    const char* name;
    LLMProvider provider;
    ScriptedAnswer answer;
    std::expected<std::string, SummaryError> expected;
  };
  // The first choice is the answer, yet a malformed second one still spoils the reply; Claude's
  // blocks follow the same rule. An empty list means no content, a missing list means unreadable,
  // and an empty string is a valid reply. An error status wins over a well-formed body, as the 429
  // case shows.
  const Case cases[] = {
      {"empty choices", LLMProvider::Ollama, {200, R"({"choices":[]})"},
       failure("No content in LLM response")},
      {"null content", LLMProvider::Ollama, {200, R"({"choices":[{"message":{"content":null}}]})"},
       failure(kCannotRead)},
      {"two choices", LLMProvider::Ollama, {200, R"({"choices":[{"message":{"content":"first"}},{"message":{"content":"second"}}]})"},
       "first"},
      {"second choice malformed", LLMProvider::Ollama,
       {200, R"({"choices":[{"message":{"content":"first"}},{"message":{}}]})"}, failure(kCannotRead)},
      {"trimmed", LLMProvider::Ollama, {200, chat_reply("  two leading, one trailing \n")},
       "two leading, one trailing"},
      {"unicode blanks trimmed", LLMProvider::Ollama, {200, chat_reply("\u3000text\u00a0")}, "text"},
      {"empty string", LLMProvider::Ollama, {200, chat_reply("")}, ""},
      {"reasoning ignored", LLMProvider::Ollama,
       {200, R"({"choices":[{"message":{"content":"answer","reasoning_content":42}}],"id":7})"}, "answer"},
      {"no choices member", LLMProvider::Ollama, {200, R"({"result":"x"})"}, failure(kCannotRead)},
      {"not json", LLMProvider::Ollama, {200, "<html>busy</html>"}, failure(kCannotRead)},
      {"trailing text", LLMProvider::Ollama, {200, chat_reply("x") + " extra"}, failure(kCannotRead)},
      {"trailing blanks", LLMProvider::Ollama, {200, chat_reply("x") + " \r\n\t "}, "x"},
      {"429", LLMProvider::Ollama, {429, chat_reply("x")},
       failure("LLM API request failed with HTTP 429 Too Many Requests")},
      {"600", LLMProvider::Ollama, {600, chat_reply("x")},
       failure("LLM API request failed with HTTP 600 <unknown status code>")},
      {"401", LLMProvider::Ollama, {401, ""}, failure("LLM API request failed with HTTP 401 Unauthorized")},
      {"exactly the limit", LLMProvider::Ollama, {200, exact_ok + std::string(8'388'608 - exact_ok.size(), ' ')},
       "padded"},
      {"one byte over", LLMProvider::Ollama, {200, exact_ok + std::string(8'388'609 - exact_ok.size(), ' ')},
       failure("Failed to parse LLM response: The server response exceeded the 8388608-byte safety limit.")},
      {"claude text", LLMProvider::Claude, {200, R"({"content":[{"type":"text","text":" hello \n"}],"role":"x"})"},
       "hello"},
      {"claude empty", LLMProvider::Claude, {200, R"({"content":[]})"},
       failure("No content in LLM response")},
      {"claude block without text", LLMProvider::Claude,
       {200, R"({"content":[{"type":"text","text":"a"},{"type":"tool_use","id":"t"}]})"},
       failure(kCannotRead)},
  };
  ScopedHostedBase claude(HostedProvider::Claude, local.base_url());
  for (const auto& c : cases) {
    // The script is replaced by a single answer, which the server gives whatever its running
    // count: at the tenth request the index is min(10, 1) − 1 = 0.
    local.script({c.answer});
    auto conn = connection(c.provider);
    conn.ollama_endpoint = local.base_url();
    // Compares the whole result, so for errors the kind has to match as well as the text.
    EXPECT_EQ(call(conn), c.expected) << c.name;
  }
}

TEST_F(LlmClientTest, TimeOutTextNamesTheLimit) {
  Signal release;  // outlives the server, whose handler waits on it
  FakeProvider local;
  local.handle_with([&](const httplib::Request&, httplib::Response& res) {
    // Five seconds outlast the one-second limit set below, so the client gives up first.
    release.wait(5s);
    res.set_content(chat_reply("late"), "application/json");
  });
  // The limit is set before the call and reappears in the message, where one second still reads "1
  // seconds".
  services_.request_timeout = 1s;
  auto conn = connection(LLMProvider::Ollama);
  conn.ollama_endpoint = local.base_url();
  auto reply = call(conn);
  // Comes before the assertions, so that the handler is let go on a failure too and need not sit
  // out its wait.
  release.set();
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), SummaryError::timed_out("LLM request timed out after 1 seconds"));
}

TEST_F(LlmClientTest, ClosedPortFailsToSend) {
  int port = 0;
  {
    FakeProvider gone;
    // The number is copied out while the server lives; the block then ends the server, which
    // leaves a port that was just in use with nobody listening on it.
    port = gone.port();
  }
  auto conn = connection(LLMProvider::Ollama);
  conn.ollama_endpoint = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(call(conn), failure("Failed to send request to the LLM provider"));
}

TEST_F(LlmClientTest, CancellingWhileWaitingForTheHeadEndsTheCallAtOnce) {
  // Both signals are declared before the server, so they are destroyed after it and its handler
  // never waits on a dead object.
  Signal received;
  Signal release;
  FakeProvider local;
  local.handle_with([&](const httplib::Request&, httplib::Response& res) {
    received.set();
    release.wait();
    res.set_content(chat_reply("too late"), "application/json");
  });
  auto conn = connection(LLMProvider::Ollama);
  conn.ollama_endpoint = local.base_url();
  std::stop_source stop;
  auto result = std::async(std::launch::async, [&] { return call(conn, stop.get_token()); });
  // Stopping only after the request has arrived makes sure the call is waiting for the response
  // head. An earlier stop could be caught before sending, which another test covers.
  ASSERT_TRUE(received.wait());
  stop.request_stop();
  // The server still holds its answer: the call must end without it.
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(result.get(), cancellation("Summary generation was cancelled"));
  // Released after the result is in, so the late answer cannot have ended the call.
  release.set();
}

// The provider's answer is arriving when the run is cancelled: the call reports the
// cancellation, not the reply whose end comes after it.
TEST_F(LlmClientTest, CancellingWhileTheBodyArrivesEndsTheCallCancelled) {
  velmora::testing::Gate body_started;
  velmora::testing::Gate release;
  FakeProvider local;
  testing::hold_reply_body(local, "too late", body_started, release);
  auto conn = connection(LLMProvider::Ollama);
  conn.ollama_endpoint = local.base_url();
  std::stop_source stop;
  auto result = std::async(std::launch::async, [&] { return call(conn, stop.get_token()); });
  velmora::testing::OpenAtExit opener(release);  // before the call is waited for, on any way out
  body_started.wait();
  // The stop must come before the release. The other way round, the rest of the body could arrive
  // first and the call might rightly return the reply.
  stop.request_stop();
  release.open();
  EXPECT_EQ(result.get(), cancellation("Summary generation was cancelled"));
}

TEST_F(LlmClientTest, AlreadyCancelledTokenSendsNothing) {
  FakeProvider local;
  std::stop_source stop;
  stop.request_stop();
  // Both kinds of route are tried, and the connection gets an endpoint and a data folder, so
  // nothing but the stopped token can end the call.
  for (LLMProvider provider : {LLMProvider::Ollama, LLMProvider::BuiltInAI}) {
    auto conn = connection(provider);
    conn.ollama_endpoint = local.base_url();
    conn.app_data_dir = dir_.path();
    EXPECT_EQ(call(conn, stop.get_token()), cancellation("Summary generation was cancelled"));
  }
  EXPECT_EQ(local.request_count(), 0u);
  EXPECT_TRUE(builtin_calls_.empty());
}

TEST_F(LlmClientTest, BuiltInRouteNeedsTheDataFolderAndKeepsTheReplyAsIs) {
  auto conn = connection(LLMProvider::BuiltInAI, "");
  conn.model_name = "gemma3:1b";
  // The missing folder is reported before the engine is called, hence the empty record below.
  EXPECT_EQ(call(conn), failure("app_data_dir is required for BuiltInAI provider"));
  EXPECT_TRUE(builtin_calls_.empty());

  conn.app_data_dir = dir_.path();
  // Never stopped; it exists so that the recorded token is one that could be.
  std::stop_source stop;
  // The outer blanks survive here, whereas replies from the HTTP routes are trimmed.
  EXPECT_EQ(call(conn, stop.get_token()), "  built-in reply \n");
  ASSERT_EQ(builtin_calls_.size(), 1u);
  EXPECT_EQ(builtin_calls_[0].dir, dir_.path());
  EXPECT_EQ(builtin_calls_[0].model, "gemma3:1b");
  EXPECT_EQ(builtin_calls_[0].system, kSystem);
  EXPECT_EQ(builtin_calls_[0].user, kUser);
  EXPECT_TRUE(builtin_calls_[0].token_given);

  // The engine's errors pass through as they are, kind and text.
  for (const auto& answer : {cancellation("Generation cancelled by user"),
                             time_out("Summary generation timed out after 15 minutes. Try a shorter transcript or "
                                      "the smaller model."),
                             failure("Generation failed: the model cancelled its own request")}) {
    // The last of the three mentions a cancellation in its text but is a plain failure, so a kind
    // guessed from the wording would fail the comparison.
    builtin_answer_ = answer;
    EXPECT_EQ(call(conn), answer);
  }
}

TEST(LlmServices, DefaultBuiltInRouteReachesTheBuiltInEngine) {
  auto services = default_llm_services();
  EXPECT_EQ(services.request_timeout, std::chrono::seconds(300));
  auto client = network::HttpClient::build({});
  ASSERT_TRUE(client.has_value());
  LlmConnection conn{.client = *client,
                     .provider = LLMProvider::BuiltInAI,
                     .model_name = "gemma3:1b",
                     .app_data_dir = "/nonexistent"};
  EXPECT_EQ(generate_summary(conn, "s", "u", {}, services),
            failure("Model file not found: /nonexistent/models/summary/gemma-3-1b-it-Q8_0.gguf. "
                    "Please download the model 'gemma3:1b' first."));
  // The engine's own cancellation keeps its kind on the way through.
  std::stop_source stop;
  // The engine is called directly, past generate_summary's own check, so its own wording comes
  // back. Folder and model are as before, so the result also shows that the token is looked at
  // before the model file.
  stop.request_stop();
  EXPECT_EQ(services.generate_builtin("/nonexistent", "gemma3:1b", "s", "u", stop.get_token()),
            cancellation("Generation cancelled before starting"));
}

}  // namespace
}  // namespace velmora::summary
