// Built-in generation through the slot's manager and the scripted stand-in helper.
#include "summary/summary_engine/client.h"

#include <gtest/gtest.h>

#include <future>

#include "summary/summary_engine/helper_fixture.h"
#include "summary/summary_engine/sidecar_slot.h"

namespace velmora::summary_engine {
namespace {

using namespace testing;
using models::testing::LogCapture;

// Wraps the error so that a test can compare it directly with a GenerationResult.
std::unexpected<GenerationError> failure(std::string text) {
  return std::unexpected(GenerationError::failed(std::move(text)));
}
std::unexpected<GenerationError> cancellation(std::string text) {
  return std::unexpected(GenerationError::cancelled(std::move(text)));
}

// Model files, the stand-in helper behind the slot, and the slot emptied at the end.
class Generation : public ::testing::Test {
 protected:
  // Call this before the first generation: the slot keeps its manager until it is emptied, so the
  // options have to be in place when that manager is created.
  void start(const std::string& script = "") {
    fake_ = std::make_unique<FakeHelper>(script);
    set_sidecar_options_for_tests(fake_->options());
  }
  void TearDown() override {
    // The slot goes first, because a helper still running would fail the check made when fake_ is
    // destroyed. The options are shared beyond this fixture, so they are cleared for the next
    // test.
    force_shutdown_sidecar();
    set_sidecar_options_for_tests(std::nullopt);
    fake_.reset();  // checks that no helper is left
  }

  GenerationResult generate(const std::string& model, const std::string& system, const std::string& user,
                            std::stop_token token = {}, const GenerationOptions& options = {}) {
    return run_builtin_generation(folder_.data_dir(), model, system, user, token, options);
  }
  // Dereferences the result unchecked, so use it only where creation must succeed. On an empty
  // slot it creates a new manager rather than reporting that there is none.
  std::shared_ptr<SidecarManager> manager() { return *get_or_create_sidecar_manager(); }

  // The generate requests the helpers received, parsed.
  std::vector<core::Json> generate_requests() {
    std::vector<core::Json> out;
    // Lines that do not parse and requests of another type are skipped, so the count covers
    // generations only.
    for (const auto& line : fake_->requests()) {
      auto json = core::parse_json(line);
      if (json && (*json)["type"] == "generate") out.push_back(*json);
    }
    return out;
  }

  ModelFolder folder_;
  // Null until start() runs, which is why each test calls that first.
  std::unique_ptr<FakeHelper> fake_;
};

TEST_F(Generation, SendsTheCataloguesValuesAndTheLaidOutPromptForBothFamilies) {
  start();
  auto first = generate("gemma3:1b", "Be brief.", "Transcript:\nA: hi");
  EXPECT_EQ(shown(first), "fake reply");
  // Each prompt contains the other's placeholder, which exposes the order of filling. System first
  // and user second gives "Sys User {system_prompt} end end"; the reverse order would have
  // expanded the placeholder inside the user text instead.
  auto second = generate("gemma4:e2b", "Sys {user_prompt} end", "User {system_prompt} end");
  EXPECT_EQ(shown(second), "fake reply");

  auto requests = generate_requests();
  ASSERT_EQ(requests.size(), 2u);
  // The request is compared as text, so key order and number format (1.0, not 1) count too. The
  // path is pasted in unescaped and must therefore contain nothing that JSON would escape.
  EXPECT_EQ(core::dump_json(requests[0]),
            R"({"type":"generate","prompt":"<start_of_turn>user\nBe brief.<end_of_turn>\n<start_of_turn>user\n)"
            R"(Transcript:\nA: hi<end_of_turn>\n<start_of_turn>model\n","max_tokens":4096,"context_size":32768,)"
            R"("model_path":")" + folder_.path_of("gemma3:1b").string() +
                R"(","model_layers":26,"kv_per_1k_gb":0.12,"temperature":1.0,"top_k":64,"top_p":0.95,)"
                R"("stop_tokens":["<end_of_turn>"]})");
  // The user prompt also fills a placeholder inside the system prompt; not the other way round.
  EXPECT_EQ(requests[1]["prompt"],
            "<|turn>system\nSys User {system_prompt} end end<turn|>\n<|turn>user\nUser {system_prompt} end<turn|>\n"
            "<|turn>model\n");
  EXPECT_EQ(requests[1]["model_layers"], 35);
  EXPECT_EQ(requests[1]["stop_tokens"], core::Json::array({"<turn|>"}));
  EXPECT_EQ(fake_->starts().size(), 2u);  // another model, another helper
}

TEST_F(Generation, TwoCallsForOneModelCheckTheFileOnceAndStartTheHelperOnce) {
  start();
  CountingVerifier counting;
  GenerationOptions options{.verify = counting.verifier()};
  LogCapture logs;
  for (int i = 0; i < 2; ++i) {
    auto reply = generate("gemma3:4b", "s", "u", {}, options);
    EXPECT_EQ(shown(reply), "fake reply");
  }
  // The second call finds the helper already running for the same model, so it neither checks the
  // file nor starts a process again.
  EXPECT_EQ(counting.calls, 1);
  EXPECT_EQ(fake_->starts().size(), 1u);
  EXPECT_TRUE(logs.contains("Built-in AI generation request"));
  EXPECT_TRUE(logs.contains("Model: gemma3:4b"));
  EXPECT_TRUE(logs.contains("Sending generation request to sidecar"));
  // "fake reply" is 4 + 1 + 5 = 10 characters.
  EXPECT_TRUE(logs.contains("Generation completed: 10 chars"));
}

TEST_F(Generation, RepliesBecomeTextOrTheirFailureAndTheHelperStays) {
  // Each "read" takes one request and the line after it is the answer, so the five pairs line up
  // with the five entries of expected. One helper must serve them all, since a restart would break
  // that pairing.
  start("read\nreply {\"type\":\"response\",\"text\":\"\"}\n"
        "read\nreply {\"type\":\"response\",\"text\":\"\",\"error\":\"decode failed: 1\"}\n"
        "read\nreply {\"type\":\"error\",\"message\":\"Failed to load model: x\"}\n"
        "read\nreply {\"type\":\"pong\"}\n"
        "read\nreply_crlf {\"type\":\"response\",\"text\":\" ok \"}\n");
  // Empty text alone is a valid reply, but the same empty text with an error field is a failure.
  // The blanks around " ok " must survive, although the line ending is removed.
  const GenerationResult expected[] = {
      "",
      failure("Generation failed: decode failed: 1"),
      failure("Sidecar error: Failed to load model: x"),
      failure("Failed to parse response: unknown variant `pong`, expected `response` or `error`"),
      " ok ",
  };
  for (const auto& e : expected) EXPECT_EQ(generate("gemma3:1b", "s", "u"), e);
  EXPECT_EQ(fake_->starts().size(), 1u);
}

TEST_F(Generation, ModelAndHelperFailuresComeBackUnchanged) {
  start();
  EXPECT_EQ(generate("gemma3:27b", "s", "u"), failure("Unknown model: gemma3:27b"));
  fs::remove(folder_.path_of("gemma3:4b"));
  EXPECT_EQ(generate("gemma3:4b", "s", "u"),
            failure("Model file not found: " + folder_.path_of("gemma3:4b").string() +
                    ". Please download the model 'gemma3:4b' first."));
  // Both model failures are found before any helper is started.
  EXPECT_TRUE(fake_->starts().empty());

  // Empties the slot so that the next call builds a manager from the changed options instead of
  // reusing the present one.
  force_shutdown_sidecar();
  auto options = fake_->options();
  // No variable is ever found, so the helper cannot be located. The file of gemma3:1b is still
  // there, which makes the failure below the helper's and not the model's.
  options.environment.get_env = [](const std::string&) { return std::optional<std::string>(); };
  set_sidecar_options_for_tests(options);
  EXPECT_EQ(generate("gemma3:1b", "s", "u"),
            failure("llama-helper binary not found. Build it with `cmake --build build-release "
                    "--target llama-helper`, or set TORVEN_LLAMA_HELPER env var."));
}

TEST_F(Generation, ACancelledTokenStopsBeforeAnything) {
  start();
  LogCapture logs;
  std::stop_source stop;
  stop.request_stop();
  // The model is unknown as well, so getting the cancellation proves that the token is looked at
  // before the model.
  EXPECT_EQ(generate("gemma3:27b", "s", "u", stop.get_token()),
            cancellation("Generation cancelled before starting"));
  EXPECT_FALSE(logs.contains("Built-in AI generation request"));
  EXPECT_TRUE(fake_->starts().empty());
}

TEST_F(Generation, ACancellationDuringStartUpLeavesTheHelperRunning) {
  start();
  std::stop_source stop;
  CountingVerifier counting;
  // The hook cancels from inside the file check, which is part of start-up. The helper still comes
  // up, but no request is sent to it.
  counting.before_check = [&](const fs::path&) { stop.request_stop(); };
  GenerationOptions options{.verify = counting.verifier()};
  EXPECT_EQ(generate("gemma3:1b", "s", "u", stop.get_token(), options),
            cancellation("Generation cancelled during sidecar startup"));
  EXPECT_TRUE(manager()->running());
  EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(Generation, ACancellationWhileTheReplyIsAwaitedStopsTheHelper) {
  // The part before "---" scripts the first helper, which takes the request and holds back its
  // answer. The empty part after it leaves the second helper with the default reply.
  start("read\ndelay 20000\n---\n");
  LogCapture logs;
  std::stop_source stop;
  // Runs on another thread because generate blocks. The future is declared after stop, so on an
  // early return its destructor waits for the call while stop still exists.
  auto call = std::async(std::launch::async, [&] { return generate("gemma3:1b", "s", "u", stop.get_token()); });
  // Cancelling before the request has arrived could end the call at an earlier stage, with a
  // different message.
  ASSERT_TRUE(fake_->wait_for_log("recv {\"type\":\"generate\""));
  stop.request_stop();
  EXPECT_EQ(call.get(), cancellation("Generation cancelled by user"));
  EXPECT_TRUE(logs.contains("Generation cancelled by user, shutting down sidecar"));
  EXPECT_FALSE(manager()->running());
  EXPECT_FALSE(manager()->helper_pid().has_value());
  fake_->expect_no_helper_left();

  // The next call starts the helper again.
  EXPECT_EQ(generate("gemma3:1b", "s", "u"), GenerationResult("fake reply"));
  EXPECT_EQ(fake_->starts().size(), 2u);
}

TEST_F(Generation, ACancellationAfterTheReplyDropsItAndKeepsTheHelper) {
  start();
  std::stop_source stop;
  // The hook runs once the reply has been read, so the helper owes nothing more and can serve the
  // next call: one start covers both.
  GenerationOptions options{.after_reply = [&] { stop.request_stop(); }};
  EXPECT_EQ(generate("gemma3:1b", "s", "u", stop.get_token(), options),
            cancellation("Generation cancelled"));
  EXPECT_TRUE(manager()->running());
  EXPECT_EQ(generate("gemma3:1b", "s", "u"), GenerationResult("fake reply"));
  EXPECT_EQ(fake_->starts().size(), 1u);
}

TEST_F(Generation, ATimedOutGenerationStopsTheHelperAndTheNextCallStartsItAgain) {
  start("read\nhang\n---\n");
  // The limit is written into the message as a number of seconds, with the plural even for 1.
  GenerationOptions options{.time_limit = 1s};
  EXPECT_EQ(generate("gemma3:1b", "s", "u", {}, options),
            std::unexpected(GenerationError::timed_out(
                "Summary generation timed out after 1 seconds. Try a shorter transcript or the smaller model.")));
  EXPECT_FALSE(manager()->running());
  EXPECT_EQ(generate("gemma3:1b", "s", "u"), GenerationResult("fake reply"));
}

TEST_F(Generation, TheSlotKeepsOneManagerUntilItIsEmptied) {
  start();
  LogCapture logs;
  auto first = manager();
  EXPECT_EQ(manager(), first);
  EXPECT_EQ(generate("gemma3:1b", "s", "u"), GenerationResult("fake reply"));
  // Keeps the pid now, because the manager no longer reports one after its helper has stopped.
  pid_t pid = *first->helper_pid();

  force_shutdown_sidecar();
  EXPECT_TRUE(logs.contains("Force shutting down sidecar for app exit"));
  EXPECT_FALSE(first->running());
  // Signal 0 delivers nothing and only tests whether the process exists. A zombie would still be
  // found, so failure means that the helper was also reaped.
  EXPECT_TRUE(::kill(pid, 0) != 0);
  // Holding first keeps its address in use, so a new manager cannot compare equal by chance.
  EXPECT_NE(manager(), first);

  EXPECT_EQ(generate("gemma3:1b", "s", "u"), GenerationResult("fake reply"));
  // Taken before detaching, since manager() would afterwards create another one and the old one
  // could no longer be observed.
  auto second = manager();
  detach_sidecar_for_graceful_shutdown();
  EXPECT_TRUE(logs.contains("Detaching sidecar manager for graceful shutdown"));
  // The detached manager may shut down after the call has returned, so its state is polled.
  EXPECT_TRUE(eventually([&] { return !second->running() && !second->helper_pid(); }));
  EXPECT_TRUE(logs.contains("No active requests, proceeding with shutdown"));
  EXPECT_NE(manager(), second);
}

TEST_F(Generation, AFailedManagerCreationLeavesTheSlotEmpty) {
  start();
  LogCapture logs;
  auto options = fake_->options();
  options.environment.get_env = [](const std::string&) { return std::optional<std::string>(); };
  set_sidecar_options_for_tests(options);
  EXPECT_FALSE(get_or_create_sidecar_manager().has_value());
  set_sidecar_options_for_tests(fake_->options());
  EXPECT_TRUE(get_or_create_sidecar_manager().has_value());
  int initialising = 0;
  // Each matching line adds 1. The total of two shows that the failed attempt was not remembered:
  // the second call went through creation again.
  for (const auto& line : logs.lines()) initialising += line.find("Initializing sidecar manager") != std::string::npos;
  EXPECT_EQ(initialising, 2);
}

}  // namespace
}  // namespace velmora::summary_engine
