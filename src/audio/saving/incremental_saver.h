// The checkpoint saver of a recording with automatic saving: it gathers the mixed mono
// audio, writes each full buffer as a numbered AAC checkpoint into the meeting folder's
// ".checkpoints" folder, and at the end writes the rest and joins every checkpoint into
// "audio.mp4".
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
  ffmpeg::FfmpegFinder finder = ffmpeg::process_ffmpeg_finder();
};

struct IncrementalAudioSaver {
  using Options = IncrementalSaverOptions;

  // A saver for `meeting_folder`, writing into its ".checkpoints" folder. Reserves room
  // for one checkpoint's samples.
  explicit IncrementalAudioSaver(std::filesystem::path meeting_folder, Options options = {});

  std::vector<float> buffer;  // samples not yet in a checkpoint
  std::filesystem::path checkpoints_dir;
  std::filesystem::path meeting_folder;
  std::size_t samples_per_checkpoint;
  std::uint32_t checkpoint_count = 0;  // checkpoints written; the number of the next one
  std::uint32_t sample_rate;
  ffmpeg::FfmpegFinder finder;

  // Writes `buffer` as the next checkpoint; never empties `buffer` (callers do after a
  // success). An empty buffer is a warning and no file. On failure the count and the
  // buffer are unchanged. Blocks while the encoder runs; `stop` kills it.
  std::expected<void, std::string> save_checkpoint(std::stop_token stop = {});

  // Writes what is buffered as a last checkpoint, joins checkpoints 0 ... count-1 into
  // "audio.mp4" in the meeting folder, then deletes ".checkpoints". Result: the path of
  // "audio.mp4", or the failure text.
  std::expected<std::filesystem::path, std::string> finalize(std::stop_token stop = {});

  // Joins checkpoints 0 ... count-1 (in that order) into `output` through
  // "concat_list.txt" in the checkpoints folder, with the checks of `join_audio_files`:
  // a part that cannot be read or a joined file shorter than the parts is a failure,
  // and `output` is only replaced (and synced) by a complete join.
  std::expected<void, std::string> merge_checkpoints(const std::filesystem::path& output, std::stop_token stop = {});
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
