#include "audio/batch/batch_recording.h"

#include <fmt/format.h>

#include "audio/batch/batch_transcription.h"
#include "audio/decoder/decode_audio_file.h"
#include "core/log.h"

namespace velmora::audio {
namespace {

// What differs between the two roads in these steps.
struct RoadSteps {
  const char* log_target;
  const char* decode_failure;  // the prefix of an exception's text
  bool decoding_progress;      // whether the decoding reports
  const char* conversion_stage;
  std::uint32_t conversion_percent;
  std::uint32_t vad_percent;
};

RoadSteps steps_of(BatchRoad road) {
  if (road == BatchRoad::Import) {
    return {"app_lib::audio::import", "Decode task join error: ", true, "resampling", 20, 25};
  }
  return {"app_lib::audio::retranscription", "Decode task panicked: ", false, "decoding", 15, 20};
}

std::atomic<bool>& cancel_flag(BatchRoad road) {
  return road == BatchRoad::Import ? IMPORT_CANCEL_REQUESTED : RETRANSCRIPTION_CANCEL_REQUESTED;
}

}  // namespace

std::expected<BatchRecording, std::string> decode_and_place_speech(BatchRoad road, const BatchServices& services,
                                                                   const std::filesystem::path& audio,
                                                                   const BatchStepHooks& hooks) {
  const RoadSteps steps = steps_of(road);
  auto check = [&]() -> std::expected<void, std::string> { return hooks.check_cancelled(); };

  // Decoded and converted to 16 kHz mono in one pass: the file never sits in memory at
  // its own rate (an hour of 48 kHz stereo would be 1.4 GB).
  DecodeOptions decode = services.decode;
  const std::stop_token stop = batch_job_stop_token(road);
  decode.stop = stop;  // heard within two seconds of audio, and by a running ffmpeg conversion
  AudioProgress decoding;
  if (steps.decoding_progress) {
    decoding = [&](std::uint32_t p, const std::string& message) {
      hooks.progress("decoding", banded_progress(15, p), message);
    };
  }
  auto decoded = guarded_step(steps.decode_failure, [&] { return decode_audio_file_to_16k(audio, decoding, decode); });
  if (!decoded) {
    if (auto go_on = check(); !go_on) return std::unexpected(go_on.error());
    return std::unexpected(decoded.error());
  }
  BatchRecording recording;
  recording.duration_seconds = decoded->duration_seconds;
  VL_INFO(steps.log_target, "Decoded audio: {:.2f}s, {}Hz, {} channels", recording.duration_seconds,
          decoded->source_rate, decoded->source_channels);

  hooks.progress(steps.conversion_stage, steps.conversion_percent, "Converting audio format...");
  if (auto go_on = check(); !go_on) return std::unexpected(go_on.error());
  recording.samples = std::move(decoded->samples);
  VL_INFO(steps.log_target, "Converted to 16kHz mono format: {} samples", recording.samples.size());

  hooks.progress("vad", steps.vad_percent, "Detecting speech segments...");
  if (auto go_on = check(); !go_on) return std::unexpected(go_on.error());
  std::atomic<bool>& cancelled = cancel_flag(road);
  auto segments = detect_batch_speech(
      services, recording.samples,
      [&](std::uint32_t p, std::size_t found) {
        hooks.progress("vad", banded_progress(steps.vad_percent, p),
                       fmt::format("Detecting speech segments... {}% ({} found)", p, found));
        return !cancelled.load();
      },
      stop);
  if (!segments) {
    // A cancel heard inside the detection ends the steps as the next check would.
    if (auto go_on = check(); !go_on) return std::unexpected(go_on.error());
    return std::unexpected(segments.error());
  }
  recording.segments = std::move(*segments);
  log_speech_segments(recording.segments, recording.duration_seconds);
  return recording;
}

}  // namespace velmora::audio
