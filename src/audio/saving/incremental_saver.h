// The checkpoint saver of a recording with automatic saving: it gathers the mixed mono
// audio, writes each full buffer as a numbered AAC checkpoint into the meeting folder's
// ".checkpoints" folder, and at the end writes the rest and joins every checkpoint into
// "audio.mp4".
//
// The whole recording is one AAC stream from one encoder (in process); each checkpoint
// file holds the packets that came out since the one before. The first file skips the
// encoder's priming (edit list), the later ones start at timestamp 0 without any, and the
// last one ends with the stream's own end. So the checkpoints, joined by stream copy in
// their order, play exactly the samples that came in: nothing inserted or lost at a join.
// The encoder holds back less than three frames (64 ms) at any time, its delay and a
// part frame: those go into the next checkpoint, and at the end into the last one.
//
// A checkpoint whose file cannot be written (a full disk, say) is not lost: its packets
// are held, under the number it was to have, and every later attempt writes what is
// held first, in order, each file under its own number, before the new one. So once the
// disk has room again the folder holds the same files as if nothing had failed.
//
// How far it has come is kept in the recording's recovery records (recovery_record.h):
// rewritten in place after every checkpoint file, and by the saver task as audio comes
// in, so that a recording that is killed leaves a record of what it held in memory. While
// the task is held up (a disk that stalls a write), the recording's progress goes into the
// data folder's record instead (`behind_record_interval`), removed again by `finalize`.
//
// Not synchronised itself: it lives inside a `LockedIncrementalSaver`, and every use
// (the saver task, a checkpoint, the finalisation) holds that lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "audio/ffmpeg/aac_encoder.h"
#include "audio/ffmpeg/locate.h"
#include "audio/ffmpeg/mp4_writer.h"
#include "audio/saving/checkpoint_names.h"

namespace velmora::audio {

inline constexpr std::uint32_t kSaverSampleRate = 48'000;
inline constexpr std::size_t kSamplesPerCheckpoint = 1'440'000;  // 30 s at 48 kHz
inline constexpr const char* kMeetingAudioFileName = "audio.mp4";

// How long a recording goes on while its checkpoints cannot be written: the audio not
// yet in a file (held as encoded packets, about 24 kB a second) may reach 30 minutes.
inline constexpr std::size_t kMaxUnsavedSamples = 30 * 60 * kSaverSampleRate;

// Writes one checkpoint file (`ffmpeg::write_aac_mp4`'s contract); replaced in tests.
using CheckpointFileWriter =
    std::function<std::expected<void, std::string>(const ffmpeg::AacStreamFormat&, const ffmpeg::AacPackets&,
                                                   ffmpeg::StreamPart, const std::filesystem::path&, std::stop_token)>;

struct IncrementalSaverOptions {
  std::uint32_t sample_rate = kSaverSampleRate;
  std::size_t samples_per_checkpoint = kSamplesPerCheckpoint;
  ffmpeg::FfmpegFinder finder = ffmpeg::process_ffmpeg_finder();  // the joiner
  // The most audio that may wait for the disk (see the saver task): at this many samples
  // not in a checkpoint file, the recording ends.
  std::size_t max_unsaved_samples = kMaxUnsavedSamples;
  CheckpointFileWriter write_file = ffmpeg::write_aac_mp4;
  // Where the program's exit puts checkpoints that the meeting folder refuses (see
  // exit_checkpoint.h): the data folder's `fallback_checkpoints_root`. Empty: nowhere.
  std::filesystem::path fallback_root;
  // A saver task that falls behind (this long of audio waiting for it: a disk that takes
  // seconds a write) cannot keep its record current; every this long while it is, the
  // recording's progress goes into the data folder's record for the meeting (in
  // `fallback_root`), so that a recovery after a crash knows of the audio that waited.
  // Zero: never.
  std::chrono::milliseconds behind_record_interval{5'000};
};

// How far a recording had come.
struct RecordingProgress {
  std::uint64_t captured_samples = 0;  // taken in by the saver
  std::uint64_t saved_samples = 0;     // of those, in checkpoint files
  std::uint32_t checkpoint_count = 0;  // files written: the number of the next one
  bool operator==(const RecordingProgress&) const = default;
};

// The saver's progress, readable without its lock: for an exit that cannot wait for it.
struct PublishedProgress {
  std::atomic<std::uint64_t> captured_samples{0};
  std::atomic<std::uint64_t> saved_samples{0};
  std::atomic<std::uint32_t> checkpoint_count{0};
};

class RecoveryRecordFile;

// The packets of one checkpoint file, cut from the stream but not written yet (its write
// failed).
struct HeldCheckpoint {
  ffmpeg::AacStreamFormat format;
  ffmpeg::AacPackets packets;
  std::size_t samples = 0;     // the samples taken while they came out
  bool starts_stream = false;  // the first file of its stream
};

struct IncrementalAudioSaver {
  using Options = IncrementalSaverOptions;

  // A saver for `meeting_folder`, writing into its ".checkpoints" folder. Reserves room
  // for one checkpoint's samples.
  explicit IncrementalAudioSaver(std::filesystem::path meeting_folder, Options options = {});

  std::vector<float> buffer;  // samples not yet given to the encoder
  std::filesystem::path checkpoints_dir;
  std::filesystem::path meeting_folder;
  std::size_t samples_per_checkpoint;
  std::uint32_t checkpoint_count = 0;  // checkpoints written; the number of the next one
  std::uint32_t sample_rate;
  ffmpeg::FfmpegFinder finder;  // for the join
  std::size_t max_unsaved_samples;
  CheckpointFileWriter write_file;
  std::filesystem::path fallback_root;

  // The recording's stream: made at the first checkpoint, ended by the last.
  std::optional<ffmpeg::AacEncoder> encoder;
  // Encoded packets not yet cut into a checkpoint, and the samples that went into the
  // encoder since the last cut.
  ffmpeg::AacPackets unwritten;
  std::size_t unwritten_samples = 0;
  bool unwritten_starts_stream = true;  // the next file is the first of its stream
  // Checkpoints whose write failed, in order: the first one has the number
  // `checkpoint_count`.
  std::deque<HeldCheckpoint> held;
  // The samples in the checkpoint files written so far (the audio on disk).
  std::uint64_t saved_samples = 0;
  // The recording's recovery records (the meeting folder's, and the data folder's once
  // the exit writes there), kept current by `keep_record_current`; none: not kept.
  std::vector<std::shared_ptr<RecoveryRecordFile>> records;
  std::shared_ptr<PublishedProgress> published = std::make_shared<PublishedProgress>();

  // Every sample taken in: those in files and those not yet.
  std::uint64_t captured_samples() const { return saved_samples + unsaved_samples(); }
  RecordingProgress progress() const { return {captured_samples(), saved_samples, checkpoint_count}; }
  // Publishes the progress (`published`) and, when it has changed since they were last
  // written, rewrites the records with it in place; `sync`: and makes them durable. A
  // record that cannot be written is logged once and otherwise ignored.
  void keep_record_current(bool sync = false);
  void publish_progress();

  // Samples taken and not in a checkpoint file: the buffer, those given to the encoder
  // since the last cut, and the held checkpoints'.
  std::size_t unsaved_samples() const { return buffer.size() + unwritten_samples + held_samples(); }
  std::size_t held_samples() const;
  // A checkpoint is due when the samples since the last cut reach
  // `samples_per_checkpoint` (the held ones wait for it too).
  bool checkpoint_due() const { return buffer.size() + unwritten_samples >= samples_per_checkpoint; }
  // True when anything is not in a checkpoint file yet (counting the encoder's delay).
  bool holds_audio() const;
  // The samples of the recording that no checkpoint file plays yet: what the held
  // checkpoints and the packets not yet cut play, and what the encoder and the buffer
  // hold. Unlike `unsaved_samples` (counted as they were taken) this is where the files
  // on disk end and the missing audio begins.
  std::size_t samples_in_no_file() const;

  enum class StreamEnd {
    Continue,  // the recording goes on
    Finish,    // the last checkpoint: the stream ends with it
  };

  // Encodes `buffer` (emptying it), cuts what came out into the next checkpoint and
  // writes every checkpoint not yet written, in order: the held ones first, each under
  // its own number. With nothing taken since the last file this is a warning and no
  // file; while the encoder has not yet given out any audio nothing is cut either (the
  // samples stay with it for the next checkpoint). A failed write stops there: the
  // count stays, and that checkpoint and those after it are held for the next attempt.
  // `stop` (checked between frames and packets) fails it with "Checkpoint encoding
  // cancelled", the samples not yet encoded left in `buffer`. After `Finish`, a further
  // checkpoint starts a new stream (a file with priming of its own).
  std::expected<void, std::string> save_checkpoint(std::stop_token stop = {}, StreamEnd end = StreamEnd::Continue);

  // Writes what is held (buffer and encoder) as a last checkpoint, ending the stream, and
  // joins checkpoints 0 ... count-1 into "audio.mp4" in the meeting folder. The
  // checkpoints stay: the caller removes them (`remove_checkpoints`) once the meeting
  // folder says that it is finished, so that a process that ends in between leaves what
  // a recovery needs. `last_checkpoint_done` (when given) is called between the last
  // checkpoint and the join, whether that checkpoint was written or not. Result: the
  // path of "audio.mp4", or the failure text.
  std::expected<std::filesystem::path, std::string> finalize(std::stop_token stop = {},
                                                             const std::function<void()>& last_checkpoint_done = {});

  // Deletes ".checkpoints" (a failure is only warned) and the progress kept for this
  // meeting in the data folder while the saver was behind: for a recording whose audio
  // is all in "audio.mp4".
  void remove_checkpoints() const;

  // Joins checkpoints 0 ... count-1 (in that order) into `output` through
  // "concat_list.txt" in the checkpoints folder, with the checks of `join_audio_files`:
  // a part that cannot be read or a joined file shorter than the parts is a failure,
  // and `output` is only replaced (and synced) by a complete join. A checkpoint that is
  // no longer a regular file (a link put in its place, say) is left out with a warning;
  // "Checkpoint file missing: <path>" when one is gone, "None of the checkpoints is a
  // regular file: nothing to merge" when none is left.
  std::expected<void, std::string> merge_checkpoints(const std::filesystem::path& output, std::stop_token stop = {});

  // Writes the held checkpoints in order into `checkpoints_dir`, each under its own
  // number, and counts each; stops at the first failure (that one and those after it stay
  // held).
  std::expected<void, std::string> write_held(std::stop_token stop);

 private:
  // Moves the packets since the last cut into `held` as the next checkpoint.
  void cut();
  std::optional<RecordingProgress> recorded_;  // what the records last said
  bool record_failure_logged_ = false;
};

// The saver and the lock that every user holds. Shared by the recording saver, its task
// and the finalisation.
struct LockedIncrementalSaver {
  explicit LockedIncrementalSaver(IncrementalAudioSaver s) : saver(std::move(s)) {}
  std::timed_mutex mutex;
  IncrementalAudioSaver saver;

  // Takes the lock, giving up (empty lock) when `deadline` passes or `stop` fires.
  std::unique_lock<std::timed_mutex> lock_until(std::chrono::steady_clock::time_point deadline,
                                                std::stop_token stop = {});
};
using SharedIncrementalSaver = std::shared_ptr<LockedIncrementalSaver>;

}  // namespace velmora::audio
