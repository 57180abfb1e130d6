/*
 * Runs pull_ollama_model against a fake server that streams JSON lines, and checks the returned
 * result, the events sent and the set read through downloading_models. A pull enters its model
 * name in that set, turns lines into progress events and takes the name out again when it ends; a
 * second pull of a name still in the set is refused. The set does not belong to the fixture, so a
 * name left behind could disturb later tests. Where a pull must be caught midway, it runs on the
 * runtime, and a gate or a recorded event fixes the order.
 */
#include "audio/log_capture.h"
#include "core/runtime.h"
#include "fake_ollama.h"
#include "network/secure_http.h"
#include "ollama/ollama.h"

#include <gtest/gtest.h>

namespace velmora::ollama {
namespace {

using namespace std::chrono_literals;
using testing::FakeOllama;
using testing::Gate;

// Streams `pieces` one write each, pausing between them so that they arrive as
// separate chunks.
httplib::Response& stream(httplib::Response& res, std::vector<std::string> pieces,
                          std::chrono::milliseconds pause = 30ms) {
  // The provider runs after the handler has returned, so it owns the pieces by move instead of
  // referring to the argument.
  res.set_chunked_content_provider("application/x-ndjson",
                                   [pieces = std::move(pieces), pause](std::size_t, httplib::DataSink& sink) {
                                     for (const auto& piece : pieces) {
                                       if (!sink.write(piece.data(), piece.size())) return false;
                                       std::this_thread::sleep_for(pause);
                                     }
                                     // Sends the closing chunk; without it the client sees a
                                     // broken stream, as in
                                     // ReadFailureFreesTheNameBeforeTellingAnyone.
                                     sink.done();
                                     return true;
                                   });
  return res;
}

std::string progress_line(std::uint64_t completed, std::uint64_t total) {
  return core::dump_json(core::Json{{"status", "pulling"}, {"completed", completed}, {"total", total}}) + "\n";
}

class PullTest : public ::testing::Test {
 protected:
  PullTest() {
    options_.http = &http_;
    options_.default_endpoint = fake_.url();
  }

  // Serves `pieces` for every pull.
  void serve(std::vector<std::string> pieces) {
    // Captured by value because serve has returned by the time a pull arrives, and copied per
    // request so that each pull gets the full list.
    fake_.on("/api/pull", [pieces](const httplib::Request&, httplib::Response& res) { stream(res, pieces); });
  }
  std::expected<void, std::string> pull(const std::string& model = "m") {
    return pull_ollama_model(model, std::nullopt, events_, options_);
  }
  std::vector<int> progress() const {
    std::vector<int> out;
    for (const auto& e : events_.events_named(OLLAMA_PROGRESS_EVENT)) out.push_back(e.payload["progress"].get<int>());
    return out;
  }
  bool is_downloading(const std::string& model) { return downloading_models().contains(model); }

  FakeOllama fake_;
  network::SecureHttpState http_;
  OllamaOptions options_;
  core::RecordingEventSink events_;
};

TEST_F(PullTest, ReportsWholePercentChangesAndCompletes) {
  velmora::testing::LogCapture log;
  serve({R"({"status":"pulling manifest"})"
         "\n",
         progress_line(0, 1000), progress_line(10, 1000), progress_line(19, 1000), progress_line(29, 100),
         progress_line(3000, 1000), progress_line(1000, 1000), progress_line(0, 50),
         R"({"completed":5,"total":0})"
         "\n"
         R"({"total":10})"
         "\n"
         R"({"completed":-1,"total":10})"
         "\n"
         R"({"completed":1000.0,"total":1000})"
         "\n"
         R"({"completed":"5","total":10})"
         "\n"
         "not json\n\n   \n",
         progress_line(30, 60), R"({"status":"success"})", "\n", "trailing bytes without a line feed"});
  ASSERT_TRUE(pull("llama3.1:8b").has_value());
  // An event is sent only when the whole percent changes, counting from 0. So 0/1000 is silent,
  // 10/1000 gives 1 and 19/1000 is still 1. 29/100 gives 28 because the floating-point product
  // falls just under 29 and is cut; 3000/1000 is capped at 255; 0/50 goes back to 0. Lines with a
  // zero total, a missing, negative, decimal or quoted count, or no valid JSON are skipped, and
  // 30/60 gives 50.
  EXPECT_EQ(progress(), (std::vector<int>{1, 28, 255, 100, 0, 50}));
  for (const auto& e : events_.events_named(OLLAMA_PROGRESS_EVENT)) {
    EXPECT_EQ(e.payload.dump(), R"({"modelName":"llama3.1:8b","progress":)" + e.payload["progress"].dump() + "}");
    EXPECT_FALSE(e.window.has_value()) << "sent to all windows";
  }
  const auto complete = events_.events_named(OLLAMA_COMPLETE_EVENT);
  // The unterminated bytes after the success line do not prevent completion.
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0].payload, core::Json({{"modelName", "llama3.1:8b"}}));
  EXPECT_TRUE(events_.events_named(OLLAMA_ERROR_EVENT).empty());

  ASSERT_EQ(fake_.requests().size(), 1u);
  EXPECT_EQ(fake_.requests()[0].method, "POST");
  EXPECT_EQ(fake_.requests()[0].content_type, "application/json");
  EXPECT_EQ(fake_.requests()[0].body, R"({"name":"llama3.1:8b","stream":true})");
  EXPECT_FALSE(is_downloading("llama3.1:8b"));
  EXPECT_EQ(log.count("INFO", "app_lib::ollama::ollama", "Ollama download progress for llama3.1:8b: 28%"), 1u);
  EXPECT_EQ(log.count("INFO", "app_lib::ollama::ollama", "Removed llama3.1:8b from downloading set"), 1u);
  EXPECT_EQ(log.count("INFO", "app_lib::ollama::ollama", "Ollama model llama3.1:8b downloaded successfully"), 1u);
}

TEST_F(PullTest, LinesSplitAcrossChunksArriveWhole) {
  // "é" (C3 A9) is cut between its two bytes, and a line between two chunks.
  const std::string line = R"({"error":"caf)" "\xC3\xA9" R"( closed"})" "\n";
  // The + 1 leaves C3 at the end of one piece and A9 at the start of the next; decoding each chunk
  // by itself would damage the character.
  const std::size_t cut = line.find('\xC3') + 1;
  serve({progress_line(1, 4).substr(0, 10), progress_line(1, 4).substr(10), line.substr(0, cut), line.substr(cut),
         progress_line(4, 4)});
  EXPECT_EQ(pull(), std::unexpected(std::string("Ollama error: caf\xC3\xA9 closed")));
  // 1/4 gives 25; had the 4/4 line been read, 100 would follow.
  EXPECT_EQ(progress(), (std::vector<int>{25})) << "the line after the error line is not read";
  const auto errors = events_.events_named(OLLAMA_ERROR_EVENT);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload, core::Json({{"modelName", "m"}, {"error", "Ollama error: caf\xC3\xA9 closed"}}));
  EXPECT_TRUE(events_.events_named(OLLAMA_COMPLETE_EVENT).empty());
  EXPECT_FALSE(is_downloading("m"));

  // Bad bytes inside a line still read as U+FFFD.
  events_.clear();
  serve({"{\"error\":\"bad \xFF byte\"}\n"});
  EXPECT_EQ(pull(), std::unexpected(std::string("Ollama error: bad \xEF\xBF\xBD byte")));
}

TEST_F(PullTest, EveryEndingFreesTheName) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string answer;
    std::optional<std::string> error_event;
  };
  const std::string refused = testing::refused_endpoint();
  // error_event is empty where the failure is only returned and no event is sent. For an HTTP
  // status both are expected, with different wording. The unterminated line is 600000 + 600000 =
  // 1200000 bytes, past 1 MiB (1048576), while neither half exceeds that alone, so the limit
  // applies to the bytes gathered across chunks.
  const Case cases[] = {
      {"HTTP error", [&] { fake_.answer("/api/pull", 404, ""); }, "Failed to pull model (HTTP 404 Not Found)",
       "Ollama returned HTTP 404 Not Found"},
      {"server error", [&] { fake_.answer("/api/pull", 500, ""); }, "Failed to pull model (HTTP 500 Internal Server Error)",
       "Ollama returned HTTP 500 Internal Server Error"},
      {"error line", [&] { serve({"{\"error\":\"pull model manifest: file does not exist\"}\n"}); },
       "Ollama error: pull model manifest: file does not exist", "Ollama error: pull model manifest: file does not exist"},
      {"1 MiB without a line feed", [&] { serve({std::string(600'000, 'x'), std::string(600'000, 'y')}); },
       "Ollama progress response exceeded the safety limit", std::nullopt},
      {"time-out before the answer",
       [&] {
         options_.pull_timeout = 300ms;
         fake_.on("/api/pull", [this](const httplib::Request&, httplib::Response& res) {
           fake_.released().wait(3s);
           res.status = 200;
         });
       },
       "Download timed out. The model may be large, please try using the Ollama CLI: ollama pull m", std::nullopt},
      {"connection refused", [&] { options_.default_endpoint = refused; }, "Cannot connect to the configured Ollama server.",
       std::nullopt},
  };
  for (const auto& c : cases) {
    // An arrange step may change the timeout or the endpoint, so each case starts from fresh
    // options; http has to be set again because the reset drops it.
    options_ = OllamaOptions{};
    options_.http = &http_;
    options_.default_endpoint = fake_.url();
    events_.clear();
    c.arrange();
    EXPECT_EQ(pull(), std::unexpected(c.answer)) << c.what;
    EXPECT_FALSE(is_downloading("m")) << c.what;
    const auto errors = events_.events_named(OLLAMA_ERROR_EVENT);
    if (c.error_event) {
      ASSERT_EQ(errors.size(), 1u) << c.what;
      EXPECT_EQ(errors[0].payload["error"], *c.error_event) << c.what;
    } else {
      EXPECT_TRUE(errors.empty()) << c.what;
    }
    EXPECT_TRUE(events_.events_named(OLLAMA_COMPLETE_EVENT).empty()) << c.what;
  }
  // And a new pull is accepted.
  options_.default_endpoint = fake_.url();
  options_.pull_timeout = std::chrono::seconds(600);
  serve({progress_line(1, 1)});
  EXPECT_TRUE(pull().has_value());
}

TEST_F(PullTest, ReadFailureFreesTheNameBeforeTellingAnyone) {
  // The server ends the stream without its final chunk; the listener of the error event
  // already finds the name free.
  fake_.on("/api/pull", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/x-ndjson", [](std::size_t, httplib::DataSink& sink) {
      std::string line = progress_line(1, 2);
      sink.write(line.data(), line.size());
      return false;  // abort the connection
    });
  });
  // Stays empty if the listener is never called, so the comparison with true below fails in that
  // case too.
  std::optional<bool> free_when_told;
  // A listener may start the pull again at once, and would be refused as a duplicate if the name
  // were still in the set.
  events_.listen(OLLAMA_ERROR_EVENT, [&](const core::Json&) { free_when_told = !is_downloading("m"); });
  auto result = pull();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Failed to read stream: ")) << result.error();
  EXPECT_EQ(free_when_told, true);
  EXPECT_EQ(events_.events_named(OLLAMA_ERROR_EVENT)[0].payload["error"], result.error());
  EXPECT_EQ(progress(), (std::vector<int>{50}));
  EXPECT_FALSE(is_downloading("m"));
}

TEST_F(PullTest, DuplicateIsRefusedWhileTheFirstRuns) {
  velmora::testing::LogCapture log;
  Gate first_streaming;
  fake_.on("/api/pull", [this, &first_streaming](const httplib::Request& req, httplib::Response& res) {
    // The quotes keep the match to the model name as it stands in the JSON body.
    const bool slow = req.body.find("\"first\"") != std::string::npos;
    res.set_chunked_content_provider("application/x-ndjson",
                                     [this, slow, &first_streaming](std::size_t, httplib::DataSink& sink) {
                                       std::string line = progress_line(1, 2);
                                       sink.write(line.data(), line.size());
                                       // Only the first pull is held; it opens the gate once its
                                       // line is written, so the test knows that the server is in
                                       // the middle of answering.
                                       if (slow) {
                                         first_streaming.open();
                                         fake_.released().wait(20s);
                                       }
                                       sink.done();
                                       return true;
                                     });
  });
  // pull blocks until the stream ends, so it needs a thread of its own while the test issues the
  // others.
  auto first = core::Runtime::global().spawn_blocking([this] { return pull("first"); });
  // Without this wait the call below could register the name before the background pull does, and
  // that one would be refused instead.
  ASSERT_TRUE(first_streaming.wait());
  ASSERT_TRUE(is_downloading("first"));

  EXPECT_EQ(pull("first"), std::unexpected(std::string("Model first is already being downloaded")));
  EXPECT_EQ(log.count("WARN", "app_lib::ollama::ollama",
                      "Model first is already being downloaded, ignoring duplicate request"),
            1u);
  EXPECT_TRUE(pull("second").has_value()) << "another model runs alongside";
  EXPECT_EQ(fake_.count("/api/pull"), 2u) << "the duplicate sent nothing";

  // Lets the held stream end; otherwise the handler would wait out its 20 s.
  fake_.released().open();
  auto finished = first.wait();
  ASSERT_TRUE(finished.has_value());
  EXPECT_TRUE(finished->has_value());
  std::size_t first_events = 0;
  for (const auto& e : events_.events()) first_events += e.payload["modelName"] == "first";
  EXPECT_EQ(first_events, 2u) << "one progress and one completion, none for the refused duplicate";
}

TEST_F(PullTest, StopMidStreamFreesTheName) {
  std::stop_source stop;
  options_.stop = stop.get_token();
  fake_.on("/api/pull", [this](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/x-ndjson", [this](std::size_t, httplib::DataSink& sink) {
      std::string line = progress_line(1, 4);
      sink.write(line.data(), line.size());
      fake_.released().wait(20s);
      return false;
    });
  });
  auto running = core::Runtime::global().spawn_blocking([this] { return pull(); });
  // The progress event proves that the body is being read, so the stop falls inside the stream and
  // not before the connection.
  ASSERT_EQ(events_.wait_for(OLLAMA_PROGRESS_EVENT, 1, 20s).size(), 1u);
  stop.request_stop();
  // The outer value tells whether the pull ended in time, the inner one how it ended.
  auto result = running.wait_for(20s);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, std::unexpected(std::string("Failed to read stream: request cancelled")));
  EXPECT_FALSE(is_downloading("m"));
}

TEST_F(PullTest, RefusedEndpointRegistersNothing) {
  // Rejection by the endpoint policy is only returned; unlike an HTTP error status, it sends no
  // error event.
  EXPECT_EQ(pull_ollama_model("m", "http://ollama.example:11434", events_, options_),
            std::unexpected(
                std::string("Remote endpoints must use HTTPS; HTTP is allowed only for explicit loopback endpoints.")));
  EXPECT_TRUE(events_.events().empty());
  EXPECT_FALSE(is_downloading("m"));
  EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
}  // namespace velmora::ollama
