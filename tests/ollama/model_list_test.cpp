/*
 * Checks how a model list is obtained: get_ollama_models asks /api/tags, repeats failed attempts,
 * and for a server on this machine may turn to an ollama executable on search_path. The fixture
 * aims default_endpoint at a fake server and search_path at an empty folder, so a test decides
 * what either source answers. Error texts are compared whole, which shows the way taken: a retry
 * prefix, the last attempt's text, then the command line's result. Size formatting, the table
 * parser and a single fetch_ollama_tags attempt are also tested directly.
 */
#include "fake_ollama.h"
#include "network/secure_http.h"
#include "ollama/ollama.h"
#include "support/temp_dir.h"
#include "support/time_scale.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace velmora::ollama {
namespace {

using namespace std::chrono_literals;
using testing::FakeOllama;
using velmora::testing::TempDir;
using velmora::testing::write_file;

const std::string kNoCli =
    "Network error: Ollama CLI not found or not in PATH: No such file or directory (os error 2). Please check your "
    "connection and endpoint URL.";
const std::string kRefused =
    "Network error: Cannot connect to the configured server. Please check your connection and endpoint URL.";
const std::string kUnreadableList = "Failed to parse server response: The server response could not be read.";

std::string tags_body(const core::Json& models) { return core::dump_json(core::Json{{"models", models}}); }

// The model field gets its own -ref suffix, so a test can tell that an OllamaModel's id is taken
// from it and not from name or digest.
core::Json tag(const std::string& name, std::uint64_t size) {
  return {{"name", name}, {"model", name + "-ref"}, {"modified_at", "2024-05-01T10:00:00Z"}, {"size", size},
          {"digest", "abc"}};
}

// A folder holding an executable `ollama` script with `body`.
void write_cli(const std::filesystem::path& dir, const std::string& body) {
  const auto path = dir / "ollama";
  write_file(path, "#!/bin/sh\n" + body);
  // Without the execute bit the path search passes the file over, as the fallback test shows with
  // a script written by write_file alone.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

class ListTest : public ::testing::Test {
 protected:
  ListTest() {
    options_.http = &http_;
    options_.default_endpoint = fake_.url();
    // Keeps an ollama installed on the test machine from being run.
    options_.search_path = cli_dir_.path().string();  // empty: no `ollama`
  }

  FakeOllama fake_;
  network::SecureHttpState http_;
  OllamaOptions options_;
  TempDir cli_dir_;
};

TEST(FormatModelSize, UnitsAndOneDecimal) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  // The unit is picked from the byte count before rounding: 1048575 is below 1 MiB, so it stays in
  // KB, and 1023.999 rounds to 1024.0. GB is the largest unit, hence the long figure for
  // UINT64_MAX.
  const Case cases[] = {
      {0, "0 B"},          {1023, "1023 B"},          {1024, "1.0 KB"},          {1536, "1.5 KB"},
      {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},    {1073741823, "1024.0 MB"}, {1073741824, "1.0 GB"},
      {4661224676, "4.3 GB"}, {UINT64_MAX, "17179869184.0 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_model_size(c.bytes), c.text) << c.bytes;
}

TEST(CliTable, RowsBecomeModels) {
  // Fields are split at whitespace, including tabs and the wide space U+3000. The first two are
  // name and id, the next two are joined as the size, and whatever follows becomes modified, so
  // 4.4 and GB give 4.4 GB with an empty modified. Rows with fewer than four fields, such as short
  // row x, are dropped.
  const std::string table =
      "NAME            ID              SIZE      MODIFIED\r\n"
      "llama3.1:8b     42182419e950    4.7 GB    2 weeks ago\r\n"
      "short row x\n"
      "\n"
      "qwen2:7b\tdd314f039b9d\t4.4\tGB\n"
      "gemma2:2b\u3000abc\u3000 1.6 GB About an hour ago\n"
      "last-no-newline id 1 MB";
  const std::vector<OllamaModel> expected = {
      {"llama3.1:8b", "42182419e950", "4.7 GB", "2 weeks ago"},
      {"qwen2:7b", "dd314f039b9d", "4.4 GB", ""},
      {"gemma2:2b", "abc", "1.6 GB", "About an hour ago"},
      {"last-no-newline", "id", "1 MB", ""},
  };
  EXPECT_EQ(parse_ollama_cli_table(table), expected);
  EXPECT_TRUE(parse_ollama_cli_table("NAME ID SIZE MODIFIED\n").empty());
  EXPECT_TRUE(parse_ollama_cli_table("llama3.1:8b 42182419e950 4.7 GB\n").empty()) << "the first line is the header";
}

TEST_F(ListTest, ListsTheServersModels) {
  fake_.answer("/api/tags", 200, tags_body({tag("llama3.1:8b", 4920753328), tag("tiny", 1023)}));
  // No endpoint, a blank one and an empty one all mean the default endpoint, and a trailing slash
  // must not spoil the path. Each of the four passes adds one request.
  for (std::optional<std::string> endpoint : {std::optional<std::string>(), std::optional<std::string>("  "),
                                              std::optional<std::string>(""), std::optional(fake_.url() + "/")}) {
    auto models = get_ollama_models(endpoint, options_);
    ASSERT_TRUE(models.has_value()) << models.error();
    const std::vector<OllamaModel> expected = {{"llama3.1:8b", "llama3.1:8b-ref", "4.6 GB", "2024-05-01T10:00:00Z"},
                                               {"tiny", "tiny-ref", "1023 B", "2024-05-01T10:00:00Z"}};
    EXPECT_EQ(*models, expected);
  }
  ASSERT_EQ(fake_.count("/api/tags"), 4u);
  EXPECT_EQ(fake_.requests()[0].method, "GET");
  EXPECT_EQ(core::Json(OllamaModel{"n", "i", "s", "m"}).dump(), R"({"name":"n","id":"i","size":"s","modified":"m"})");
}

TEST_F(ListTest, EmptyListAndUnreadableAnswers) {
  // This script would list cli-model if it were run, so the expected error also proves that it was
  // not.
  write_cli(cli_dir_.path(), "echo 'NAME ID SIZE MODIFIED'\necho 'cli-model id 1 GB'\n");
  fake_.answer("/api/tags", 200, tags_body(core::Json::array()));
  EXPECT_EQ(get_ollama_models(std::nullopt, options_), std::unexpected(ollama_list_no_models_text()))
      << "an empty list does not try the command line";
  EXPECT_EQ(fake_.count("/api/tags"), 1u);

  options_.search_path = "";
  options_.list_retry_wait = 10ms;
  // Three reads of 8 MiB take a while on a busy machine; the limits are not what is tested here.
  options_.list_deadline = 120s;
  options_.list_attempt_timeout = 60s;
  // One bad item spoils the whole list: the first case also holds the valid item ok, yet nothing
  // is returned.
  core::Json missing_model = tag("a", 1);
  missing_model.erase("model");
  core::Json fractional = tag("a", 1);
  fractional["size"] = 1.5;
  // The name alone is exactly 8388608 bytes, so the JSON around it takes the body over the limit.
  const std::string oversized = tags_body({tag(std::string(8'388'608, 'x'), 1)});
  struct Case {
    const char* what;
    std::string body;
    std::string attempt_text;
  };
  const Case cases[] = {
      {"item without model", tags_body({tag("ok", 1), missing_model}), kUnreadableList},
      {"fractional size", tags_body({fractional}), kUnreadableList},
      {"models missing", "{}", kUnreadableList},
      {"name twice", R"({"models":[{"name":"a","name":"b","model":"m","modified_at":"t","size":1}]})", kUnreadableList},
      {"over 8 MiB", oversized,
       "Failed to parse server response: The server response exceeded the 8388608-byte safety limit."},
  };
  for (const auto& c : cases) {
    fake_.answer("/api/tags", 200, c.body);
    // The fake counts across cases, so the difference is taken: one first attempt plus two
    // retries.
    const std::size_t before = fake_.count("/api/tags");
    EXPECT_EQ(get_ollama_models(std::nullopt, options_),
              std::unexpected("Failed after 2 retries: " + c.attempt_text + "\n\nAlso tried CLI: " + kNoCli))
        << c.what;
    EXPECT_EQ(fake_.count("/api/tags") - before, 3u) << c.what << ": retried like any other failure";
  }
}

TEST_F(ListTest, NotFoundIsAskedOnceAndServerErrorsThrice) {
  fake_.answer("/api/tags", 404, "");
  const std::string not_found = "Ollama server error: HTTP 404 Not Found: Server returned an error";
  // A 404 ends the asking without the retry prefix, but the command line is still tried.
  EXPECT_EQ(get_ollama_models(std::nullopt, options_), std::unexpected(not_found + "\n\nAlso tried CLI: " + kNoCli));
  EXPECT_EQ(fake_.count("/api/tags"), 1u);

  fake_.answer("/api/tags", 500, "");
  // list_retry_wait keeps its default here, and the pauses between three attempts must add up to
  // at least 900 ms. Only the upper bound is scaled, since a slow machine can lengthen the run but
  // not shorten it.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(get_ollama_models(std::nullopt, options_),
            std::unexpected("Failed after 2 retries: Ollama server error: HTTP 500 Internal Server Error: Server "
                            "returned an error\n\nAlso tried CLI: " +
                            kNoCli));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(fake_.count("/api/tags"), 4u);
  EXPECT_GE(waited, 900ms);
  EXPECT_LT(waited, velmora::testing::scaled(4500ms));

  // One attempt tells a 404, after which asking again is useless, by its kind.
  auto base = network::validate_base_endpoint(fake_.url(), true);
  ASSERT_TRUE(base.has_value());
  using Kind = OllamaTagsError::Kind;
  // 410 counts as Failed although it too is a 4xx status; of these three only 404 is NotFound.
  for (auto [status, kind] :
       {std::pair{404, Kind::NotFound}, std::pair{410, Kind::Failed}, std::pair{500, Kind::Failed}}) {
    fake_.answer("/api/tags", status, "");
    auto attempt = fetch_ollama_tags(*base, 3s, options_);
    ASSERT_FALSE(attempt.has_value()) << status;
    EXPECT_EQ(attempt.error().kind, kind) << status;
  }
}

TEST_F(ListTest, SilentServerRunsIntoTheOverallLimit) {
  write_cli(cli_dir_.path(), "echo 'NAME ID SIZE MODIFIED'\necho 'cli-model id 1 GB'\n");
  // The second attempt starts at 900 ms and has 300 ms to reach the server before the
  // limit cuts it: room enough on a busy machine.
  options_.list_deadline = 1200ms;
  options_.list_attempt_timeout = 800ms;
  options_.list_retry_wait = 100ms;
  fake_.on("/api/tags", [this](const httplib::Request&, httplib::Response& res) {
    fake_.released().wait(velmora::testing::scaled(6s));  // well past the bound below
    res.set_content(tags_body({tag("late", 1)}), "application/json");
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(get_ollama_models(std::nullopt, options_), std::unexpected(ollama_list_timeout_text()))
      << "no fallback after the limit";
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 1150ms);
  EXPECT_LT(took, velmora::testing::scaled(3s));
  // Uncut, the second attempt would run to 1700 ms and a third would start at 1800 ms.
  EXPECT_EQ(fake_.count("/api/tags"), 2u) << "the second attempt is cut by the limit";
}

TEST_F(ListTest, CommandLineFallbackForThisMachineOnly) {
  options_.list_retry_wait = 10ms;
  const std::string down = testing::refused_endpoint();
  const std::string failed = "Failed after 2 retries: " + kRefused;

  // Rows of 3, 4 and 7 fields; empty entries and a non-executable `ollama` on the path are passed over.
  TempDir first, second;
  write_file(first / "ollama", "#!/bin/sh\necho wrong\n");
  write_cli(second.path(),
            "echo 'NAME ID SIZE MODIFIED'\n"
            "echo 'three fields only'\n"
            "echo 'mistral:7b f974a74358d6 4.1 GB'\n"
            "echo 'llama3.1:8b 42182419e950 4.7 GB 2 weeks ago'\n");
  // Two empty entries come first, then the folder whose script lacks the execute bit; only the
  // last folder supplies the answer.
  options_.search_path = "::" + first.path().string() + ":" + second.path().string();
  auto models = get_ollama_models(down, options_);
  ASSERT_TRUE(models.has_value()) << models.error();
  const std::vector<OllamaModel> expected = {{"mistral:7b", "f974a74358d6", "4.1 GB", ""},
                                             {"llama3.1:8b", "42182419e950", "4.7 GB", "2 weeks ago"}};
  EXPECT_EQ(*models, expected);

  struct Case {
    const char* what;
    std::optional<std::string> script;
    std::string cli_text;
  };
  // The command line's own failure is appended to the server's. In the exit 1 case the text comes
  // from stderr, with the invalid byte FF turned into U+FFFD and the line feed kept.
  const Case cases[] = {
      {"header only", "echo 'NAME ID SIZE MODIFIED'\n", ollama_list_no_models_text()},
      {"exit 1", "echo 'boom \xff' >&2\nexit 1\n", "Ollama server error: Ollama CLI error: boom \xef\xbf\xbd\n"},
      {"absent", std::nullopt, kNoCli},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.script) write_cli(dir.path(), *c.script);
    options_.search_path = dir.path().string();
    EXPECT_EQ(get_ollama_models(down, options_), std::unexpected(failed + "\n\nAlso tried CLI: " + c.cli_text))
        << c.what;
  }

  // A server on another machine: no fallback, although a command line is there.
  write_cli(cli_dir_.path(), "echo 'NAME ID SIZE MODIFIED'\necho 'cli-model id 1 GB'\n");
  options_.search_path = cli_dir_.path().string();
  // HTTPS lets this endpoint pass the policy check, so three attempts are made, but the error
  // carries no command line part.
  EXPECT_EQ(get_ollama_models("https://10.255.255.1:11434", options_), std::unexpected(failed));
}

// Endpoint rejection is final: the error has neither a retry prefix nor a command line part,
// although a working script is on the path. ftp is turned down even for a loopback host.
TEST_F(ListTest, RefusedEndpointMakesNoAttempt) {
  write_cli(cli_dir_.path(), "echo 'NAME ID SIZE MODIFIED'\necho 'cli-model id 1 GB'\n");
  EXPECT_EQ(get_ollama_models("http://ollama.example:11434", options_),
            std::unexpected(
                std::string("Remote endpoints must use HTTPS; HTTP is allowed only for explicit loopback endpoints.")));
  EXPECT_EQ(get_ollama_models("ftp://127.0.0.1:11434", options_),
            std::unexpected(std::string("Only HTTP and HTTPS endpoints are supported.")));
  EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
}  // namespace velmora::ollama
