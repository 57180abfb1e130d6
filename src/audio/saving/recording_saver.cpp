#include "audio/saving/recording_saver.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "audio/saving/checkpoint_fallback.h"
#include "audio/saving/meeting_folder.h"
#include "audio/saving/recovery_record.h"
#include "core/log.h"
#include "core/thread.h"
#include "core/time_format.h"

namespace velmora::audio {
namespace {

constexpr const char* kRecordingSaverTarget = "app_lib::audio::recording_saver";

// Hands emptied sample storage back to the pipeline; freed when nobody takes it.
void return_storage(core::Sender<std::vector<float>>& buffer_return, std::vector<float> samples) {
  samples.clear();
  (void)buffer_return.try_send(std::move(samples));
}

// A stop token that fires once `deadline` has passed, for as long as this lives: it
// bounds an encode that the exit runs itself.
class StopAtDeadline {
 public:
  explicit StopAtDeadline(std::chrono::steady_clock::time_point deadline) {
    if (deadline == std::chrono::steady_clock::time_point::max()) return;
    timer_ = core::start_thread("exit-deadline", [this, deadline](std::stop_token ended) {
      if (!core::sleep_until(deadline, ended)) source_.request_stop();
    });
  }
  std::stop_token token() const { return source_.get_token(); }

 private:
  std::stop_source source_;
  std::jthread timer_;  // after the source it fires; stopped and joined first
};

// Tells the user, while the recording runs, what became of its checkpoints.
void tell(const SaverTaskInputs& in, const SavingNotice& notice) {
  if (!in.notices || (in.state && !in.state->is_recording.load())) return;
  in.notices(notice);
}

// The exit's request, taken by the task once every window queued before it is saved.
void take_exit_request(SaverTaskInputs& in, std::stop_token stop) {
  if (in.save_audio && in.saver) {
    auto lock = in.saver->lock_until(std::chrono::steady_clock::time_point::max(), stop);
    // The finalisation clears the flag before it takes the saver: then it writes the rest,
    // and the exit waits for that itself.
    if (!lock.owns_lock() || !in.recording_flag->get()) {
      in.exit_checkpoint->done.set();
      return;
    }
    in.exit_checkpoint->outcome = write_held_audio_at_exit(in.saver->saver, stop);
  }
  in.exit_checkpoint->handled = true;
  in.exit_checkpoint->done.set();
}

// The samples of the windows waiting for the saver task. What the recording holds is what
// the task has taken in (as it last published) read first, plus this: in that order, a
// window the task takes meanwhile is counted in neither, never in both, and the figure
// errs low by a window at most.
std::uint64_t queued_samples(const core::QueueWatch<AudioChunk>& queued) {
  return queued.total([](const AudioChunk& chunk) { return chunk.samples.size(); });
}

// At an exit that gave up on the saver task: the windows still queued for it are in no
// record the task keeps (it writes its records once it has taken what is queued), so the
// recovery would not know of them. The data folder's record for the meeting takes the
// recording's whole progress; the recovery reads the furthest any record says. Only the
// saver's fixed figures are read here: the task may still hold the saver.
void record_queued_at_give_up(const IncrementalAudioSaver& saver, RecordingProgress progress,
                              double unwritten_seconds) {
  if (saver.fallback_root.empty()) return;
  auto folder = write_fallback_record(saver.fallback_root, saver.meeting_folder,
                                      recovery_record_of(saver, progress, unwritten_seconds));
  if (folder) {
    VL_WARN(kRecordingSaverTarget,
            "{:.2f}s of the recording were not written by the exit; recorded for the recovery in {}", unwritten_seconds,
            folder->string());
  } else {
    VL_ERROR(kRecordingSaverTarget,
             "{:.2f}s of the recording were not written by the exit, and no record of it could be kept: {}",
             unwritten_seconds, folder.error());
  }
}

// While the saver task is behind, at least `interval` of audio waiting for it (a disk
// that takes seconds a write holds the task, and the windows that come meanwhile wait in
// its queue), the records it keeps itself do not know of what waits. Every `interval`
// while that lasts, and the recording has gone further than last time (more audio, or a
// file the task wrote meanwhile), the recording's whole progress goes into the data
// folder's record for the meeting, which the recovery after a crash reads as the furthest
// any record says; the finalisation removes it once everything is in the meeting's file.
// Only the saver's fixed figures and its published progress are read here: the task
// holds the saver.
void keep_progress_while_behind(const SharedIncrementalSaver& shared, const core::QueueWatch<AudioChunk>& queued,
                                std::chrono::milliseconds interval, std::stop_token stop) {
  const IncrementalAudioSaver& saver = shared->saver;
  const std::uint64_t behind = static_cast<std::uint64_t>(interval.count()) * saver.sample_rate / 1000;
  std::optional<RecordingProgress> kept;  // the recording's progress last kept
  bool was_behind = false;
  for (;;) {
    if (core::sleep_until(std::chrono::steady_clock::now() + interval, stop)) return;
    const auto& published = *saver.published;
    const std::uint64_t taken_in = published.captured_samples.load(std::memory_order_relaxed);
    const std::uint64_t waiting = queued_samples(queued);
    if (waiting < behind) {
      was_behind = false;
      continue;
    }
    std::optional<RecordingProgress> furthest = kept;
    keep_furthest(furthest,
                  RecordingProgress{taken_in + waiting, published.saved_samples.load(std::memory_order_relaxed),
                                    published.checkpoint_count.load(std::memory_order_relaxed)});
    if (furthest == kept) continue;
    auto folder =
        write_fallback_record(saver.fallback_root, saver.meeting_folder, recovery_record_of(saver, *furthest));
    if (!folder) {
      if (!was_behind) {
        VL_ERROR(kRecordingSaverTarget, "The recording saver is {:.1f}s behind, and its progress could not be kept: {}",
                 static_cast<double>(waiting) / saver.sample_rate, folder.error());
      }
      was_behind = true;
      continue;
    }
    if (!was_behind) {
      VL_WARN(kRecordingSaverTarget, "The recording saver is {:.1f}s behind; the recording's progress is kept in {}",
              static_cast<double>(waiting) / saver.sample_rate, folder->string());
    }
    was_behind = true;
    kept = furthest;
  }
}

}  // namespace

void EndSignal::set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  cv_.notify_all();
}

bool EndSignal::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool EndSignal::wait_until(std::chrono::steady_clock::time_point deadline, std::stop_token stop) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_until(lock, stop, deadline, [&] { return set_; });
}

void run_recording_saver_task(SaverTaskInputs in, std::stop_token stop) {
  VL_INFO(kRecordingSaverTarget, "Recording saver accumulation task started (save_audio: {})", in.save_audio);
  bool reported = false;
  bool failing = false;       // the last try failed
  std::size_t since_try = 0;  // samples that came since the last try
  // The receive wakes for the task's own stop and, once the queue is empty, for the exit's
  // request; after that request nothing more is saved.
  std::stop_source wake;
  auto wake_up = [&wake] { wake.request_stop(); };
  std::stop_callback wake_on_stop(stop, wake_up);
  std::optional<std::stop_callback<decltype(wake_up)>> wake_on_exit;
  if (in.exit_checkpoint) wake_on_exit.emplace(in.exit_checkpoint->asked.get_token(), wake_up);
  bool sealed = false;
  for (;;) {
    auto chunk = in.chunks.recv(sealed ? stop : wake.get_token());
    if (!chunk) {
      if (chunk.error() != core::RecvError::Cancelled || stop.stop_requested() || sealed) break;
      take_exit_request(in, stop);
      sealed = true;
      continue;
    }
    if (sealed) {
      return_storage(in.buffer_return, std::move(chunk->samples));
      continue;
    }
    if (!in.recording_flag->get()) break;  // the chunk is dropped

    if (!in.save_audio || !in.saver) {
      if (in.save_audio) VL_ERROR(kRecordingSaverTarget, "Incremental saver not available while accumulating");
      return_storage(in.buffer_return, std::move(chunk->samples));
      continue;
    }

    auto lock = in.saver->lock_until(std::chrono::steady_clock::time_point::max(), stop);
    if (!lock.owns_lock()) break;
    // The finalisation may have taken the saver while this chunk waited for the lock.
    if (!in.recording_flag->get()) break;
    auto& saver = in.saver->saver;
    saver.buffer.insert(saver.buffer.end(), chunk->samples.begin(), chunk->samples.end());
    since_try += chunk->samples.size();
    // The record says what has come in, once the windows queued are taken (a kill then
    // leaves it true to the last window).
    if (in.chunks.size() == 0) {
      saver.keep_record_current();
    } else {
      saver.publish_progress();
    }
    // After a failure the next try waits for another checkpoint's worth of audio, also
    // when the failure left the buffer full (an encoder error).
    std::optional<SavingNotice> notice;
    bool end_recording = false;
    if (saver.checkpoint_due() && (!failing || since_try >= saver.samples_per_checkpoint)) {
      since_try = 0;
      const std::size_t waiting = saver.held_samples();  // what earlier tries could not write
      if (auto saved = saver.save_checkpoint(stop); saved) {
        saver.buffer.clear();
        if (failing && saver.held.empty()) {
          failing = false;
          const double seconds = static_cast<double>(waiting) / saver.sample_rate;
          VL_INFO(kRecordingSaverTarget, "Checkpoints are written again; {:.2f}s of audio that waited are saved", seconds);
          notice.emplace();
          notice->kind = SavingNotice::Kind::Resumed;
          notice->written_seconds = seconds;
          notice->folder = saver.meeting_folder;
        }
      } else {
        // Nothing is lost: what could not be written stays in the saver for the next try.
        VL_ERROR(kRecordingSaverTarget, "Failed to add chunk to incremental saver: {}", saved.error());
        const std::size_t unsaved = saver.unsaved_samples();
        const double rate = saver.sample_rate;
        if (unsaved >= saver.max_unsaved_samples) {
          if (!reported && in.state && in.state->is_recording.load()) {
            VL_ERROR(kRecordingSaverTarget, "{:.2f}s of audio wait for the disk, the most a recording holds; ending it",
                     static_cast<double>(unsaved) / rate);
            reported = true;
            end_recording = true;
          }
        } else if (!failing) {
          notice.emplace();
          notice->kind = SavingNotice::Kind::Failing;
          notice->error = saved.error();
          notice->unsaved_seconds = static_cast<double>(unsaved) / rate;
          notice->room_seconds = static_cast<double>(saver.max_unsaved_samples - unsaved) / rate;
          notice->folder = saver.meeting_folder;
        }
        failing = true;
      }
    }
    lock.unlock();
    // SaveFailed ends the recording; its stop (on another thread) takes the saver's lock.
    if (end_recording) in.state->report_error(AudioErrorKind::SaveFailed);
    if (notice) tell(in, *notice);
    return_storage(in.buffer_return, std::move(chunk->samples));
  }
  if (in.exit_checkpoint) in.exit_checkpoint->done.set();
  VL_INFO(kRecordingSaverTarget, "Recording saver accumulation task ended");
}

RecordingSaver::RecordingSaver(std::shared_ptr<core::Clock> clock, IncrementalSaverOptions saver_options)
    : clock_(std::move(clock)), saver_options_(std::move(saver_options)) {
  auto [sender, receiver] = core::unbounded_channel<AudioChunk>();
  queued_chunks_ = receiver.watch();
  chunk_sender_.set(std::move(sender));
  chunk_receiver_.set(std::move(receiver));
}

RecordingSaver::~RecordingSaver() {
  if (task_thread_.joinable()) {
    task_thread_.request_stop();
    task_thread_.join();
  }
}

core::Sender<AudioChunk> RecordingSaver::take_chunk_sender() { return chunk_sender_.take(); }

std::expected<void, std::string> RecordingSaver::init_meeting_folder(const std::filesystem::path& base_folder,
                                                                     const std::string& name, bool auto_save) {
  auto folder = create_meeting_folder(base_folder, name, auto_save, clock_->now());
  if (!folder) return std::unexpected(folder.error());

  if (auto_save) {
    auto checkpoints = *folder / kCheckpointsDirName;
    std::error_code ec;
    if (!std::filesystem::exists(checkpoints, ec)) {
      return std::unexpected("Checkpoints directory does not exist: " + checkpoints.string());
    }
    IncrementalAudioSaver saver(*folder, saver_options_);
    // Made now, while there is room: what a full disk keeps from the files is told in it,
    // and it is kept current as the recording goes.
    auto made = create_recovery_record(checkpoints, recovery_record_of(saver));
    auto record = made ? RecoveryRecordFile::open(checkpoints) : std::unexpected(made.error());
    if (record) {
      saver.records.push_back(std::make_shared<RecoveryRecordFile>(std::move(*record)));
    } else {
      VL_WARN(kRecordingSaverTarget, "Failed to write the recovery record of {}: {}", checkpoints.string(),
              record.error());
    }
    checkpoint_saver.set(std::make_shared<LockedIncrementalSaver>(std::move(saver)));
    VL_INFO(kRecordingSaverTarget, "✅ Incremental audio saver initialized for meeting: {}", name);
  } else {
    VL_INFO(kRecordingSaverTarget, "⚠️  Skipped incremental audio saver (auto-save disabled)");
  }

  MeetingMetadata meta;
  meta.version = "1.0";
  meta.meeting_name = name;
  meta.created_at = core::format_rfc3339_auto_utc(clock_->now());
  meta.audio_file = auto_save ? kMeetingAudioFileName : "";
  meta.transcript_file = "transcripts.json";
  meta.sample_rate = kSaverSampleRate;
  meta.status = "recording";
  if (auto written = write_meeting_metadata(*folder, meta); !written) return std::unexpected(written.error());

  meeting_folder.set(*folder);
  metadata.set(std::move(meta));
  return {};
}

std::expected<void, std::string> RecordingSaver::start_saver_task(core::Sender<std::vector<float>> buffer_return,
                                                                  std::shared_ptr<RecordingState> state,
                                                                  bool save_audio) {
  auto receiver = chunk_receiver_.take();
  if (!receiver || task_thread_.joinable()) {
    return std::unexpected(std::string("Recording saver task already started"));
  }
  recording_flag->set(true);
  SaverTaskInputs inputs{checkpoint_saver.get(), std::move(*receiver), recording_flag, std::move(buffer_return),
                         std::move(state), save_audio, exit_checkpoint_, saving_notices.get()};
  auto end = std::make_shared<EndSignal>();
  task_end_ = end;
  auto shared_inputs = std::make_shared<SaverTaskInputs>(std::move(inputs));
  // The watch on a task that falls behind lives as long as the task: its end waits for it.
  std::function<std::jthread()> start_watch;
  const auto interval = saver_options_.behind_record_interval;
  if (auto shared = shared_inputs->saver;
      save_audio && shared && !shared->saver.fallback_root.empty() && interval > std::chrono::milliseconds::zero()) {
    start_watch = [shared, queued = queued_chunks_, interval] {
      return core::start_thread("saver-behind", [shared, queued, interval](std::stop_token stop) {
        keep_progress_while_behind(shared, queued, interval, stop);
      });
    };
  }
  task_thread_ = core::start_thread("recording-saver", [shared_inputs, end, start_watch](std::stop_token stop) {
    std::jthread watch = start_watch ? start_watch() : std::jthread();
    run_recording_saver_task(std::move(*shared_inputs), stop);
    watch = std::jthread();  // stopped and joined
    end->set();
  });
  return {};
}

bool RecordingSaver::wait_for_saver_task_end(std::chrono::steady_clock::time_point deadline,
                                             std::stop_token stop) const {
  if (!task_end_) return true;
  return task_end_->wait_until(deadline, stop);
}

ExitCheckpointOutcome RecordingSaver::checkpoint_for_exit(std::chrono::steady_clock::time_point deadline) {
  // What the recording holds as the exit asks.
  auto shared_at_ask = checkpoint_saver.get();
  const std::uint64_t held_at_ask =
      shared_at_ask ? shared_at_ask->saver.published->captured_samples.load(std::memory_order_relaxed) +
                          queued_samples(queued_chunks_)
                    : 0;
  // Given up, what the recording held (as the exit asked, or what the task has taken in
  // since, when more) less what the saver had written by then, as it last published.
  auto waited = [shared = std::move(shared_at_ask), held_at_ask](bool done) {
    ExitCheckpointOutcome outcome;
    outcome.finished = done;
    if (!done && shared) {
      const auto& published = *shared->saver.published;
      const auto taken_in = published.captured_samples.load(std::memory_order_relaxed);
      const auto held = std::max<std::uint64_t>(held_at_ask, taken_in);
      const auto saved = published.saved_samples.load(std::memory_order_relaxed);
      outcome.unwritten_seconds = static_cast<double>(held - std::min(held, saved)) / shared->saver.sample_rate;
      if (held > taken_in) {
        const RecordingProgress progress{held, saved, published.checkpoint_count.load(std::memory_order_relaxed)};
        record_queued_at_give_up(shared->saver, progress, outcome.unwritten_seconds);
      }
    }
    return outcome;
  };
  if (task_end_ && !task_end_->is_set()) {
    // The running task saves what is queued for it first, then writes the checkpoint.
    exit_checkpoint_->asked.request_stop();
    if (!exit_checkpoint_->done.wait_until(deadline)) return waited(false);
    if (exit_checkpoint_->handled) return exit_checkpoint_->outcome;
  }
  // No task (any more): what its buffer holds is written here, its encoder stopped at
  // the deadline (the buffer then stays as it was, and no checkpoint file is left).
  auto shared = checkpoint_saver.get();
  if (!shared) return waited(true);
  // The finalisation has taken the saver: it writes what is held itself, and may hold
  // the lock long after that for the join, which the exit need not wait for.
  if (!recording_flag->get()) return waited(last_checkpoint_done.wait_until(deadline));
  auto lock = shared->lock_until(deadline);
  if (!lock.owns_lock()) return waited(!recording_flag->get() && last_checkpoint_done.wait_until(deadline));
  if (!recording_flag->get()) {
    // The finalisation came while this waited for the saver, and waits for it in turn.
    lock.unlock();
    return waited(last_checkpoint_done.wait_until(deadline));
  }
  StopAtDeadline limit(deadline);
  return write_held_audio_at_exit(shared->saver, limit.token());
}

}  // namespace velmora::audio
