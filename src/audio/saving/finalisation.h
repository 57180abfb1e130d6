// Turning a stopped recording's meeting folder into the finished one: the last
// checkpoint, "audio.mp4" joined from the checkpoints, the final transcripts.json, the
// completed metadata.json and the "recording-saved" event.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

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

struct SaveOutcome {
  enum class Kind { Saved, NotSaved, Failed };
  Kind kind = Kind::NotSaved;
  std::string text;  // Saved: the path of audio.mp4; Failed: the failure text
};

// The saving steps of the stop. Waits for the saver task to drain its channel, then
// clears the recording flag; without a checkpoint saver nothing is written (NotSaved).
// Otherwise finalises the checkpoints, writes transcripts.json and the completed
// metadata.json, emits "recording-saved" and empties the transcript history. Every
// failure ends the steps at once with its text.
SaveOutcome stop_and_save(RecordingSaver& saver, core::AppHandle& app, std::optional<double> duration,
                          const FinalisationLimits& limits = {});

// `stop_and_save` with its outcome logged. The stop sequence ignores the result; it is
// returned for callers that want it.
SaveOutcome save_recording_with_transcripts(RecordingSaver& saver, core::AppHandle& app,
                                            std::optional<double> duration, const FinalisationLimits& limits = {});

}  // namespace velmora::audio
