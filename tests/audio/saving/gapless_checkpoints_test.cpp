// The joined audio of a recording is exactly what was captured: a tone with a marker
// every 10.000 s goes through the real saver (its task, its checkpoints, the finalisation
// or the recovery, real ffmpeg), and the decoded "audio.mp4" holds every sample in place:
// the markers 10.000 s apart, no other silence, no click at the joins, and a container
// that states its own length.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "audio/recovery/checkpoint_recovery.h"
#include "audio/saving/finalisation.h"
#include "audio/saving/recording_saver.h"
#include "audio/saving/saver_test_support.h"
#include "core/executable.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/time_scale.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmora::testing::TempDir;

constexpr std::size_t kGaplessWindow = 2'400;             // 50 ms, as the pipeline sends them
constexpr std::size_t kGaplessCheckpoint = 158'400;        // 3.3 s: not a whole number of AAC frames
constexpr std::size_t kGaplessRecorded = 32 * 48'000 + 1'234;  // markers at 10, 20 and 30 s
constexpr std::size_t kOneMillisecond = 48;
constexpr std::size_t kAacFrame = 1'024;
constexpr const char* kChildFolderVariable = "VELMORA_GAPLESS_CHILD_FOLDER";

IncrementalSaverOptions checkpoint_options() {
  IncrementalSaverOptions o;
  o.samples_per_checkpoint = kGaplessCheckpoint;
  o.finder = testing::real_ffmpeg_finder();
  return o;
}

void send_windows(core::Sender<AudioChunk>& sender, const std::vector<float>& signal, std::size_t end) {
  for (std::size_t at = 0; at < end; at += kGaplessWindow) {
    auto last = std::min(end, at + kGaplessWindow);
    ASSERT_TRUE(sender.send(AudioChunk{std::vector<float>(signal.begin() + at, signal.begin() + last)}));
  }
}

// The lengths in samples of the checkpoint files written so far, as ffprobe reads them.
std::vector<std::size_t> checkpoint_lengths(const IncrementalAudioSaver& saver) {
  std::vector<std::size_t> out;
  for (std::uint32_t i = 0; i < saver.checkpoint_count; ++i) {
    auto seconds = testing::probe_duration(saver.checkpoints_dir / checkpoint_file_name(i));
    out.push_back(seconds ? static_cast<std::size_t>(std::llround(*seconds * 48'000)) : 0);
  }
  return out;
}

// The root-mean-square difference of `a` and `b` over [from, to).
double rms_error(const std::vector<float>& a, const std::vector<float>& b, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(sum / static_cast<double>(to - from));
}

bool near_a_marker(std::size_t at, std::size_t margin) {
  for (std::size_t m = testing::kMarkerSpacing; m < kGaplessRecorded; m += testing::kMarkerSpacing) {
    if (at + margin > m && at < m + testing::kMarkerLength + margin) return true;
  }
  return false;
}

// The decoded audio is the first `expected_length` samples of what was played (within
// 1 ms; ffmpeg also plays the padding of the stream's last frame, less than a frame),
// with the markers where they were played and no other quiet run of 5 ms.
void expect_markers_in_place(std::vector<float> decoded, std::size_t expected_length) {
  EXPECT_LT(decoded.size(), expected_length + kAacFrame);
  EXPECT_GE(decoded.size() + kOneMillisecond, expected_length);
  decoded.resize(std::min(decoded.size(), expected_length));
  auto runs = testing::quiet_runs(decoded, 5 * kOneMillisecond);
  std::ostringstream seen;
  for (const auto& r : runs) seen << r.centre_seconds() << " s (" << r.length << " samples); ";
  ASSERT_EQ(runs.size(), (expected_length - testing::kMarkerLength / 2) / testing::kMarkerSpacing) << seen.str();
  for (std::size_t k = 0; k < runs.size(); ++k) {
    double played = static_cast<double>((k + 1) * testing::kMarkerSpacing + testing::kMarkerLength / 2) / 48'000.0;
    EXPECT_NEAR(runs[k].centre_seconds(), played, 0.001) << "marker " << k + 1 << ": " << seen.str();
    if (k > 0) {
      EXPECT_NEAR(runs[k].centre_seconds() - runs[k - 1].centre_seconds(), 10.0, 0.001) << seen.str();
    }
  }
}

// Packet timestamps of `file` follow each other without a hole or an overlap.
void expect_continuous_timestamps(const fs::path& file) {
  auto probe = testing::real_ffmpeg().parent_path() / "ffprobe";
  auto r = velmora::testing::run_process({probe.string(), "-v", "error", "-select_streams", "a:0", "-show_entries",
                                          "packet=pts,duration", "-of", "csv=p=0", file.string()});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  long long expected_pts = 0;
  std::size_t packets = 0, jumps = 0;
  std::string first_jump;
  while (std::getline(lines, line)) {
    long long pts = 0, duration = 0;
    char comma = 0;
    std::istringstream fields(line);
    fields >> pts >> comma >> duration;
    if (packets > 0 && pts != expected_pts) {
      if (jumps++ == 0) first_jump = "packet " + std::to_string(packets) + ": " + line;
    }
    expected_pts = pts + duration;
    ++packets;
  }
  EXPECT_GT(packets, 0u);
  EXPECT_EQ(jumps, 0u) << first_jump;
}

TEST(GaplessCheckpoints, AFinalisedRecordingPlaysEverySampleInPlace) {
  TempDir dir;
  const auto signal = testing::marker_tone(kGaplessRecorded);
  RecordingSaver saver(core::system_clock(), checkpoint_options());
  ASSERT_TRUE(saver.init_meeting_folder(dir.path(), "Markers", true));
  auto sender = saver.take_chunk_sender();
  ASSERT_TRUE(saver.start_saver_task({}, testing::running_recording_state(), true));
  send_windows(sender, signal, signal.size());
  sender.close();
  ASSERT_TRUE(saver.wait_for_saver_task_end(std::chrono::steady_clock::now() + velmora::testing::scaled(60s)));

  // Where the joins fall: after each checkpoint the task wrote (the stop writes the last).
  auto shared = saver.checkpoint_saver.get();
  std::vector<std::size_t> joins;
  std::size_t at = 0;
  for (auto length : checkpoint_lengths(shared->saver)) joins.push_back(at += length);
  ASSERT_GE(joins.size(), 9u);

  core::AppHandle app;
  auto outcome = save_recording_with_transcripts(saver, app, std::nullopt);
  ASSERT_EQ(outcome.kind, SaveOutcome::Kind::Saved) << outcome.text;
  const auto audio = *saver.meeting_folder.get() / "audio.mp4";

  auto decoded = testing::decode_samples(audio);
  expect_markers_in_place(decoded, signal.size());
  auto stated = testing::probe_duration(audio);
  ASSERT_TRUE(stated);
  EXPECT_NEAR(*stated * 48'000, static_cast<double>(signal.size()), 1.0);
  EXPECT_NEAR(*stated * 48'000, static_cast<double>(decoded.size()), kAacFrame);
  expect_continuous_timestamps(audio);

  // No click: around each join the tone differs from what was played no more than the
  // codec makes it differ inside a checkpoint.
  ASSERT_GE(decoded.size(), signal.size());
  constexpr std::size_t kHalf = 10 * kOneMillisecond;
  double inside = 0.0;
  std::size_t from = 0;
  for (std::size_t join : joins) {
    std::size_t middle = (from + join) / 2;
    if (!near_a_marker(middle, 4 * kHalf)) inside = std::max(inside, rms_error(decoded, signal, middle - kHalf, middle + kHalf));
    from = join;
  }
  ASSERT_GT(inside, 0.0);
  for (std::size_t join : joins) {
    if (near_a_marker(join, 4 * kHalf)) continue;
    double seam = rms_error(decoded, signal, join - kHalf, join + kHalf);
    EXPECT_LE(seam, 1.25 * inside) << "join at " << static_cast<double>(join) / 48'000.0 << " s";
  }
}

// Run as a child by the test below, and killed there: records the marker tone through the
// real saver into the folder that the variable names, and says so once seven
// checkpoints are on disk and the saver has taken in half a checkpoint more.
constexpr std::uint32_t kCheckpointsBeforeTheKill = 7;

TEST(GaplessCheckpointsChildPhase, RecordsUntilKilled) {
  const char* base = std::getenv(kChildFolderVariable);
  if (!base) GTEST_SKIP() << "run by GaplessCheckpoints.ARecoveryAfterAKilledRecordingJoinsEveryCheckpointInPlace";
  const auto signal = testing::marker_tone(kGaplessRecorded);
  RecordingSaver saver(core::system_clock(), checkpoint_options());
  ASSERT_TRUE(saver.init_meeting_folder(base, "Killed", true));
  auto sender = saver.take_chunk_sender();
  ASSERT_TRUE(saver.start_saver_task({}, testing::running_recording_state(), true));
  send_windows(sender, signal, kCheckpointsBeforeTheKill * kGaplessCheckpoint + kGaplessCheckpoint / 2);
  auto shared = saver.checkpoint_saver.get();
  ASSERT_TRUE(velmora::testing::eventually(
      [&] {
        std::lock_guard lock(shared->mutex);
        return shared->saver.checkpoint_count == kCheckpointsBeforeTheKill &&
               shared->saver.captured_samples() ==
                   kCheckpointsBeforeTheKill * kGaplessCheckpoint + kGaplessCheckpoint / 2;
      },
      velmora::testing::scaled(60s), 10ms));
  std::printf("CHECKPOINTS WRITTEN\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(velmora::testing::scaled(300s));  // until the kill
}

TEST(GaplessCheckpoints, ARecoveryAfterAKilledRecordingJoinsEveryCheckpointInPlace) {
  TempDir dir;
  const auto self = velmora::core::executable_path().string();
  velmora::testing::ChildOptions options;
  options.env[kChildFolderVariable] = dir.path().string();
  velmora::testing::ChildProcess child({self, "--gtest_filter=GaplessCheckpointsChildPhase.RecordsUntilKilled"},
                                       options);
  ASSERT_TRUE(child.started()) << child.start_error();
  ASSERT_TRUE(child.wait_for_stdout("CHECKPOINTS WRITTEN", velmora::testing::scaled(120s))) << child.out() << child.err();
  child.send_signal(SIGKILL);
  auto ended = child.wait(velmora::testing::scaled(30s));
  EXPECT_EQ(ended.signal, SIGKILL);

  std::vector<fs::path> folders(fs::directory_iterator(dir.path()), fs::directory_iterator());
  ASSERT_EQ(folders.size(), 1u);
  auto result = recover_audio_from_checkpoints(folders[0], 48'000, testing::real_ffmpeg_finder());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, "success") << result->message;

  // What the seven checkpoints hold: all that came in up to the last of them, less what
  // the encoder still held back (under three frames). It plays in place.
  const auto audio = folders[0] / "audio.mp4";
  auto stated = testing::probe_duration(audio);
  ASSERT_TRUE(stated);
  const auto saved = static_cast<std::size_t>(std::llround(*stated * 48'000));
  EXPECT_LE(saved, kCheckpointsBeforeTheKill * kGaplessCheckpoint);
  EXPECT_GT(saved + 3 * kAacFrame, kCheckpointsBeforeTheKill * kGaplessCheckpoint);
  // The rest of what came in was in memory when the kill came: the record kept as the
  // recording went says how much.
  const std::size_t sent = kCheckpointsBeforeTheKill * kGaplessCheckpoint + kGaplessCheckpoint / 2;
  EXPECT_NEAR(result->unsaved_seconds, static_cast<double>(sent - saved) / 48'000, 1e-6);
  EXPECT_EQ(result->message, fmt::format("Recovered 7 audio chunks; {:.1f} s of the recording were never saved",
                                         static_cast<double>(sent - saved) / 48'000));
  auto decoded = testing::decode_samples(audio);
  expect_markers_in_place(decoded, saved);
  expect_continuous_timestamps(audio);
  const auto signal = testing::marker_tone(saved);
  ASSERT_GE(decoded.size(), saved);
  EXPECT_LT(rms_error(decoded, signal, 0, saved), 0.01);
}

}  // namespace
}  // namespace velmora::audio
