// The program's exit, and a stop, during a recording whose recordings folder refuses its
// checkpoints (a full disk): the real saver task, encoder, finalisation and recovery,
// with a stand-in for the file writer that refuses the writes into the meeting folder, or
// into the data folder too. Whatever the exit or the stop could write anywhere is
// recovered in its place, and what it could not is what the recovery says is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "audio/ffmpeg/mp4_writer.h"
#include "audio/ffmpeg/probe.h"
#include "audio/recovery/checkpoint_recovery.h"
#include "audio/saving/checkpoint_fallback.h"
#include "audio/saving/finalisation.h"
#include "audio/saving/meeting_folder.h"
#include "audio/saving/recording_saver.h"
#include "audio/saving/recovery_record.h"
#include "audio/saving/saver_test_support.h"
#include "support/temp_dir.h"
#include "support/time_scale.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kExitWindow = 2'400;                 // 50 ms, as the pipeline sends them
constexpr std::size_t kExitCheckpoint = 10 * kExitWindow;  // 0.5 s
constexpr std::size_t kExitWindows = 55;                   // 2.75 s
constexpr double kExitPlayed = kExitWindows * kExitWindow / 48'000.0;

bool is_under(const fs::path& path, const fs::path& folder) { return path.string().starts_with(folder.string() + "/"); }

struct ExitCase {
  const char* name;
  std::size_t meeting_folder_takes;  // checkpoint files the meeting folder takes before it is full
  bool data_folder_full;
  bool meeting_record_gone;  // its recovery record was removed (the folder cannot tell)
  const char* status;        // of the recovery
  // The data folder's "recording_checkpoints" is a link someone put there, to a folder of
  // theirs: nothing goes through it; the folder beside it takes the checkpoints.
  bool data_root_is_link = false;
};

TEST(ExitWithAFullDisk, HeldAudioGoesWhereItCanAndTheRestIsToldAsMissing) {
  for (const bool stop : {false, true}) {
    const ExitCase cases[] = {
        {"recordings folder full, data folder takes the rest", 1, false, false, "success"},
        {"full before the first checkpoint, data folder takes it all", 0, false, false, "success"},
        {"nowhere writable", 1, true, false, "success"},
        {"nowhere writable, the meeting folder's record gone", 1, true, true, "success"},
        {"nowhere writable before the first checkpoint", 0, true, false, "none"},
        {"the data folder's place a link, the one beside it takes the rest", 1, false, false, "success", true},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(stop ? "a stop" : "an exit");
      velmora::testing::TempDir dir;
      const fs::path data_root = fallback_checkpoints_root(dir / "data");
      const fs::path theirs = dir / "theirs";
      velmora::testing::write_file(theirs / "Full disk_2025" / "recovery.json", "theirs");
      if (c.data_root_is_link) {
        fs::create_directories(data_root.parent_path());
        fs::create_directory_symlink(theirs, data_root);
      }
      const fs::path kept_root = c.data_root_is_link ? fs::path(data_root.string() + "_2") : data_root;
      fs::path checkpoints;  // the meeting folder's, known once it is made
      std::size_t taken = 0;
      IncrementalSaverOptions options;
      options.samples_per_checkpoint = kExitCheckpoint;
      options.finder = testing::real_ffmpeg_finder();
      options.fallback_root = data_root;
      options.write_file = [&](const ffmpeg::AacStreamFormat& format, const ffmpeg::AacPackets& packets,
                               ffmpeg::StreamPart part, const fs::path& path,
                               std::stop_token stop) -> std::expected<void, std::string> {
        const bool full = is_under(path, checkpoints) ? taken >= c.meeting_folder_takes : c.data_folder_full;
        if (full) return std::unexpected("Failed to write " + path.string() + ": No space left on device");
        if (is_under(path, checkpoints)) ++taken;
        return ffmpeg::write_aac_mp4(format, packets, part, path, stop);
      };
      RecordingSaver saver(core::system_clock(), options);
      ASSERT_TRUE(saver.init_meeting_folder(dir / "Recordings", "Full disk", true));
      const fs::path folder = *saver.meeting_folder.get();
      checkpoints = folder / kCheckpointsDirName;
      if (c.meeting_record_gone) fs::remove(checkpoints / kRecoveryRecordName);

      auto sender = saver.take_chunk_sender();
      ASSERT_TRUE(saver.start_saver_task({}, testing::running_recording_state(), true));
      for (std::size_t i = 0; i < kExitWindows; ++i)
        ASSERT_TRUE(sender.send(AudioChunk{testing::tone(kExitWindow, i * kExitWindow)}));
      // What was written elsewhere, and what nowhere, as the exit or the stop tells it.
      std::optional<fs::path> elsewhere;
      double unwritten = 0.0;
      if (!stop) {
        const auto exit = saver.checkpoint_for_exit(std::chrono::steady_clock::now() + velmora::testing::scaled(60s));
        EXPECT_TRUE(exit.finished);
        EXPECT_EQ(exit.lost(), c.data_folder_full);
        elsewhere = exit.written_elsewhere;
        unwritten = exit.unwritten_seconds;
      } else {
        sender.close();
        core::AppHandle app;
        const auto stopped = stop_and_save(saver, app, kExitPlayed);
        ASSERT_EQ(stopped.kind, SaveOutcome::Kind::Failed);
        ASSERT_TRUE(stopped.unsaved);
        elsewhere = stopped.unsaved->kept_elsewhere;
        ASSERT_TRUE(stopped.unsaved->unwritten_seconds);
        unwritten = *stopped.unsaved->unwritten_seconds;
        const double written = stopped.unsaved->kept_seconds + stopped.unsaved->kept_elsewhere_seconds;
        EXPECT_NEAR(written + unwritten, kExitPlayed, 0.07) << "the stop tells every second, written or not";
        if (c.data_folder_full) {
          EXPECT_GT(unwritten, 2.0);
        } else {
          EXPECT_LT(unwritten, 1e-9);
        }
      }
      EXPECT_EQ(elsewhere.has_value(), !c.data_folder_full);
      if (elsewhere) {
        EXPECT_EQ(elsewhere->parent_path(), kept_root);
      }

      // The next run of the program, space or not.
      EXPECT_TRUE(*has_audio_checkpoints(folder, data_root));
      auto recovered = recover_audio_from_checkpoints(folder, 48'000, testing::real_ffmpeg_finder(), data_root);
      ASSERT_TRUE(recovered) << recovered.error();
      EXPECT_EQ(recovered->status, c.status) << recovered->message;
      EXPECT_NEAR(recovered->unsaved_seconds, unwritten, stop ? 0.07 : 0.0);
      EXPECT_EQ(recovered->silent_seconds, 0.0);
      double on_disk = 0.0;
      if (recovered->status == "success") {
        auto length = ffmpeg::read_media_length(folder / "audio.mp4");
        ASSERT_TRUE(length) << length.error();
        on_disk = length->seconds;
      }
      if (c.data_folder_full) {
        // Nothing is lost without a word: what is not in audio.mp4 is what the recovery says.
        EXPECT_GT(recovered->unsaved_seconds, 2.0);
        EXPECT_NEAR(on_disk + recovered->unsaved_seconds, kExitPlayed, 1e-9)
            << on_disk << " + " << recovered->unsaved_seconds;
        EXPECT_NE(recovered->message.find(" of the recording were never saved"), std::string::npos)
            << recovered->message;
      } else {
        EXPECT_DOUBLE_EQ(on_disk, kExitPlayed);  // every sample played
        EXPECT_EQ(recovered->message.find("Successfully recovered"), 0u) << recovered->message;
      }
      EXPECT_TRUE(cleanup_checkpoints(folder, data_root));
      // Stored with its meeting, the folder has nothing left to offer.
      EXPECT_FALSE(*has_audio_checkpoints(folder, data_root, [](const fs::path&) { return true; }));
      EXPECT_TRUE(!fs::exists(kept_root) || fs::is_empty(kept_root));
      EXPECT_EQ(velmora::testing::read_file(theirs / "Full disk_2025" / "recovery.json"), "theirs");
      EXPECT_EQ(std::distance(fs::directory_iterator(theirs), fs::directory_iterator()), 1);
      sender.close();
    }
  }
}

}  // namespace
}  // namespace velmora::audio
