// One whole-file transcription at a time across import and retranscription, through
// their start and cancel commands: the second start is refused in words that name the
// running job, two starts at the same moment start one job, a cancel sent right after a
// start reaches that run, and the running job holds the engine it transcribes with.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "audio/batch/batch_job.h"
#include "audio/batch/batch_test_support.h"
#include "audio/batch/batch_transcription.h"
#include "audio/batch/model_release.h"
#include "audio/import/import_commands.h"
#include "audio/log_capture.h"
#include "audio/recording_flag.h"
#include "audio/retranscription/retranscription_commands.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kImportRunning =
    "An audio import is in progress; wait for it to finish or cancel it before starting a retranscription";
constexpr const char* kRetranscriptionRunning =
    "A retranscription is in progress; wait for it to finish or cancel it before starting an import";

// A command's answer as text: its error, or "ok".
template <class T>
std::string answer_of(const std::expected<T, std::string>& answer) {
  return answer ? std::string("ok") : answer.error();
}

class BatchJob : public ::testing::Test, protected velmora::testing::BatchRig {
 protected:
  void SetUp() override {
    velmora::testing::clear_batch_flags();
    add_standup_meeting();
  }
  // Every job started here has ended (its thread holds the application handle).
  void TearDown() override { EXPECT_TRUE(idle()); }

  bool idle() {
    for (int i = 0; i < 3000 && (IMPORT_IN_PROGRESS.load() || RETRANSCRIPTION_IN_PROGRESS.load()); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    return !IMPORT_IN_PROGRESS.load() && !RETRANSCRIPTION_IN_PROGRESS.load();
  }
  std::expected<core::Json, std::string> start_import(const fs::path& source) {
    return start_import_audio_command(batch.app, services, ImportRequest{.source_path = source.string(), .title = "Call"});
  }
  std::expected<core::Json, std::string> start_retranscription() {
    return start_retranscription_command(
        batch.app, services, RetranscriptionRequest{.meeting_id = "meeting-1", .meeting_folder = meeting_folder.string()});
  }
  // The import or retranscription outcome events so far, in order.
  std::vector<std::string> outcomes() {
    std::vector<std::string> names;
    for (const auto& e : batch.events->events()) {
      if (e.name == "import-complete" || e.name == "import-error" || e.name == "retranscription-complete" ||
          e.name == "retranscription-error") {
        names.push_back(e.name + (e.payload.contains("error") ? ": " + e.payload["error"].get<std::string>() : ""));
      }
    }
    return names;
  }
};

// Holds the next transcription call inside the engine until released.
struct EngineGate {
  std::atomic<bool> armed{true};
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();

  std::function<void(std::size_t)> hook() {
    return [this](std::size_t) {
      if (!armed.exchange(false)) return;
      entered.set_value();
      released.wait();
    };
  }
  bool wait_entered() { return entered.get_future().wait_for(60s) == std::future_status::ready; }
};

TEST_F(BatchJob, WhileOneRunsTheOtherIsRefusedInWordsThatNameIt) {
  const fs::path speech = velmora::testing::speech_file(dir.path() / "talk.wav", {"Send the numbers by noon."},
                                                        {"-c:a", "pcm_s16le"});
  fs::copy_file(speech, meeting_folder / "audio.wav");
  {
    EngineGate gate;
    engine->on_call = gate.hook();
    ASSERT_TRUE(start_import(speech).has_value());
    ASSERT_TRUE(gate.wait_entered());
    auto refused = start_retranscription();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), kImportRunning);
    EXPECT_FALSE(is_retranscription_in_progress_command());
    EXPECT_EQ(answer_of(start_import(speech)), "Import already in progress");
    EXPECT_EQ(answer_of(cancel_retranscription_command()), "No retranscription in progress");
    // The import holds the engine it transcribes with: a release on anyone's behalf
    // keeps the model.
    EXPECT_EQ(engine->held, 1);
    EXPECT_EQ(engine->holders, std::vector<std::string>{"an audio import / parakeet-tdt-0.6b-v3-int8"});
    unload_model_after_batch(services.engines);
    EXPECT_EQ(engine->unloads, 0);
    EXPECT_EQ(engine->loaded, std::optional<std::string>(kDefaultBatchModel));

    gate.release.set_value();
    ASSERT_TRUE(idle());
    engine->on_call = {};
  }
  EXPECT_EQ(outcomes(), std::vector<std::string>{"import-complete"});
  EXPECT_EQ(engine->held, 0);
  EXPECT_EQ(engine->unloads, 1);  // the import's own release, once it let go
  EXPECT_EQ(logs.count("INFO", "app_lib::audio::common",
                       "Skipping model unload after batch: the model is in use by a holder"),
            1u);

  // The other way round: a running retranscription refuses an import.
  {
    EngineGate gate;
    engine->on_call = gate.hook();
    ASSERT_TRUE(start_retranscription().has_value());
    ASSERT_TRUE(gate.wait_entered());
    EXPECT_EQ(answer_of(start_import(speech)), kRetranscriptionRunning);
    EXPECT_EQ(answer_of(start_retranscription()), "Retranscription already in progress");
    EXPECT_EQ(answer_of(cancel_import_command()), "No import in progress");
    EXPECT_EQ(engine->holders.back(), "a retranscription / parakeet-tdt-0.6b-v3-int8");
    gate.release.set_value();
    ASSERT_TRUE(idle());
    engine->on_call = {};
  }
  EXPECT_EQ(outcomes(), (std::vector<std::string>{"import-complete", "retranscription-complete"}));
}

// Two starts at the same moment, of the same road or of both: exactly one answers
// "started" and runs to its end; the other is refused and no second task runs.
TEST_F(BatchJob, TwoStartsAtTheSameMomentStartOneJob) {
  const fs::path quiet = velmora::testing::silent_file(dir.path() / "quiet.wav", 0.5, {"-c:a", "pcm_s16le"});
  fs::copy_file(quiet, meeting_folder / "audio.wav");
  using Start = std::function<std::expected<core::Json, std::string>()>;
  const Start import = [&] { return start_import(quiet); };
  const Start retranscription = [&] { return start_retranscription(); };
  const std::pair<Start, Start> pairs[] = {{import, import}, {retranscription, retranscription}, {import, retranscription}};
  std::size_t failed_retranscriptions = 0;
  for (const auto& [first, second] : pairs) {
    for (int round = 0; round < 10; ++round) {
      batch.events->clear();
      std::latch together(2);
      std::expected<core::Json, std::string> a, b;
      std::thread one([&] {
        together.arrive_and_wait();
        a = first();
      });
      std::thread two([&] {
        together.arrive_and_wait();
        b = second();
      });
      one.join();
      two.join();
      ASSERT_NE(a.has_value(), b.has_value()) << "round " << round << ": " << (a ? "" : a.error()) << " / "
                                              << (b ? "" : b.error());
      const std::string refusal = a ? b.error() : a.error();
      EXPECT_TRUE(refusal.ends_with("already in progress") || refusal == kImportRunning ||
                  refusal == kRetranscriptionRunning)
          << refusal;
      ASSERT_TRUE(idle());
      // One outcome: the started job's (a silent import completes, a silent
      // retranscription ends with its error); the refused start ran nothing.
      const auto outcome = outcomes();
      EXPECT_EQ(outcome.size(), 1u) << "round " << round;
      // A job that has ended has written its last words: its failure is logged by then.
      if (!outcome.empty() && outcome[0].starts_with("retranscription-error")) ++failed_retranscriptions;
      EXPECT_EQ(logs.count("ERROR", "app_lib::audio::retranscription", "Retranscription failed: "),
                failed_retranscriptions)
          << "round " << round;
    }
  }
  EXPECT_EQ(logs.count("ERROR", "app_lib::audio::import", "Import failed: Import already in progress"), 0u);
}

// A cancel sent as soon as the start has answered reaches the run, even before its
// thread has begun: the import ends cancelled and leaves no folder.
TEST_F(BatchJob, ACancelRightAfterTheStartReachesTheRun) {
  const fs::path speech = velmora::testing::speech_file(dir.path() / "talk.wav", {"Send the numbers by noon."},
                                                        {"-c:a", "pcm_s16le"});
  fs::copy_file(speech, meeting_folder / "audio.wav");
  for (int round = 0; round < 3; ++round) {
    batch.events->clear();
    ASSERT_TRUE(start_import(speech).has_value());
    EXPECT_TRUE(cancel_import_command().has_value());
    ASSERT_TRUE(idle());
    EXPECT_EQ(outcomes(), std::vector<std::string>{"import-error: Import cancelled"});
    for (const auto& left : fs::directory_iterator(recordings)) EXPECT_EQ(left.path(), meeting_folder);

    batch.events->clear();
    ASSERT_TRUE(start_retranscription().has_value());
    EXPECT_TRUE(cancel_retranscription_command().has_value());
    ASSERT_TRUE(idle());
    EXPECT_EQ(outcomes(), std::vector<std::string>{"retranscription-error: Retranscription cancelled"});
  }
  EXPECT_EQ(engine->calls(), 0u);
}

}  // namespace
}  // namespace velmora::audio
