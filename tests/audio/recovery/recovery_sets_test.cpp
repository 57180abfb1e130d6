// Recovery of checkpoint sets as a user's machine leaves them: a checkpoint found both in
// the meeting folder and in the data folder's kept set, copies under a file manager's
// names, another meeting's kept set under the same folder, a stray copy under a number
// the recording never reached, damaged files of another format, a first checkpoint lost,
// a record that cannot be read or whose figures are wrong, a checkpoint whose timings
// were overwritten, a last checkpoint missing, audio still held when the program was
// killed. A recording of tone with a short silent marker in every checkpoint, in 1-second
// checkpoints: the recovered audio plays each marker where it was played (nothing doubled,
// moved or invented) and none of another recording's tone, and the answer's figures say
// what is missing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "audio/recovery/checkpoint_recovery.h"
#include "audio/saving/checkpoint_fallback.h"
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

// Second `n` of `marked_tone`.
std::vector<float> second_of(std::size_t n) {
  const auto all = marked_tone(kSetRecorded);
  return {all.begin() + static_cast<std::ptrdiff_t>(n * kRate),
          all.begin() + static_cast<std::ptrdiff_t>((n + 1) * kRate)};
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

// The seconds (window starts) where the other recording's tone plays in `samples`: 0.2-s
// windows of full tone whose zero crossings count 660 Hz, not 1 kHz.
std::vector<double> other_tone_in(const std::vector<float>& samples) {
  std::vector<double> found;
  const std::size_t window = kRate / 5;
  for (std::size_t at = 0; at + window <= samples.size(); at += window / 2) {
    double energy = 0.0;
    std::size_t crossings = 0;
    for (std::size_t i = at; i < at + window; ++i) {
      energy += static_cast<double>(samples[i]) * samples[i];
      if (i > at && (samples[i - 1] < 0.0f) != (samples[i] < 0.0f)) ++crossings;
    }
    const double hertz = static_cast<double>(crossings) / 2.0 / 0.2;
    if (std::sqrt(energy / window) > 0.19 && std::fabs(hertz - 660.0) < 60.0) {
      found.push_back(static_cast<double>(at) / kRate);
    }
  }
  return found;
}

// Dates `path` `by` further back.
void age(const fs::path& path, std::chrono::seconds by) { fs::last_write_time(path, fs::last_write_time(path) - by); }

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
  fs::path foreign;              // another meeting's kept set under this folder, when one is planted
  fs::path checkpoints() const { return folder / kCheckpointsDirName; }
  // The data folder's folder for this meeting, made when needed.
  fs::path kept() const {
    auto made = fallback_folder_for(kept_root, folder, RecoveryRecord{});
    if (!made) throw std::runtime_error(made.error());
    return *made;
  }
  // What an earlier meeting of this folder's path kept in the data folder before this
  // one began: its record (with `progress`, when given) and copies of `kept` under their
  // names, all dated 30 s before this meeting's start.
  void plant_foreign(std::optional<RecordingProgress> progress,
                     const std::vector<std::pair<fs::path, std::string>>& kept) {
    RecoveryRecord record;
    record.checkpoint_samples = kSetCheckpoint;
    record.progress = progress;
    auto made = write_fallback_record(kept_root, folder, record);
    if (!made) throw std::runtime_error(made.error());
    foreign = *made;
    for (const auto& [file, name] : kept) fs::copy_file(file, foreign / name);
    for (const auto& entry : fs::directory_iterator(foreign)) age(entry.path(), std::chrono::seconds(90));
  }
};

struct SetCase {
  const char* name;
  std::function<void(Set&)> make;
  double length;                // seconds of the recovered audio
  std::vector<double> markers;  // the markers it plays, each in its place
  std::string message;          // exactly
  std::uint32_t set_aside;      // files kept and not joined as not of this recording, or a second copy
  std::uint32_t unreadable;     // files not joined as they are (rebuilt or left out)
  double silent;                // seconds of silence in the place of audio
  double unsaved;               // seconds the answer says are missing at the end; below 0: that it cannot tell
  double in_place = 0.010;      // how far a marker may lie: a frame more after a guessed gap
  double silent_within = 1e-9;  // how far the silence may differ, where a damaged file's bytes decide it
};

TEST(RecoveryOfCheckpointSets, EachCheckpointOnceInItsPlaceAndEveryLossSaid) {
  const double frame = 1024.0 / kRate;
  const std::string foreign_said =
      "; 1 set of checkpoints kept in the data folder for this meeting's folder dates from before the meeting began "
      "and was left out and kept";
  const std::string cannot_tell = "; how much of the recording was never saved cannot be told: its recovery record ";
  const auto lost_first = 44 * frame;  // what the recording's own first checkpoint plays
  // Checkpoint 2 in another stream (`format`, the ffmpeg program's output options), cut to half.
  auto damaged_in = [](std::vector<std::string> format) {
    return [format](Set& s) {
      fs::remove(s.files[2]);
      testing::write_separately_encoded_checkpoint(s.files[2], second_of(2), format);
      fs::resize_file(s.files[2], fs::file_size(s.files[2]) / 2);
    };
  };
  const std::string other_format_said =
      "Recovered 4 audio chunks; 1.0 s are silence in the place of audio that is missing or could not be read; 1 "
      "file in another format than the recording's was left out and kept";
  // clang-format off
  const SetCase cases[] = {
      {"another meeting's older kept set: its record alone",
       [](Set& s) { s.plant_foreign(RecordingProgress{13 * kRate, 12 * kRate, 12}, {}); },
       kSetSeconds, kMarkerSeconds, "Recovered 5 audio chunks" + foreign_said, 0, 0, 0.0, 0.0},
      {"another meeting's older kept set: its record and one file",
       [](Set& s) { s.plant_foreign(RecordingProgress{14 * kRate, 14 * kRate, 7}, {{s.others[1], "audio_chunk_006.mp4"}}); },
       kSetSeconds, kMarkerSeconds, "Recovered 5 audio chunks" + foreign_said, 1, 0, 0.0, 0.0},
      {"another meeting's older kept set: its files",
       [](Set& s) {
         s.plant_foreign(std::nullopt, {{s.others[0], "audio_chunk_005.mp4"}, {s.others[1], "audio_chunk_006.mp4"},
                                        {s.others[2], "audio_chunk_007.mp4"}});
       },
       kSetSeconds, kMarkerSeconds, "Recovered 5 audio chunks" + foreign_said, 3, 0, 0.0, 0.0},
      {"this recording's kept set whose record claims files that neither folder holds, and a stray 008",
       [](Set& s) {
         write_file(s.checkpoints() / "recovery.json", current_record(kSetSeconds, kSetSeconds, 5));
         RecoveryRecord claims;
         claims.checkpoint_samples = kSetCheckpoint;
         claims.progress = RecordingProgress{kSetRecorded, kSetRecorded, 9};
         if (!write_fallback_record(s.kept_root, s.folder, claims)) throw std::runtime_error("record");
         fs::copy_file(s.files[1], s.checkpoints() / "audio_chunk_008.mp4");
       },
       kSetSeconds, kMarkerSeconds,
       "Recovered 5 audio chunks; 1 file numbered beyond what this recording could reach was left out and kept", 1, 0,
       0.0, 0.0},
      {"another recording's file under another name, dated long before the meeting",
       [](Set& s) {
         fs::copy_file(s.others[1], s.checkpoints() / "extra.mp4");
         age(s.checkpoints() / "extra.mp4", std::chrono::seconds(200));
       },
       kSetSeconds, kMarkerSeconds,
       "Recovered 5 audio chunks; 1 file dated before the meeting began was left out and kept", 1, 0, 0.0, 0.0},
      {"copies of one checkpoint under three file managers' names",
       [](Set& s) {
         for (const char* name : {"audio_chunk_002 (copy).mp4", "Copy of audio_chunk_002.mp4", "audio_chunk_002(1).mp4"}) {
           fs::copy_file(s.files[2], s.checkpoints() / name);
         }
       },
       kSetSeconds, kMarkerSeconds, "Successfully recovered 5 audio chunks", 0, 0, 0.0, 0.0},
      {"another file under the same number, its name not the saver's, listed first",
       [](Set& s) {
         // Made first, so that the folder lists it first.
         const auto own = s.files[2];
         fs::rename(own, s.folder / "own.mp4");
         fs::copy_file(s.others[2], s.checkpoints() / "audio_chunk_0002.mp4");
         fs::rename(s.folder / "own.mp4", own);
       },
       kSetSeconds, kMarkerSeconds, "Recovered 5 audio chunks; 1 copy of a checkpoint found twice was kept aside", 1, 0,
       0.0, 0.0},
      {"two damaged copies of one number: the one that keeps more audio",
       [](Set& s) {
         fs::copy_file(s.files[2], s.kept() / s.files[2].filename());
         fs::resize_file(s.kept() / s.files[2].filename(), fs::file_size(s.files[2]) * 85 / 100);
         fs::resize_file(s.files[2], fs::file_size(s.files[2]) / 5);
       },
       kSetSeconds, kMarkerSeconds, "Recovered 4 of 5 audio chunks; 1 could not be read and was kept; 0.2 s are silence "
       "in the place of audio that is missing or could not be read; 1 copy of a checkpoint found twice was kept aside",
       1, 1, 0.15, 0.0, 0.010, 0.1},
      {"a damaged checkpoint of two channels in a checkpoint's place", damaged_in({"-ac", "2"}),
       kSetSeconds, {0.5, 1.5, 3.5, 4.3}, other_format_said, 1, 0, 47 * frame, 0.0},
      {"a damaged checkpoint at 44.1 kHz in a checkpoint's place", damaged_in({"-ar", "44100"}),
       kSetSeconds, {0.5, 1.5, 3.5, 4.3}, other_format_said, 1, 0, 47 * frame, 0.0},
      {"the first checkpoint missing: silence as long as the recording's own first one",
       [](Set& s) {
         write_file(s.checkpoints() / "recovery.json", current_record(kSetSeconds, kSetSeconds, 5));
         fs::remove(s.files[0]);
       },
       kSetSeconds, {1.5, 2.5, 3.5, 4.3}, "Recovered 4 audio chunks; 0.9 s are silence in the place of audio that is "
       "missing or could not be read", 0, 0, lost_first, 0.0},
      {"the first checkpoint empty",
       [](Set& s) {
         write_file(s.checkpoints() / "recovery.json", current_record(kSetSeconds, kSetSeconds, 5));
         fs::resize_file(s.files[0], 0);
       },
       kSetSeconds, {1.5, 2.5, 3.5, 4.3}, "Recovered 4 of 5 audio chunks; 1 could not be read and was kept; 0.9 s are "
       "silence in the place of audio that is missing or could not be read", 0, 1, lost_first, 0.0},
      {"a record that cannot be read",
       [](Set& s) { write_file(s.checkpoints() / "recovery.json", std::string(100'000, ' ')); },
       kSetSeconds, kMarkerSeconds, "Recovered 5 audio chunks" + cannot_tell + "cannot be read (is larger than 65536 bytes)",
       0, 0, 0.0, -1.0},
      {"a pipe in the record's place",
       [](Set& s) {
         fs::remove(s.checkpoints() / "recovery.json");
         ASSERT_EQ(::mkfifo((s.checkpoints() / "recovery.json").c_str(), 0600), 0);
       },
       kSetSeconds, kMarkerSeconds, "Recovered 5 audio chunks" + cannot_tell + "is not a regular file", 0, 0, 0.0, -1.0},
      {"a record that is not JSON",
       [](Set& s) { write_file(s.checkpoints() / "recovery.json", "{\"sample_rate\": 480"); },
       kSetSeconds, kMarkerSeconds, "Recovered 5 audio chunks" + cannot_tell + "is damaged", 0, 0, 0.0, -1.0},
      {"a hand-edited count of files and a file numbered 40000",
       [](Set& s) {
         auto record = core::parse_json(current_record(kSetSeconds, kSetSeconds, 5)).value();
         record["checkpoint_count"] = 4294967295u;
         write_file(s.checkpoints() / "recovery.json", core::dump_json(record));
         fs::copy_file(s.files[1], s.checkpoints() / "audio_chunk_40000.mp4");
       },
       kSetSeconds, kMarkerSeconds, "Recovered 5 audio chunks; 1 file numbered beyond what this recording could reach "
       "was left out and kept" + cannot_tell + "states more than the meeting can have lasted", 1, 0, 0.0, -1.0},
      {"a hand-edited count of samples taken in",
       [](Set& s) {
         auto record = core::parse_json(current_record(kSetSeconds, kSetSeconds, 5)).value();
         record["captured_samples"] = 1'000'000'000'000ull;
         write_file(s.checkpoints() / "recovery.json", core::dump_json(record));
       },
       kSetSeconds, kMarkerSeconds, "Recovered 5 audio chunks" + cannot_tell + "states more than the meeting can have "
       "lasted", 0, 0, 0.0, -1.0},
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
       kSetSeconds, kMarkerSeconds, "Recovered 5 audio chunks" + cannot_tell + "states more than the meeting can have "
       "lasted", 0, 0, 0.0, -1.0},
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
    std::vector<std::string> planted;
    for (const auto& file : set.files) planted.push_back(fs::exists(file) ? read_file(file) : "");

    auto result = recover_audio_from_checkpoints(set.folder, 48'000, testing::real_ffmpeg_finder(), set.kept_root);
    // Each case's faults are told, and the next case still runs.
    if (!result || result->status != "success") {
      ADD_FAILURE() << (result ? result->message : result.error());
      continue;
    }
    EXPECT_EQ(result->message, c.message);
    const auto json = to_json(*result);
    EXPECT_EQ(json.value("set_aside_chunk_count", -1), static_cast<int>(c.set_aside)) << result->message;
    EXPECT_EQ(result->unreadable_chunk_count, c.unreadable);
    EXPECT_NEAR(result->silent_seconds, c.silent, c.silent_within);
    EXPECT_EQ(json.value("unsaved_unknown", false), c.unsaved < 0.0);
    // The encoder's hold: under 3 frames.
    EXPECT_NEAR(result->unsaved_seconds, std::max(c.unsaved, 0.0), 0.07) << result->message;

    const auto decoded = testing::decode_mono_48k(set.folder / "audio.mp4");
    EXPECT_NEAR(static_cast<double>(decoded.size()) / kRate, c.length, 2 * frame);
    const auto found = markers_in(decoded);
    EXPECT_EQ(found.size(), c.markers.size());
    for (std::size_t i = 0; i < std::min(found.size(), c.markers.size()); ++i) {
      EXPECT_NEAR(found[i], c.markers[i], c.in_place) << "marker " << i;
    }
    EXPECT_EQ(other_tone_in(decoded), std::vector<double>{}) << "another recording's audio";
    // Every file stays as it was, for another try.
    for (std::size_t i = 0; i < set.files.size(); ++i) {
      EXPECT_EQ(fs::exists(set.files[i]) ? read_file(set.files[i]) : "", planted[i]) << set.files[i];
    }
    EXPECT_TRUE(testing::temporaries_in(set.checkpoints()).empty());
    // What is not this recording's stays where it was, also through the clean-up.
    if (!set.foreign.empty()) {
      ASSERT_TRUE(cleanup_checkpoints(set.folder, set.kept_root));
      EXPECT_TRUE(fs::exists(set.foreign / "recovery.json"));
      auto stored = [](const fs::path&) { return true; };
      EXPECT_FALSE(has_audio_checkpoints(set.folder, set.kept_root, stored).value_or(true));
    }
  }
}

}  // namespace
}  // namespace velmora::audio
