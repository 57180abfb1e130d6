// The helper's process behaviour: errors that leave it running, how it ends, and what
// reaches its standard output.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "llama_helper/helper_process.h"
#include "support/temp_dir.h"
#include "support/time_scale.h"

using velmora::core::Json;
using namespace velmora::testing;
using namespace std::chrono_literals;

namespace {

// Compared as a whole object, so a reply that carried an extra member, such as "error" beside the
// text, would not equal it.
const Json kScriptedAnswer = {{"type", "response"}, {"text", " Meeting notes: all good."}};

// Ends with the model's turn opened, the layout that scripted.gguf continues with kScriptedAnswer.
// Its end mark is also the default stop text of generate_request, so callers need not name one.
std::string good_prompt() { return "<start_of_turn>user\nhi<end_of_turn>\n<start_of_turn>model\n"; }

// Replies carry no request id, so a second error for the same bad line would be read as the reply
// to the good request that follows it. That follow-up thus shows both that exactly one error came
// and that the helper still generates.
TEST(LlamaHelperProcess, AnswersEachBadRequestWithOneErrorAndGoesOn) {
  TempDir tmp;
  write_file(tmp / "notes.gguf", "these are not the weights you are looking for");
  std::filesystem::create_directories(tmp / "folder.gguf");
  auto missing = (tmp / "missing.gguf").string();
  auto scripted = test_model("scripted.gguf");
  struct Case {
    std::string line;
    std::string message;  // the whole message, or its start when it ends in "..."
  };
  // The first six lines are well-formed JSON refused for a member's value or for a model that will
  // not load; the rest fail as requests. The empty line counts as a request too: it gets an error
  // and is not skipped.
  const Case cases[] = {
      {R"({"type":"generate","prompt":"hi"})", "model_path is required"},
      {velmora::core::dump_json(generate_request("hi", missing)), "Failed to load model: " + missing},
      {velmora::core::dump_json(generate_request("hi", tmp / "notes.gguf")), "Failed to load model: " + (tmp / "notes.gguf").string()},
      {velmora::core::dump_json(generate_request("hi", tmp / "folder.gguf")),
       "Failed to load model: " + (tmp / "folder.gguf").string()},
      {velmora::core::dump_json(generate_request("hi", scripted, {{"max_tokens", "4096"}})),
       "invalid generate request: \"max_tokens\" must be an integer or null, not string \"4096\""},
      {velmora::core::dump_json(generate_request("hi", scripted, {{"max_tokens", 0}})), "max_tokens must be at least 1, not 0"},
      {"{\"type\":\"generate\",", "invalid request: ..."},
      {"", "invalid request: ..."},
      {R"({"type":"status"})", "invalid request: unknown type string \"status\""},
  };
  HelperProcess helper;
  for (const auto& c : cases) {
    // Sent raw, because some of these lines are deliberately not JSON and could not pass through
    // send().
    helper.send_line(c.line);
    auto reply = helper.reply();
    ASSERT_EQ(reply["type"], "error") << c.line << " -> " << reply.dump();
    std::string message = reply["message"];
    // Without its three dots, "invalid request: ..." leaves 17 characters to match; the parser's
    // own wording after them is left open here.
    if (c.message.ends_with("...")) {
      EXPECT_TRUE(message.starts_with(c.message.substr(0, c.message.size() - 3))) << c.line << " -> " << message;
    } else {
      EXPECT_EQ(message, c.message) << c.line;
    }
    EXPECT_EQ(helper.ask(generate_request(good_prompt(), scripted)), kScriptedAnswer) << "after " << c.line;
  }
}

// All four lines are written before any reply is read, so the later ones wait while the first
// generates. With no ids in the replies, their order is the only thing that ties them to requests.
// Three tokens of the cycle that "#" starts are " tick", "#" and " tick".
TEST(LlamaHelperProcess, AnswersInOrderAPingQueuedBehindAGeneration) {
  HelperProcess helper;
  helper.send(generate_request(good_prompt(), test_model("scripted.gguf")));
  helper.send(Json{{"type", "ping"}});
  helper.send_line("oops");
  helper.send(generate_request("#", test_model("scripted.gguf"), {{"max_tokens", 3}}));
  EXPECT_EQ(helper.reply(), kScriptedAnswer);
  EXPECT_EQ(helper.reply(), Json({{"type", "pong"}}));
  EXPECT_EQ(helper.reply()["type"], "error");
  EXPECT_EQ(helper.reply(), Json({{"type", "response"}, {"text", " tick# tick"}}));
}

// A generation that runs for many seconds: the long model's whole context of a cycle.
void start_long_generation(HelperProcess& helper) {
  // The null context_size lifts the request's own cap, and "#" starts a cycle with no end token,
  // so neither stops the generation early.
  helper.send(generate_request("#", test_model("scripted_long.gguf"),
                               {{"max_tokens", 120000}, {"context_size", nullptr}}));
  // This record marks the end of model loading; without the wait, the tests could measure a
  // shutdown during the load. A failed ASSERT leaves only this function, which must return void
  // for it to compile.
  ASSERT_TRUE(helper.child().wait_for_stderr("Context created", 60s)) << helper.child().err();
  // Well into the token loop.
  std::this_thread::sleep_for(300ms);
}

// Unlike a ping, which waits its turn, a shutdown has to be noticed while the token loop is still
// running.
TEST(LlamaHelperProcess, ShutdownEndsTheProcessAtOnceEvenMidGeneration) {
  HelperProcess helper;
  start_long_generation(helper);
  // Taken before the request is sent, so the measured time covers its delivery as well as the
  // exit.
  auto asked = std::chrono::steady_clock::now();
  helper.send(Json{{"type", "shutdown"}});
  auto result = helper.child().wait(10s);
  auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_LT(took, scaled(1s));
  EXPECT_EQ(result.out, "");  // the generation never answered
  EXPECT_EQ(result.err.find("Generated"), std::string::npos) << result.err;
}

// Closing standard input has to end the helper both when it waits for a request and when it is
// generating. The inner block destroys the idle helper before the busy one starts.
TEST(LlamaHelperProcess, EndOfInputEndsTheProcess) {
  {
    HelperProcess idle;
    // The pong shows that the helper is up and reading before its input closes, so the exit is not
    // just that of a process still starting.
    EXPECT_EQ(idle.ask({{"type", "ping"}}), Json({{"type", "pong"}}));
    idle.child().close_stdin();
    auto result = idle.child().wait(10s);
    EXPECT_EQ(result.exit_status, 0) << result.err;
  }
  HelperProcess busy;
  start_long_generation(busy);
  auto closed = std::chrono::steady_clock::now();
  busy.child().close_stdin();
  auto result = busy.child().wait(10s);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_LT(std::chrono::steady_clock::now() - closed, scaled(1s));
}

TEST(LlamaHelperProcess, StandardOutputHoldsNothingButReplyLines) {
  // With every library record shown, the library talks a lot while it loads a model.
  HelperProcess helper(Environment{{"VELMORA_LLAMA_VERBOSE", "1"}});
  // Mixes all three reply types and loads two models, so library output has several chances to
  // land between replies.
  std::vector<Json> requests = {
      {{"type", "ping"}},
      generate_request(good_prompt(), test_model("scripted.gguf")),
      generate_request("x", test_model("random.gguf"), {{"max_tokens", 30}}),
      generate_request("x", "/nonexistent/model.gguf"),
      {{"type", "ping"}},
  };
  for (const auto& r : requests) helper.send(r);
  // Read every reply before sending the shutdown: it ends the process even in mid-generation and
  // would cut off answers still due.
  for (std::size_t i = 0; i < requests.size(); ++i) helper.reply();
  helper.send(Json{{"type", "shutdown"}});
  auto result = helper.child().wait(10s);
  EXPECT_EQ(result.exit_status, 0);
  // Exactly five lines, each one JSON object with a known type.
  std::size_t lines = 0;
  // Walks the whole output, including lines already taken by reply(). Anything after the last
  // newline is not visited, which is why the ending is checked separately below.
  for (std::size_t start = 0, end; (end = result.out.find('\n', start)) != std::string::npos; start = end + 1) {
    auto reply = velmora::core::parse_json(std::string_view(result.out).substr(start, end - start));
    ASSERT_TRUE(reply.has_value()) << result.out;
    std::string type = (*reply)["type"];
    EXPECT_TRUE(type == "pong" || type == "response" || type == "error") << type;
    ++lines;
  }
  EXPECT_EQ(lines, requests.size()) << result.out;
  EXPECT_TRUE(result.out.ends_with("\n"));
  // The library's own records went to standard error.
  EXPECT_NE(result.err.find("llama: llama_model_loader"), std::string::npos);
  EXPECT_NE(result.err.find("load_backend: loaded CPU backend"), std::string::npos);
}

// A missing or unfit library must not end the helper: generate requests report the cause, while
// pings, which need no library, are still answered.
TEST(LlamaHelperProcess, WithoutAUsableLibraryEveryGenerateFailsAndPingsPass) {
  TempDir empty;
  // The library and its ggml libraries, but none of the CPU back ends.
  TempDir no_backend;
  for (const char* name : {"libllama.v0.5.0.so", "libggml.v0.5.0.so", "libggml-base.so"}) {
    std::filesystem::copy_file(std::filesystem::path(VELMORA_LLAMA_LIB_DIR) / name, no_backend / name);
  }
  struct Case {
    std::string dir;
    std::string cause;  // a part of the message after "llama library unavailable: "
  };
  // The first two folders hold nothing to open, the third has a library that reports another
  // release, and the fourth gets past the version check but offers no back end to compute with.
  const Case cases[] = {
      {empty.path().string(), "cannot open shared object file"},
      {(empty / "absent").string(), "cannot open shared object file"},
      {VELMORA_LLAMA_WRONG_VERSION_DIR, "version 0.6.0-dev of "},
      {no_backend.path().string(), "no CPU back end (libggml-cpu-*.so) in "},
  };
  for (const auto& c : cases) {
    HelperProcess helper(Environment{{"VELMORA_LLAMA_LIB_DIR", c.dir}});
    // The second round shows that a failed load is reported again in full and leaves the helper
    // running.
    for (int i = 0; i < 2; ++i) {
      auto reply = helper.ask(generate_request(good_prompt(), test_model("scripted.gguf")));
      ASSERT_EQ(reply["type"], "error") << c.dir;
      std::string message = reply["message"];
      EXPECT_TRUE(message.starts_with("llama library unavailable: ")) << message;
      EXPECT_NE(message.find(c.cause), std::string::npos) << message;
      EXPECT_EQ(helper.ask({{"type", "ping"}}), Json({{"type", "pong"}})) << c.dir;
    }
  }
}

}  // namespace
