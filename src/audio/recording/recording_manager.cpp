/*
 * Builds, starts and tears down one recording by tying the saver, shared state, capture streams,
 * pipeline and device monitor together. Captured audio goes from the streams through the shared
 * state to the pipeline, which sends windows to the saver and, when asked for, chunks to the live
 * transcription; used buffers come back from the saver. `start` works from the far end of that
 * path to the near one, so the receivers stand before their sources, and `stop_with_flush`
 * silences the sources first. A manager is started once; after a failed start a new one is needed.
 */
#include "audio/recording/recording_manager.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "audio/devices/discovery.h"
#include "audio/recording/device_reconnect.h"
#include "core/log.h"

namespace velmora::audio {
namespace {

constexpr const char* kRecordingManagerTarget = "app_lib::audio::recording_manager";
constexpr const char* kSaverTarget = "app_lib::audio::recording_saver";

constexpr std::uint32_t kCaptureRate = 48'000;
// The pipeline thread gets this head start before any audio can arrive.
constexpr auto kPipelineHeadStart = std::chrono::milliseconds(50);

// These placeholders reach only the pipeline; the metadata is filled from the device pointers,
// where a missing device stays empty.
constexpr const char* kNoMicrophone = "No Microphone";
constexpr const char* kNoSystemAudio = "No System Audio";

std::optional<AudioDevice> device_value(const std::shared_ptr<const AudioDevice>& device) {
  if (!device) return std::nullopt;
  return *device;
}

// A lister given by the caller is kept. The default one holds its own reference to the host, which
// therefore lives as long as the lister does.
DeviceMonitor::Options monitor_options(DeviceMonitor::Options options,
                                       const std::shared_ptr<platform::AudioHost>& host) {
  if (!options.list_devices) {
    options.list_devices = [host] { return list_windows_audio_devices(*host); };
  }
  return options;
}

}  // namespace

void RecordingManagerDeleter::operator()(RecordingManager* manager) const { delete manager; }

// `state_` has to be declared before `stream_manager_`, which is built from it, since members are
// initialised in declaration order. `options.audio_host` is only copied here because the body
// needs it again for the monitor.
RecordingManager::RecordingManager(std::filesystem::path recordings_folder, RecordingManagerOptions options)
    : recordings_folder_(std::move(recordings_folder)),
      runtime_(options.runtime ? options.runtime : &core::Runtime::global()),
      recording_saver_(options.clock, options.saver_options),
      state_(std::make_shared<RecordingState>(options.clock)),
      stream_manager_(state_, options.audio_host ? options.audio_host : platform::system_audio_host()),
      pipeline_manager_(std::move(options.make_detector)) {
  auto host = options.audio_host ? options.audio_host : platform::system_audio_host();
  auto monitoring = monitor_options(std::move(options.device_monitor), host);
  // The recording takes its own devices up again when they return, whoever started it.
  monitoring.on_event = [recording = std::weak_ptr<RecordingState>(state_), also = std::move(monitoring.on_event),
                         changed = options.on_capture_change](const DeviceEvent& event) {
    // The caller's handler was moved into this one before the assignment replaced it, and it sees
    // the event first, ahead of the attempt that may block. The weak pointer keeps the monitor
    // from prolonging the life of the recording's state.
    if (also) also(event);
    take_up_returned_device(recording, event, changed);
  };
  auto [monitor, events] = DeviceMonitor::create(std::move(monitoring));
  device_monitor_ = std::move(monitor);
  device_events_ = std::move(events);
  // Cleared by the state's clean-up, before the monitor goes.
  state_->stream_lost_callback.set(
      [monitor = device_monitor_.get(), changed = std::move(options.on_capture_change)](DeviceType role) {
        monitor->report_lost(role == DeviceType::Microphone ? DeviceRole::Microphone : DeviceRole::SystemAudio);
        if (changed) changed();
      });
}

RecordingManagerPtr RecordingManager::create(std::filesystem::path recordings_folder,
                                             RecordingManagerOptions options) {
  return RecordingManagerPtr(new RecordingManager(std::move(recordings_folder), std::move(options)));
}

RecordingManager::~RecordingManager() {
  // First no more audio: the state's sender goes, then the streams and their callbacks.
  // The members follow in reverse order; the pipeline thread, if still running, ends by
  // itself once its capture channel has lost the manager's sender too.
  state_->cleanup();
  stop_all_audio_streams(stream_manager_);
}

// Prepares the saver's side and returns the two channel ends the pipeline needs: the sender for
// windows and the receiver on which the saver hands buffers back. Folder and task failures are
// logged but do not end the start, so a recording can run on without its folder.
RecordingManager::SaverEnds RecordingManager::start_accumulation(bool auto_save) {
  if (auto_save) {
    VL_INFO(kSaverTarget, "Initializing incremental audio saver for recording (auto-save ENABLED)");
  } else {
    VL_INFO(kSaverTarget, "Starting recording without audio saving (auto-save DISABLED - transcripts only)");
  }
  SaverEnds ends;
  ends.windows = recording_saver_.take_chunk_sender();
  auto [return_tx, return_rx] = core::unbounded_channel<std::vector<float>>();
  ends.buffer_return = std::move(return_rx);

  // Has to precede the saver task, which is spawned with the checkpoint saver that belongs to the
  // folder. Without a meeting name no folder is made here.
  if (auto name = recording_saver_.meeting_name.get()) {
    if (auto made = recording_saver_.init_meeting_folder(recordings_folder_, *name, auto_save); !made) {
      VL_ERROR(kSaverTarget, "Failed to initialize meeting folder: {}", made.error());
    } else if (auto_save) {
      VL_INFO(kSaverTarget, "Successfully initialized meeting folder with checkpoints");
    } else {
      VL_INFO(kSaverTarget, "Successfully initialized meeting folder (transcripts only)");
    }
  }

  // Sets the recording flag, then spawns the task with the checkpoint saver (if any).
  // It cannot have been started before: `start` runs once.
  if (auto spawned = recording_saver_.start_saver_task(std::move(return_tx), state_, auto_save); !spawned) {
    VL_ERROR(kSaverTarget, "{}", spawned.error());
  }
  return ends;
}

void RecordingManager::record_device_names(const std::shared_ptr<const AudioDevice>& microphone,
                                           const std::shared_ptr<const AudioDevice>& system) {
  std::optional<MeetingMetadata> updated;
  {
    // The lock covers only the change and a copy; the file is written from the copy, so others
    // needing the metadata do not wait for the disk.
    auto metadata = recording_saver_.metadata.lock();
    if (!metadata->has_value()) return;
    // The placeholder names of missing devices are never stored.
    (*metadata)->devices.microphone = microphone ? std::optional<std::string>(microphone->name) : std::nullopt;
    (*metadata)->devices.system_audio = system ? std::optional<std::string>(system->name) : std::nullopt;
    updated = **metadata;
  }
  auto folder = recording_saver_.meeting_folder.get();
  if (!folder) return;
  if (auto written = write_meeting_metadata(*folder, *updated); !written) {
    VL_WARN(kSaverTarget, "Failed to update metadata with device info: {}", written.error());
  }
}

std::size_t RecordingManager::active_streams() const {
  return static_cast<std::size_t>(stream_manager_.has_microphone_stream()) +
         static_cast<std::size_t>(stream_manager_.has_system_stream());
}

std::expected<std::optional<core::Receiver<AudioChunk>>, std::string> RecordingManager::start(
    std::shared_ptr<const AudioDevice> microphone, std::shared_ptr<const AudioDevice> system, bool auto_save,
    bool live_transcription) {
  VL_INFO(kRecordingManagerTarget, "Starting recording manager (auto_save: {}, live_transcription: {})", auto_save,
          live_transcription);
  if (started_) return std::unexpected(std::string("Recording manager already started"));
  // Set before the work, so a failed start cannot be repeated on this manager: by then the saver's
  // sender may be taken and its task running.
  started_ = true;

  try {
    // Stays empty without live transcription; the caller then gets success with no receiver, and
    // the pipeline a default-made sender.
    std::optional<core::Receiver<AudioChunk>> transcription_rx;
    core::Sender<AudioChunk> transcription_tx;
    if (live_transcription) {
      auto [tx, rx] = core::bounded_channel<AudioChunk>(kTranscriptionQueueCapacity);
      transcription_tx = std::move(tx);
      transcription_rx = std::move(rx);
    }

    SaverEnds saver_ends = start_accumulation(auto_save);
    if (auto folder = recording_saver_.meeting_folder.get()) {
      transcript_writer_ =
          std::make_unique<TranscriptFileWriter>(recording_saver_.transcript_history, *folder, *runtime_);
    }

    state_->start();

    PipelineStartInputs pipeline;
    pipeline.state = state_;
    pipeline.microphone_name = microphone ? microphone->name : kNoMicrophone;
    pipeline.microphone_kind = microphone ? detect_device_kind(microphone->name, kCaptureRate) : DeviceKind::Unknown;
    pipeline.system_name = system ? system->name : kNoSystemAudio;
    pipeline.system_kind = system ? detect_device_kind(system->name, kCaptureRate) : DeviceKind::Unknown;

    record_device_names(microphone, system);

    // Moving the ends leaves no sender behind in this function; a leftover copy would keep a
    // channel open, and its receiver would not see the end when the pipeline finishes.
    pipeline.transcription_sender = std::move(transcription_tx);
    pipeline.saver_sender = std::move(saver_ends.windows);
    pipeline.buffer_return = std::move(saver_ends.buffer_return);
    if (auto started = pipeline_manager_.start(std::move(pipeline)); !started) {
      // The channel ends went with `pipeline`; the saver task sees the end of its channel.
      VL_ERROR(kRecordingManagerTarget, "Failed to start audio pipeline: {}", started.error());
      state_->stop();
      return std::unexpected(started.error());
    }

    std::this_thread::sleep_for(kPipelineHeadStart);

    if (auto opened = start_audio_streams(device_value(microphone), device_value(system), stream_manager_);
        !opened) {
      return std::unexpected(opened.error());
    }

    // Comes last, with the chosen streams already open; a monitor that fails costs only the notice
    // of lost and returning devices, so the recording goes on.
    if (auto monitoring = device_monitor_->start(device_value(microphone), device_value(system)); !monitoring) {
      VL_WARN(kRecordingManagerTarget, "Failed to start device monitoring: {}", monitoring.error());
    } else {
      VL_INFO(kRecordingManagerTarget, "✅ Device monitoring started");
    }

    VL_INFO(kRecordingManagerTarget, "Recording manager started successfully with {} active streams", active_streams());
    return transcription_rx;
  } catch (const std::exception& e) {
    // Thread creation and allocation failures: whatever start made so far is released
    // with its locals and, for the rest, when the manager is destroyed.
    VL_ERROR(kRecordingManagerTarget, "Failed to start recording manager: {}", e.what());
    state_->stop();
    return std::unexpected("Failed to start recording manager: " + std::string(e.what()));
  }
}

// The order matters: the monitor is stopped first so that it takes no returning device up during
// the stop, then the state and the streams, so that no new audio arrives behind the flush.
void RecordingManager::stop_with_flush(std::chrono::milliseconds transcript_write_limit) {
  if (device_monitor_) device_monitor_->stop();
  state_->stop();
  stop_all_audio_streams(stream_manager_);
  VL_INFO(kRecordingManagerTarget, "🚀 Using FORCE FLUSH to eliminate pipeline accumulation delays");
  pipeline_manager_.force_flush();
  // Kept behind the flush because the clean-up drops the state's audio sender and clears the
  // callback that points at the monitor.
  state_->cleanup();
  // The last incremental write must not land after the final save's.
  if (transcript_writer_) (void)transcript_writer_->wait_idle(transcript_write_limit);
}

void RecordingManager::record_transcript_segment(TranscriptFileSegment segment) {
  {
    auto& history = *recording_saver_.transcript_history;
    std::lock_guard lock(history.mutex);
    auto& list = history.segments;
    // Sequence numbers identify segments: with 1, 2 and 3 stored, another 2 replaces the stored
    // one in its place and the total stays 3, while a 4 is appended.
    auto same = std::find_if(list.begin(), list.end(),
                             [&](const TranscriptFileSegment& s) { return s.sequence_id == segment.sequence_id; });
    if (same != list.end()) {
      *same = std::move(segment);
      VL_INFO(kSaverTarget, "Updated transcript segment {} (seq: {}) - total segments: {}", same->id,
              same->sequence_id, list.size());
    } else {
      list.push_back(std::move(segment));
      VL_INFO(kSaverTarget, "Added new transcript segment {} (seq: {}) - total segments: {}", list.back().id,
              list.back().sequence_id, list.size());
    }
  }
  // Asked for after the lock is released, so this thread does not hold the history while it calls
  // the writer. Without a meeting folder there is no writer, and the segment goes into the history
  // only.
  if (transcript_writer_) transcript_writer_->request_write();
}

}  // namespace velmora::audio
