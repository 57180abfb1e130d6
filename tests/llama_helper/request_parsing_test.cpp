/*
 * Calls the helper's building blocks directly, with no child process and no model: reading a
 * request line, writing reply lines, sizing the context, finding stop texts and choosing the
 * library folder. A request line becomes a variant whose alternative tells its kind, and a bad
 * line becomes an alternative with a message rather than an exception. Where many inputs matter, a
 * table of cases runs through one loop that labels each failure with its input. The tests share no
 * state; only the one for the library folder touches the disk.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "llama_helper/context_plan.h"
#include "llama_helper/library.h"
#include "llama_helper/protocol.h"
#include "llama_helper/stop_texts.h"
#include "support/temp_dir.h"

using namespace velmora::llama_helper;
using velmora::testing::TempDir;
using velmora::testing::write_file;

namespace {

// Two lines are read: one with every member set plus an unknown one, which is ignored, and one
// with nulls, where "type" comes last to show that member order does not matter.
TEST(RequestParsing, ReadsEveryMemberOfAGenerateRequest) {
  auto request = parse_request(
      R"({"type":"generate","prompt":"a\nb","max_tokens":4096,"context_size":32768,"model_path":"/m/gemma.gguf",)"
      R"("model_layers":26,"kv_per_1k_gb":0.12,"temperature":1.0,"top_k":64,"top_p":0.95,)"
      R"("stop_tokens":["<end_of_turn>","x"],"unknown":[1]})");
  // get_if gives a null pointer when the variant holds another alternative, so the ASSERT has to
  // come before the members are read.
  auto* g = std::get_if<GenerateRequest>(&request);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->prompt, "a\nb");
  EXPECT_EQ(g->max_tokens, 4096);
  EXPECT_EQ(g->context_size, 32768u);
  EXPECT_EQ(g->model_path, "/m/gemma.gguf");
  EXPECT_EQ(g->model_layers, 26u);
  // The f suffix matters: 0.12 as a double differs from the nearest 32-bit float, and the exact
  // comparison would fail.
  EXPECT_EQ(g->kv_per_1k_gb, 0.12f);
  EXPECT_EQ(g->temperature, 1.0f);
  EXPECT_EQ(g->top_k, 64);
  EXPECT_EQ(g->top_p, 0.95f);
  EXPECT_EQ(g->stop_tokens, (std::vector<std::string>{"<end_of_turn>", "x"}));

  // A null member must read like an absent one, leaving the choice of a default to later code.
  auto nulls = parse_request(
      R"({"prompt":"p","max_tokens":null,"context_size":null,"model_path":null,"model_layers":null,)"
      R"("kv_per_1k_gb":null,"temperature":null,"top_k":null,"top_p":null,"stop_tokens":null,"type":"generate"})");
  auto* n = std::get_if<GenerateRequest>(&nulls);
  ASSERT_NE(n, nullptr);
  // For an optional this asks whether a value is held, so a null turned into a stored 0 or an
  // empty path would fail here.
  EXPECT_FALSE(n->max_tokens || n->context_size || n->model_path || n->model_layers || n->kv_per_1k_gb ||
               n->temperature || n->top_k || n->top_p);
  EXPECT_TRUE(n->stop_tokens.empty());
}

// The kinds are positions in the Request variant: 1 is a ping, 2 a shutdown and 3 an invalid line.
// Reordering its alternatives changes these numbers.
TEST(RequestParsing, TellsPingShutdownAndInvalidLinesApart) {
  struct Case {
    const char* line;
    int kind;  // index in Request
    const char* message_part;
  };
  // Surrounding white space, a trailing carriage return and extra members are accepted; duplicate
  // members and text after the object are not. Numbers are neither converted nor clamped: 10.0 is
  // no integer, 2147483648 is one past the signed 32-bit range, 4294967296 one past the unsigned,
  // and 1e300 fits a double but not a float.
  const Case cases[] = {
      {R"({"type":"ping"})", 1, ""},
      {"  {\"type\":\"ping\",\"extra\":1}\r", 1, ""},
      {R"({"type":"shutdown"})", 2, ""},
      {"", 3, "invalid request: EOF while parsing a value"},
      {"{not json", 3, "invalid request: "},
      {R"({"type":"ping"} x)", 3, "trailing characters"},
      {R"({"type":"ping","type":"ping"})", 3, "duplicate field `type`"},
      {R"(["ping"])", 3, "expected a JSON object, not sequence"},
      {R"({"kind":"ping"})", 3, "missing field `type`"},
      {R"({"type":7})", 3, "\"type\" must be a string, not integer `7`"},
      {R"({"type":"Ping"})", 3, "unknown type string \"Ping\""},
      {R"({"type":"pong"})", 3, "unknown type string \"pong\""},
      {R"({"type":"generate"})", 3, "\"prompt\" is required"},
      {R"({"type":"generate","prompt":3})", 3, "\"prompt\" must be a string or null, not integer `3`"},
      {R"({"type":"generate","prompt":"p","max_tokens":"10"})", 3,
       "\"max_tokens\" must be an integer or null, not string \"10\""},
      {R"({"type":"generate","prompt":"p","max_tokens":10.0})", 3, "\"max_tokens\" must be an integer"},
      {R"({"type":"generate","prompt":"p","max_tokens":2147483648})", 3, "\"max_tokens\" is out of range"},
      {R"({"type":"generate","prompt":"p","context_size":-1})", 3, "\"context_size\" is out of range"},
      {R"({"type":"generate","prompt":"p","model_layers":4294967296})", 3, "\"model_layers\" is out of range"},
      {R"({"type":"generate","prompt":"p","top_k":true})", 3, "\"top_k\" must be an integer or null, not boolean"},
      {R"({"type":"generate","prompt":"p","temperature":"hot"})", 3, "\"temperature\" must be a number"},
      {R"({"type":"generate","prompt":"p","top_p":1e300})", 3, "\"top_p\" is out of range for a 32-bit float"},
      {R"({"type":"generate","prompt":"p","model_path":["a"]})", 3, "\"model_path\" must be a string or null"},
      {R"({"type":"generate","prompt":"p","model_path":"a\u0000b"})", 3, "\"model_path\" contains a NUL"},
      {R"({"type":"generate","prompt":"p","stop_tokens":"x"})", 3, "\"stop_tokens\" must be an array of strings"},
      {R"({"type":"generate","prompt":"p","stop_tokens":["x",1]})", 3, "\"stop_tokens\" must hold only strings"},
  };
  for (const auto& c : cases) {
    auto request = parse_request(c.line);
    ASSERT_EQ(static_cast<int>(request.index()), c.kind) << c.line;
    // Only invalid lines have a message to search; the empty message_part of the valid ones is not
    // used.
    if (auto* invalid = std::get_if<InvalidRequest>(&request)) {
      EXPECT_NE(invalid->message.find(c.message_part), std::string::npos) << c.line << " -> " << invalid->message;
    }
  }
}

// The parser checks types and ranges, not sense: it takes a negative max_tokens, which is refused
// only later, and an empty prompt, though a missing one is an error. Whole numbers are accepted
// for the float members.
TEST(RequestParsing, NumbersAtTheEdgesOfTheirTypes) {
  auto request = parse_request(
      R"({"type":"generate","prompt":"","max_tokens":-2147483648,"context_size":4294967295,"top_k":2147483647,)"
      R"("temperature":0,"top_p":1})");
  auto* g = std::get_if<GenerateRequest>(&request);
  ASSERT_NE(g, nullptr);
  // Written as a subtraction because 2147483648 does not fit an int, and the minus sign is applied
  // only after the literal has its type.
  EXPECT_EQ(g->max_tokens, -2147483647 - 1);
  EXPECT_EQ(g->context_size, 4294967295u);
  EXPECT_EQ(g->top_k, 2147483647);
  EXPECT_EQ(g->temperature, 0.0f);
  EXPECT_EQ(g->top_p, 1.0f);
}

// A reply must stay on one line, so a line break in the text is escaped. Bad bytes are replaced by
// sequence, not singly: E2 82, the start of a three-byte character, becomes one U+FFFD.
TEST(ReplyLines, AreCompactJsonWithValidUtf8) {
  EXPECT_EQ(pong_line(), R"({"type":"pong"})");
  EXPECT_EQ(error_line("model_path is required"), R"({"type":"error","message":"model_path is required"})");
  EXPECT_EQ(response_line("a\nb"), R"({"type":"response","text":"a\nb"})");
  // An error during generation does not discard the text produced before it; both go into the same
  // response.
  EXPECT_EQ(response_line("so far", "decode failed: -3"),
            R"({"type":"response","text":"so far","error":"decode failed: -3"})");
  // A character whose bytes came in two pieces is whole; a lone or cut one is U+FFFD.
  EXPECT_EQ(response_line(std::string("\xC3") + "\xA9" + "|\xFF|\xE2\x82"),
            "{\"type\":\"response\",\"text\":\"\xC3\xA9|\xEF\xBF\xBD|\xEF\xBF\xBD\"}");
}

// The context is prompt plus max_tokens, rounded up to a multiple of 256 and then capped by the
// trained and requested sizes. So 200 + 57 = 257 gives 512, while 299 + 10 = 309 rounds to 512 and
// is cut to 300, which is not rounded again.
TEST(ContextPlan, RoundsUpAndCapsByModelAndRequest) {
  struct Case {
    std::int64_t prompt;
    std::int32_t max_tokens;
    std::int32_t trained;
    std::optional<std::uint32_t> context_size;
    std::optional<std::uint32_t> n_ctx;  // nullopt: refused
    const char* error;
  };
  // A prompt must leave at least one position free: 255 fits a cap of 256, 256 does not. A
  // requested size of 0 is a real cap, unlike nullopt. The last sum exceeds 32 bits, so it must be
  // added in a wider type and held at 4294967295.
  const Case cases[] = {
      {10, 20, 4096, 32768, 256, ""},
      {200, 56, 4096, 32768, 256, ""},
      {200, 57, 4096, 32768, 512, ""},
      {2500, 4096, 4096, 32768, 4096, ""},   // the trained context caps
      {5, 4096, 4096, 256, 256, ""},         // the request caps
      {5, 4096, 4096, std::nullopt, 4096, ""},
      {5, 4096, 0, std::nullopt, 4352, ""},  // no usable trained size, no cap of its own
      {100, 10, 131072, 300, 256, ""},
      {299, 10, 131072, 300, 300, ""},
      {255, 4096, 4096, 256, 256, ""},
      {256, 4096, 4096, 256, std::nullopt, "Prompt is 256 tokens; the context holds 256"},
      {5000, 10, 4096, 32768, std::nullopt, "Prompt is 5000 tokens; the context holds 4096"},
      {1, 1, 4096, 0, std::nullopt, "Prompt is 1 tokens; the context holds 0"},
      {4294967000, 2147483647, 0, std::nullopt, 4294967295u, ""},
  };
  for (const auto& c : cases) {
    auto plan = plan_context(c.prompt, c.max_tokens, c.trained, c.context_size);
    std::string label = std::to_string(c.prompt) + "+" + std::to_string(c.max_tokens) + " trained " +
                        std::to_string(c.trained) + " cap " + (c.context_size ? std::to_string(*c.context_size) : "-");
    if (c.n_ctx) {
      ASSERT_TRUE(plan.has_value()) << label << ": " << plan.error();
      EXPECT_EQ(plan->n_ctx, *c.n_ctx) << label;
    } else {
      ASSERT_FALSE(plan.has_value()) << label;
      EXPECT_EQ(plan.error(), c.error) << label;
    }
  }
}

// A match counts when it ends past old_size, even if it starts before it. In " Meeting notes: a"
// the text "s: a" covers bytes 13 to 16: with 14 bytes already searched it is found at 13, with
// all 17 searched it is not reported again.
TEST(StopTexts, FindTheEarliestNewOccurrence) {
  struct Case {
    std::vector<std::string> stops;
    std::string text;
    // Length of the text before the newest piece was added.
    std::size_t old_size;
    std::optional<std::size_t> at;
  };
  // Position decides, not the order of the list: "notes" at 9 wins over "good" at 20, though
  // "good" is listed first.
  const Case cases[] = {
      {{"<end_of_turn>"}, "abc<end_of_turn>", 3, 3},
      {{"s: a"}, " Meeting notes: a", 14, 13},       // spans the last three pieces
      {{"s: a"}, " Meeting notes: a", 17, std::nullopt},  // already searched
      {{"good", "notes"}, " Meeting notes: all good", 10, 9},
      {{"ab"}, "xxab", 3, 2},                         // straddles the old end
      {{""}, "anything", 0, std::nullopt},            // empty texts never stop
      {{}, "anything", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    StopTexts stops(c.stops);
    EXPECT_EQ(stops.find(c.text, c.old_size), c.at) << c.text << " from " << c.old_size;
  }
}

// The override and the build folder are taken as given: neither "mine" nor "build" is ever created
// here. Only the folder beside the executable has to prove itself by holding the library.
TEST(LibraryDir, OverrideThenBesideTheExecutableThenTheBuildFolder) {
  TempDir tmp;
  auto with_lib = tmp / "with";
  auto without = tmp / "without";
  // The content is no real library, so the choice can rest only on the file being there, not on
  // loading it.
  write_file(with_lib / "llama" / "libllama.v0.5.0.so", "x");
  // An existing but empty "llama" folder must be passed over, or the helper would settle on a
  // place with nothing to load.
  std::filesystem::create_directories(without / "llama");
  struct Case {
    std::optional<std::filesystem::path> override_dir, exe_dir, default_dir;
    std::optional<std::filesystem::path> chosen;
  };
  const Case cases[] = {
      {tmp / "mine", with_lib, tmp / "build", tmp / "mine"},
      {std::nullopt, with_lib, tmp / "build", with_lib / "llama"},
      {std::nullopt, without, tmp / "build", tmp / "build"},
      {std::nullopt, std::nullopt, tmp / "build", tmp / "build"},
      {std::nullopt, without, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    LibraryDirSearch search{c.override_dir, c.exe_dir, c.default_dir};
    EXPECT_EQ(search.choose(), c.chosen) << (c.exe_dir ? c.exe_dir->string() : "no exe dir");
  }
}

}  // namespace
