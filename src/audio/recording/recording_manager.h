// The object that one recording runs through, and the life of a recording.
//
// Lifecycle
// =========
// A recording has no single state variable: where it stands is told by which slot holds
// its manager, the process-wide flags and the flags of its `RecordingState`. From the
// start command to a finished meeting folder:
//
//   idle        `IS_RECORDING` clear (recording_flag.h), `RECORDING_MANAGER` empty.
//   starting    A start sequence (recording_start.h) holds RECORDING_START_IN_PROGRESS:
//               free space (a start with named devices), devices, preferences, the speech
//               model's validation in the live mode, then a fresh manager and `start`
//               below: the meeting folder with its first metadata.json (status
//               "recording"), the saver task, the state marked recording
//               (`RecordingState::is_recording`), the pipeline thread, the capture
//               streams, the device monitor. A failure destroys the manager; the folder it
//               made stays. A stop that arrives now waits for the start to end.
//   recording   The manager is in `RECORDING_MANAGER`, `IS_RECORDING` is set, the live
//               transcription task runs (live mode) and "recording-started" has gone out.
//               Audio flows capture thread -> capture channel -> pipeline thread -> saver
//               channel -> saver task (a checkpoint every 30 s), and in the live mode also
//               pipeline -> detector -> transcription queue -> live worker ->
//               "transcript-update" -> transcript listener -> transcripts.json.
//   paused      `RecordingState::is_paused` set (recording_pause.h): streams, pipeline,
//               saver and worker run on; the capture callbacks drop their chunks. Resume
//               adds the pause to the total and goes back to recording.
//   device lost A stream whose device goes ends its source (the pipeline fills its place
//               with silence) and the device monitor takes the device up again when it
//               returns (device_reconnect.h): that stream alone is opened again, the other
//               captures on. The recording stays in `recording`.
//   not saving  A checkpoint that cannot be written (a full disk) does not end the
//               recording: its packets are held in memory under their numbers and written,
//               in order, by a later try once another checkpoint's worth of audio has come
//               (the user hears "recording-error" once, then "recording-save-resumed").
//               Only when 30 minutes of audio wait for the disk does the saver report
//               SaveFailed.
//   policy stop The error policy (`RecordingState::report_error`: a non-recoverable kind
//               such as SaveFailed, too many errors) stops the state, which ends capture,
//               and calls the state's policy-stop callback once; it hands the stop below to
//               a blocking task (`stop_recording_ended_by_capture`), which ends the whole
//               recording and tells the main window "recording-stop-complete".
//   stopping    The one stop sequence (recording_stop.h; one stop at a time, whoever asks:
//               the command, the tray, meeting detection, the policy stop) moves the manager
//               from `RECORDING_MANAGER` into `stopping_manager()` and calls
//               `stop_with_flush`: device monitor, state, streams, forced flush of the
//               pipeline (the detector's open speech reaches the worker), pipeline joined
//               once it has mixed what its queues still held.
//               Then it waits for the live transcription (its last segments still reach
//               the history), removes the transcript listener and unloads the speech model.
//   finalising  `save_recording_with_transcripts` (finalisation.h) waits for the saver task
//               to drain its channel, writes the held audio as the last checkpoint, joins
//               the checkpoints into audio.mp4, writes transcripts.json and metadata.json
//               with status "completed", and sends "recording-saved".
//   saved       The manager is destroyed, `IS_RECORDING` cleared, the stop listeners called
//               (recording_stop_listeners.h), "recording-stopped" sent; the page then stores
//               the meeting in the database. Without automatic saving (live mode only)
//               there is no audio to finalise: the folder keeps the transcripts.json the
//               listener wrote and the metadata.json of the start.
//   failed      A finalisation that fails ends its steps at once; the rest of the stop runs
//               on. When the audio did not reach audio.mp4, "recording-stopped" carries
//               `save_failure` (the checkpoints kept, their seconds, the seconds never
//               written), the last progress says so, the pages store no meeting, and the
//               folder stays as the checkpoint recovery expects it (metadata.json still
//               "recording").
//   exit        A quit while a recording runs or stops neither stops nor finalises it: the
//               held audio is written as one more checkpoint (recording_exit.h), into the
//               data folder when the recordings folder refuses it (checkpoint_fallback.h),
//               and the folder is left for the recovery (checkpoint_recovery.h). What no
//               folder takes is recorded in the checkpoints' recovery record (the recovery
//               then says what is missing) and told in a desktop notification.
//
// Threads
// =======
// Who runs what, and what each may not do there:
//
//   Capture callbacks (`AudioCapture::process_block`, a stream's error callback; on the
//     capture layer's thread of that stream, one per stream). Must not block: a chunk
//     goes to the capture channel with `try_send`. Locks: the capture's own processing
//     locks, then the state's `audio_sender` and inside it `chunk_stats`, never the
//     reverse; an error is reported after `audio_sender` is released, since the stop it
//     may cause takes that lock. Must not take `RECORDING_MANAGER` or stop streams (the
//     state's `stream_lost_callback` runs here). Allocates one chunk's samples per block.
//     Two things here do wait on others: a reported error calls the state's error
//     callback, which sends "recording-error" through the event transports, and a log
//     record is written to standard output on the calling thread (info every 100th
//     resampled chunk, debug every chunk).
//   Pipeline thread ("audio-pipeline", for the whole recording; pipeline.h). Waits only
//     on the capture channel; runs the voice-activity model itself; hands windows to the
//     saver and segments to the bounded transcription queue without waiting (a full
//     queue drops the segment). Owns its fields; takes no lock but the recording state's
//     short ones. Window buffers come back from the saver for reuse. The capture and saver
//     channels are unbounded: while the pipeline or the saver falls behind, chunks and
//     windows wait in memory.
//   Saver task ("recording-saver"; recording_saver.h). Blocks on its channel and on
//     encoding and writing checkpoints, under the checkpoint saver's lock; reports
//     SaveFailed only after releasing that lock (the stop takes it). Its saving notices
//     run here and must not wait for the recording or its stop. What it holds for a disk
//     without room is bounded by the saver's `max_unsaved_samples`.
//   Live transcription task and worker ("live-transcribe" and "live-worker-0", threads
//     of their own; worker.h). The worker blocks in the speech engine, one segment at a
//     time, and sends "transcript-update" from its thread, so the transcript listener
//     runs there: it takes `RECORDING_MANAGER` (while a stop waits for the transcription,
//     the listener's late-transcript slot instead) and the history's lock, and must not do
//     file work: the rewrite of transcripts.json goes to the blocking pool
//     (transcript_file_writer.h). A reconnection attempt holds `RECORDING_MANAGER` for its
//     whole run, and a transcript update waits for it meanwhile.
//   Device monitor task (the runtime's blocking pool; devices/device_monitor.h). Polls the
//     devices; taking a returned device up again holds `RECORDING_MANAGER` for the whole
//     attempt and blocks on the audio server.
//   Start and stop (the command's blocking task, or a blocking task of the tray, meeting
//     detection or the policy stop). Both block for as long as they take: `start` and
//     `stop_with_flush` below join threads and wait on the audio server, the stop waits
//     up to 10 minutes for the live transcription and 5 for the finalisation. Never run
//     them on a capture, pipeline, saver or worker thread: they wait for those. Lock
//     order: `RECORDING_MANAGER`, then `stopping_manager()`, then the late-transcript
//     slot of the listener, then the history's lock.
//   Program exit (the thread that runs the exit's clean-up; recording_exit.h). Takes
//     `RECORDING_MANAGER`, else `stopping_manager()`, then the checkpoint saver's lock,
//     all within the exit's limit, and holds the slot while the last checkpoint is written.
//
// The manager
// ===========
// Recording control makes a fresh manager for every recording, stores the meeting name
// in its saver (`recording_saver().meeting_name`), and calls `start` with the chosen
// devices and two switches. Start prepares the meeting folder and the saver task, marks
// the recording state as recording, builds and spawns the pipeline (with the metrics
// batcher), opens the capture streams and starts the device monitor. While the recording
// runs the manager sits in `RECORDING_MANAGER` (recording_manager_slot.h); the stop moves
// it into `stopping_manager()`, calls `stop_with_flush`, hands `recording_saver()` to the
// final save (`save_recording_with_transcripts`) and then takes it out and destroys it.
//
// A capture stream that fails while the recording runs (its device unplugged) ends its
// source in the pipeline, which keeps the timeline with silence, and counts its device
// missing at the device monitor; when the monitor reports the device back, the manager
// takes it up again through the reconnection attempt while it is still the recording in
// `RECORDING_MANAGER` (device_reconnect.h). `capture_status.h` says what is captured.
//
// Threads: `start` and `stop_with_flush` block (timers, the audio server, joins): call
// them from a blocking task. One caller at a time (the manager is either the start's, in
// the slot under its lock, or the stop's; the program's exit reaches only the saver of a
// manager in either slot, under that slot's lock); the members handed out are safe for
// concurrent use as their own headers say. Log target
// "app_lib::audio::recording_manager".
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/capture/audio_streams.h"
#include "audio/devices/audio_device.h"
#include "audio/devices/device_monitor.h"
#include "audio/audio_chunk.h"
#include "audio/pipeline/pipeline_manager.h"
#include "audio/recording/recording_manager_slot.h"
#include "audio/recording_state.h"
#include "audio/saving/incremental_saver.h"
#include "audio/saving/recording_saver.h"
#include "audio/saving/transcript_file_writer.h"
#include "core/channel.h"
#include "core/clock.h"
#include "core/runtime.h"
#include "platform/audio/audio_host.h"

namespace velmora::audio {

// What a manager is made with besides the recordings folder. The defaults are the
// program's own; tests replace them.
struct RecordingManagerOptions {
  // The capture layer; null: this process's PulseAudio host.
  std::shared_ptr<platform::AudioHost> audio_host;
  // Wall-clock and monotonic time of the saver (folder name, metadata) and the state.
  std::shared_ptr<core::Clock> clock = core::system_clock();
  // The checkpoint saver's settings (checkpoint size, ffmpeg).
  IncrementalSaverOptions saver_options;
  // The device monitor's settings; an empty `list_devices` lists `audio_host`'s devices.
  DeviceMonitor::Options device_monitor;
  // The live mode's detector; empty: the embedded model.
  DetectorFactory make_detector;
  // Where the live transcript file is written from; null: the process's runtime.
  core::Runtime* runtime = nullptr;
  // Called when a capture stream of the recording is lost (on its capture thread) and
  // after each attempt to take a returned device up again (on the device monitor's
  // thread); it must return quickly. Recording control refreshes the tray with it.
  std::function<void()> on_capture_change;
};

class RecordingManager {
 public:
  // A fresh manager: a new recording state shared with the stream manager, a device
  // monitor with a new event channel (no task yet), an empty transcript history, the
  // saver's recording flag false. A capture stream that is lost is reported to the
  // device monitor, and a device the monitor reports back is taken up again while the
  // recording is the active one (`take_up_returned_device`). Meeting folders are made in `recordings_folder` (the
  // program passes `default_recordings_folder(app.paths)`).
  explicit RecordingManager(std::filesystem::path recordings_folder, RecordingManagerOptions options = {});
  // The same, owned the way `RECORDING_MANAGER` holds it.
  static RecordingManagerPtr create(std::filesystem::path recordings_folder, RecordingManagerOptions options = {});

  // Ends what is left: the recording state is cleaned up (no longer recording, its
  // capture sender released), the streams are stopped and released, then the pipeline
  // handle (not cancelled: it ends by itself once the capture channel has no sender),
  // the capture sender, the device monitor (told to stop), its events and the saver
  // (its task told to stop and joined) are released.
  ~RecordingManager();
  RecordingManager(const RecordingManager&) = delete;
  RecordingManager& operator=(const RecordingManager&) = delete;

  // Starts the recording; `microphone` and `system` may each be null (not captured).
  // `auto_save` writes the audio as checkpoints; `live_transcription` runs the
  // voice-activity detector and returns the receiving end of the transcription queue
  // (bounded at 512 speech segments, 16 kHz chunks), which is present exactly in the
  // live mode. Order: meeting folder and first metadata.json (when a meeting name is
  // set; a failure there is logged and the recording goes on without a folder), saver
  // task, recording state "recording", device names into metadata.json, pipeline,
  // 50 ms pause, streams (microphone first), device monitor (its failure is logged).
  // Errors: "VAD processor creation failed: <cause>" (nothing opened; the folder stays;
  // the state is stopped), the stream layer's error (the tasks already running end once
  // the manager is destroyed), "Recording manager already started". Blocks.
  std::expected<std::optional<core::Receiver<AudioChunk>>, std::string> start(
      std::shared_ptr<const AudioDevice> microphone, std::shared_ptr<const AudioDevice> system, bool auto_save,
      bool live_transcription);

  // The capture side of the stop, so that nothing captured is lost: stops the device
  // monitor (waiting for its task), stops the recording state, stops the streams, force-
  // flushes the pipeline (speech still open in the detector reaches the transcription
  // queue) and waits for the pipeline thread to end, cleans the recording state up, and
  // waits for transcript file writes in progress (for at most `transcript_write_limit`,
  // see `TranscriptFileWriter::wait_idle`). On return the capture channel has no
  // sender, and the saver task ends once it has saved what the pipeline sent it. Take the
  // manager out of `RECORDING_MANAGER` first (and read `state()->active_seconds()` before:
  // the clean-up clears the start time). Never fails. Blocks for at least 30 ms.
  void stop_with_flush(std::chrono::milliseconds transcript_write_limit = kTranscriptWriteLimit);

  // Adds a segment to the transcript history, or replaces the entry with the same
  // `sequence_id` in place, and asks for transcripts.json to be rewritten when the
  // meeting has a folder. Called by the transcript listener with `RECORDING_MANAGER`
  // held; takes the history's lock briefly and never waits on file work.
  void record_transcript_segment(TranscriptFileSegment segment);

  RecordingSaver& recording_saver() { return recording_saver_; }
  AudioStreamManager& stream_manager() { return stream_manager_; }
  const std::shared_ptr<RecordingState>& state() const { return state_; }
  AudioPipelineManager& pipeline_manager() { return pipeline_manager_; }
  // Present in every manager; its task runs from the end of a successful start.
  DeviceMonitor* device_monitor() { return device_monitor_.get(); }
  // The monitor's events, for `poll_audio_device_events` (`try_recv` never waits).
  core::Receiver<DeviceEvent>& device_events() { return device_events_; }
  // The folder's transcript writer; null without a meeting folder.
  TranscriptFileWriter* transcript_writer() { return transcript_writer_.get(); }
  const std::filesystem::path& recordings_folder() const { return recordings_folder_; }

 private:
  // The saver's part of the start: the saver channel's ends, the meeting folder (when
  // named), the recording flag and the saver task.
  struct SaverEnds {
    core::Sender<AudioChunk> windows;
    core::Receiver<std::vector<float>> buffer_return;
  };
  SaverEnds start_accumulation(bool auto_save);
  void record_device_names(const std::shared_ptr<const AudioDevice>& microphone,
                           const std::shared_ptr<const AudioDevice>& system);
  std::size_t active_streams() const;

  std::filesystem::path recordings_folder_;
  core::Runtime* runtime_;
  RecordingSaver recording_saver_;
  std::shared_ptr<RecordingState> state_;  // before the stream manager, which shares it
  AudioStreamManager stream_manager_;
  AudioPipelineManager pipeline_manager_;
  std::unique_ptr<DeviceMonitor> device_monitor_;
  core::Receiver<DeviceEvent> device_events_;
  std::unique_ptr<TranscriptFileWriter> transcript_writer_;
  bool started_ = false;
};

}  // namespace velmora::audio
