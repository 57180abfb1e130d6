/*
 * Opens, replaces and stops the microphone and system audio streams of a recording. A stream's
 * data callback passes its blocks, converted to float where needed, to an `AudioCapture`; start
 * and end marks travel on the same capture channel, so the receiver sees them in order with the
 * audio. The manager keeps at most one stream per role under `mutex_`. Opening happens with that
 * mutex held, whereas stopping first swaps the stream out and then waits for its capture thread
 * without the mutex.
 */
#include "audio/capture/audio_streams.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "audio/capture/capture_processing.h"
#include "audio/capture/sample_conversion.h"
#include "audio/devices/device_lookup.h"
#include "audio/stream_error.h"
#include "core/log.h"

namespace velmora::audio {
namespace {

constexpr const char* kAudioStreamsTarget = "app_lib::audio::stream";

// Tells the pipeline, in order with the stream's chunks on the capture channel, that a
// stream of `role` starts or has ended. Nothing happens once the channel is gone (the
// recording is stopping).
void send_mark(RecordingState& state, DeviceType role, StreamMark kind) {
  // A mark is an `AudioChunk` that carries only its kind, role and time; the time falls back to 0
  // when the state has no elapsed time to give.
  AudioChunk mark;
  mark.mark = kind;
  mark.device_type = role;
  mark.timestamp = state.elapsed_seconds().value_or(0.0);
  auto sender = state.audio_sender.lock();
  if (*sender) (void)sender->try_send(std::move(mark));
}

// Stops the stream in `slot` and leaves the slot empty; an empty slot sends no mark. The order
// matters: the meter reference and the stop time are taken before the reset destroys the stream,
// and Ended is sent after it, when the capture thread can add no more chunks. A failed pause is
// only logged, since the reset ends the stream anyway. A stream that failed earlier has already
// sent its own Ended from the error callback.
void stop_stream(std::optional<AudioStream>& slot, DeviceType role, RecordingState& state) {
  if (!slot) return;
  const core::Clock& clock = state.clock();
  VL_INFO(kAudioStreamsTarget, "Stopping audio stream for device: {}", slot->device()->name);
  if (auto paused = slot->stream().pause(); !paused) {
    VL_WARN(kAudioStreamsTarget, "Failed to pause stream before drop: {}", paused.error());
  }
  VL_INFO(kAudioStreamsTarget, "Stream paused, now dropping to release callbacks");
  const auto stopped_at = clock.steady_now();
  auto meter = slot->meter();
  slot.reset();  // waits for the capture thread, then drops the device reference
  VL_INFO(kAudioStreamsTarget, "Audio stream stopped and device reference dropped");
  if (meter) meter->log_summary(stopped_at);
  send_mark(state, role, StreamMark::Ended);
}

}  // namespace

const CaptureBackend& current_capture_backend() {
  static const CaptureBackend backend{"pulseaudio", "PulseAudio", "Default system audio capture"};
  return backend;
}

AudioStreamManager::AudioStreamManager(std::shared_ptr<RecordingState> state, std::shared_ptr<platform::AudioHost> host)
    : state_(std::move(state)), host_(std::move(host)) {}

AudioStreamManager::~AudioStreamManager() { stop_all_audio_streams(*this); }

bool AudioStreamManager::has_microphone_stream() const {
  std::lock_guard lock(mutex_);
  return microphone_.has_value();
}

bool AudioStreamManager::has_system_stream() const {
  std::lock_guard lock(mutex_);
  return system_.has_value();
}

// Unlike the `has_` queries this looks at the failure flag too: a stream whose error callback ran
// stays in its slot until it is stopped or replaced, so it counts as present but not as capturing.
bool AudioStreamManager::capturing(DeviceType role) const {
  std::lock_guard lock(mutex_);
  const std::optional<AudioStream>& slot = role == DeviceType::Microphone ? microphone_ : system_;
  return slot && !slot->failed();
}

// Opens `device` for one role and returns the stream already playing. The configuration is looked
// up and its sample format checked before anything is built, so an unsupported format costs no
// stream and sends no mark.
std::expected<AudioStream, std::string> create_audio_stream(platform::AudioHost& host, const AudioDevice& device,
                                                            DeviceType device_type,
                                                            std::shared_ptr<RecordingState> state) {
  const CaptureBackend& backend = current_capture_backend();
  const bool is_system = device_type == DeviceType::System;
  VL_INFO(kAudioStreamsTarget, "🎵 Stream: Creating audio stream for device: {} with backend: {}, device_type: {}", device.name,
          backend.display_name, display_text(device_type));
  VL_INFO(kAudioStreamsTarget, "🎵 Stream: use_core_audio = {}, device_type == System: {}", false, is_system);
  VL_INFO(kAudioStreamsTarget, "🎵 Stream: Using {} capture for device: {}", backend.display_name, device.name);
  VL_INFO(kAudioStreamsTarget, "🎵 Stream: {} opens {} on {}", backend.display_name, device.name,
          is_system ? "the output's monitor (loopback)" : "the input device");

  auto selection = find_device_config(host, device);
  if (!selection) return std::unexpected(selection.error());
  const platform::StreamConfig config = selection->config;
  const char* format_name = platform::to_string(config.sample_format);
  VL_INFO(kAudioStreamsTarget, "Audio config - Sample rate: {}, Channels: {}, Format: {}", config.sample_rate, config.channels,
          format_name);
  if (!is_capture_format(config.sample_format)) {
    return std::unexpected(fmt::format("Unsupported sample format: {}", format_name));
  }

  // One copy of the device is shared by the capture, the error callback and the returned stream,
  // so none of them depends on the caller's reference.
  auto shared_device = std::make_shared<const AudioDevice>(device);
  auto capture = std::make_shared<AudioCapture>(shared_device, device_type, config.sample_rate, config.channels, state);
  auto meter = std::make_shared<CaptureMeter>(
      fmt::format("{} '{}'", is_system ? "system audio" : "microphone", device.name), config.sample_rate);
  // At least 1, because the data callback divides by it to get frames: 960 samples in 2 channels
  // count as 480 frames.
  const std::size_t channels = std::max<std::size_t>(config.channels, 1);

  // Both callbacks run on the stream's capture thread only; the conversion buffer is
  // reused from block to block.
  auto buffer = std::make_shared<std::vector<float>>();
  platform::DataCallback on_data = [capture, buffer, meter, state, channels](const platform::SampleBlock& block) {
    meter->on_block(block.sample_count() / channels, state->clock().steady_now());
    if (block.format == platform::SampleFormat::F32) {
      capture->process_block(block.as<float>());
      return;
    }
    // A block that cannot be converted is dropped, although the meter has already counted it.
    if (convert_to_f32(block, *buffer)) capture->process_block(*buffer);
  };
  auto failed = std::make_shared<std::atomic<bool>>(false);
  // No data callback follows a failure: the source is marked ended after its last chunk.
  platform::ErrorCallback on_error = [shared_device, state, failed, device_type](std::string_view error) {
    // The flag goes first, so `capturing` already answers false when the lost-stream callback
    // runs. That callback is called on the capture thread with its own lock held: it must not stop
    // this stream directly, since stopping waits for this very thread.
    failed->store(true);
    send_mark(*state, device_type, StreamMark::Ended);
    classify_stream_error(error, *shared_device, *state);
    auto lost = state->stream_lost_callback.lock();
    if (*lost) (*lost)(device_type);
  };

  auto stream = host.build_input_stream(selection->endpoint, config, std::move(on_data), std::move(on_error));
  if (!stream) return std::unexpected(stream.error());
  meter->started(state->clock().steady_now());
  // Sent before `play`, so that Started is queued ahead of the first chunk. If `play` fails, the
  // Ended below closes the pair.
  send_mark(*state, device_type, StreamMark::Started);
  if (auto played = (*stream)->play(); !played) {
    send_mark(*state, device_type, StreamMark::Ended);
    return std::unexpected(played.error());  // released on return
  }
  VL_INFO(kAudioStreamsTarget, "✅ Audio stream started for device: {}", device.name);
  return AudioStream(std::move(*stream), std::move(shared_device), std::move(meter), std::move(failed));
}

// Opens a stream for `role` and puts it in its slot; the caller holds `mutex_`. A microphone
// failure is returned, but a system audio failure is only logged and answers success, so callers
// that need a stream must look at the slots afterwards. The slot and the device noted in the state
// change only once the new stream plays.
std::expected<void, std::string> AudioStreamManager::open_locked(DeviceType role, const AudioDevice& device) {
  const bool microphone = role == DeviceType::Microphone;
  const CaptureBackend& backend = current_capture_backend();
  if (microphone) {
    VL_INFO(kAudioStreamsTarget, "🎤 Creating microphone stream: {}", device.name);
  } else {
    VL_INFO(kAudioStreamsTarget, "🔊 Creating system audio stream: {} (backend: {})", device.name, backend.display_name);
  }
  auto stream = create_audio_stream(*host_, device, role, state_);
  if (!stream) {
    if (microphone) {
      VL_ERROR(kAudioStreamsTarget, "❌ Failed to create microphone stream: {}", stream.error());
      return std::unexpected(stream.error());
    }
    VL_WARN(kAudioStreamsTarget, "⚠️ Failed to create system audio stream: {}", stream.error());
    // With no system stream held, the pipeline is told that none is coming; a stream still in the
    // slot keeps its source open.
    if (!system_) send_mark(*state_, DeviceType::System, StreamMark::Ended);
    return {};
  }
  *(microphone ? state_->microphone_device : state_->system_device).lock() = stream->device();
  auto& held = slot(role);
  held.reset();  // an old stream goes first
  held.emplace(std::move(*stream));
  if (microphone) {
    VL_INFO(kAudioStreamsTarget, "✅ Microphone stream created successfully");
  } else {
    VL_INFO(kAudioStreamsTarget, "✅ System audio stream created with {} backend", backend.display_name);
  }
  return {};
}

// Opens the requested streams under one lock, the microphone first. Its failure returns at once,
// before the system stream is tried.
std::expected<void, std::string> start_audio_streams(std::optional<AudioDevice> microphone,
                                                     std::optional<AudioDevice> system, AudioStreamManager& manager) {
  std::lock_guard lock(manager.mutex_);
  const CaptureBackend& backend = current_capture_backend();
  VL_INFO(kAudioStreamsTarget, "🎙️ Starting audio streams with backend: {}", backend.display_name);

  if (microphone) {
    if (auto opened = manager.open_locked(DeviceType::Microphone, *microphone); !opened) return opened;
  } else {
    VL_INFO(kAudioStreamsTarget, "ℹ️ No microphone device specified, skipping microphone stream");
  }
  if (system) {
    (void)manager.open_locked(DeviceType::System, *system);  // a failure costs only the system audio
  } else {
    VL_INFO(kAudioStreamsTarget, "ℹ️ No system device specified, skipping system audio stream");
  }

  // Reached with both slots empty when neither device was given, or when only system audio was
  // asked for and failed to open.
  if (!manager.microphone_ && !manager.system_) return std::unexpected(std::string("No audio streams could be created"));
  return {};
}

// Replaces one role's stream while the other keeps running. The old stream is fully stopped and
// `settle` has passed before the new one opens, so if opening fails the role is left without a
// stream.
std::expected<void, std::string> restart_audio_stream(DeviceType role, const AudioDevice& device,
                                                      AudioStreamManager& manager, std::chrono::milliseconds settle) {
  VL_INFO(kAudioStreamsTarget, "🔁 Replacing the {} stream with one on {}; the other stream runs on", display_text(role),
          device.name);
  std::optional<AudioStream> old;
  {
    // Only the swap needs the lock. Stopping waits for the capture thread and the pause sleeps,
    // and holding the mutex through either would block the state queries. Until the new stream
    // opens, those queries see an empty slot.
    std::lock_guard lock(manager.mutex_);
    old.swap(manager.slot(role));
  }
  stop_stream(old, role, *manager.state_);
  std::this_thread::sleep_for(settle);

  std::lock_guard lock(manager.mutex_);
  if (auto opened = manager.open_locked(role, device); !opened) return opened;
  // Catches a failed system stream, which `open_locked` reports as success: it is an error only if
  // no microphone stream is left.
  if (!manager.microphone_ && !manager.system_)
    return std::unexpected(std::string("No audio streams could be created"));
  return {};
}

// Empties both slots in one locked step, then stops the streams outside the lock, the microphone
// first. Calling it again, as the destructor may, finds empty slots and only logs.
void stop_all_audio_streams(AudioStreamManager& manager) {
  VL_INFO(kAudioStreamsTarget, "Stopping all audio streams");
  std::optional<AudioStream> microphone;
  std::optional<AudioStream> system;
  {
    std::lock_guard lock(manager.mutex_);
    microphone.swap(manager.microphone_);
    system.swap(manager.system_);
  }
  stop_stream(microphone, DeviceType::Microphone, *manager.state_);
  stop_stream(system, DeviceType::System, *manager.state_);
  VL_INFO(kAudioStreamsTarget, "All audio streams stopped successfully");
}

}  // namespace velmora::audio
