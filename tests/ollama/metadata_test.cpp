/*
 * Tests how the context size of an Ollama model is found and remembered. A lookup forms a key from
 * model and endpoint text, answers from the cache while the entry is younger than 300 s, and
 * otherwise posts to /api/show on the fake server. The size then comes from model_info, the
 * modelfile's num_ctx or a table of families, in that order. An error status yields a record built
 * from the name, which is cached, while unreadable answers and failed connections return an error
 * text and cache nothing. A fake clock moves the time, so expiry is tested without waiting.
 */
#include "ollama/metadata.h"

#include "audio/log_capture.h"
#include "fake_ollama.h"
#include "network/secure_http.h"
#include "ollama/ollama.h"

#include <gtest/gtest.h>

#include <atomic>

namespace velmora::ollama {
namespace {

using namespace std::chrono_literals;
using testing::FakeOllama;

// One text for every malformed answer in these tests; what exactly was wrong does not reach the
// caller.
constexpr const char* kUnreadable = "Failed to parse API response: The server response could not be read.";

// Builds a complete /api/show answer. The failure cases write their JSON by hand instead, since
// this helper cannot leave a field out or repeat one.
std::string show_body(const core::Json& details, const core::Json& model_info, const std::string& modelfile) {
  core::Json body = core::Json::object();
  body["modelfile"] = modelfile;
  body["details"] = details;
  body["model_info"] = model_info;
  return core::dump_json(body);
}

// Joins the lookup to a fake server, a fake clock and a cache of its own for each test. `options_`
// points to `http_` without owning it, so `http_` is declared earlier and is destroyed later. The
// clock is shared: advancing `clock_` is what the code under test sees as time passing.
class MetadataTest : public ::testing::Test {
 protected:
  MetadataTest() {
    options_.http = &http_;
    options_.clock = clock_;
    options_.default_endpoint = fake_.url();
  }

  // Without an endpoint the options' default applies, which the constructor set to the fake
  // server.
  std::expected<OllamaModelMetadata, std::string> lookup(const std::string& model,
                                                         std::optional<std::string> endpoint = std::nullopt) {
    return fetch_ollama_context_size(endpoint, model, cache_, options_);
  }

  FakeOllama fake_;
  network::SecureHttpState http_;
  std::shared_ptr<core::FakeClock> clock_ = std::make_shared<core::FakeClock>();
  OllamaOptions options_;
  OllamaMetadataCache cache_;
};

TEST(ParseNumCtx, ReadsTheFirstMatchOnly) {
  // 1,048,576 blanks. The case that uses the run twice needs a matcher that copes with over two
  // million characters, which one recursing per character would hardly survive.
  const std::string blanks(1 << 20, ' ');
  struct Case {
    std::string modelfile;
    std::optional<std::uint64_t> expected;
  };
  // The first match decides even when its number is unusable: the 23-digit value gives nothing
  // although a valid 4096 follows. Reading stops at the first non-digit, so "4096abc" gives 4096.
  // The largest value accepted is 18446744073709551615, and one more gives no result instead of
  // wrapping round.
  const Case cases[] = {
      {"FROM llama3\nPARAMETER num_ctx 16384\n", 16384},
      {"PARAMETER\t\tnum_ctx \r\n 32768", 32768},
      {"PARAMETER num_ctx 8192\nPARAMETER num_ctx 4096", 8192},
      {"PARAMETER temperature 1\nPARAMETER num_ctx 2048", 2048},
      {"parameter num_ctx 2048", std::nullopt},               // case-sensitive
      {"PARAMETER num_ctx", std::nullopt},                    // no digits
      {"PARAMETER num_ctx +2048", std::nullopt},              // the group holds digits only
      {"PARAMETERnum_ctx 2048", std::nullopt},                // a blank is required
      {"PARAMETER num_ctx 18446744073709551615", 18446744073709551615ull},
      {"PARAMETER num_ctx 18446744073709551616", std::nullopt},  // beyond 64 bits
      {"PARAMETER num_ctx 12345678901234567890123\nPARAMETER num_ctx 4096", std::nullopt},
      {"PARAMETER num_ctx 4096abc", 4096},
      {"PARAMETER" + blanks + "num_ctx" + blanks + "777", 777},
      {"PARAMETER" + blanks, std::nullopt},
      {"PARAMETER\u00a0num_ctx 2048", std::nullopt},  // ASCII blanks only
  };
  for (const auto& c : cases) {
    // Cuts the failure message short, as some inputs are over a megabyte long.
    EXPECT_EQ(parse_num_ctx(c.modelfile), c.expected) << c.modelfile.substr(0, 60);
  }
}

TEST(FamilyDefaults, FirstRowFoundInTheLowerCasedSubjectWins) {
  struct Case {
    const char* subject;
    std::uint64_t expected;
  };
  // The table is searched by substring, so the order of its rows matters: "codellama" also
  // contains "llama", and gives 16384 instead of 4096 only because the longer name is tried first.
  // "tinyllama" falls to the llama row. A subject without a match, the empty one included, gives
  // 4000.
  const Case cases[] = {
      {"CodeLlama:13b", 16384}, {"llama3.1:8b", 4096},       {"dolphin-mistral", 8192}, {"phi3", 2048},
      {"qwen2", 8192},          {"Gemma2:2b", 8192},         {"deepseek-r1", 16384},    {"neural-chat", 4096},
      {"starcoder", 4000},      {"", 4000},                  {"MISTRAL-nemo", 8192},    {"tinyllama", 4096},
  };
  for (const auto& c : cases) EXPECT_EQ(default_context_for_family(c.subject), c.expected) << c.subject;
}

TEST(FamilyDefaults, FallbackRecordComesFromTheName) {
  // The family is the name up to the colon in its original case; only the search in the table
  // ignores case. Thus "Qwen2" stays "Qwen2" and still gets 8192.
  EXPECT_EQ(fallback_model_metadata("llama3.1:8b"), (OllamaModelMetadata{"llama3.1:8b", "unknown", "llama3.1", 4096}));
  EXPECT_EQ(fallback_model_metadata("Qwen2"), (OllamaModelMetadata{"Qwen2", "unknown", "Qwen2", 8192}));
  EXPECT_EQ(fallback_model_metadata(""), (OllamaModelMetadata{"", "unknown", "", 4000}));
  // The key is the model, "::" and the endpoint text exactly as given, or "default" when there is
  // none.
  EXPECT_EQ(metadata_cache_key(std::nullopt, "llama3.1:8b"), "llama3.1:8b::default");
  EXPECT_EQ(metadata_cache_key(std::string("http://h:1/"), "m"), "m::http://h:1/");
}

TEST_F(MetadataTest, PicksTheContextSizeFromTheAnswer) {
  struct Case {
    const char* what;
    core::Json details;
    core::Json model_info;
    std::string modelfile;
    std::string model;
    std::uint64_t expected;
  };
  const core::Json llama = {{"family", "llama"}, {"parameter_size", "8B"}};
  // Keys with the family prefix come before plain ones, and context_length before context_size
  // among the plain ones. Only non-negative integers count: with 8192.0 as a float the search goes
  // on to context_size and gives 5. Next comes num_ctx, then the family table. The model's name is
  // asked only when the family is empty, so family "starcoder" gives 4000 even for a model called
  // "llama-like".
  const Case cases[] = {
      {"family key wins over the modelfile", llama, {{"llama.context_length", 131072}}, "PARAMETER num_ctx 2048",
       "m", 131072},
      {"plain context_length", llama, {{"context_length", 8192}}, "", "m", 8192},
      {"context_length before context_size", llama, {{"context_size", 1}, {"context_length", 2}}, "", "m", 2},
      {"family context_size before plain keys", llama, {{"context_length", 1}, {"llama.context_size", 3}}, "", "m",
       3},
      {"float passed over", llama, {{"llama.context_length", 8192.0}, {"context_size", 5}}, "", "m", 5},
      {"text passed over", llama, {{"llama.context_length", "8192"}}, "PARAMETER num_ctx 3000", "m", 3000},
      {"negative and null passed over", llama, {{"llama.context_length", -1}, {"context_length", nullptr}}, "",
       "m", 4096},
      {"empty family forms .context_length", {{"family", ""}}, {{".context_length", 777}}, "", "m", 777},
      {"modelfile num_ctx", llama, core::Json::object(), "FROM x\nPARAMETER num_ctx 16384\n", "m", 16384},
      {"20-digit num_ctx: family decides", {{"family", "qwen2"}}, core::Json::object(),
       "PARAMETER num_ctx 99999999999999999999", "m", 8192},
      {"empty family: name decides", {{"family", ""}}, core::Json::object(), "", "CodeLlama:13b", 16384},
      {"nothing matches", {{"family", "starcoder"}}, core::Json::object(), "", "llama-like", 4000},
  };
  for (const auto& c : cases) {
    // Replaces the previous case's handler, so the same path gives a new answer in each round.
    fake_.answer("/api/show", 200, show_body(c.details, c.model_info, c.modelfile));
    clock_->advance(300s);  // the previous case's entry has expired
    auto result = lookup(c.model);
    ASSERT_TRUE(result.has_value()) << c.what << ": " << result.error();
    EXPECT_EQ(result->context_size, c.expected) << c.what;
  }
}

TEST_F(MetadataTest, SendsOnePostAndKeepsTheAnswer) {
  fake_.answer("/api/show", 200,
               show_body({{"family", "qwen2"}, {"parameter_size", "7.6B"}, {"format", "gguf"}},
                         {{"qwen2.context_length", 32768}, {"general.architecture", "qwen2"}}, "FROM x"));
  auto first = lookup("qwen2:7b");
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, (OllamaModelMetadata{"qwen2:7b", "7.6B", "qwen2", 32768}));
  ASSERT_EQ(fake_.requests().size(), 1u);
  const auto request = fake_.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/show");
  EXPECT_EQ(request.content_type, "application/json");
  // The body is compared as text, so the order of the keys and the absence of blanks count too.
  EXPECT_EQ(request.body, R"({"name":"qwen2:7b","verbose":true})");

  clock_->advance(299s);
  EXPECT_EQ(lookup("qwen2:7b"), first);
  EXPECT_EQ(fake_.count("/api/show"), 1u) << "served from the cache at 299 s";

  clock_->advance(1s);  // exactly 300 s: expired
  // The new answer gives another size, so 1024 below can come only from a second request and not
  // from the old entry of 32768.
  fake_.answer("/api/show", 200, show_body({{"family", "qwen2"}}, {{"context_length", 1024}}, ""));
  auto renewed = lookup("qwen2:7b");
  ASSERT_TRUE(renewed.has_value());
  EXPECT_EQ(renewed->context_size, 1024u);
  EXPECT_EQ(fake_.count("/api/show"), 2u);
  EXPECT_EQ(cache_.size(), 1u) << "the entry was replaced";
}

TEST_F(MetadataTest, ErrorStatusGivesTheNameRecordAndIsCached) {
  velmora::testing::LogCapture log;
  // A redirect is not followed but treated like the two error codes.
  for (int status : {404, 500, 301}) {
    fake_.answer("/api/show", status, R"({"error":"model not found"})");
    // The status in the name gives each round its own cache key. It stands after the colon, so the
    // family is still "llama3.1".
    const std::string model = "llama3.1:8b-" + std::to_string(status);
    auto result = lookup(model);
    ASSERT_TRUE(result.has_value()) << status;
    EXPECT_EQ(*result, (OllamaModelMetadata{model, "unknown", "llama3.1", 4096})) << status;
    EXPECT_EQ(lookup(model), result) << status;
  }
  EXPECT_EQ(fake_.count("/api/show"), 3u) << "one request per model, none for the second lookup";
  EXPECT_EQ(log.count("WARN", "app_lib::ollama::metadata", "Using fallback metadata for llama3.1:8b-404: context_size=4096"),
            1u);
}

TEST_F(MetadataTest, EndpointTextIsPartOfTheKey) {
  fake_.answer("/api/show", 200, show_body({{"family", "llama"}}, {{"context_length", 2048}}, ""));
  ASSERT_TRUE(lookup("m").has_value());
  ASSERT_TRUE(lookup("m", fake_.url()).has_value());
  // This request reaches /api/show too, so the trailing slash is not doubled in the path, although
  // it does make a different key.
  ASSERT_TRUE(lookup("m", fake_.url() + "/").has_value());
  ASSERT_TRUE(lookup("m", fake_.url()).has_value());
  EXPECT_EQ(fake_.count("/api/show"), 3u) << "absent, written out, and with a trailing slash are three keys";
  EXPECT_EQ(cache_.size(), 3u);
}

TEST_F(MetadataTest, FailuresAreTextsAndLeaveTheCacheAlone) {
  // Exactly 2 MiB, so the modelfile alone reaches the limit and the JSON around it takes the
  // answer over.
  const std::string big_modelfile(2'097'152, 'x');
  struct Case {
    const char* what;
    std::string body;
    std::string expected;
  };
  // The modelfile must be present exactly once and be a string; details, family and model_info may
  // be absent but not of the wrong type. Unlike an error status, a bad answer with status 200 does
  // not lead to the record built from the name.
  const Case cases[] = {
      {"not JSON", "<html>", kUnreadable},
      {"modelfile missing", R"({"details":{"family":"llama"}})", kUnreadable},
      {"modelfile null", R"({"modelfile":null})", kUnreadable},
      {"modelfile twice", R"({"modelfile":"a","modelfile":"b"})", kUnreadable},
      {"details of the wrong type", R"({"modelfile":"","details":[]})", kUnreadable},
      {"family null", R"({"modelfile":"","details":{"family":null}})", kUnreadable},
      {"model_info not an object", R"({"modelfile":"","model_info":5})", kUnreadable},
      {"trailing characters", R"({"modelfile":""} x)", kUnreadable},
      {"over 2 MiB", show_body(core::Json::object(), core::Json::object(), big_modelfile),
       "Failed to parse API response: The server response exceeded the 2097152-byte safety limit."},
  };
  // An expired entry stays in place through a failure.
  fake_.answer("/api/show", 200, show_body({{"family", "llama"}}, {{"context_length", 2048}}, ""));
  ASSERT_TRUE(lookup("m").has_value());
  // One second past the 300 s limit, so the lookups below must ask the server instead of using the
  // entry.
  clock_->advance(301s);
  for (const auto& c : cases) {
    fake_.answer("/api/show", 200, c.body);
    EXPECT_EQ(lookup("m"), std::unexpected(c.expected)) << c.what;
  }
  EXPECT_EQ(cache_.size(), 1u);
  // An expired entry is passed over, not removed: the size is still 1 while the search finds
  // nothing fresh.
  EXPECT_FALSE(cache_.fresh("m::default", clock_->steady_now()).has_value());
  // Turns the clock back to the moment the entry was stored. It is fresh again with its 2048, so
  // none of the failures overwrote it.
  clock_->advance(-301s);
  EXPECT_EQ(cache_.fresh("m::default", clock_->steady_now())->context_size, 2048u);
}

TEST_F(MetadataTest, TransportAndPolicyFailures) {
  options_.show_timeout = 300ms;
  // Answers after 3 s at the latest, ten times the client's limit of 300 ms, so the client gives
  // up first. The gate opens when the fake server is destroyed, which ends the wait early.
  fake_.on("/api/show", [this](const httplib::Request&, httplib::Response& res) {
    fake_.released().wait(3s);
    res.set_content("{}", "application/json");
  });
  EXPECT_EQ(lookup("slow"), std::unexpected(std::string("Request timed out while fetching metadata for slow")));
  EXPECT_EQ(lookup("m", testing::refused_endpoint()),
            std::unexpected(std::string("Cannot connect to the configured Ollama server.")));
  const std::string insecure =
      "Remote endpoints must use HTTPS; HTTP is allowed only for explicit loopback endpoints.";
  // Refused by the rule for endpoints: plain HTTP is accepted for loopback addresses only.
  EXPECT_EQ(lookup("m", "http://ollama.example:11434"), std::unexpected(insecure));
  // An empty or blank endpoint is an error. It is not taken as absent, which would have led to the
  // default server.
  EXPECT_EQ(lookup("m", ""), std::unexpected(std::string("The endpoint URL is invalid.")));
  EXPECT_EQ(lookup("m", "   "), std::unexpected(std::string("The endpoint URL is invalid.")));
  EXPECT_EQ(cache_.size(), 0u);
  EXPECT_EQ(default_ollama_options().default_endpoint, "http://localhost:11434");
}

TEST_F(MetadataTest, CommandAndSummaryCachesAreApart) {
  velmora::testing::LogCapture log;
  fake_.answer("/api/show", 200, show_body({{"family", "gemma"}}, {{"gemma.context_length", 12345}}, ""));
  // The commands below do not use the fixture's `cache_`, and SUMMARY_CONTEXT_CACHE lives outside
  // the fixture, so its entries outlast this test. The request counts hold only for a model name
  // that has no entry there yet.
  const std::string model = "apart-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
  EXPECT_EQ(get_ollama_model_context(model, fake_.url(), options_), 12345u);
  EXPECT_EQ(get_ollama_model_context(model, fake_.url(), options_), 12345u);
  EXPECT_EQ(fake_.count("/api/show"), 1u);
  auto summary = fetch_ollama_context_size(fake_.url(), model, SUMMARY_CONTEXT_CACHE, options_);
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(fake_.count("/api/show"), 2u) << "the summary cache does not see the command's entry";
  // Two lines for one request: the size is logged for an answer from the cache as well. The
  // summary lookup adds none.
  EXPECT_EQ(log.count("INFO", "app_lib::ollama::ollama", "Model " + model + " context size: 12345 tokens"), 2u);

  // A failed lookup answers 4000 with a warning.
  EXPECT_EQ(get_ollama_model_context("down", testing::refused_endpoint(), options_), 4000u);
  // This command returns a plain number, so even an invalid endpoint ends in 4000 and not in an
  // error the caller could see.
  EXPECT_EQ(get_ollama_model_context("blank", "  ", options_), 4000u);
  // The two full stops are expected: the error text ends with one, and the message around it adds
  // its own.
  EXPECT_EQ(log.count("WARN", "app_lib::ollama::ollama",
                      "Failed to fetch context for down: Cannot connect to the configured Ollama server.. Returning "
                      "default 4000"),
            1u);
}

}  // namespace
}  // namespace velmora::ollama
