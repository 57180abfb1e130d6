// The saving part of a recording: the meeting folder and its first metadata.json, the
// checkpoint saver, the transcript history, and the saver task that takes the
// pipeline's mixed windows and turns them into checkpoints.
//
// The saver task runs on a thread of its own for the whole recording (it blocks on its
// channel and on the encoder). It ends when the chunk channel is closed and drained, when
// it finds the recording flag false at the arrival of a chunk, or when the
// `RecordingSaver` is destroyed; its end is signalled so that the finalisation can wait
// for every queued window to be saved.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_chunk.h"
#include "audio/recording_state.h"
#include "audio/saving/exit_checkpoint.h"
#include "audio/saving/incremental_saver.h"
#include "audio/saving/meeting_metadata.h"
#include "audio/saving/transcript_file.h"
#include "core/channel.h"
#include "core/clock.h"
#include "core/guarded.h"

namespace velmora::audio {

// A one-shot "it has ended" signal that others can wait for.
class EndSignal {
 public:
  void set();
  bool is_set() const;
  // True once set; false when `deadline` passed or `stop` fired first.
  bool wait_until(std::chrono::steady_clock::time_point deadline, std::stop_token stop = {}) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any cv_;
  bool set_ = false;
};

// The program exit's request to a running saver task: write what it holds as one more
// checkpoint and save nothing after it. Made by the `RecordingSaver`, shared with its task.
struct ExitCheckpointRequest {
  std::stop_source asked;            // fired by the exit
  std::atomic<bool> handled{false};  // the task took the request (wrote, or had nothing to write)
  ExitCheckpointOutcome outcome;     // what the task's writing came to; set before `done`
  EndSignal done;                    // the task took the request, or ended without it
};

// What the saver task tells the user about its checkpoints: that they cannot be
// written (the first failure after they could), and that they can again (the first
// success after a failure).
struct SavingNotice {
  enum class Kind { Failing, Resumed };
  Kind kind = Kind::Failing;
  std::string error;              // Failing: why the checkpoint could not be written
  double unsaved_seconds = 0.0;   // Failing: the audio waiting for the disk now
  double room_seconds = 0.0;      // Failing: how much more may wait before the recording ends
  double written_seconds = 0.0;   // Resumed: the audio that had waited and is in files now
  std::filesystem::path folder;   // the folder whose disk needs the room (the meeting folder)
};
// Called on the saver task's thread; it must not wait for the recording or its stop.
using SavingNoticeCallback = std::function<void(const SavingNotice&)>;

// What the saver task is handed when it starts.
struct SaverTaskInputs {
  SharedIncrementalSaver saver;  // null: no checkpoint saver
  core::Receiver<AudioChunk> chunks;
  std::shared_ptr<core::Guarded<bool>> recording_flag;
  core::Sender<std::vector<float>> buffer_return;  // emptied sample storage goes back here
  std::shared_ptr<RecordingState> state;
  bool save_audio = true;
  std::shared_ptr<ExitCheckpointRequest> exit_checkpoint;  // null: never asked
  SavingNoticeCallback notices;  // empty: nobody is told
};

// The saver task's loop. Returns when the channel is closed and drained, when the
// recording flag is found false at the arrival of a chunk, or when `stop` fires. Samples
// still buffered stay in the saver for the finalisation.
// A checkpoint that cannot be written does not end the recording: its audio stays in the
// saver (see `IncrementalAudioSaver::save_checkpoint`) and the next attempt comes once
// another checkpoint's worth of audio has arrived, never sooner; the first failure of a
// run of them and the first success after one are told through `notices` while the
// recording runs. Only when the audio not in a file reaches the saver's
// `max_unsaved_samples` does the task report SaveFailed (at most once), which ends the
// recording.
// When the exit asks, it first saves every window already queued for it, then writes its
// buffer as one more checkpoint and from then on drops what arrives (so that no
// checkpoint is left half written when the process ends).
void run_recording_saver_task(SaverTaskInputs inputs, std::stop_token stop = {});

class RecordingSaver {
 public:
  // `clock` gives the folder's and the metadata's times; `saver_options` configure the
  // checkpoint saver that `init_meeting_folder` makes.
  explicit RecordingSaver(std::shared_ptr<core::Clock> clock = core::system_clock(),
                          IncrementalSaverOptions saver_options = {});
  ~RecordingSaver();  // stops the saver task (killing an encode in progress) and joins it
  RecordingSaver(const RecordingSaver&) = delete;
  RecordingSaver& operator=(const RecordingSaver&) = delete;

  core::Guarded<std::optional<std::string>> meeting_name;  // set before the start
  core::Guarded<std::optional<std::filesystem::path>> meeting_folder;
  core::Guarded<std::optional<MeetingMetadata>> metadata;
  core::Guarded<SharedIncrementalSaver> checkpoint_saver;  // null: none
  // True while the saver task may take chunks.
  std::shared_ptr<core::Guarded<bool>> recording_flag = std::make_shared<core::Guarded<bool>>(false);
  SharedTranscriptHistory transcript_history = std::make_shared<TranscriptHistory>();
  // Given to the saver task when it starts (set it before).
  core::Guarded<SavingNoticeCallback> saving_notices;
  // Set by the finalisation once it has written the audio the saver held as the last
  // checkpoint (or failed to): from then on the exit has nothing to write.
  EndSignal last_checkpoint_done;

  // The sending side of the saver channel, for the pipeline. The first call hands it
  // over; later calls answer a detached sender. The task sees the end of the channel
  // once every sender is gone.
  core::Sender<AudioChunk> take_chunk_sender();

  // Creates the meeting folder in `base_folder` (with ".checkpoints", its recovery record
  // (recovery_record.h; a failure to write it is only logged) and a checkpoint saver when
  // `auto_save`) and writes its first metadata.json with status "recording".
  // On a metadata failure the folder (and saver) stay but `meeting_folder` and
  // `metadata` are left unset. Errors: the folder's, "Checkpoints directory does not
  // exist: <path>", or the metadata writer's.
  std::expected<void, std::string> init_meeting_folder(const std::filesystem::path& base_folder,
                                                       const std::string& name, bool auto_save);

  // Sets the recording flag and starts the saver task on its own thread with the
  // checkpoint saver (if any) and the channel's receiving side, and beside it, for as long
  // as it runs, the watch that keeps the recording's progress in the data folder while the
  // task is behind (`IncrementalSaverOptions::behind_record_interval`). Fails when the
  // task was already started ("Recording saver task already started").
  std::expected<void, std::string> start_saver_task(core::Sender<std::vector<float>> buffer_return,
                                                    std::shared_ptr<RecordingState> state, bool save_audio);

  // Waits until the saver task has ended (true; also when it never started), or until
  // `deadline` / `stop` (false).
  bool wait_for_saver_task_end(std::chrono::steady_clock::time_point deadline, std::stop_token stop = {}) const;

  // At the program's exit: the audio held for the checkpoints (the windows queued for the
  // saver task and the samples of its buffer) is written as one more checkpoint, and
  // nothing is saved after it (see `write_held_audio_at_exit`: where the meeting folder
  // refuses it, into the data folder, and what no folder takes is recorded for the
  // recovery). The folder is not finalised: the recovery joins the checkpoints later.
  // Without automatic saving there is nothing to do; once the finalisation has taken the
  // saver, this waits (by `deadline`) for the finalisation's own last checkpoint, not for
  // its join (the stop tells its own losses). Returns by `deadline`; `finished` false when
  // it gave up (a checkpoint the task is writing may still be written meanwhile; an encode
  // of its own, once the task has ended, is stopped, leaves no file, and counts as not
  // written). Given up, `unwritten_seconds` counts what the recording held when the exit
  // asked (taken in by the task, or still queued for it: a task held by a slow disk
  // leaves the windows that came meanwhile waiting) less what reached a file by the give-up.
  ExitCheckpointOutcome checkpoint_for_exit(std::chrono::steady_clock::time_point deadline);

  const core::Clock& clock() const { return *clock_; }

 private:
  std::shared_ptr<core::Clock> clock_;
  IncrementalSaverOptions saver_options_;
  core::Guarded<core::Sender<AudioChunk>> chunk_sender_;
  core::Guarded<std::optional<core::Receiver<AudioChunk>>> chunk_receiver_;
  core::QueueWatch<AudioChunk> queued_chunks_;  // the windows waiting for the saver task
  std::shared_ptr<EndSignal> task_end_;
  std::shared_ptr<ExitCheckpointRequest> exit_checkpoint_ = std::make_shared<ExitCheckpointRequest>();
  std::jthread task_thread_;
};

}  // namespace velmora::audio
