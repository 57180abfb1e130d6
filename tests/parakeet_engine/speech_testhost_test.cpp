// The speech-model commands through velmora-testhost, as the pages call them: with the
// built-in manifest on a fresh data folder, and with the stand-in manifest (--manifest)
// importing, listing, loading and using the stand-in models.
#include <gtest/gtest.h>

#include <chrono>

#include "parakeet_engine/standin_support.h"
#include "support/testhost.h"

namespace velmora::parakeet_engine {
namespace {

using namespace testing;
using velmora::testing::TestHost;

// The reply of a command that succeeded; failures come back under "err" instead. ok(nullptr)
// stands for success without a result.
core::Json ok(core::Json value) { return core::Json{{"ok", std::move(value)}}; }

TEST(SpeechModelsThroughTheHost, FreshDataFolder) {
  TestHost host;
  ASSERT_EQ(host.invoke("main", "parakeet_init"), ok(nullptr));
  auto quick = host.invoke("main", "parakeet_get_models_quick");
  ASSERT_TRUE(quick.contains("ok")) << quick.dump();
  // This has to stop the test on a wrong size, because entries 0 and 1 are read next.
  ASSERT_EQ(quick["ok"].size(), 2u);
  EXPECT_EQ(quick["ok"][0]["name"], kV3);
  EXPECT_EQ(quick["ok"][0]["size_mb"], 640);
  EXPECT_EQ(quick["ok"][0]["status"], "Missing");
  EXPECT_EQ(quick["ok"][1]["name"], kV2);
  EXPECT_EQ(quick["ok"][1]["size_mb"], 631);
  EXPECT_EQ(quick["ok"][1]["status"], "Missing");
  EXPECT_EQ(host.invoke("main", "parakeet_get_models_directory"),
            ok((host.data_dir() / "models" / "parakeet").string()));
  EXPECT_EQ(host.invoke("main", "parakeet_has_available_models"), ok(false));
  // The test host's dialog answers "cancelled" unless told otherwise.
  EXPECT_EQ(host.invoke("main", "parakeet_import_model_files", {{"modelName", kV3}}), ok(nullptr));
  EXPECT_EQ(host.invoke("main", "set_language_preference", {{"language", "de"}}), ok(nullptr));
  EXPECT_EQ(host.invoke("main", "open_parakeet_models_folder"), ok(nullptr));
  // The braces make the expected value a list of one path, so the folder must have been opened
  // exactly once.
  EXPECT_EQ(host.invoke("main", "testhost_opened_folders"), ok({(host.data_dir() / "models" / "parakeet").string()}));
}

TEST(SpeechModelsThroughTheHost, CancelWithoutADownloadIsAnnounced) {
  TestHost host;
  // The stream is opened before the cancel command, so that its event cannot pass before anyone
  // listens.
  auto events = host.events("main");
  ASSERT_EQ(host.invoke("main", "parakeet_init"), ok(nullptr));
  EXPECT_EQ(host.invoke("main", "parakeet_cancel_download", {{"modelName", kV3}}), ok(nullptr));
  std::optional<velmora::testing::SseEvent> cancelled;
  // Other events are skipped until a progress event arrives. The 20 seconds apply to each wait,
  // and a silent stream ends the test instead of hanging it.
  while (!cancelled) {
    auto event = events->next(std::chrono::seconds(20));
    ASSERT_TRUE(event.has_value());
    if (event->name == "parakeet-model-download-progress") cancelled = event;
  }
  EXPECT_EQ(core::dump_json(cancelled->data), R"({"modelName":"parakeet-tdt-0.6b-v3-int8","progress":0,"status":"cancelled"})");
  // No model was installed in this test, yet deleting it still reports success.
  EXPECT_EQ(host.invoke("main", "parakeet_delete_corrupted_model", {{"modelName", kV3}}),
            ok("Successfully deleted Parakeet model 'parakeet-tdt-0.6b-v3-int8'"));
}

TEST(SpeechModelsThroughTheHost, ImportsAndUsesTheStandinModels) {
  TestHost::Options options;
  options.extra_args = {"--manifest", (kStandins / "manifest.json").string()};
  TestHost host(options);
  auto events = host.events("main");
  ASSERT_EQ(host.invoke("main", "parakeet_init"), ok(nullptr));
  EXPECT_EQ(host.invoke("main", "parakeet_get_models_quick")["ok"][0]["size_mb"], 1);

  core::Json paths = core::Json::array();
  for (const auto& name : kModelFiles) paths.push_back((kGoodModel / name).string());
  // The answer must be queued before the import asks for files; otherwise the dialog counts as
  // cancelled and the loop below waits in vain.
  ASSERT_EQ(host.invoke("main", "testhost_queue_file_dialog_answer", {{"paths", paths}}), ok(nullptr));
  // A cancelled dialog gives the same null reply, so only the events and the later status prove
  // the import.
  EXPECT_EQ(host.invoke("main", "parakeet_import_model_files", {{"modelName", kV3}}), ok(nullptr));
  // The download events in order (the stream also carries the start-up's own events).
  std::vector<std::string> seen;
  while (seen.empty() || seen.back() != "parakeet-model-download-complete") {
    auto event = events->next(std::chrono::seconds(20));
    ASSERT_TRUE(event.has_value()) << "after " << seen.size() << " download events";
    // This name also has the prefix tested below, so it comes first: progress events are recorded
    // by status, the others by name.
    if (event->name == "parakeet-model-download-progress") {
      seen.push_back(event->data["status"].get<std::string>());
    } else if (event->name.starts_with("parakeet-model-download-")) {
      seen.push_back(event->name);
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"downloading", "downloading", "downloading", "downloading", "downloading",
                                            "completed", "parakeet-model-download-complete"}));

  EXPECT_EQ(host.invoke("main", "parakeet_get_models_quick")["ok"][0]["status"], "Available");
  EXPECT_EQ(host.invoke("main", "parakeet_validate_model_ready"), ok(kV3));
  // On frame 0 " hello" (10) wins, then loses 100 points, so " world" (9) beats the blank (8);
  // after that the blank wins and moves on one frame. Frame 1 is blank, frame 2 gives " ," (6 over
  // 5) and frame 3 " again" (7 over 1). The expected text has neither the leading space nor the
  // one before the comma.
  EXPECT_EQ(host.invoke("main", "parakeet_transcribe_audio", {{"audioData", audio(hello_world_again_frames())}}),
            ok("hello world, again"));
  // An id that is not a speech model gets an error, not the null of a cancelled dialog.
  EXPECT_EQ(host.invoke("main", "parakeet_import_model_files", {{"modelName", "standin-summary"}}),
            core::Json({{"err", "Select a transcription model."}}));
}

}  // namespace
}  // namespace velmora::parakeet_engine
