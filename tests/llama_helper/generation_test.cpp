// The helper as the program runs it: a child with piped standard input and output,
// generating from the tiny test models.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "llama_helper/helper_process.h"

using velmora::core::Json;
using namespace velmora::testing;

namespace {

const std::string kAnswer = " Meeting notes: all good.";

std::string gemma3_prompt(const std::string& system, const std::string& user) {
  return "<start_of_turn>user\n" + system + "<end_of_turn>\n<start_of_turn>user\n" + user +
         "<end_of_turn>\n<start_of_turn>model\n";
}

std::string gemma4_prompt(const std::string& system, const std::string& user) {
  return "<|turn>system\n" + system + "<turn|>\n<|turn>user\n" + user + "<turn|>\n<|turn>model\n";
}

int count(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

TEST(LlamaHelper, AnswersPingAndLogsItsStart) {
  HelperProcess helper;
  EXPECT_EQ(helper.ask({{"type", "ping"}}), Json({{"type", "pong"}}));
  ASSERT_TRUE(helper.child().wait_for_stderr("llama library version", std::chrono::seconds(30)));
  const auto& err = helper.child().err();
  EXPECT_NE(err.find("chosen_threads=1"), std::string::npos) << err;  // one processor given
  EXPECT_NE(err.find("idle timeout 300s"), std::string::npos) << err;
  EXPECT_NE(err.find("llama library version 0.5.0-dev"), std::string::npos) << err;
}

TEST(LlamaHelper, BothGemmaLayoutsGiveTheScriptedAnswer) {
  HelperProcess helper;
  auto model = test_model("scripted.gguf");
  std::string long_user(2500, '#');  // one byte token each: the prompt needs two decode slices
  struct Case {
    const char* name;
    std::string prompt;
    const char* stop;
  };
  const Case cases[] = {
      {"gemma3", gemma3_prompt("You write meeting notes.", "Alice: hello\nBob: hi"), "<end_of_turn>"},
      {"gemma4", gemma4_prompt("You write meeting notes.", "Alice: hello\nBob: hi"), "<turn|>"},
      {"gemma3, 2,500-byte transcript", gemma3_prompt("Notes.", long_user), "<end_of_turn>"},
      {"gemma4, 2,500-byte transcript", gemma4_prompt("Notes.", long_user), "<turn|>"},
  };
  for (const auto& c : cases) {
    auto reply = helper.ask(generate_request(c.prompt, model, {{"stop_tokens", Json::array({c.stop})}}));
    EXPECT_EQ(reply, Json({{"type", "response"}, {"text", kAnswer}})) << c.name;
  }
  // The long prompts were over 2,048 tokens.
  std::smatch m;
  std::string err = helper.child().err();
  int longest = 0;
  for (std::regex re("prompt (\\d+) tokens"); std::regex_search(err, m, re); err = m.suffix()) {
    longest = std::max(longest, std::stoi(m[1]));
  }
  EXPECT_GT(longest, 2048);
}

TEST(LlamaHelper, CutsTheAnswerAtTheEarliestStopText) {
  HelperProcess helper;
  auto model = test_model("scripted.gguf");
  struct Case {
    Json stops;
    std::string text;
  };
  const Case cases[] = {
      {Json::array({"s: a"}), " Meeting note"},           // spans three tokens
      {Json::array({":"}), " Meeting notes"},             // a whole token
      {Json::array({"good", "notes"}), " Meeting "},      // the earlier one wins
      {Json::array({" Meeting"}), ""},                    // at the very start
      {Json::array({"absent", ""}), kAnswer},             // empty texts stop nothing
      {nullptr, kAnswer},
  };
  for (const auto& c : cases) {
    auto reply = helper.ask(generate_request(gemma3_prompt("s", "u"), model, {{"stop_tokens", c.stops}}));
    EXPECT_EQ(reply, Json({{"type", "response"}, {"text", c.text}})) << c.stops.dump();
  }
}

TEST(LlamaHelper, EndlessGenerationEndsAtMaxTokensOrAFullContext) {
  HelperProcess helper;
  auto model = test_model("scripted.gguf");
  // "#" starts a two-token cycle that no end token breaks.
  auto seven = helper.ask(generate_request("#", model, {{"max_tokens", 7}}));
  EXPECT_EQ(seven, Json({{"type", "response"}, {"text", " tick# tick# tick# tick"}}));

  // The prompt is 5 tokens (begin, the three bytes of the space marker, "#"); a context
  // of 256 holds 251 more, and the token sampled from the last one is kept too.
  std::string cycle;
  for (int i = 0; i < 126; ++i) cycle += " tick#";
  for (Json max_tokens : {Json(nullptr), Json(100000)}) {
    auto full = helper.ask(generate_request("#", model, {{"context_size", 256}, {"max_tokens", max_tokens}}));
    EXPECT_EQ(full, Json({{"type", "response"}, {"text", cycle}})) << max_tokens.dump();
  }
}

TEST(LlamaHelper, RefusesAPromptThatFillsTheContext) {
  HelperProcess helper;
  auto model = test_model("scripted.gguf");
  struct Case {
    int bytes;
    Json context_size;
    Json reply;
  };
  const Case cases[] = {
      {252, 256, {{"type", "error"}, {"message", "Prompt is 256 tokens; the context holds 256"}}},
      {5000, nullptr, {{"type", "error"}, {"message", "Prompt is 5004 tokens; the context holds 4096"}}},
      {5000, 32768, {{"type", "error"}, {"message", "Prompt is 5004 tokens; the context holds 4096"}}},
      // Room for one more position: the token decoded there and the one sampled after it.
      {251, 256, {{"type", "response"}, {"text", " tick#"}}},
  };
  for (const auto& c : cases) {
    auto reply = helper.ask(generate_request(std::string(c.bytes, '#'), model, {{"context_size", c.context_size}}));
    EXPECT_EQ(reply, c.reply) << c.bytes << " bytes, context_size " << c.context_size.dump();
  }
}

TEST(LlamaHelper, KeepsItsModelAcrossRequestsAndSwitchesWhenAskedForAnother) {
  HelperProcess helper;
  auto scripted = test_model("scripted.gguf");
  auto random = test_model("random.gguf");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(helper.ask(generate_request(gemma3_prompt("s", "u"), scripted)),
              Json({{"type", "response"}, {"text", kAnswer}}));
  }
  auto other = helper.ask(generate_request("hello", random, {{"max_tokens", 20}, {"stop_tokens", nullptr}}));
  EXPECT_EQ(other["type"], "response") << other.dump();
  EXPECT_FALSE(other.contains("error")) << other.dump();
  EXPECT_EQ(helper.ask(generate_request(gemma3_prompt("s", "u"), scripted)),
            Json({{"type", "response"}, {"text", kAnswer}}));
  const auto& err = helper.child().err();
  EXPECT_EQ(count(err, "Loading model"), 3) << err;
  EXPECT_EQ(count(err, "Loading model " + scripted.string()), 2) << err;
  // Two contexts for the scripted model (before and after the switch), one for the other.
  EXPECT_EQ(count(err, "Context created"), 3) << err;
}

TEST(LlamaHelper, RandomModelOutputIsValidUtf8) {
  HelperProcess helper;
  auto reply_line = [&] {
    helper.send(generate_request("The meeting", test_model("random.gguf"),
                                 {{"max_tokens", 400}, {"stop_tokens", nullptr}}));
    return helper.child().next_stdout_line(std::chrono::seconds(60));
  };
  auto line = reply_line();
  ASSERT_TRUE(line.has_value()) << helper.child().err();
  // The strict reader refuses text that is not UTF-8.
  auto parsed = velmora::core::parse_json(*line);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  EXPECT_EQ((*parsed)["type"], "response");
  std::string text = (*parsed)["text"];
  EXPECT_GT(text.size(), 0u);
  // The random model's pieces include stray bytes; they arrive replaced.
  EXPECT_NE(text.find("\xEF\xBF\xBD"), std::string::npos) << text;
  // A fixed seed gives the same answer again.
  EXPECT_EQ(reply_line(), line);
}

}  // namespace
