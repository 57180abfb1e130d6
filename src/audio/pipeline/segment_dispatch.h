// Hands the detector's speech segments to the live transcription queue.
//
// Each segment of at least 800 samples becomes an `AudioChunk` at 16 kHz offered to the
// bounded queue without waiting: a full queue costs the segment (counted), never the
// recording; a closed queue ends the dispatch for the rest of the recording. Shorter
// segments are dropped. Log target "app_lib::audio::pipeline". One owner, not
// synchronised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/audio_chunk.h"
#include "audio/speech_segment.h"
#include "core/channel.h"

namespace velmora::audio {

// Segments shorter than this (50 ms at 16 kHz) are never transcribed.
inline constexpr std::size_t kMinSegmentSamples = 800;

class SegmentDispatcher {
 public:
  // `sender` may be detached: then nothing is ever dispatched.
  explicit SegmentDispatcher(core::Sender<AudioChunk> sender = {});

  // True while a transcription queue takes segments.
  bool active() const { return static_cast<bool>(sender_); }

  // Segments cut from one window, in order. A closed queue releases the sender (the
  // remaining segments are dropped) and `active` turns false.
  void dispatch(std::vector<SpeechSegment>& segments);

  // The detector's last segments at a flush. A refused segment (full or closed queue)
  // is lost with a warning; the sender stays.
  void dispatch_final(std::vector<SpeechSegment>& segments);

  // Segments the queue has accepted so far; also the id of the next chunk sent.
  std::uint64_t segments_sent() const { return segments_sent_; }
  // Segments dropped because the queue was full (window segments only).
  std::uint64_t transcription_drops() const { return transcription_drops_; }

 private:
  AudioChunk to_chunk(SpeechSegment& segment) const;

  core::Sender<AudioChunk> sender_;
  std::uint64_t segments_sent_ = 0;
  std::uint64_t transcription_drops_ = 0;
};

}  // namespace velmora::audio
