// Recovery of checkpoint sets as a user's machine leaves them: a checkpoint found both in
// the meeting folder and in the data folder's kept set, a stray copy under a number the
// recording never reached, a record whose figures are wrong, a checkpoint whose timings
// were overwritten, a last checkpoint missing, audio still held when the program was
// killed. A recording of tone with a short silent marker in every checkpoint, in 1-second
// checkpoints: the recovered audio plays each marker where it was played (nothing doubled,
// moved or invented), and the answer's figures say what is missing.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "audio/saving/checkpoint_fallback.h"
#include "audio/saving/checkpoint_recovery.h"
#include "audio/saving/meeting_folder.h"
#include "audio/saving/meeting_metadata.h"
#include "audio/saving/saver_test_support.h"
#include "core/json.h"
#include "core/time_format.h"
#include "support/temp_dir.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;

constexpr std::size_t kRate = 48'000;
constexpr std::size_t kSetCheckpoint = kRate;                      // 1 s
constexpr std::size_t kSetRecorded = 4 * kSetCheckpoint + 28'800;  // 4.6 s: four of 1 s and one of 0.6 s
constexpr double kSetSeconds = static_cast<double>(kSetRecorded) / kRate;
const std::vector<double> kMarkerSeconds = {0.5, 1.5, 2.5, 3.5, 4.3};  // one in each checkpoint
constexpr std::size_t kSetMarker = kRate * 40 / 1000;                  // 40 ms of silence

// Tone, or (with `other`) a tone of another pitch, with the markers.
std::vector<float> marked_tone(std::size_t count, bool other = false) {
  std::vector<float> out(count);
  const double pitch = other ? 660.0 : 1000.0;
  for (std::size_t i = 0; i < count; ++i) {
    bool marker = false;
    for (double at : kMarkerSeconds) {
      const auto start = static_cast<std::size_t>(at * kRate) - kSetMarker / 2;
      marker = marker || (i >= start && i < start + kSetMarker);
    }
    out[i] = marker ? 0.0f : 0.3f * static_cast<float>(std::sin(2.0 * M_PI * pitch * static_cast<double>(i) / kRate));
  }
  return out;
}

// The checkpoints of one recording of `marked_tone` in `folder`/.checkpoints, as the
// saver writes them (one stream cut every second). Their paths.
std::vector<fs::path> record_set(const fs::path& folder, bool other = false) {
  std::vector<std::size_t> lengths(4, kSetCheckpoint);
  lengths.push_back(kSetRecorded - 4 * kSetCheckpoint);
  return testing::write_recorded_checkpoints(folder, lengths, marked_tone(kSetRecorded, other));
}

// The centres, in seconds, of the markers (quiet runs of 30 to 60 ms) in `samples`.
std::vector<double> markers_in(const std::vector<float>& samples) {
  std::vector<double> found;
  for (const auto& run : testing::quiet_runs(samples, kRate * 30 / 1000)) {
    if (run.length <= kRate * 60 / 1000) found.push_back(run.centre_seconds());
  }
  return found;
}

// Every sample delta of the file's "stts" box set to 2^31 - 1: the file keeps its size,
// its index its packets, its header its length; its timings are impossible.
void overwrite_timings(const fs::path& file) {
  std::string bytes = read_file(file);
  const auto box = bytes.find("stts");
  if (box == std::string::npos) throw std::runtime_error("no stts in " + file.string());
  auto u32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
  };
  const std::uint32_t entries = u32(box + 8);
  for (std::uint32_t e = 0; e < entries; ++e) {
    const std::size_t delta = box + 12 + e * 8 + 4;
    bytes[delta] = '\x7f';
    bytes[delta + 1] = bytes[delta + 2] = bytes[delta + 3] = '\xff';
  }
  write_file(file, bytes);
}

// metadata.json of a recording that started `ago` before now.
void started_ago(const fs::path& folder, std::chrono::seconds ago) {
  MeetingMetadata meta;
  meta.meeting_name = "Sets";
  meta.created_at = core::format_rfc3339_auto_utc(std::chrono::system_clock::now() - ago);
  meta.audio_file = "audio.mp4";
  meta.transcript_file = "transcripts.json";
  meta.status = "recording";
  if (!write_meeting_metadata(folder, meta)) throw std::runtime_error("metadata");
}

// The record as the saver keeps it while recording: 1-s checkpoints, and what had been
// taken in, written to files, and how many files.
std::string current_record(double captured_seconds, double saved_seconds, int files) {
  return core::dump_json(core::Json{{"sample_rate", 48'000},
                                    {"checkpoint_samples", kSetCheckpoint},
                                    {"unwritten_seconds", 0.0},
                                    {"captured_samples", std::llround(captured_seconds * kRate)},
                                    {"saved_samples", std::llround(saved_seconds * kRate)},
                                    {"checkpoint_count", files}});
}

struct Set {
  fs::path folder;               // the meeting folder
  fs::path kept_root;            // the data folder's kept checkpoints
  std::vector<fs::path> files;   // its checkpoints, 000 ... 004
  std::vector<fs::path> others;  // the checkpoints of another recording (another tone)
  fs::path checkpoints() const { return folder / kCheckpointsDirName; }
  // The data folder's folder for this meeting, made when needed.
  fs::path kept() const {
    auto made = fallback_folder_for(kept_root, folder, RecoveryRecord{});
    if (!made) throw std::runtime_error(made.error());
    return *made;
  }
};

struct SetCase {
  const char* name;
  std::function<void(Set&)> make;
  double length;                // seconds of the recovered audio
  std::vector<double> markers;  // the markers it plays, each in its place
  const char* message;          // exactly
  std::uint32_t set_aside;      // files kept and not joined as not of this recording, or a second copy
  std::uint32_t unreadable;     // files not joined as they are (rebuilt or left out)
  double silent;                // seconds of silence in the place of audio
  double unsaved;               // seconds the answer says are missing at the end
  double in_place = 0.010;      // how far a marker may lie: a frame more after a guessed gap
};

TEST(RecoveryOfCheckpointSets, EachCheckpointOnceInItsPlaceAndEveryLossSaid) {
  const double frame = 1024.0 / kRate;
  // clang-format off
  const SetCase cases[] = {
      {"a copy of one checkpoint in the data folder too, same bytes",
       [](Set& s) { fs::copy_file(s.files[2], s.kept() / s.files[2].filename()); },
       kSetSeconds, kMarkerSeconds, "Successfully recovered 5 audio chunks", 0, 0, 0.0, 0.0},
      {"another file of that number in the data folder: the meeting's own joined, the other kept aside",
       [](Set& s) { fs::copy_file(s.others[2], s.kept() / s.files[2].filename()); },
       kSetSeconds, kMarkerSeconds, "Recovered 5 audio chunks; 1 copy of a checkpoint found twice was kept aside", 1, 0, 0.0, 0.0},
      {"the meeting's own copy cut short, the data folder's whole: the whole one joined",
       [](Set& s) {
         fs::copy_file(s.files[2], s.kept() / s.files[2].filename());
         fs::resize_file(s.files[2], fs::file_size(s.files[2]) / 2);
       },
       kSetSeconds, kMarkerSeconds, "Recovered 5 audio chunks; 1 copy of a checkpoint found twice was kept aside", 1, 0, 0.0, 0.0},
      {"a stray copy numbered 9999, no record",
       [](Set& s) { fs::copy_file(s.files[1], s.checkpoints() / "audio_chunk_9999.mp4"); },
       kSetSeconds, kMarkerSeconds,
       "Recovered 5 audio chunks; 1 file numbered beyond what this recording could reach was left out and kept",
       1, 0, 0.0, 0.0},
      {"a stray copy numbered 9999, with a current record",
       [](Set& s) {
         write_file(s.checkpoints() / "recovery.json", current_record(kSetSeconds, kSetSeconds, 5));
         fs::copy_file(s.files[1], s.checkpoints() / "audio_chunk_9999.mp4");
       },
       kSetSeconds, kMarkerSeconds,
       "Recovered 5 audio chunks; 1 file numbered beyond what this recording could reach was left out and kept",
       1, 0, 0.0, 0.0},
      {"only the first checkpoint and a stray 9999",
       [](Set& s) {
         for (int i = 1; i < 5; ++i) fs::remove(s.files[i]);
         fs::copy_file(s.others[1], s.checkpoints() / "audio_chunk_9999.mp4");
       },
       1024.0 * 44 / kRate, {0.5},
       "Recovered 1 audio chunks; 1 file numbered beyond what this recording could reach was left out and kept",
       1, 0, 0.0, 0.0},
      {"a link numbered 007 after the last checkpoint: no place, and no gap before it",
       [](Set& s) { fs::create_symlink(s.files[1], s.checkpoints() / "audio_chunk_007.mp4"); },
       kSetSeconds, kMarkerSeconds, "Recovered 5 of 6 audio chunks; 1 could not be read and was kept", 0, 1, 0.0, 0.0},
      {"a record of 1-hour checkpoints at 8 kHz, one checkpoint missing: a second of silence in its place",
       [](Set& s) {
         write_file(s.checkpoints() / "recovery.json",
                    R"({"sample_rate":8000,"checkpoint_samples":28800000,"unwritten_seconds":0.0})");
         fs::remove(s.files[2]);
       },
       kSetSeconds, {0.5, 1.5, 3.5, 4.3}, "Recovered 4 audio chunks; 1.0 s are silence in the place of audio that is missing or could not be read",
       0, 0, 47 * frame, 0.0, 0.032},
      {"a record saying 1e300 s were never written",
       [](Set& s) {
         write_file(s.checkpoints() / "recovery.json",
                    R"({"sample_rate":48000,"checkpoint_samples":48000,"unwritten_seconds":1e300})");
       },
       kSetSeconds, kMarkerSeconds, nullptr, 0, 0, 0.0, -1.0},
      {"impossible timings in the middle checkpoint",
       [](Set& s) { overwrite_timings(s.files[2]); },
       kSetSeconds, kMarkerSeconds, "Recovered 4 of 5 audio chunks; 1 could not be read and was kept", 0, 1, 0.0, 0.0},
      {"impossible timings in the first checkpoint",
       [](Set& s) { overwrite_timings(s.files[0]); },
       kSetSeconds, kMarkerSeconds, "Recovered 4 of 5 audio chunks; 1 could not be read and was kept", 0, 1, 0.0, 0.0},
      {"impossible timings in the last checkpoint",
       [](Set& s) { overwrite_timings(s.files[4]); },
       kSetSeconds, kMarkerSeconds, "Recovered 4 of 5 audio chunks; 1 could not be read and was kept", 0, 1, 0.0, 0.0},
      {"three checkpoints, the middle one with impossible timings",
       [](Set& s) {
         fs::remove(s.files[3]);
         fs::remove(s.files[4]);
         overwrite_timings(s.files[1]);
       },
       (44 + 47 + 47) * frame, {0.5, 1.5, 2.5}, "Recovered 2 of 3 audio chunks; 1 could not be read and was kept", 0,
       1, 0.0, 0.0},
      {"the last checkpoint missing, the record current",
       [](Set& s) {
         write_file(s.checkpoints() / "recovery.json", current_record(kSetSeconds, kSetSeconds, 5));
         fs::remove(s.files[4]);
       },
       185 * frame, {0.5, 1.5, 2.5, 3.5}, "Recovered 4 audio chunks; the last 0.7 s of the recording are missing from its checkpoints", 0, 0,
       0.0, kSetSeconds - 185 * frame},
      {"killed with 1.4 s held in memory, the record current",
       [](Set& s) { write_file(s.checkpoints() / "recovery.json", current_record(kSetSeconds + 1.4, kSetSeconds, 5)); },
       kSetSeconds, kMarkerSeconds, "Recovered 5 audio chunks; 1.4 s of the recording were never saved", 0, 0, 0.0, 1.4},
  };
  // clang-format on
  TempDir recorded;
  const auto pristine = record_set(recorded / "one");
  const auto other = record_set(recorded / "other", true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Set set;
    set.folder = dir / "Sets_2025-03-07_14-05";
    set.kept_root = fallback_checkpoints_root(dir / "data");
    fs::create_directories(set.checkpoints());
    for (const auto& file : pristine) {
      set.files.push_back(set.checkpoints() / file.filename());
      fs::copy_file(file, set.files.back());
    }
    set.others = other;
    started_ago(set.folder, std::chrono::seconds(60));
    c.make(set);

    auto result = recover_audio_from_checkpoints(set.folder, 48'000, testing::real_ffmpeg_finder(), set.kept_root);
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->status, "success") << result->message;
    if (c.message) {
      EXPECT_EQ(result->message, c.message);
    } else {
      EXPECT_LT(result->message.size(), 120u) << result->message;
    }
    const auto json = to_json(*result);
    EXPECT_EQ(json.value("set_aside_chunk_count", -1), static_cast<int>(c.set_aside)) << result->message;
    EXPECT_EQ(result->unreadable_chunk_count, c.unreadable);
    EXPECT_NEAR(result->silent_seconds, c.silent, 1e-9);
    if (c.unsaved >= 0.0) {
      EXPECT_NEAR(result->unsaved_seconds, c.unsaved, 0.07) << result->message;  // the encoder's hold: under 3 frames
    } else {
      EXPECT_LE(result->unsaved_seconds, 120.0) << "bounded by how long the meeting could have lasted";
    }

    const auto decoded = testing::decode_mono_48k(set.folder / "audio.mp4");
    EXPECT_NEAR(static_cast<double>(decoded.size()) / kRate, c.length, 2 * frame);
    const auto found = markers_in(decoded);
    ASSERT_EQ(found.size(), c.markers.size());
    for (std::size_t i = 0; i < found.size(); ++i) EXPECT_NEAR(found[i], c.markers[i], c.in_place) << "marker " << i;
    // Every file stays where it was, for another try.
    for (const auto& file : set.files) {
      if (fs::exists(file)) {
        EXPECT_GT(fs::file_size(file), 0u);
      }
    }
    EXPECT_TRUE(testing::temporaries_in(set.checkpoints()).empty());
  }
}

}  // namespace
}  // namespace velmora::audio
