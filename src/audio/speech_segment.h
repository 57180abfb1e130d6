// A stretch of speech found by the voice-activity detector.
#pragma once

#include <vector>

namespace velmora::audio {

struct SpeechSegment {
  std::vector<float> samples;  // mono, 16 kHz, owned by the segment
  // Whole milliseconds from the first sample given to the detector. The start includes
  // the 300 ms pre-speech pad, the end the 400 ms post-speech pad.
  double start_ms = 0.0;
  double end_ms = 0.0;
  // 0.9 for a segment ended by silence, 0.8 for one force-ended by the final flush.
  float confidence = 0.0f;
};

}  // namespace velmora::audio
