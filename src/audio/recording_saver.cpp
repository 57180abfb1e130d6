/*
 * Gathers a recording's audio on its own thread and saves it in checkpoints. Chunks go from the
 * sender through a channel to the task, which appends them to the incremental saver's buffer under
 * that saver's lock and hands emptied vectors back for reuse. The task ends when the channel does,
 * when the shared recording flag is down, or on a stop request. `init_meeting_folder` has to run
 * before `start_saver_task` if audio is to be saved.
 */
#include "audio/recording_saver.h"

#include "audio/meeting_folder.h"
#include "core/log.h"
#include "core/thread.h"
#include "core/time_format.h"

namespace velmora::audio {
namespace {

constexpr const char* kTarget = "app_lib::audio::recording_saver";

// Hands emptied sample storage back to the pipeline; freed when nobody takes it.
void return_storage(core::Sender<std::vector<float>>& buffer_return, std::vector<float> samples) {
  // `clear` keeps the capacity, which is what makes the vector worth returning. The result of the
  // send is ignored because a lost buffer holds no audio.
  samples.clear();
  (void)buffer_return.try_send(std::move(samples));
}

}  // namespace

void EndSignal::set() {
  {
    // Set under the lock so that a waiter which has just found the flag down cannot miss the
    // notification before it sleeps.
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
  // Yields the flag's value at the end of the wait: true if it is set, even right at the deadline,
  // and false if the deadline or a stop request came first.
  return cv_.wait_until(lock, stop, deadline, [&] { return set_; });
}

// Leaving the loop flushes nothing: samples short of a checkpoint stay in the saver's buffer for
// whoever takes the saver next.
void run_recording_saver_task(SaverTaskInputs in, std::stop_token stop) {
  VL_INFO(kTarget, "Recording saver accumulation task started (save_audio: {})", in.save_audio);
  bool reported = false;
  for (;;) {
    auto chunk = in.chunks.recv(stop);
    if (!chunk) break;
    if (!in.recording_flag->get()) break;  // the chunk is dropped

    // Chunks are received even when nothing is saved; otherwise the unbounded channel would keep
    // growing while the recording runs.
    if (!in.save_audio || !in.saver) {
      if (in.save_audio) VL_ERROR(kTarget, "Incremental saver not available while accumulating");
      return_storage(in.buffer_return, std::move(chunk->samples));
      continue;
    }

    // There is no real deadline, so apart from getting the lock only a stop request ends this
    // wait.
    auto lock = in.saver->lock_until(std::chrono::steady_clock::time_point::max(), stop);
    if (!lock.owns_lock()) break;
    // The finalisation may have taken the saver while this chunk waited for the lock.
    if (!in.recording_flag->get()) break;
    auto& saver = in.saver->saver;
    saver.buffer.insert(saver.buffer.end(), chunk->samples.begin(), chunk->samples.end());
    // A chunk is never split. With a threshold of 1000, 990 samples held and a chunk of 20 lead to
    // one save at 1010, after which the buffer is emptied whole.
    if (saver.buffer.size() >= saver.samples_per_checkpoint) {
      if (auto saved = saver.save_checkpoint(stop); saved) {
        saver.buffer.clear();
      } else {
        // The samples stay in the buffer; the next chunk tries the same checkpoint again.
        VL_ERROR(kTarget, "Failed to add chunk to incremental saver: {}", saved.error());
        // Reported at most once per task, however many retries fail, so one full disk does not use
        // up the state's error limits. The saver is still locked here, so callbacks run by the
        // report must not wait for that lock.
        if (!reported && in.state && in.state->is_recording.load()) {
          reported = true;
          in.state->report_error(AudioErrorKind::SaveFailed);
        }
        continue;
      }
    }
    // Unlocked first so that others waiting for the saver are not held up by the return of the
    // buffer.
    lock.unlock();
    return_storage(in.buffer_return, std::move(chunk->samples));
  }
  VL_INFO(kTarget, "Recording saver accumulation task ended");
}

RecordingSaver::RecordingSaver(std::shared_ptr<core::Clock> clock, IncrementalSaverOptions saver_options)
    : clock_(std::move(clock)), saver_options_(std::move(saver_options)) {
  // The channel exists from construction on, so chunks sent before the task starts wait in it.
  auto [sender, receiver] = core::unbounded_channel<AudioChunk>();
  chunk_sender_.set(std::move(sender));
  chunk_receiver_.set(std::move(receiver));
}

RecordingSaver::~RecordingSaver() {
  if (task_thread_.joinable()) {
    // The stop request ends the task's waits for a chunk or for the lock; without it the join
    // could block for as long as a sender stays open.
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
    // With the error code form, a failed lookup also counts as a missing directory.
    if (!std::filesystem::exists(checkpoints, ec)) {
      return std::unexpected("Checkpoints directory does not exist: " + checkpoints.string());
    }
    checkpoint_saver.set(std::make_shared<LockedIncrementalSaver>(IncrementalAudioSaver(*folder, saver_options_)));
    VL_INFO(kTarget, "✅ Incremental audio saver initialized for meeting: {}", name);
  } else {
    VL_INFO(kTarget, "⚠️  Skipped incremental audio saver (auto-save disabled)");
  }

  MeetingMetadata meta;
  meta.version = "1.0";
  meta.meeting_name = name;
  meta.created_at = core::format_rfc3339_auto_utc(clock_->now());
  meta.audio_file = auto_save ? kMeetingAudioFileName : "";
  meta.transcript_file = "transcripts.json";
  meta.sample_rate = kSaverSampleRate;
  meta.status = "recording";
  // The two members below are set only after the file has been written, so a failed write leaves
  // both unchanged.
  if (auto written = write_meeting_metadata(*folder, meta); !written) return std::unexpected(written.error());

  meeting_folder.set(*folder);
  metadata.set(std::move(meta));
  return {};
}

std::expected<void, std::string> RecordingSaver::start_saver_task(core::Sender<std::vector<float>> buffer_return,
                                                                  std::shared_ptr<RecordingState> state,
                                                                  bool save_audio) {
  // The receiver can be taken only once, so a second start fails here, before it touches the flag.
  auto receiver = chunk_receiver_.take();
  if (!receiver || task_thread_.joinable()) {
    return std::unexpected(std::string("Recording saver task already started"));
  }
  // Raised before the thread starts, because the task quits on the first chunk it receives while
  // the flag is down.
  recording_flag->set(true);
  SaverTaskInputs inputs{checkpoint_saver.get(), std::move(*receiver), recording_flag, std::move(buffer_return),
                         std::move(state), save_audio};
  auto end = std::make_shared<EndSignal>();
  task_end_ = end;
  auto shared_inputs = std::make_shared<SaverTaskInputs>(std::move(inputs));
  task_thread_ = core::start_thread("recording-saver", [shared_inputs, end](std::stop_token stop) {
    run_recording_saver_task(std::move(*shared_inputs), stop);
    // Set after the task function has returned, so a waiter that sees it knows that no more chunks
    // will be processed.
    end->set();
  });
  return {};
}

bool RecordingSaver::wait_for_saver_task_end(std::chrono::steady_clock::time_point deadline,
                                             std::stop_token stop) const {
  // With no task started there is nothing to wait for. A false result leaves the thread running.
  if (!task_end_) return true;
  return task_end_->wait_until(deadline, stop);
}

}  // namespace velmora::audio
