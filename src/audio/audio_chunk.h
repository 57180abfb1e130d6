// A block of mono samples moving through a recording: capture chunks, the pipeline's
// mixed windows and its speech segments all use this record.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace velmora::audio {

// The role of a stream and the source of a chunk.
enum class DeviceType : std::uint8_t { Microphone = 0, System = 1 };

inline const char* display_text(DeviceType t) { return t == DeviceType::Microphone ? "Microphone" : "System"; }

struct AudioChunk {
  std::vector<float> samples;  // mono
  std::uint32_t sample_rate = 48'000;
  double timestamp = 0.0;      // seconds
  std::uint64_t chunk_id = 0;  // the top 11 values are the pipeline's flush signals
  DeviceType device_type = DeviceType::Microphone;
  // Set on a mark of the capture channel, which carries no samples (see StreamMark).
  enum class StreamMark : std::uint8_t { None, Started, Ended };
  StreamMark mark = StreamMark::None;
};
// The marks of the capture channel: `Started`, a new stream of `device_type` is about to
// deliver (sent before its first chunk); `Ended`, the stream of `device_type` has ended
// (its device was lost, it failed, it was stopped, or it could not be started) and no
// samples of that source follow until a new stream starts.
using StreamMark = AudioChunk::StreamMark;

// chunk_id values from 2^64 - 11 to 2^64 - 1 are flush signals.
inline constexpr std::uint64_t kFirstFlushChunkId = std::numeric_limits<std::uint64_t>::max() - 10;
inline bool is_flush_signal(std::uint64_t chunk_id) { return chunk_id >= kFirstFlushChunkId; }

// The error value of a failed send on the capture channel: releases the chunk's samples
// and returns "Failed to send audio chunk". Never fails.
inline std::string chunk_send_error(std::vector<float>&& samples) {
  std::vector<float>().swap(samples);
  return "Failed to send audio chunk";
}

}  // namespace velmora::audio
