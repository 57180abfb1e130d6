/*
 * Moves recorded samples towards disk in stages: `buffer` holds raw samples, `unwritten` the
 * packets the encoder has given out, and `held` the packets cut into checkpoints that still need a
 * file. `save_checkpoint` drives them through these stages, and `finalize` does so one last time
 * with the stream ended before `merge_checkpoints` joins the files. `checkpoint_count` ties the
 * two halves together: it names the next file, grows only after a successful write, and tells the
 * join how many files to expect. Deleting the checkpoints is a separate call, so a failed join
 * leaves them in place.
 */
#include "audio/saving/incremental_saver.h"

#include <fmt/format.h>

#include "audio/ffmpeg/concat.h"
#include "audio/ffmpeg/mp4_writer.h"
#include "audio/saving/checkpoint_fallback.h"
#include "audio/saving/meeting_folder.h"
#include "audio/saving/recovery_record.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/unicode.h"

namespace velmora::audio {
namespace {
constexpr const char* kIncrementalSaverTarget = "app_lib::audio::incremental_saver";
}  // namespace

// Members initialise in declaration order, and `checkpoints_dir` is declared before
// `meeting_folder`: it is built from `folder` before that is moved away. Swapping the two
// declarations would build it from a moved-from path. An empty `write_file` option falls back to
// the real writer.
IncrementalAudioSaver::IncrementalAudioSaver(std::filesystem::path folder, Options options)
    : checkpoints_dir(folder / kCheckpointsDirName),
      meeting_folder(std::move(folder)),
      samples_per_checkpoint(options.samples_per_checkpoint),
      sample_rate(options.sample_rate),
      finder(std::move(options.finder)),
      max_unsaved_samples(options.max_unsaved_samples),
      write_file(options.write_file ? std::move(options.write_file) : CheckpointFileWriter(ffmpeg::write_aac_mp4)),
      fallback_root(std::move(options.fallback_root)) {
  buffer.reserve(samples_per_checkpoint);
}

// Counts samples as they were taken, not what the packets play; `samples_in_no_file` does the
// latter.
std::size_t IncrementalAudioSaver::held_samples() const {
  std::size_t total = 0;
  for (const auto& checkpoint : held) total += checkpoint.samples;
  return total;
}

// Sees more than `unsaved_samples`: after a cut that count can be zero while the encoder still has
// samples in flight, and those must reach the last file.
bool IncrementalAudioSaver::holds_audio() const {
  return !buffer.empty() || !unwritten.empty() || !held.empty() || (encoder && encoder->samples_in_flight() > 0);
}

std::size_t IncrementalAudioSaver::samples_in_no_file() const {
  // A stream's first packet is its priming, which plays nothing.
  auto played = [](const ffmpeg::AacPackets& packets, bool starts_stream, const ffmpeg::AacStreamFormat& format) {
    std::int64_t total = 0;
    for (const auto& packet : packets.packets) total += packet.duration;
    // With two packets of 1024 and a priming of 1024, 1024 samples count as played. Packets of a
    // continuation file count in full.
    if (starts_stream && !packets.empty()) total -= format.priming;
    // Clamped while still signed: a stream start with less than its priming would otherwise wrap
    // to a huge unsigned count.
    return static_cast<std::size_t>(std::max<std::int64_t>(total, 0));
  };
  std::size_t total = buffer.size();
  if (encoder) {
    total += static_cast<std::size_t>(encoder->samples_in_flight());
    total += played(unwritten, unwritten_starts_stream, encoder->format());
  }
  // Each held checkpoint carries its own format, since the encoder it came from may have been
  // replaced by now.
  for (const auto& checkpoint : held) total += played(checkpoint.packets, checkpoint.starts_stream, checkpoint.format);
  return total;
}

// Each value is atomic on its own but the three are not one snapshot: a reader without the lock
// may see a new sample count beside an old checkpoint count.
void IncrementalAudioSaver::publish_progress() {
  published->captured_samples.store(captured_samples(), std::memory_order_relaxed);
  published->saved_samples.store(saved_samples, std::memory_order_relaxed);
  published->checkpoint_count.store(checkpoint_count, std::memory_order_relaxed);
}

void IncrementalAudioSaver::keep_record_current(bool sync) {
  publish_progress();
  const auto now = progress();
  // `recorded_` starts empty and so equals no progress: the first call with a record present
  // always writes.
  if (records.empty() || recorded_ == now) return;
  const auto record = recovery_record_of(*this);
  bool all = true;
  for (const auto& file : records) {
    auto written = file->write(record, sync);
    // After the first logged failure later ones are silent, but they still clear `all`.
    if (written || record_failure_logged_) {
      all = all && written.has_value();
      continue;
    }
    all = false;
    record_failure_logged_ = true;
    VL_WARN(kIncrementalSaverTarget, "Failed to keep the recovery record of {} current: {}", file->dir().string(),
            written.error());
  }
  // Set only when every record was written. If one of two fails, the next call rewrites both even
  // though the progress has not moved.
  if (all) recorded_ = now;
}

std::expected<void, std::string> IncrementalAudioSaver::save_checkpoint(std::stop_token stop, StreamEnd end) {
  const bool ending = end == StreamEnd::Finish;
  // At the end of the stream the encoder's delay alone is reason enough to go on; in mid-recording
  // it is not.
  if (unsaved_samples() == 0 && !(ending && holds_audio())) {
    VL_WARN(kIncrementalSaverTarget, "Attempted to save empty checkpoint, skipping");
    return {};
  }
  if (encoder && encoder->finished() && !buffer.empty()) {
    // The stream has ended (the exit's checkpoint) and audio came after it: what the old
    // stream left gets a file of its own, then a new stream starts.
    if (!unwritten.empty()) cut();
    // Must follow the cut, which reads the stream's format from this encoder.
    encoder.reset();
  }
  if (!encoder) {
    auto opened = ffmpeg::AacEncoder::open(sample_rate);
    if (!opened) return std::unexpected(opened.error());
    encoder.emplace(std::move(*opened));
    // The last cut of an earlier stream left this false; a new encoder brings priming of its own.
    unwritten_starts_stream = true;
  }

  auto taken = encoder->encode(buffer, unwritten, stop);
  // The books are settled before the error is looked at, because a cancelled encode may have taken
  // part of the buffer. If 3072 of 5000 samples went in, 1928 stay for the next attempt and none
  // is encoded twice.
  unwritten_samples += taken.samples;
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(taken.samples));
  if (!taken.error.empty()) return std::unexpected(std::move(taken.error));
  if (ending) {
    if (auto finished = encoder->finish(unwritten); !finished) return finished;
  }
  // The stream's first packet plays only priming: a file needs audio beyond it.
  const std::size_t needed = unwritten_starts_stream ? 2 : 1;
  // The last checkpoint takes whatever there is, even a single packet, as no later file could
  // carry it.
  if (unwritten.packets.size() >= needed || (ending && !unwritten.empty())) {
    cut();
  } else if (held.empty()) {
    VL_DEBUG(kIncrementalSaverTarget, "Encoder holds the {} samples so far for the next checkpoint", unwritten_samples);
    return {};
  }
  return write_held(stop);
}

// Needs a live encoder, for its format. The new entry goes to the back of `held`, which keeps
// stream order and so file numbering.
void IncrementalAudioSaver::cut() {
  HeldCheckpoint checkpoint{encoder->format(), std::move(unwritten), unwritten_samples, unwritten_starts_stream};
  held.push_back(std::move(checkpoint));
  // A moved-from value has no guaranteed content, so a fresh one is assigned before the encoder
  // appends again.
  unwritten = {};
  unwritten_samples = 0;
  unwritten_starts_stream = false;
}

std::expected<void, std::string> IncrementalAudioSaver::write_held(std::stop_token stop) {
  while (!held.empty()) {
    HeldCheckpoint& next = held.front();
    // The number is worked out at write time. With a count of 7 and three held, the first becomes
    // file 7; if the second then fails, the count is 8 and the remaining two wait as 8 and 9.
    auto target = checkpoints_dir / checkpoint_file_name(checkpoint_count);
    auto part = next.starts_stream ? ffmpeg::StreamPart::Start : ffmpeg::StreamPart::Continuation;
    if (auto written = write_file(next.format, next.packets, part, target, stop); !written) {
      // They may wait long for the disk: each in no more memory than its packets take.
      for (auto& waiting : held) {
        waiting.packets.bytes.shrink_to_fit();
        waiting.packets.packets.shrink_to_fit();
      }
      return std::unexpected(written.error());
    }
    ++checkpoint_count;
    saved_samples += next.samples;
    VL_INFO(kIncrementalSaverTarget, "Saved checkpoint {}: {:.2f}s of audio ({} samples)", checkpoint_count,
            static_cast<float>(next.samples) / static_cast<float>(sample_rate), next.samples);
    // The last one's storage takes the next packets: a steady recording allocates none.
    if (held.size() == 1 && unwritten.empty()) {
      // `next` refers into the deque, so its storage has to be taken before the pop destroys it.
      unwritten = std::move(next.packets);
      unwritten.clear();
    }
    held.pop_front();
    // Comes after the pop: `captured_samples` adds saved and held samples, so recording earlier
    // would count this checkpoint twice.
    keep_record_current(true);
  }
  return {};
}

std::expected<std::filesystem::path, std::string> IncrementalAudioSaver::finalize(
    std::stop_token stop, const std::function<void()>& last_checkpoint_done) {
  VL_INFO(kIncrementalSaverTarget, "Finalizing incremental recording...");
  if (holds_audio()) {
    VL_INFO(kIncrementalSaverTarget, "Saving final checkpoint with {} buffered samples", unsaved_samples());
    auto saved = save_checkpoint(stop, StreamEnd::Finish);
    // Called before the result is checked, so a caller waiting for this point is told on failure
    // too.
    if (last_checkpoint_done) last_checkpoint_done();
    if (!saved) return std::unexpected(saved.error());
    buffer.clear();
  } else if (last_checkpoint_done) {
    last_checkpoint_done();
  }
  if (checkpoint_count == 0) {
    return std::unexpected(std::string("No audio checkpoints to merge - recording may have failed"));
  }
  auto output = meeting_folder / kMeetingAudioFileName;
  if (auto merged = merge_checkpoints(output, stop); !merged) return std::unexpected(merged.error());
  VL_INFO(kIncrementalSaverTarget, "Finalized recording: {}", output.string());
  return output;
}

void IncrementalAudioSaver::remove_checkpoints() const {
  VL_INFO(kIncrementalSaverTarget, "Cleaning up {} checkpoint files", checkpoint_count);
  // The `error_code` overload reports a failure without throwing.
  std::error_code ec;
  std::filesystem::remove_all(checkpoints_dir, ec);
  if (ec) VL_WARN(kIncrementalSaverTarget, "Failed to clean up checkpoints directory: {}", core::os_error_text(ec.value()));
  // The progress kept in the data folder while the saver was behind: all of it is in the
  // file now.
  if (!fallback_root.empty()) (void)remove_record_only_fallback_folders(fallback_root, meeting_folder);
}

std::expected<void, std::string> IncrementalAudioSaver::merge_checkpoints(const std::filesystem::path& output,
                                                                          std::stop_token stop) {
  VL_INFO(kIncrementalSaverTarget, "Merging {} checkpoints into final audio file...", checkpoint_count);
  // Someone else's link in place of the folder the recording made: what is there is not
  // its checkpoints, and the list is not written through it.
  if (core::is_link(checkpoints_dir)) {
    return std::unexpected(checkpoints_dir.string() + " is a link, which is not followed");
  }
  std::string list;
  std::vector<std::filesystem::path> parts;
  for (std::uint32_t i = 0; i < checkpoint_count; ++i) {
    auto file = checkpoints_dir / checkpoint_file_name(i);
    std::error_code ec;
    // `symlink_status` looks at the entry itself, where `status` would follow a link and report
    // its target as a regular file.
    const auto type = std::filesystem::symlink_status(file, ec).type();
    if (type == std::filesystem::file_type::not_found) return std::unexpected("Checkpoint file missing: " + file.string());
    // What stands there now was not written by this recording (a link to a file
    // elsewhere, a folder): its audio is not joined.
    if (type != std::filesystem::file_type::regular) {
      VL_WARN(kIncrementalSaverTarget, "Checkpoint is not a regular file and is left out: {}", file.string());
      continue;
    }
    // Gives an absolute path: FFmpeg's concat list resolves relative entries against the list's
    // own folder.
    auto canonical = std::filesystem::canonical(file, ec);
    if (ec) return std::unexpected(core::os_error_text(ec.value()));
    auto line = concat_list_line(canonical);
    if (!line) return std::unexpected(line.error());
    list += *line;
    parts.push_back(std::move(canonical));
  }
  if (parts.empty()) return std::unexpected(std::string("None of the checkpoints is a regular file: nothing to merge"));
  auto list_path = checkpoints_dir / kConcatListName;
  if (auto written = core::write_text_file(list_path, list, core::kPrivateFileMode); !written)
    return std::unexpected(written.error());

  // Calling an empty `std::function` throws, so a missing finder is treated like a finder that
  // found nothing.
  auto program = finder ? finder() : std::nullopt;
  if (!program) return std::unexpected(std::string("FFmpeg not found. Please install FFmpeg to finalize recordings."));
  VL_INFO(kIncrementalSaverTarget, "Using FFmpeg at: {}", program->string());

  // The joined file is synced and in place before the caller removes the checkpoints.
  auto joined = join_audio_files({*program, list_path, std::move(parts), {}, output, stop});
  if (!joined) {
    const auto& failure = joined.error();
    VL_ERROR(kIncrementalSaverTarget, "FFmpeg merge failed: {}", failure.text);
    if (failure.kind == JoinFailure::Kind::Failed) return std::unexpected("FFmpeg concat failed: " + failure.text);
    return std::unexpected(failure.text);
  }
  std::error_code ec;
  // A failed lookup also yields false here, so an output that cannot be checked counts as not
  // created.
  if (!std::filesystem::exists(output, ec)) {
    return std::unexpected("Merged audio file was not created: " + output.string());
  }
  VL_INFO(kIncrementalSaverTarget, "Successfully merged {} checkpoints → {}", checkpoint_count, output.string());
  return {};
}

// A timed mutex cannot be woken by a stop token, so the wait is cut into slices of at most 50 ms,
// with the token checked after each. A deadline 120 ms away gives slices of about 50, 50 and 20
// ms, then one immediate try. A deadline already past still gets that try. The caller has to test
// whether the returned lock owns the mutex.
std::unique_lock<std::timed_mutex> LockedIncrementalSaver::lock_until(std::chrono::steady_clock::time_point deadline,
                                                                      std::stop_token stop) {
  std::unique_lock lock(mutex, std::defer_lock);
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    auto slice = std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(50));
    if (slice <= std::chrono::steady_clock::duration::zero()) {
      (void)lock.try_lock();
      return lock;
    }
    if (lock.try_lock_for(slice)) return lock;
    if (stop.stop_requested()) return lock;
  }
}

}  // namespace velmora::audio
