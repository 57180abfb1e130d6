// A stored transcript becomes a stored summary through the test host's command bridge,
// with a fake Ollama server on 127.0.0.1: progress on the event stream, a regeneration
// cancelled mid-request, the previous summary restored.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "fake_provider.h"
#include "support/fake_http_server.h"
#include "support/testhost.h"

namespace velmora::summary {
namespace {

using namespace std::chrono_literals;
using velmora::testing::TestHost;

// Answers the context-size lookup and the chat requests. The first chat is answered at once; later
// ones are held until release() or for 30 seconds, which gives a test time to cancel a request in
// flight. Handlers run on the server's threads, hence the atomic counters and the mutex around
// released_.
class FakeOllama {
 public:
  FakeOllama() {
    server_.server().Post("/api/show", [this](const httplib::Request&, httplib::Response& res) {
      ++shows_;
      res.set_content(R"({"details":{"family":"llama"},"model_info":{"llama.context_length":8192}})",
                      "application/json");
    });
    server_.server().Post("/v1/chat/completions", [this](const httplib::Request&, httplib::Response& res) {
      // The number is taken once, in the increment, so overlapping requests can't both count as
      // the first.
      int n = ++chats_;
      if (n > 1) {
        std::unique_lock lock(mutex_);
        // The predicate is tested before waiting, so a chat that arrives after release() passes
        // straight through.
        cv_.wait_for(lock, 30s, [&] { return released_; });
      }
      res.set_content(testing::chat_reply(n == 1 ? "# Planning\n\nAll agreed." : "# Other\n\nSecond"),
                      "application/json");
    });
    server_.start();
  }
  // Lets a held handler go before the members are destroyed, so a test that leaves early through
  // an ASSERT doesn't sit out the 30 seconds while server_ stops.
  ~FakeOllama() { release(); }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  std::string base_url() const { return server_.base_url(); }
  int chats() const { return chats_; }
  int shows() const { return shows_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
  std::atomic<int> chats_{0};
  std::atomic<int> shows_{0};
  velmora::testing::FakeHttpServer server_;  // stops before the gate goes away
};

// Asks up to 400 times, 50 ms apart, so for about 20 seconds plus the calls themselves. On success
// it returns the object inside "ok"; on running out it records a non-fatal failure and returns the
// whole last answer, so the caller's own expectations still run.
core::Json poll_summary(TestHost& host, const std::string& id, const std::string& until) {
  core::Json state;
  for (int i = 0; i < 400; ++i) {
    state = host.invoke("main", "api_get_summary", {{"meetingId", id}});
    if (state.contains("ok") && state["ok"]["status"] == until) return state["ok"];
    std::this_thread::sleep_for(50ms);
  }
  ADD_FAILURE() << "status never became " << until << ": " << state.dump();
  return state;
}

// The steps share one host and one meeting, and each builds on the state left by the one before:
// the regeneration needs the completed summary, and the cancellation needs the held second chat.
TEST(SummaryRunsThroughTheBridge, SummariseRegenerateCancelAndRestore) {
  FakeOllama ollama;
  TestHost::Options options;
  // By the usual convention "*" exempts every host from proxying, so a proxy set on the test
  // machine doesn't come between the host and the fake.
  options.env = {{"no_proxy", "*"}};
  TestHost host(options);
  ASSERT_EQ(host.invoke("main", "initialize_fresh_database"), (core::Json{{"ok", nullptr}}));
  // Opened before the run starts, so progress sent while poll_summary is still asking can be read
  // afterwards.
  auto events = host.events("main");

  auto saved_config = host.invoke("main", "api_save_model_config",
                                  {{"provider", "ollama"},
                                   {"model", "llama3"},
                                   {"whisperModel", "large-v3"},
                                   {"ollamaEndpoint", ollama.base_url()}});
  ASSERT_TRUE(saved_config.contains("ok")) << saved_config.dump();
  auto saved = host.invoke("main", "api_save_transcript",
                           {{"meetingTitle", "Recording 1"},
                            {"transcripts", core::Json::array({{{"id", "a"}, {"text", "We plan."}, {"timestamp", "0"}}})},
                            {"folderPath", "/rec/1"}});
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  const std::string id = saved["ok"]["meeting_id"];

  EXPECT_EQ(host.invoke("main", "api_get_summary", {{"meetingId", id}})["ok"]["status"], "idle");
  auto started = host.invoke("main", "api_process_transcript",
                             {{"meetingId", id}, {"text", "[00:01] We plan."}, {"model", "ollama"}, {"modelName", "llama3"}});
  EXPECT_EQ(started, (core::Json{{"ok", {{"message", "Summary generation started"}, {"process_id", id}}}}));

  auto done = poll_summary(host, id, "completed");
  // The fake's "# Planning\n\nAll agreed." is split: the heading becomes the meeting's name in
  // place of "Recording 1", and only the rest is stored as markdown.
  EXPECT_EQ(done["data"], (core::Json{{"markdown", "All agreed."}}));
  EXPECT_EQ(done["meetingName"], "Planning");
  EXPECT_EQ(ollama.shows(), 1);  // the context size came from the server

  std::optional<velmora::testing::SseEvent> progress;
  // Events with other names are skipped. The 5 seconds apply to each wait, and an empty result
  // ends the loop with progress unset.
  while (auto event = events->next(5s)) {
    if (event->name == "summary-progress") {
      progress = event;
      break;
    }
  }
  ASSERT_TRUE(progress.has_value());
  EXPECT_EQ(progress->data, (core::Json{{"meeting_id", id}, {"step", "final"}, {"index", 1}, {"total", 1}}));

  // Regenerate; the fake holds the answer; cancel.
  host.invoke("main", "api_process_transcript",
              {{"meetingId", id}, {"text", "[00:01] We plan."}, {"model", "ollama"}, {"modelName", "llama3"}});
  // Waits up to 10 seconds (400 times 25 ms) for the second chat to reach the fake. Cancelling
  // sooner could stop the run before its request was sent, which is a different case.
  for (int i = 0; i < 400 && ollama.chats() < 2; ++i) std::this_thread::sleep_for(25ms);
  ASSERT_EQ(ollama.chats(), 2);
  auto pending = host.invoke("main", "api_get_summary", {{"meetingId", id}})["ok"];
  EXPECT_EQ(pending["status"], "pending");
  EXPECT_EQ(pending["data"], (core::Json{{"markdown", "All agreed."}}));

  EXPECT_EQ(host.invoke("main", "api_cancel_summary", {{"meetingId", id}}),
            (core::Json{{"ok", {{"message", "Summary generation cancelled successfully"}, {"meeting_id", id}}}}));
  // The second answer is still held here, so the restored text can only come from the first run.
  auto cancelled = poll_summary(host, id, "cancelled");
  EXPECT_EQ(cancelled["data"], (core::Json{{"markdown", "All agreed."}}));
  EXPECT_EQ(cancelled["error"], "Generation was cancelled by user");
  EXPECT_EQ(cancelled["meetingName"], "Planning");

  // The task has let go of its run: a second cancel finds nothing to stop.
  core::Json second;
  for (int i = 0; i < 200; ++i) {
    second = host.invoke("main", "api_cancel_summary", {{"meetingId", id}});
    if (second["ok"]["message"] == "No active summary generation to cancel") break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(second["ok"]["message"], "No active summary generation to cancel");
  // The host is destroyed before ollama, so the held handler is let go here and not only in the
  // fake's destructor.
  ollama.release();
}

}  // namespace
}  // namespace velmora::summary
