/*
 * Turns speech segments into chunks and offers them with try_send, so the calling thread does not
 * wait for room in the transcription queue. During the recording a closed queue ends the dispatch
 * for good, while at a flush each remaining segment is still tried after a refusal. Only accepted
 * chunks advance the counter that supplies the chunk ids.
 */
#include "audio/pipeline/segment_dispatch.h"

#include "core/log.h"

namespace velmora::audio {
namespace {

constexpr const char* kSegmentDispatchTarget = "app_lib::audio::pipeline";

const char* refusal_text(core::SendError e) {
  return e == core::SendError::Full ? "no available capacity" : "channel closed";
}

}  // namespace

SegmentDispatcher::SegmentDispatcher(core::Sender<AudioChunk> sender) : sender_(std::move(sender)) {}

// Moves the samples out, so a segment the queue refuses cannot be offered again. The id is the
// count accepted so far, so a refusal leaves no gap: the next chunk gets the same id. A start of
// 1,500 ms becomes a timestamp of 1.5 s.
AudioChunk SegmentDispatcher::to_chunk(SpeechSegment& segment) const {
  AudioChunk chunk;
  chunk.samples = std::move(segment.samples);
  chunk.sample_rate = 16'000;
  chunk.timestamp = segment.start_ms / 1000.0;
  chunk.chunk_id = segments_sent_;
  chunk.device_type = DeviceType::Microphone;
  return chunk;
}

void SegmentDispatcher::dispatch(std::vector<SpeechSegment>& segments) {
  for (SpeechSegment& segment : segments) {
    if (!sender_) return;
    const double d = segment.end_ms - segment.start_ms;
    const std::size_t count = segment.samples.size();
    // 799 samples are dropped and 800 go out; a dropped segment uses up no id.
    if (count < kMinSegmentSamples) {
      VL_DEBUG(kSegmentDispatchTarget, "⏭️ Dropping short VAD segment: {:.1f}ms ({} samples < 800)", d, count);
      continue;
    }
    VL_INFO(kSegmentDispatchTarget, "📤 Sending VAD segment: {:.1f}ms, {} samples", d, count);
    auto sent = sender_.try_send(to_chunk(segment));
    if (sent) {
      ++segments_sent_;
    } else if (sent.error() == core::SendError::Full) {
      // The sender stays attached, so the next segment is tried again.
      ++transcription_drops_;
      VL_WARN(kSegmentDispatchTarget, "Transcription backlog full; dropping VAD segment (recording is unaffected)");
    } else {
      VL_WARN(kSegmentDispatchTarget, "Transcription channel closed; stopping VAD dispatch");
      // Detaching makes active() false and stops the loop at the next segment.
      sender_.close();
    }
  }
  segments.clear();
}

void SegmentDispatcher::dispatch_final(std::vector<SpeechSegment>& segments) {
  for (SpeechSegment& segment : segments) {
    if (!sender_) break;
    const double d = segment.end_ms - segment.start_ms;
    const std::size_t count = segment.samples.size();
    if (count < kMinSegmentSamples) {
      VL_INFO(kSegmentDispatchTarget, "⏭️ Skipping short final segment: {:.1f}ms ({} samples < 800)", d, count);
      continue;
    }
    VL_INFO(kSegmentDispatchTarget, "📤 Sending final VAD segment to Whisper: {:.1f}ms duration, {} samples", d, count);
    auto sent = sender_.try_send(to_chunk(segment));
    if (sent) {
      ++segments_sent_;
    } else {
      // Neither kind of refusal is added to transcription_drops_ here.
      VL_WARN(kSegmentDispatchTarget, "Failed to send final VAD segment: {}", refusal_text(sent.error()));
    }
  }
  segments.clear();
}

}  // namespace velmora::audio
