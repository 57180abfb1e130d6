// Turning a stopped recording's meeting folder into the finished one: the last
// checkpoint, "audio.mp4" joined from the checkpoints, the final transcripts.json, the
// completed metadata.json and the "recording-saved" event.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "audio/saving/recording_saver.h"
#include "core/app_handle.h"

namespace velmora::audio {

struct FinalisationLimits {
  // How long to wait for the saver task to save what is still queued for it.
  std::chrono::milliseconds saver_end_wait{60'000};
  // The caller's own limit (the stop's); every wait gives up at it.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  // Fires when the caller abandons the finalisation; waits end and ffmpeg is killed.
  std::stop_token stop;
};

// A checkpoint file in ".checkpoints" and the seconds of audio its index states (0 when
// it cannot be read).
struct KeptCheckpoint {
  std::string file;  // its name
  double seconds = 0.0;
};

// What a recording whose audio did not reach "audio.mp4" leaves: the checkpoints in its
// ".checkpoints" folder (the recovery joins them later), and the audio that was never
// written to one (lost with the recording).
struct UnsavedAudio {
  std::filesystem::path checkpoints_dir;
  std::vector<KeptCheckpoint> kept;  // in the order the recovery joins them
  double kept_seconds = 0.0;
  // The data folder's folder that took the checkpoints the meeting folder refused (as
  // the exit does), and the seconds they hold; the recovery joins them with the others.
  std::optional<std::filesystem::path> kept_elsewhere;
  double kept_elsewhere_seconds = 0.0;
  std::optional<double> unwritten_seconds;  // none: not known (the saver could not be asked)
};

// The checkpoint files `checkpoints_dir` holds (regular files only; none when it cannot
// be read), as `UnsavedAudio::kept` lists them.
std::vector<KeptCheckpoint> list_kept_checkpoints(const std::filesystem::path& checkpoints_dir);

struct SaveOutcome {
  enum class Kind { Saved, NotSaved, Failed };
  Kind kind = Kind::NotSaved;
  std::string text;  // Saved: the path of audio.mp4; Failed: the failure text
  // Failed before "audio.mp4" was complete: what is kept and what is not.
  std::optional<UnsavedAudio> unsaved;
};

// The saving steps of the stop. Waits for the saver task to drain its channel, then
// clears the recording flag; without a checkpoint saver nothing is written (NotSaved).
// Otherwise finalises the checkpoints (a last one that the meeting folder refuses goes
// into the data folder, as at the exit), writes transcripts.json and the completed
// metadata.json (its `duration_seconds` the length of the audio in the checkpoints, what
// "audio.mp4" plays), and only then removes the checkpoints; emits "recording-saved"
// and empties the transcript history. Every failure ends the steps at once with its
// text, the checkpoints kept; one before "audio.mp4" is complete says what the meeting
// folder and the data folder keep (`SaveOutcome::unsaved`).
SaveOutcome stop_and_save(RecordingSaver& saver, core::AppHandle& app, std::optional<double> duration,
                          const FinalisationLimits& limits = {});

// `stop_and_save` with its outcome logged.
SaveOutcome save_recording_with_transcripts(RecordingSaver& saver, core::AppHandle& app,
                                            std::optional<double> duration, const FinalisationLimits& limits = {});

}  // namespace velmora::audio
