// The hosted services' model lists (Groq, OpenAI, Anthropic) against fake services on
// 127.0.0.1, with keys stored in a real settings database.
#include "anthropic/anthropic.h"
#include "api/settings_test_support.h"
#include "database/repositories/settings_repository.h"
#include "groq/groq.h"
#include "network/secure_http.h"
#include "openai/openai.h"
#include "summary/fake_provider.h"

#include <gtest/gtest.h>

namespace velmora::network {
namespace {

using namespace std::chrono_literals;
using summary::testing::FakeProvider;
using summary::testing::ScopedHostedBase;
using database::testing::LogCapture;

// Reduces a list to its ids in the same order, for tests where the other members do not matter.
core::Json ids_of(const core::Json& list) {
  core::Json ids = core::Json::array();
  for (const auto& model : list) ids.push_back(model["id"]);
  return ids;
}

// Wraps models in the {"data":[...]} envelope that the three services share.
core::Json answer_with(std::initializer_list<core::Json> models) {
  core::Json data = core::Json::array();
  for (const auto& model : models) data.push_back(model);
  core::Json answer = core::Json::object();
  answer["data"] = std::move(data);
  return answer;
}

// Bundles what differs between the services, so one test body can run against each of them. The
// provider id of the key and the provider used to redirect requests are separate, and table()
// gives the path and the name used in messages.
struct Service {
  const char* id;  // the provider id of the key
  const HostedModelService& (*table)();
  std::expected<core::Json, std::string> (*list)(const database::AppState&, const HostedModelListOptions&);
  HostedProvider provider;
};

const Service kGroq{"groq", groq::groq_model_service, groq::get_groq_models, HostedProvider::Groq};
const Service kOpenAI{"openai", openai::openai_model_service, openai::get_openai_models, HostedProvider::OpenAI};
const Service kAnthropic{"claude", anthropic::anthropic_model_service, anthropic::get_anthropic_models,
                         HostedProvider::Claude};

// Runs the list commands against a real settings database with a fake clock. The caches are
// globals, so they are emptied on both sides of a test to keep one test's list out of the next.
class HostedModelListTest : public api::testing::SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    // With this guard a request that was not redirected to a fake cannot reach the real service.
    set_connect_guard(loopback_only_guard());
    for (auto* cache : {&OPENAI_MODELS_CACHE, &ANTHROPIC_MODELS_CACHE, &GROQ_MODELS_CACHE}) cache->clear();
    // Cache ages are measured on this clock, so tests move time forward without waiting.
    options.clock = clock;
    // The options hold a plain pointer to the fixture's HTTP state, which therefore has to outlive
    // each call.
    options.http = &http;
  }
  void TearDown() override {
    // This comes before the base class is torn down, so the fixture undoes its own set-up first.
    for (auto* cache : {&OPENAI_MODELS_CACHE, &ANTHROPIC_MODELS_CACHE, &GROQ_MODELS_CACHE}) cache->clear();
    SettingsTest::TearDown();
  }

  void store_key(const Service& service, std::string_view key) {
    // Goes through the repository, so the key takes the same stored form that the command later
    // reads.
    auto saved = database::SettingsRepository::save_api_key(pool(), service.id, key);
    ASSERT_TRUE(saved) << saved.error().text();
  }
  // Records a failure with the service's id and returns null, so the caller's own comparison fails
  // too instead of reading a missing value.
  core::Json list(const Service& service) {
    auto result = service.list(state(), options);
    EXPECT_TRUE(result) << service.id << ": " << result.error();
    return result ? *result : core::Json();
  }
  // Log lines that contain `text`.
  std::size_t logged(const std::string& text) { return LogCapture::get().count(text); }

  std::shared_ptr<core::FakeClock> clock = std::make_shared<core::FakeClock>();
  SecureHttpState http;
  HostedModelListOptions options;
};

TEST_F(HostedModelListTest, EachServiceKeepsItsChatModelsInTheOrderGiven) {
  struct Case {
    const Service* service;
    core::Json answer;
    core::Json expected;
  };
  // The filters show in what is missing. Groq loses speech, guard, embedding and tool-use models,
  // OpenAI loses embedding, realtime, speech and bare "o3", and Anthropic loses an id that does
  // not begin with "claude-". Order, capitals and the repeated gpt-4o are kept, and a missing
  // owned_by or display_name becomes null.
  const Case cases[] = {
      {&kGroq,
       answer_with({{{"id", "llama-3.3-70b-versatile"}, {"object", "model"}, {"owned_by", "Meta"}, {"active", true}},
                    {{"id", "whisper-large-v3"}, {"object", "model"}, {"owned_by", "OpenAI"}},
                    {{"id", "Llama-Guard-4-12B"}, {"object", "model"}, {"owned_by", "Meta"}},
                    {{"id", "nomic-embed-text"}, {"object", "model"}, {"owned_by", nullptr}},
                    {{"id", "llama3-groq-8b-tool-use"}, {"object", "model"}},
                    {{"id", "gemma2-9b-it"}, {"object", "model"}}}),
       core::Json::array({{{"id", "llama-3.3-70b-versatile"}, {"owned_by", "Meta"}},
                          {{"id", "gemma2-9b-it"}, {"owned_by", nullptr}}})},
      {&kOpenAI,
       answer_with({{{"id", "gpt-4o"}, {"object", "model"}, {"owned_by", "system"}},
                    {{"id", "GPT-4o-mini"}, {"object", "model"}, {"owned_by", "system"}},
                    {{"id", "chatgpt-4o-latest"}, {"object", "model"}, {"owned_by", "system"}},
                    {{"id", "o1-preview"}, {"object", "model"}, {"owned_by", "system"}},
                    {{"id", "text-embedding-3-small"}, {"object", "model"}, {"owned_by", "system"}},
                    {{"id", "gpt-4o-realtime-preview"}, {"object", "model"}, {"owned_by", "system"}},
                    {{"id", "gpt-4o-mini-tts"}, {"object", "model"}, {"owned_by", "system"}},
                    {{"id", "o3"}, {"object", "model"}, {"owned_by", "system"}},
                    {{"id", "gpt-4o"}, {"object", "model"}, {"owned_by", "system"}}}),
       core::Json::array({{{"id", "gpt-4o"}},
                          {{"id", "GPT-4o-mini"}},
                          {{"id", "chatgpt-4o-latest"}},
                          {{"id", "o1-preview"}},
                          {{"id", "gpt-4o"}}})},
      {&kAnthropic,
       answer_with({{{"id", "Claude-3-haiku"}, {"display_name", "Claude 3 Haiku"}, {"type", "model"}},
                    {{"id", "claude-opus-4-1"}, {"display_name", nullptr}, {"created_at", "2025-08-05T00:00:00Z"}},
                    {{"id", "claude-sonnet-4"}},
                    {{"id", "not-claude"}, {"display_name", "Other"}}}),
       core::Json::array({{{"id", "Claude-3-haiku"}, {"display_name", "Claude 3 Haiku"}},
                          {{"id", "claude-opus-4-1"}, {"display_name", nullptr}},
                          {{"id", "claude-sonnet-4"}, {"display_name", nullptr}}})},
  };
  for (const auto& c : cases) {
    FakeProvider fake;
    ScopedHostedBase base(c.service->provider, fake.base_url());
    fake.script({{200, core::dump_json(c.answer)}});
    // Without a stored key the command would answer with its fallback and send nothing.
    store_key(*c.service, "k-1");
    EXPECT_EQ(core::dump_json(list(*c.service)), core::dump_json(c.expected)) << c.service->id;
    ASSERT_EQ(fake.request_count(), 1u) << c.service->id;
    EXPECT_EQ(fake.requests()[0].method, "GET");
    EXPECT_EQ(fake.requests()[0].path, std::string(c.service->table().path)) << c.service->id;
    // The logged number is the count after filtering: for Groq 2, although the service sent 6.
    EXPECT_EQ(logged(fmt::format("Fetched {} {} models from API", c.expected.size(), c.service->table().word)), 1u);
  }
}

TEST_F(HostedModelListTest, HeadersCarryTheKeyAsEachServiceWantsIt) {
  FakeProvider groq_fake;
  FakeProvider claude_fake;
  ScopedHostedBase groq_base(HostedProvider::Groq, groq_fake.base_url());
  // The added slash must not double up; the path below is still /v1/models.
  ScopedHostedBase claude_base(HostedProvider::Claude, claude_fake.base_url() + "/");
  groq_fake.script({{200, R"({"data":[{"id":"m","object":"model"}]})"}});
  claude_fake.script({{200, R"({"data":[{"id":"claude-x"}]})"}});
  // No-break spaces and an ideographic space: Unicode white space that HTTP keeps.
  store_key(kGroq, "\u00a0gsk-1\u3000");
  store_key(kAnthropic, "\u00a0ak-1");
  // The lists themselves are not checked here; the calls are made for the requests they cause.
  list(kGroq);
  list(kAnthropic);
  ASSERT_EQ(groq_fake.request_count(), 1u);
  // The Groq key is trimmed of Unicode white space at both ends before it is put into the header.
  EXPECT_EQ(groq_fake.requests()[0].header("Authorization"), "Bearer gsk-1");
  EXPECT_FALSE(groq_fake.requests()[0].has_header("x-api-key"));
  ASSERT_EQ(claude_fake.request_count(), 1u);
  // requests() is called once and kept, so that `sent` refers to an element that still exists.
  const auto claude_requests = claude_fake.requests();  // a copy: its elements live as long as it
  const auto& sent = claude_requests[0];
  EXPECT_EQ(sent.path, "/v1/models");
  // The Anthropic key goes out as it was stored, with its leading no-break space.
  EXPECT_EQ(sent.header("x-api-key"), "\u00a0ak-1");
  EXPECT_EQ(sent.header("anthropic-version"), "2023-06-01");
  // Each service gets the key in one header and not in the other's.
  EXPECT_FALSE(sent.has_header("Authorization"));
  EXPECT_EQ(sent.header("User-Agent"), "Velmora/0.4.0");
}

TEST_F(HostedModelListTest, WithoutAKeyTheFallbackComesWithoutARequest) {
  FakeProvider fake;
  ScopedHostedBase base(HostedProvider::Groq, fake.base_url());
  // Groq's fallback is a single model, with the same members as a fetched one.
  const core::Json groq_fallback = core::Json::array({{{"id", "llama-3.3-70b-versatile"}, {"owned_by", nullptr}}});
  EXPECT_EQ(list(kGroq), groq_fallback) << "no settings row";
  // Empty, spaces, and a mix that ends in an em space: a key that is blank by Unicode rules counts
  // as no key.
  for (const char* key : {"", "   ", "\t\n\u2003"}) {
    store_key(kGroq, key);
    EXPECT_EQ(list(kGroq), groq_fallback) << "blank key";
  }
  EXPECT_EQ(fake.request_count(), 0u);
  // One call without a settings row and three with blank keys make four.
  EXPECT_EQ(logged("No Groq credential is configured; returning fallback models"), 4u);
  // The fallback is not cached, so a key stored later takes effect at the next call.
  EXPECT_FALSE(GROQ_MODELS_CACHE.entry());

  auto openai = list(kOpenAI);
  // The size identifies OpenAI's fallback, and other tests recognise it by the same 23.
  ASSERT_EQ(openai.size(), 23u);
  EXPECT_EQ(openai[0], core::Json({{"id", "gpt-5"}}));
  // The capital P belongs to the id as the list has it, and is passed on unchanged.
  EXPECT_EQ(openai[18], core::Json({{"id", "gpt-4-0125-Preview"}}));
  EXPECT_EQ(openai[22], core::Json({{"id", "gpt-3.5-turbo-1106"}}));
  EXPECT_EQ(core::dump_json(list(kAnthropic)),
            R"([{"id":"claude-sonnet-4-5-20250929","display_name":"Claude 4.5 Sonnet"},)"
            R"({"id":"claude-haiku-4-5-20251001","display_name":"Claude 4.5 Haiku"},)"
            R"({"id":"claude-opus-4-1-20250805","display_name":"Claude 4.1 Opus"},)"
            R"({"id":"claude-sonnet-4-20250514","display_name":"Claude 4 Sonnet"}])");
}

TEST_F(HostedModelListTest, EveryKindOfBadAnswerGivesTheFallbackAndAWarning) {
  // Without its padding this is a valid answer with no models. The 11 bytes around the 4194304
  // spaces put it over the limit, so its size is what gets it refused.
  const std::string too_large = R"({"data":[)" + std::string(4'194'304, ' ') + "]}";
  struct Case {
    const char* what;
    int status;
    std::string body;
    std::string warning;
  };
  // The warning puts ". Using fallback." after the error's message, which ends in a
  // full stop of its own.
  const Case cases[] = {
      {"401", 401, R"({"error":"bad key"})", "OpenAI API returned status 401 Unauthorized. Using fallback models."},
      {"599", 599, "", "OpenAI API returned status 599 <unknown status code>. Using fallback models."},
      {"redirect", 302, "", "OpenAI API returned status 302 Found. Using fallback models."},
      {"no owned_by", 200, R"({"data":[{"id":"gpt-4o","object":"model"}]})",
       "Failed to parse OpenAI response: The server response could not be read.. Using fallback."},
      {"null owned_by", 200, R"({"data":[{"id":"gpt-4o","object":"model","owned_by":null}]})",
       "Failed to parse OpenAI response: The server response could not be read.. Using fallback."},
      {"twice", 200, R"({"data":[{"id":"gpt-4o","id":"gpt-5","object":"model","owned_by":"o"}]})",
       "Failed to parse OpenAI response: The server response could not be read.. Using fallback."},
      {"no data", 200, R"({"object":"list"})",
       "Failed to parse OpenAI response: The server response could not be read.. Using fallback."},
      {"not JSON", 200, "<html>", "Failed to parse OpenAI response: The server response could not be read.. Using fallback."},
      {"too large", 200, too_large,
       "Failed to parse OpenAI response: The server response exceeded the 4194304-byte safety limit.. Using fallback."},
      {"nothing kept", 200, R"({"data":[{"id":"whisper-1","object":"model","owned_by":"o"}]})",
       "No chat models returned from OpenAI API. Using fallback."},
      {"empty", 200, R"({"data":[]})", "No chat models returned from OpenAI API. Using fallback."},
  };
  FakeProvider fake;
  ScopedHostedBase base(HostedProvider::OpenAI, fake.base_url());
  store_key(kOpenAI, "sk-1");
  // An id found neither in the answers nor in the fallback, so it shows whether the cache was
  // touched.
  const core::Json held = core::Json::array({{{"id", "gpt-held"}}});
  for (const auto& c : cases) {
    // A stale list is held; no failure replaces it.
    OPENAI_MODELS_CACHE.store(held, clock->steady_now() - 301s);
    fake.script({{c.status, c.body}});
    // Several cases share a warning; clearing the log makes the expected count 1 for each.
    LogCapture::get().clear();
    auto models = list(kOpenAI);
    // 23 models are the fallback; serving the stale list would give 1.
    EXPECT_EQ(models.size(), 23u) << c.what;
    EXPECT_EQ(logged(c.warning), 1u) << c.what;
    ASSERT_TRUE(OPENAI_MODELS_CACHE.entry());
    // The held list is still there, neither replaced by the fallback nor removed.
    EXPECT_EQ(OPENAI_MODELS_CACHE.entry()->models, held) << c.what;
  }
  // One request for each case: no answer came from the cache, nothing was retried and the redirect
  // was not followed.
  EXPECT_EQ(fake.request_count(), std::size(cases));
}

TEST_F(HostedModelListTest, NoAnswerInTimeOrNoServiceGivesTheFallback) {
  store_key(kGroq, "gsk-1");
  {
    FakeProvider silent;
    silent.handle_with([](const httplib::Request&, httplib::Response& res) {
      // The answer is good but comes after 1500 ms, well past the 300 ms allowed, so lateness is
      // its one fault.
      std::this_thread::sleep_for(1500ms);
      res.set_content(R"({"data":[{"id":"m","object":"model"}]})", "application/json");
    });
    ScopedHostedBase base(HostedProvider::Groq, silent.base_url());
    options.timeout = 300ms;
    EXPECT_EQ(ids_of(list(kGroq)), core::Json::array({"llama-3.3-70b-versatile"}));
    EXPECT_EQ(logged("Failed to fetch Groq models: "), 1u);
  }
  // Nothing listens on this port, so the connection itself fails.
  ScopedHostedBase base(HostedProvider::Groq, api::testing::closed_port_url());
  // The longer limit keeps this second failure from being another timeout.
  options.timeout = 5s;
  EXPECT_EQ(ids_of(list(kGroq)), core::Json::array({"llama-3.3-70b-versatile"}));
  // The log was not cleared in between, so this counts the timeout and the refused connection
  // together.
  EXPECT_EQ(logged("Failed to fetch Groq models: "), 2u);
  EXPECT_FALSE(GROQ_MODELS_CACHE.entry());
}

TEST_F(HostedModelListTest, AFetchedListIsServedForLessThan300SecondsAndUntilCleared) {
  FakeProvider fake;
  ScopedHostedBase base(HostedProvider::Claude, fake.base_url());
  // Three different answers, so the id in a result tells which request it came from.
  fake.script({{200, R"({"data":[{"id":"claude-a"}]})"}, {200, R"({"data":[{"id":"claude-b"}]})"},
               {200, R"({"data":[{"id":"claude-c"}]})"}});
  store_key(kAnthropic, "ak-old");
  EXPECT_EQ(ids_of(list(kAnthropic)), core::Json::array({"claude-a"}));
  // At 299 seconds the list is still served, and the request count stays at 1.
  clock->advance(299s);
  EXPECT_EQ(ids_of(list(kAnthropic)), core::Json::array({"claude-a"}));
  EXPECT_EQ(fake.request_count(), 1u);
  EXPECT_EQ(logged("Returning cached Anthropic models (1 models)"), 1u);
  // That makes exactly 300 seconds, where the list is no longer served: the limit itself is
  // excluded.
  clock->advance(1s);
  EXPECT_EQ(ids_of(list(kAnthropic)), core::Json::array({"claude-b"}));
  EXPECT_EQ(fake.request_count(), 2u);

  // A new key alone changes nothing until the settings empty the cache.
  store_key(kAnthropic, "ak-new");
  EXPECT_EQ(ids_of(list(kAnthropic)), core::Json::array({"claude-b"}));
  // The cache is chosen by the provider id "claude", the same id that the key is stored under.
  clear_provider_model_cache("claude");
  EXPECT_EQ(ids_of(list(kAnthropic)), core::Json::array({"claude-c"}));
  ASSERT_EQ(fake.request_count(), 3u);
  // The third request carries the new key, so the key is read again at a fetch and not remembered
  // from the first one.
  EXPECT_EQ(fake.requests()[2].header("x-api-key"), "ak-new");
  // The other services' caches were never touched.
  EXPECT_FALSE(OPENAI_MODELS_CACHE.entry());
  EXPECT_FALSE(GROQ_MODELS_CACHE.entry());
}

TEST_F(HostedModelListTest, KeysThatCannotBeUsedNeverReachTheLogOrTheService) {
  FakeProvider fake;
  ScopedHostedBase base(HostedProvider::OpenAI, fake.base_url());
  // One answer is enough, because the first key below must not lead to a request.
  fake.script({{200, R"({"data":[{"id":"gpt-4o","object":"model","owned_by":"o"}]})"}});

  // A line feed inside the key: the header is refused before anything is sent.
  store_key(kOpenAI, "sk-secret-line\nfeed");
  // The caller still gets the usual fallback; the unusable key shows as a warning in the log.
  EXPECT_EQ(list(kOpenAI).size(), 23u);
  EXPECT_EQ(fake.request_count(), 0u);
  EXPECT_EQ(logged("Failed to fetch OpenAI models: "), 1u);

  // The stored form is encrypted and read back in the clear.
  store_key(kOpenAI, "sk-secret-plain");
  // The column is read directly to see the stored form; the request below shows that the key was
  // decrypted.
  EXPECT_TRUE(column("openaiApiKey").starts_with("enc:v1:"));
  EXPECT_EQ(ids_of(list(kOpenAI)), core::Json::array({"gpt-4o"}));
  ASSERT_EQ(fake.request_count(), 1u);
  EXPECT_EQ(fake.requests()[0].header("Authorization"), "Bearer sk-secret-plain");

  // A key that cannot be decrypted fails the command, naming no cause.
  store_key(kAnthropic, "ak-secret");
  // From here on the stored keys can no longer be decrypted, although their rows remain.
  lose_credential_store();
  // The list fetched above is dropped, so it cannot answer in place of the key.
  OPENAI_MODELS_CACHE.clear();
  for (const Service* service : {&kOpenAI, &kAnthropic}) {
    auto result = service->list(state(), options);
    // Unlike a missing key or a failed request, an unreadable key gives an error and no fallback,
    // so the user learns that the credential is the problem.
    ASSERT_FALSE(result) << service->id;
    EXPECT_EQ(result.error(), fmt::format("Could not access the stored {} credential", service->table().word));
  }
  // Still the one request from the usable key.
  EXPECT_EQ(fake.request_count(), 1u);
  // The keys in this test contain "secret", so one search covers them in each captured line,
  // including those about failures.
  for (const auto& line : LogCapture::get().lines()) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
}

TEST(HostedModelAnswer, ReadsStrictlyAndFiltersOnTheLowerCasedId) {
  // The reading rules are checked with Groq's table, where owned_by may be absent or null but not
  // a number.
  const HostedModelService& groq = groq::groq_model_service();
  struct Case {
    const char* body;
    bool readable;
  };
  // Unknown members and trailing white space pass. Text after the document, a repeated data member
  // or one bad element refuses the whole answer, so a partly readable list is not returned in
  // part.
  const Case cases[] = {
      {R"({"data":[{"id":"a","object":"model","owned_by":null,"extra":[1]}],"object":"list"})", true},
      {R"({"data":[{"id":"a","object":"model"}]}  )", true},
      {R"({"data":[{"id":"a","object":"model"}]} x)", false},
      {R"({"data":[{"id":5,"object":"model"}]})", false},
      {R"({"data":[{"object":"model"}]})", false},
      {R"({"data":[{"id":"a"}]})", false},
      {R"({"data":[{"id":"a","object":"model","owned_by":7}]})", false},
      {R"({"data":[{"id":"a","object":"model"},"b"]})", false},
      {R"({"data":{}})", false},
      {R"([{"id":"a","object":"model"}])", false},
      {R"({"data":[],"data":[]})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_hosted_model_answer(groq, c.body).has_value(), c.readable) << c.body;
  }
  const HostedModelService& anthropic = anthropic::anthropic_model_service();
  // Case is ignored in matching, but the prefix includes the dash, so the bare "claude" below is
  // dropped.
  EXPECT_TRUE(keeps_hosted_model(anthropic, "CLAUDE-3"));
  EXPECT_FALSE(keeps_hosted_model(anthropic, "claude"));
  EXPECT_FALSE(keeps_hosted_model(groq, "TEXT-EMBEDDING"));
  const HostedModelService& openai = openai::openai_model_service();
  EXPECT_FALSE(keeps_hosted_model(openai, "gpt-4o-audio-preview"));
  // A bare "o4" is dropped while "O4-mini" is kept, like "o3" and "o1-preview" in the list test
  // above.
  EXPECT_FALSE(keeps_hosted_model(openai, "o4"));
  EXPECT_TRUE(keeps_hosted_model(openai, "O4-mini"));
  // The exclusion wins over the match: this id begins like a kept chat model and is still dropped
  // for its ending, whatever its case.
  EXPECT_FALSE(keeps_hosted_model(openai, "GPT-4O-MINI-TTS"));
}

}  // namespace
}  // namespace velmora::network
