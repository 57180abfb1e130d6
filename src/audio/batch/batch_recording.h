// The first steps of a whole-file transcription, the same for the import and the
// retranscription: the audio file decoded and converted to 16 kHz mono in one pass, then
// its speech found and placed in it. The recording is held once: the speech segments
// say where they lie in it and copy none of it. Progress values, texts and log targets
// stay each road's own (`BatchRoad`).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/batch/batch_job.h"
#include "audio/batch/batch_services.h"
#include "audio/speech_segment.h"

namespace velmora::audio {

// A decoded recording and where its speech is.
struct BatchRecording {
  std::vector<float> samples;  // 16 kHz mono
  double duration_seconds = 0.0;
  std::vector<SpeechSegment> segments;  // placed in `samples`, holding no samples of their own
};

// The road's progress event and cancellation check (an error ends the steps with it).
struct BatchStepHooks {
  std::function<void(std::string_view stage, std::uint32_t percent, std::string_view message)> progress;
  std::function<std::expected<void, std::string>()> check_cancelled;
};

// Decodes `audio` (`decode_audio_file_to_16k` with the services' options, bounded by
// their limits, and stopped by a cancel of the road's job), then finds its speech, with
// the road's progress and check points:
//   import: decoding 15 + p × 0.05 while decoding, "resampling" 20, check, "vad" 25,
//     check, "vad" 25 + p × 0.05 while detecting;
//   retranscription: (no decoding progress), "decoding" 15 "Converting audio format...",
//     check, "vad" 20, check, "vad" 20 + p × 0.05 while detecting.
// The caller sends the first "decoding" report and makes the check before it. A cancel
// heard while decoding (within a slice of a packet) or inside the detection ends the
// steps with the road's cancellation ("Import cancelled", "Retranscription cancelled"),
// as the next check would. Errors: the cancellation, "Decode task join error: {}" /
// "Decode task panicked: {}" (an exception), the decoder's own errors (the bound's
// refusals among them), and those of `detect_batch_speech`. Logs "Decoded audio: ...",
// "Converted to 16kHz mono format: {} samples" and the segments (`log_speech_segments`).
// Blocking.
std::expected<BatchRecording, std::string> decode_and_place_speech(BatchRoad road, const BatchServices& services,
                                                                   const std::filesystem::path& audio,
                                                                   const BatchStepHooks& hooks);

}  // namespace velmora::audio
