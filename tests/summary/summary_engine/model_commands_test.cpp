// The built-in model commands around the manager: making it on first use, the queries,
// the recommendation and the choice of an available model; and the commands through
// velmora-testhost with the program's own manifest.
#include <algorithm>

#include <gtest/gtest.h>

#include "summary/summary_engine/model_host_fixture.h"
#include "summary/summary_engine/recommendation.h"
#include "support/testhost.h"

namespace velmora::summary_engine {
namespace {

using namespace testing;
using models::testing::LogCapture;

// Delete and cancel need an existing manager and answer an error without one, while the list,
// import and readiness commands make it. A failed attempt stores nothing, so a later command can
// try again.
TEST(ModelCommands, TheManagerIsMadeOnFirstUseAndOnlyThereWhereItMustBe) {
  ModelWorld world;
  ModelCommands commands(world);
  EXPECT_EQ(commands.call("builtin_ai_delete_model", model_arg("gemma3:1b")), "error: Model manager not initialized");
  EXPECT_EQ(commands.call("builtin_ai_cancel_download", model_arg("gemma3:1b")),
            "error: Model manager not initialized");
  // The refused cancel must not announce a cancellation either.
  EXPECT_TRUE(world.sink().events("builtin-ai-download-progress").empty());

  // A folder that cannot be made fails every attempt, with the cause.
  write_file(world.root() / "data" / "models", "not a folder");
  std::string failed = commands.call("builtin_ai_list_models");
  EXPECT_TRUE(failed.starts_with("error: Failed to initialize model manager: ")) << failed;
  // The cause is cut out of the list command's answer instead of being spelled out, since its
  // wording may depend on the system. The import must then give the same cause without the prefix.
  const std::string cause = failed.substr(std::string("error: Failed to initialize model manager: ").size());
  EXPECT_EQ(commands.call("builtin_ai_import_model_file", model_arg("gemma3:1b")), "error: " + cause)
      << "the import answers the cause alone";
  EXPECT_EQ(commands.call("builtin_ai_is_model_ready", model_arg("gemma3:1b")), failed);
  // An empty state after three failures is what lets the next command retry once the obstacle is
  // gone.
  EXPECT_FALSE(world.app().state.get<ModelManagerState>()->get());

  // Once the folder can be made, the next command makes the manager and keeps it.
  fs::remove(world.root() / "data" / "models");
  world.place("gemma3:1b");
  LogCapture logs;
  auto listed = core::parse_json(commands.call("builtin_ai_list_models"));
  // All four catalogue entries are listed although only one file is in place.
  ASSERT_TRUE(listed && listed->is_array() && listed->size() == 4u);
  EXPECT_TRUE(logs.contains("Built-in AI model manager initialized"));
  auto manager = world.app().state.get<ModelManagerState>()->get();
  ASSERT_TRUE(manager);
  // The command has to give exactly the manager's own record as JSON. A name that differs only in
  // case is unknown and gives null, not an error.
  EXPECT_EQ(commands.call("builtin_ai_get_model_info", model_arg("gemma3:1b")),
            core::dump_json(core::Json(*manager->get_model_info("gemma3:1b"))));
  EXPECT_EQ(commands.call("builtin_ai_get_model_info", model_arg("Gemma3:1b")), "null");
  // A null refresh counts as false, which the log record below confirms.
  EXPECT_EQ(commands.call("builtin_ai_is_model_ready", core::Json{{"modelName", "gemma3:1b"}, {"refresh", nullptr}}),
            "true");
  EXPECT_TRUE(logs.contains("Model 'gemma3:1b' ready check (refresh=false): true"));
  // Readiness of an unknown name is a plain false, even with a refresh.
  EXPECT_EQ(commands.call("builtin_ai_is_model_ready", core::Json{{"modelName", "gemma9"}, {"refresh", true}}),
            "false");
  EXPECT_EQ(world.app().state.get<ModelManagerState>()->get(), manager) << "one manager for every command";

  // A manager made meanwhile by another task is kept; the later one is dropped.
  ModelManagerState state;
  // store_if_empty returns the manager that the state holds afterwards. The first call stores its
  // argument, and the second must hand back that same one and not the newly made manager.
  auto stored = state.store_if_empty(manager);
  EXPECT_EQ(state.store_if_empty(world.make_manager()), stored);
}

// Memory is rounded down to whole GiB before the choice: 17 or more gives gemma4:e4b, 9 to 16
// gives gemma4:e2b, and less gives gemma3:1b. One byte short of 17 GiB therefore counts as 16 and
// gets the smaller model.
TEST(ModelRecommendation, FollowsTheWholeGibibytesOfMemory) {
  constexpr std::uint64_t kGib = 1'073'741'824;
  struct Case {
    std::uint64_t bytes;
    const char* model;
    std::uint64_t gib;
    const char* reason;
  };
  const Case cases[] = {
      {17 * kGib, "gemma4:e4b", 17, "17 GB RAM detected \u2014 your machine can run the highest-quality model"},
      {16 * kGib, "gemma4:e2b", 16, "16 GB RAM detected \u2014 the compact Gemma 4 is the best fit"},
      {17 * kGib - 1, "gemma4:e2b", 16, "16 GB RAM detected \u2014 the compact Gemma 4 is the best fit"},
      {9 * kGib, "gemma4:e2b", 9, "9 GB RAM detected \u2014 the compact Gemma 4 is the best fit"},
      {9 * kGib - 1, "gemma3:1b", 8, "8 GB RAM detected \u2014 the lightweight Gemma 3 1B keeps summaries fast"},
      {8 * kGib, "gemma3:1b", 8, "8 GB RAM detected \u2014 the lightweight Gemma 3 1B keeps summaries fast"},
      {0, "gemma3:1b", 0, "0 GB RAM detected \u2014 the lightweight Gemma 3 1B keeps summaries fast"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recommend_summary_model(c.bytes), (RecommendedModel{c.model, c.gib, "linux", c.reason})) << c.bytes;
  }

  ModelWorld world;
  // The memory figure is injected, so the command's answer does not depend on the machine that
  // runs the test.
  ModelCommands commands(world, CommandPlatform{.total_memory = [] { return 17 * kGib; }});
  LogCapture logs;
  EXPECT_EQ(commands.call("builtin_ai_get_recommended_model"),
            "{\"recommended_model\":\"gemma4:e4b\",\"system_ram_gb\":17,\"platform\":\"linux\",\"reason\":\"17 GB RAM "
            "detected \u2014 your machine can run the highest-quality model\"}");
  EXPECT_TRUE(logs.contains("Recommended summary model: gemma4:e4b (platform=linux, 17GB RAM)"));
  // Only the real query's plausibility can be checked, as its value differs between machines.
  EXPECT_GT(system_total_memory(), 0u);
}

// Only models with the status "available" compete. At first gemma4:e2b is corrupted and gemma4:e4b
// is still downloading, so gemma3:4b is the largest candidate left.
TEST(ModelAvailability, PrefersTheLargestIntactModelWhateverTheListOrder) {
  auto info = [](const char* name, ModelStatus status) {
    ModelInfo i;
    i.name = name;
    i.status = std::move(status);
    return i;
  };
  std::vector<ModelInfo> models{info("gemma3:1b", ModelStatus::available()),
                                info("gemma3:4b", ModelStatus::available()),
                                info("gemma4:e2b", ModelStatus::corrupted(1, 2)),
                                info("gemma4:e4b", ModelStatus::downloading(50))};
  EXPECT_EQ(choose_available_summary_model(models), "gemma3:4b");
  std::reverse(models.begin(), models.end());
  EXPECT_EQ(choose_available_summary_model(models), "gemma3:4b");
  // After the reversal index 0 is gemma4:e4b, which now wins from the front of the list.
  models[0].status = ModelStatus::available();
  EXPECT_EQ(choose_available_summary_model(models), "gemma4:e4b");
  EXPECT_EQ(choose_available_summary_model({info("gemma3:1b", ModelStatus::failed("x"))}), std::nullopt);

  // Through the command, which looks at the files again first.
  ModelWorld world;
  // The manager starts while the folder is still empty, so the files placed later can be found
  // only if the command looks again.
  world.start_manager();
  ModelCommands commands(world);
  LogCapture logs;
  EXPECT_EQ(commands.call("builtin_ai_get_available_summary_model"), "null");
  EXPECT_TRUE(logs.contains("Available summary model check: None"));
  world.place("gemma3:1b");
  // A file under the right name with wrong content must not win over the smaller intact model.
  write_file(world.file_of("gemma4:e4b"), "GGUF damaged");
  EXPECT_EQ(commands.call("builtin_ai_get_available_summary_model"), R"("gemma3:1b")");
  EXPECT_TRUE(logs.contains(R"(Available summary model check: Some("gemma3:1b"))"));
  for (const auto& name : kCatalogueNames) world.place(name);
  EXPECT_EQ(commands.call("builtin_ai_get_available_summary_model"), R"("gemma4:e4b")");
}

// Listing comes first for a reason: it makes the manager in the host process, without which the
// cancel below would answer an error.
TEST(ModelCommandsThroughTheTestHost, ListReadinessAndCancelWithTheProgramsManifest) {
  velmora::testing::TestHost host;
  auto listed = host.invoke("main", "builtin_ai_list_models");
  ASSERT_TRUE(listed.contains("ok")) << listed.dump();
  ASSERT_EQ(listed["ok"].size(), 4u);
  for (const auto& info : listed["ok"]) {
    EXPECT_EQ(info["status"], core::Json({{"type", "not_downloaded"}})) << info.dump();
    EXPECT_EQ(info["path"], (host.data_dir() / "models" / "summary" / info["gguf_file"].get<std::string>()).string());
    if (info["name"] == "gemma3:1b") {
      EXPECT_EQ(info["size_mb"], 1020);
    }
  }
  EXPECT_EQ(host.invoke("main", "builtin_ai_is_model_ready", {{"modelName", "gemma3:1b"}}),
            (core::Json{{"ok", false}}));

  auto events = host.events("main");
  // The event stream has to be connected before the cancel is sent, or its event could go out with
  // nobody listening.
  ASSERT_TRUE(events->wait_connected(std::chrono::seconds(10)));
  EXPECT_EQ(host.invoke("main", "builtin_ai_cancel_download", {{"modelName", "gemma3:1b"}}),
            (core::Json{{"ok", nullptr}}));
  auto event = events->next();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->name, "builtin-ai-download-progress");
  EXPECT_EQ(core::dump_json(event->data), R"({"model":"gemma3:1b","progress":0,"status":"cancelled"})");
}

// A stand-in entry of its own (a small file under a built-in name) imports and verifies
// through `--manifest`; the program's own entry whose digest is not published yet
// (moved onto loopback with the other built-in entries) is refused at once.
TEST(ModelCommandsThroughTheTestHost, AStandinEntryImportsAndVerifiesWhileAnUnpublishedDigestIsRefused) {
  TempDir dir;
  const std::string bytes = gguf_bytes(5000, 7);
  auto builtin = core::parse_json(models::embedded_manifest_text());
  ASSERT_TRUE(builtin.has_value());
  core::Json standin;
  for (const auto& model : (*builtin)["models"]) {
    // The program's own entry serves as the template, so only the address, size and digest have to
    // be replaced to describe the small file.
    if (model["name"] == "gemma4:e2b") standin = model;
  }
  ASSERT_TRUE(standin.is_object());
  const std::string repository = "https://127.0.0.1:9/stand-in/gemma4-e2b";
  const std::string filename = standin["files"][0]["filename"];
  standin["sourceRepository"] = repository;
  // The URL is put together from the repository, "/resolve/", the entry's revision and the file
  // name, so it stays consistent with the changed sourceRepository.
  standin["files"][0]["url"] = repository + "/resolve/" + standin["sourceRevision"].get<std::string>() + "/" + filename;
  standin["files"][0]["size"] = bytes.size();
  standin["files"][0]["sha256"] = models::testing::sha256_hex(bytes);
  write_file(dir.path() / "manifest.json",
             core::dump_json(core::Json{{"schemaVersion", 1}, {"models", core::Json::array({standin})}}));
  // The picked file keeps the manifest's file name, because an import refuses a file with another
  // name even if its bytes are right.
  const fs::path picked = dir.path() / "picked" / filename;
  write_file(picked, bytes);

  velmora::testing::TestHost::Options options;
  options.extra_args = {"--manifest", (dir.path() / "manifest.json").string()};
  velmora::testing::TestHost host(options);
  auto events = host.events("main");
  ASSERT_TRUE(events->wait_connected(std::chrono::seconds(10)));
  const core::Json refused{
      {"err",
       "The published digest of Gemma 3 1B (Fast) is not yet known, so no copy of it can be verified. "
       "Choose another model."}};

  // The file waits in the dialog; the refused import never opens it.
  ASSERT_EQ(host.invoke("main", "testhost_queue_file_dialog_answer", {{"path", picked.string()}}),
            (core::Json{{"ok", nullptr}}));
  EXPECT_EQ(host.invoke("main", "builtin_ai_import_model_file", {{"modelName", "gemma3:1b"}}), refused);
  EXPECT_EQ(host.invoke("main", "builtin_ai_download_model", {{"modelName", "gemma3:1b"}}), refused);
  // The refused import sends no event, so the first progress event to arrive belongs to the
  // refused download.
  auto error = events->next_named("builtin-ai-download-progress");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->data["model"], "gemma3:1b");
  EXPECT_EQ(error->data["status"], "error");
  EXPECT_EQ(error->data["error"], refused["err"]);
  const fs::path models_dir = host.data_dir() / "models" / "summary";
  // Neither a finished nor a partial file may remain from the two refusals.
  EXPECT_FALSE(fs::exists(models_dir / "gemma-3-1b-it-Q8_0.gguf"));
  EXPECT_FALSE(fs::exists(models_dir / "gemma-3-1b-it-Q8_0.gguf.part"));

  // The answer queued before the refusals is still there and is used up by this import, which
  // shows that the refused one opened no dialog.
  EXPECT_EQ(host.invoke("main", "builtin_ai_import_model_file", {{"modelName", "gemma4:e2b"}}),
            (core::Json{{"ok", true}}));
  // Comparing inside EXPECT_TRUE keeps a failure from printing thousands of binary bytes.
  EXPECT_TRUE(read_file(models_dir / filename) == bytes) << "the imported file is the chosen one";
  EXPECT_EQ(host.invoke("main", "builtin_ai_is_model_ready", {{"modelName", "gemma4:e2b"}, {"refresh", true}}),
            (core::Json{{"ok", true}}));
  auto listed = host.invoke("main", "builtin_ai_list_models");
  ASSERT_TRUE(listed.contains("ok")) << listed.dump();
  for (const auto& info : listed["ok"]) {
    // Importing one model must leave the other three rows as they were.
    const char* expected = info["name"] == "gemma4:e2b" ? "available" : "not_downloaded";
    EXPECT_EQ(info["status"]["type"], expected) << info.dump();
  }
}

}  // namespace
}  // namespace velmora::summary_engine
