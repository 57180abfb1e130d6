// The capture streams of a recording: the microphone and the loopback of the output
// device whose sound is recorded as system audio. Every block a stream delivers goes
// through its `AudioCapture` onto the capture channel.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/capture/capture_meter.h"
#include "audio/devices/audio_device.h"
#include "audio/audio_chunk.h"
#include "audio/recording_state.h"
#include "platform/audio/audio_host.h"

namespace velmora::audio {

// The capture backend of this build, for log records. There is exactly one.
struct CaptureBackend {
  const char* name;          // "pulseaudio"
  const char* display_name;  // "PulseAudio"
  const char* description;   // "Default system audio capture"
};
const CaptureBackend& current_capture_backend();

// One open, started capture stream. Move-only. Destroying it releases the stream: its
// capture thread has ended when the destructor returns, so no callback runs afterwards.
class AudioStream {
 public:
  AudioStream(std::unique_ptr<platform::InputStream> stream, std::shared_ptr<const AudioDevice> device,
              std::shared_ptr<CaptureMeter> meter = nullptr,
              std::shared_ptr<std::atomic<bool>> failed = std::make_shared<std::atomic<bool>>(false))
      : device_(std::move(device)), meter_(std::move(meter)), failed_(std::move(failed)), stream_(std::move(stream)) {}
  AudioStream(AudioStream&&) noexcept = default;
  AudioStream& operator=(AudioStream&&) noexcept = default;

  platform::InputStream& stream() { return *stream_; }
  const std::shared_ptr<const AudioDevice>& device() const { return device_; }
  // What the stream delivered against the clock; null for a stream made without one.
  const std::shared_ptr<CaptureMeter>& meter() const { return meter_; }
  // True once the layer has reported the stream failed: it delivers nothing more.
  bool failed() const { return failed_->load(); }

 private:
  std::shared_ptr<const AudioDevice> device_;       // released after the stream
  std::shared_ptr<CaptureMeter> meter_;             // shared with the data callback
  std::shared_ptr<std::atomic<bool>> failed_;       // set by the error callback
  std::unique_ptr<platform::InputStream> stream_;   // released first
};

// The two stream slots of one recording. Only `start_audio_streams` fills them and only
// `stop_all_audio_streams` empties them; destroying the manager stops both first.
// Start and stop may come from different threads; they are serialised.
class AudioStreamManager {
 public:
  explicit AudioStreamManager(std::shared_ptr<RecordingState> state,
                              std::shared_ptr<platform::AudioHost> host = platform::system_audio_host());
  ~AudioStreamManager();
  AudioStreamManager(const AudioStreamManager&) = delete;
  AudioStreamManager& operator=(const AudioStreamManager&) = delete;

  const std::shared_ptr<RecordingState>& state() const { return state_; }
  platform::AudioHost& host() { return *host_; }
  bool has_microphone_stream() const;
  bool has_system_stream() const;
  // Whether the stream of `role` is there and has not failed: its source is captured.
  bool capturing(DeviceType role) const;

 private:
  friend std::expected<void, std::string> start_audio_streams(std::optional<AudioDevice>, std::optional<AudioDevice>,
                                                              AudioStreamManager&);
  friend std::expected<void, std::string> restart_audio_stream(DeviceType, const AudioDevice&, AudioStreamManager&,
                                                               std::chrono::milliseconds);
  friend void stop_all_audio_streams(AudioStreamManager&);

  std::optional<AudioStream>& slot(DeviceType role) { return role == DeviceType::Microphone ? microphone_ : system_; }
  // Opens `device`'s stream into the slot of `role` with `mutex_` held, as the start does
  // for each role: a microphone that cannot be opened is an error; system audio that
  // cannot be opened is a warning, and the pipeline is told that no system stream runs.
  std::expected<void, std::string> open_locked(DeviceType role, const AudioDevice& device);

  std::shared_ptr<RecordingState> state_;
  std::shared_ptr<platform::AudioHost> host_;
  mutable std::mutex mutex_;  // serialises start and stop; guards the slots
  std::optional<AudioStream> microphone_;
  std::optional<AudioStream> system_;
};

// Opens and starts the microphone stream, then the system-audio stream. A microphone
// that cannot be opened fails the whole start (the system device is then not tried); a
// system device that cannot be opened only costs the system audio (the pipeline is told
// that no system stream runs, so that it mixes the microphone alone). Sets the recording
// state's `microphone_device` / `system_device` for each stream that started. Error
// "No audio streams could be created" when neither slot is filled.
//
// A stream that fails while it runs marks itself failed, tells the pipeline that its
// source has ended, reports its error to the recording state and then calls the state's
// `stream_lost_callback`, all on its capture thread.
std::expected<void, std::string> start_audio_streams(std::optional<AudioDevice> microphone,
                                                     std::optional<AudioDevice> system, AudioStreamManager& manager);

// Replaces the stream of `role` alone while the other stream runs on untouched: the
// stream in that slot, if any, is paused and released (the pipeline told that its source
// has ended), and after `settle` a stream of `device` is opened in it as
// `start_audio_streams` opens that role, and the state's device of that role set. Errors:
// the microphone stream's (its slot then stays empty); "No audio streams could be
// created" when the system stream cannot be opened and no microphone stream runs either.
std::expected<void, std::string> restart_audio_stream(DeviceType role, const AudioDevice& device,
                                                      AudioStreamManager& manager, std::chrono::milliseconds settle);

// Finds `device` (a name with or without " (input)"/" (output)"), builds its
// `AudioCapture`, its `CaptureMeter` (on the state's clock) and an input stream, and
// starts it. Errors: those of the device lookup, "Unsupported sample format: {}", and the
// layer's own texts for build and start.
std::expected<AudioStream, std::string> create_audio_stream(platform::AudioHost& host, const AudioDevice& device,
                                                            DeviceType device_type,
                                                            std::shared_ptr<RecordingState> state);

// Pauses and releases both streams (microphone first); returns when no callback of
// either can run any more, and tells the pipeline that each released stream's source
// has ended. Each stream's capture summary (audio delivered against the time it ran,
// overruns) is logged once it is released. Never fails.
void stop_all_audio_streams(AudioStreamManager& manager);

}  // namespace velmora::audio
