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
// Not synchronised itself: it lives inside a `LockedIncrementalSaver`, and every use
// (the saver task, a checkpoint, the finalisation) holds that lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "audio/ffmpeg/aac_encoder.h"
#include "audio/ffmpeg/locate.h"

namespace velmora::audio {

inline constexpr std::uint32_t kSaverSampleRate = 48'000;
inline constexpr std::size_t kSamplesPerCheckpoint = 1'440'000;  // 30 s at 48 kHz
inline constexpr const char* kMeetingAudioFileName = "audio.mp4";

// "audio_chunk_" + the number zero-padded to at least three digits + ".mp4".
std::string checkpoint_file_name(std::uint32_t number);

struct IncrementalSaverOptions {
  std::uint32_t sample_rate = kSaverSampleRate;
  std::size_t samples_per_checkpoint = kSamplesPerCheckpoint;
  ffmpeg::FfmpegFinder finder = ffmpeg::process_ffmpeg_finder();  // the joiner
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

  // The recording's stream: made at the first checkpoint, ended by the last.
  std::optional<ffmpeg::AacEncoder> encoder;
  // Encoded packets not yet in a checkpoint file (after a failed write, until the next
  // attempt), and the samples that went into the encoder since the last file.
  ffmpeg::AacPackets unwritten;
  std::size_t unwritten_samples = 0;
  bool unwritten_starts_stream = true;  // the next file is the first of its stream

  // Samples taken since the last checkpoint file: the buffer and those held by the
  // encoder since (also after a failed write). A checkpoint is due when they reach
  // `samples_per_checkpoint`.
  std::size_t unsaved_samples() const { return buffer.size() + unwritten_samples; }
  bool checkpoint_due() const { return unsaved_samples() >= samples_per_checkpoint; }
  // True when anything is not in a checkpoint file yet (counting the encoder's delay).
  bool holds_audio() const;

  enum class StreamEnd {
    Continue,  // the recording goes on
    Finish,    // the last checkpoint: the stream ends with it
  };

  // Encodes `buffer` (emptying it) and writes what came out, with what an earlier failed
  // write left, as the next checkpoint. With nothing taken since the last file this is a
  // warning and no file; while the encoder has not yet given out any audio nothing is
  // written either (the samples stay with it for the next checkpoint). On a failure the
  // count is unchanged and nothing is lost: the samples and packets stay for the next
  // attempt, which writes them together with the new ones. `stop` (checked between
  // frames and packets) fails it with "Checkpoint encoding cancelled", the samples not
  // yet encoded left in `buffer`. After `Finish`, a further checkpoint starts a new
  // stream (a file with priming of its own).
  std::expected<void, std::string> save_checkpoint(std::stop_token stop = {}, StreamEnd end = StreamEnd::Continue);

  // Writes what is held (buffer and encoder) as a last checkpoint, ending the stream,
  // joins checkpoints 0 ... count-1 into "audio.mp4" in the meeting folder, then deletes
  // ".checkpoints". Result: the path of "audio.mp4", or the failure text.
  std::expected<std::filesystem::path, std::string> finalize(std::stop_token stop = {});

  // Joins checkpoints 0 ... count-1 (in that order) into `output` through
  // "concat_list.txt" in the checkpoints folder, with the checks of `join_audio_files`:
  // a part that cannot be read or a joined file shorter than the parts is a failure,
  // and `output` is only replaced (and synced) by a complete join. A checkpoint that is
  // no longer a regular file (a link put in its place, say) is left out with a warning;
  // "Checkpoint file missing: <path>" when one is gone, "None of the checkpoints is a
  // regular file: nothing to merge" when none is left.
  std::expected<void, std::string> merge_checkpoints(const std::filesystem::path& output, std::stop_token stop = {});

 private:
  // Writes `unwritten` as the next checkpoint file and counts it.
  std::expected<void, std::string> write_unwritten(std::stop_token stop);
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
