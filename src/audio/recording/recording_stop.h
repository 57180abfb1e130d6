// The stop of the active recording: `shutdown_recording` (the sequence, also run by the
// stop flow of meeting detection with a save path of its own) and `stop_recording` (the
// command's body, which adds the save directory and the notification).
//
// The sequence reports five stages through `recording-shutdown-progress` (
// `stopping_audio` 20, `processing_transcripts` 40, `unloading_model` 70, `finalizing`
// 90, `complete` 100): it takes the manager out of `RECORDING_MANAGER` and stops its
// capture side with a forced flush, waits for the live transcription task (with
// repeated progress) while the recording still takes the segments it finishes, then
// removes the live transcript listener, unloads the Parakeet model when the stored
// provider is "parakeet", finalises the meeting folder (whose transcripts.json holds
// every segment that arrived), clears `IS_RECORDING` and sends `recording-stopped`. No
// failed step ends it; each long wait has a limit that ends the wait and leaves the work
// it waited for running (a transcription past its limit adds nothing more to the file).
// A finalisation that fails is said: the last stage's message is then "Recording
// stopped, but its audio could not be saved" (the audio did not reach audio.mp4) or
// "Recording stopped, but its meeting folder could not be completed", and in the first
// case `recording-stopped` carries `save_failure` {checkpoints_folder, error,
// kept_checkpoints: [{file, seconds}], kept_seconds, kept_elsewhere ({folder, seconds}:
// the checkpoints the meeting folder refused, written into the data folder as at an
// exit; null: none), unwritten_seconds (null: not known)}: the checkpoints left for the
// recovery and the audio that was never written.
//
// The stop keeps the manager in `stopping_manager()` until the folder is finalised, so
// that a quit during the stop still writes the audio the saver holds (see
// recording_exit.h). Once `IS_RECORDING` is clear, before `recording-stopped`, it tells
// the listeners of recording_stop_listeners.h that the recording has ended.
//
// A stop that arrives while a start is under way first waits for that start to end, then
// stops the recording it made (or finds none when it failed). One stop at a time: a
// second stop waits for the first to end, then finds nothing active and succeeds without
// a sound. Both functions block for as long as the stop
// takes (joins, the finalisation's merge): run them from a blocking task. Log target
// "app_lib::audio::recording_commands".
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "audio/recording_state.h"
#include "audio/saving/transcript_file_writer.h"
#include "commands/args.h"
#include "core/app_handle.h"
#include "core/events.h"

namespace velmora::audio {

// The limits of the stop's waits; tests shorten them.
struct StopLimits {
  std::chrono::milliseconds transcription_wait{600'000};  // the live transcription task
  std::chrono::milliseconds config_read{30'000};          // the stored transcription settings
  std::chrono::milliseconds finalisation{300'000};        // the meeting folder's finalisation
  std::chrono::milliseconds transcript_write{kTranscriptWriteLimit};  // each wait for transcripts.json's writes
  std::chrono::milliseconds progress_interval{500};       // the repeated progress updates
};

// `wait_for_transcription_chunks`: while it lives, sends every `interval` the repeated
// `processing_transcripts` update with `detailed` true and the whole seconds since it
// began (`elapsed_seconds`, also in the message). `cancel` (and the destructor) return
// once no further update can be sent.
class TranscriptionWaitProgress {
 public:
  TranscriptionWaitProgress(std::shared_ptr<core::EventSink> events, std::chrono::milliseconds interval);
  ~TranscriptionWaitProgress() { cancel(); }
  TranscriptionWaitProgress(const TranscriptionWaitProgress&) = delete;
  TranscriptionWaitProgress& operator=(const TranscriptionWaitProgress&) = delete;

  void cancel();

 private:
  std::jthread thread_;
};

// What a stop did with the recording's files: the finalisation's failure text, or
// nothing when it saved them (or had nothing to save, or nothing was recording).
struct StopOutcome {
  std::optional<std::string> save_failure;
};

// The notification of a stop: "stopped and saved" only when nothing failed, else the one
// that the recording could not be saved, with the failure. Its error is the notifier's.
std::expected<void, std::string> show_stop_notification(core::AppHandle& app, const StopOutcome& outcome);

// The stop sequence. `save_path` is accepted and not used. Succeeds at once without a
// sound when `IS_RECORDING` is clear. Error: only the text of a failed
// `recording-stopped` (every stage has run by then and `IS_RECORDING` is clear); on
// success the tray is refreshed.
std::expected<StopOutcome, std::string> shutdown_recording(core::AppHandle& app, const std::string& save_path,
                                                           const StopLimits& limits = {});

// The command's body: nothing recording: success, nothing sent. Otherwise the sequence
// ("Failed to stop recording: {}" on its error, the tray refreshed), then the tray
// refresh, the save path's parent directory created when missing ("Failed to create save
// directory: {}", no notification then) and the stop's notification
// (`show_stop_notification`, its failure only logged). A finalisation that failed does
// not fail the command: the last stage and `recording-stopped` tell the page of it.
std::expected<void, std::string> stop_recording(core::AppHandle& app, const std::string& save_path,
                                                const StopLimits& limits = {});

// The stop of a recording whose capture the error policy ended (a save that cannot go
// on, a stream that failed for good; see `RecordingState::policy_stop_callback`): when
// `ended` is still the active recording's state, the stop sequence as for
// `stop_recording`, the stop's notification, and `recording-stop-complete`
// (true) to the main window, whose pages then save the meeting as after a stop from
// outside them. Nothing when that recording is no longer active. Blocks: run it from a
// blocking task, never on the thread that reported the error (the stop waits for it).
void stop_recording_ended_by_capture(core::AppHandle& app, std::weak_ptr<const RecordingState> ended,
                                     const StopLimits& limits = {});

// The argument of `stop_recording`: {"save_path": text}, other keys ignored.
struct RecordingArgs {
  std::string save_path;
};

}  // namespace velmora::audio

namespace velmora::commands {
template <>
struct ArgType<audio::RecordingArgs> {
  static std::string name() { return "RecordingArgs"; }
  static std::expected<audio::RecordingArgs, std::string> decode(const core::Json& v) {
    if (auto record = expect_record(v, "RecordingArgs"); !record) return std::unexpected(record.error());
    auto save_path = read_field<std::string>(v, "save_path");
    if (!save_path) return std::unexpected(save_path.error());
    return audio::RecordingArgs{std::move(*save_path)};
  }
};
}  // namespace velmora::commands
