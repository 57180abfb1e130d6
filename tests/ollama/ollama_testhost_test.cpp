// The Ollama commands through the test host, as the settings page calls them.
#include "fake_ollama.h"
#include "support/testhost.h"

#include <gtest/gtest.h>

namespace velmora::ollama {
namespace {

using namespace std::chrono_literals;
using velmora::testing::TestHost;

// The next event named `name`, passing over others.
std::optional<velmora::testing::SseEvent> next_named(velmora::testing::EventReader& events, const std::string& name) {
  // Events passed over are consumed, so callers must ask for names in the order in which they are
  // sent. An empty result means the reader had no further event.
  while (auto event = events.next()) {
    if (event->name == name) return event;
  }
  return std::nullopt;
}

// Drives four commands through one host and one fake server, checking how results cross the
// boundary: a value or null under ok, a failure under err.
TEST(OllamaTesthost, ListsModelsAndPullsWithEvents) {
  testing::FakeOllama fake;
  fake.answer("/api/tags", 200,
              R"({"models":[{"name":"llama3.1:8b","model":"llama3.1:8b","modified_at":"2024-05-01T10:00:00Z","size":4920753328}]})");
  fake.on("/api/pull", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"status\":\"pulling\",\"completed\":1,\"total\":2}\n{\"status\":\"success\"}\n",
                    "application/x-ndjson");
  });
  fake.answer("/api/show", 200, R"({"modelfile":"PARAMETER num_ctx 6144","details":{"family":"llama"}})");
  fake.answer("/api/delete", 200, "");
  TestHost host;
  // Opened before the pull, so that its events find a reader.
  auto events = host.events("main");

  const core::Json endpoint = {{"endpoint", fake.url()}};
  EXPECT_EQ(host.invoke("main", "get_ollama_models", endpoint),
            core::Json::parse(R"({"ok":[{"name":"llama3.1:8b","id":"llama3.1:8b","size":"4.6 GB",)"
                              R"("modified":"2024-05-01T10:00:00Z"}]})"));

  core::Json args = {{"modelName", "llama3.1:8b"}, {"endpoint", fake.url()}};
  EXPECT_EQ(host.invoke("main", "pull_ollama_model", args), core::Json({{"ok", nullptr}}));
  auto progress = next_named(*events, "ollama-model-download-progress");
  ASSERT_TRUE(progress.has_value());
  // completed 1 of total 2 gives 50.
  EXPECT_EQ(progress->data, core::Json({{"modelName", "llama3.1:8b"}, {"progress", 50}}));
  auto complete = next_named(*events, "ollama-model-download-complete");
  ASSERT_TRUE(complete.has_value());
  EXPECT_EQ(complete->data, core::Json({{"modelName", "llama3.1:8b"}}));

  // 6144 is the num_ctx value in the modelfile answered by /api/show.
  EXPECT_EQ(host.invoke("main", "get_ollama_model_context", args), core::Json({{"ok", 6144}}));
  EXPECT_EQ(host.invoke("main", "delete_ollama_model", args), core::Json({{"ok", nullptr}}));
  // A blank endpoint yields 4000 and no error, and not the 6144 the fake would give.
  EXPECT_EQ(host.invoke("main", "get_ollama_model_context", {{"modelName", "m"}, {"endpoint", "  "}}),
            core::Json({{"ok", 4000}}));
  // The missing key is caught while the arguments are read, so the text names both the command and
  // the key.
  EXPECT_EQ(host.invoke("main", "delete_ollama_model", {{"endpoint", fake.url()}}),
            core::Json({{"err", "invalid args `modelName` for command `delete_ollama_model`: command "
                                "delete_ollama_model missing required key modelName"}}));
}

}  // namespace
}  // namespace velmora::ollama
