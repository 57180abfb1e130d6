// Helpers for the checkpoint, finalisation and recovery tests: synthetic audio, the real
// ffmpeg, and the duration of a written file as ffprobe reads it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/ffmpeg/locate.h"
#include "audio/ffmpeg/mp4_writer.h"
#include "audio/recording_state.h"
#include "audio/saving/incremental_saver.h"
#include "audio/saving/recording_saver.h"
#include "core/channel.h"
#include "core/process.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace velmora::testing {

// The ffmpeg program of this machine, found through PATH.
inline std::filesystem::path real_ffmpeg() {
  auto found = audio::ffmpeg::search_ffmpeg_in_path();
  if (!found) throw std::runtime_error("ffmpeg is not installed");
  return *found;
}

inline audio::ffmpeg::FfmpegFinder real_ffmpeg_finder() { return audio::ffmpeg::fixed_finder(real_ffmpeg()); }

// A recording state that is recording, as the saver task sees it during a recording.
inline std::shared_ptr<audio::RecordingState> running_recording_state() {
  auto state = std::make_shared<audio::RecordingState>();
  state->start();
  return state;
}

// `count` samples of a 440 Hz tone at 48 kHz, starting at sample `offset`.
inline std::vector<float> tone(std::size_t count, std::size_t offset = 0) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(offset + i) / 48'000.0));
  }
  return out;
}

// Starts `saver`'s task and sends it `windows` windows of `window` samples of the tone
// at once, as a pipeline does that runs ahead of it.
inline void play_tone_into(audio::RecordingSaver& saver, core::Sender<audio::AudioChunk>& sender, std::size_t windows,
                           std::size_t window) {
  ASSERT_TRUE(saver.start_saver_task({}, running_recording_state(), true));
  for (std::size_t i = 0; i < windows; ++i) {
    ASSERT_TRUE(sender.send(audio::AudioChunk{tone(window, i * window)}));
  }
}

// `count` samples of a 1 kHz tone at 48 kHz with a marker, 40 ms of silence, at every
// whole 10.000 s from 10 s on.
inline constexpr std::size_t kMarkerSpacing = 480'000;
inline constexpr std::size_t kMarkerLength = 1'920;
inline std::vector<float> marker_tone(std::size_t count) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    bool marker = i >= kMarkerSpacing && i % kMarkerSpacing < kMarkerLength;
    out[i] = marker ? 0.0f : 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 48'000.0));
  }
  return out;
}

// Every sample of `file` as the real ffmpeg decodes it (mono 32-bit floats at 48 kHz,
// edit lists applied); empty when it cannot be decoded.
inline std::vector<float> decode_samples(const std::filesystem::path& file) {
  auto r = run_process({real_ffmpeg().string(), "-v", "error", "-i", file.string(), "-f", "f32le", "-ac", "1", "-ar",
                        "48000", "-"});
  if (r.exit_status != 0) return {};
  std::vector<float> out(r.out.size() / sizeof(float));
  std::memcpy(out.data(), r.out.data(), out.size() * sizeof(float));
  return out;
}

// The runs of at least `min_length` samples whose magnitude stays below 0.01: each as
// its first sample and its length.
struct QuietRun {
  std::size_t start = 0;
  std::size_t length = 0;
  double centre_seconds() const { return (static_cast<double>(start) + static_cast<double>(length) / 2.0) / 48'000.0; }
};
inline std::vector<QuietRun> quiet_runs(const std::vector<float>& samples, std::size_t min_length) {
  std::vector<QuietRun> runs;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= samples.size(); ++i) {
    if (i < samples.size() && std::fabs(samples[i]) < 0.01f) continue;
    if (i - start >= min_length) runs.push_back({start, i - start});
    start = i + 1;
  }
  return runs;
}

// Checkpoints as a recording writes them, into `folder`/.checkpoints: one stream of tone
// (or of `played`, when given), continuing from checkpoint to checkpoint, cut where the
// saver is given `lengths[i]` more samples; the last one ends the stream. Their paths,
// in order.
inline std::vector<std::filesystem::path> write_recorded_checkpoints(const std::filesystem::path& folder,
                                                                     const std::vector<std::size_t>& lengths,
                                                                     const std::vector<float>& played = {}) {
  std::filesystem::create_directories(folder / ".checkpoints");
  audio::IncrementalSaverOptions options;
  options.finder = real_ffmpeg_finder();
  audio::IncrementalAudioSaver saver(folder, options);
  std::size_t at = 0;
  std::vector<std::filesystem::path> paths;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    saver.buffer = played.empty() ? tone(lengths[i], at)
                                  : std::vector<float>(played.begin() + static_cast<std::ptrdiff_t>(at),
                                                       played.begin() + static_cast<std::ptrdiff_t>(at + lengths[i]));
    at += lengths[i];
    auto end = i + 1 == lengths.size() ? audio::IncrementalAudioSaver::StreamEnd::Finish
                                       : audio::IncrementalAudioSaver::StreamEnd::Continue;
    auto saved = saver.save_checkpoint({}, end);
    if (!saved) throw std::runtime_error(saved.error());
    paths.push_back(folder / ".checkpoints" / audio::checkpoint_file_name(saver.checkpoint_count - 1));
  }
  return paths;
}

// The disk as the checkpoint writer meets it: the `call`-th write (from 1) finds it full
// ("No space left on device", nothing written) when `full` says so; every other write is
// the real one. Safe from several threads.
class DiskStandIn {
 public:
  explicit DiskStandIn(std::function<bool(int call)> full) : full_(std::move(full)) {}

  // The saver's writer; it refers to this object, which must outlive the saver.
  audio::CheckpointFileWriter writer() {
    return [this](const audio::ffmpeg::AacStreamFormat& format, const audio::ffmpeg::AacPackets& packets,
                  audio::ffmpeg::StreamPart part, const std::filesystem::path& path,
                  std::stop_token stop) -> std::expected<void, std::string> {
      int call = 0;
      {
        std::lock_guard lock(mutex_);
        call = static_cast<int>(attempts_.size()) + 1;
        attempts_.push_back(path.filename().string());
      }
      if (full_(call)) return std::unexpected("Failed to write " + path.string() + ": No space left on device");
      return audio::ffmpeg::write_aac_mp4(format, packets, part, path, stop);
    };
  }
  // The files tried, in order.
  std::vector<std::string> attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
  }

 private:
  std::function<bool(int)> full_;
  mutable std::mutex mutex_;
  std::vector<std::string> attempts_;
};

// A checkpoint as earlier versions wrote it: `samples` (mono, 48 kHz) encoded on their own
// by the ffmpeg program (with priming and padding of their own); `output_format` (such as
// {"-ac", "2"} or {"-ar", "44100"}) makes it a file of another stream.
inline void write_separately_encoded_checkpoint(const std::filesystem::path& path, const std::vector<float>& samples,
                                                const std::vector<std::string>& output_format = {}) {
  core::ProcessRequest request;
  request.program = real_ffmpeg();
  request.args = {"-v", "error", "-f", "f32le", "-ar", "48000", "-ac", "1", "-i", "pipe:0"};
  request.args.insert(request.args.end(), output_format.begin(), output_format.end());
  request.args.insert(request.args.end(), {"-c:a", "aac", "-b:a", "192k", "-profile:a", "aac_low", "-movflags",
                                           "+faststart", "-f", "mp4", path.string()});
  request.input = std::as_bytes(std::span<const float>(samples));
  auto run = core::run_process(request);
  if (!run || !run->status.success()) throw std::runtime_error("ffmpeg could not encode " + path.string());
}

// The container duration in seconds as ffprobe reports it; none when it cannot be read.
inline std::optional<double> probe_duration(const std::filesystem::path& file) {
  auto probe = real_ffmpeg().parent_path() / "ffprobe";
  auto r = run_process({probe.string(), "-v", "error", "-show_entries", "format=duration", "-of",
                        "default=nw=1:nk=1", file.string()});
  if (r.exit_status != 0) return std::nullopt;
  try {
    return std::stod(r.out);
  } catch (...) {
    return std::nullopt;
  }
}

// The decoded samples of an audio file (mono, 48 kHz) as the real ffmpeg reads them;
// empty when it cannot be read.
inline std::vector<float> decode_mono_48k(const std::filesystem::path& file) {
  auto r = run_process({real_ffmpeg().string(), "-v", "error", "-i", file.string(), "-f", "f32le", "-ac", "1", "-ar",
                        "48000", "pipe:1"});
  std::vector<float> out(r.exit_status == 0 ? r.out.size() / sizeof(float) : 0);
  if (!out.empty()) std::memcpy(out.data(), r.out.data(), out.size() * sizeof(float));
  return out;
}

}  // namespace velmora::testing
