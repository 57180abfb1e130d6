// A stretch of speech found by the voice-activity detector.
#pragma once

#include <cstddef>
#include <vector>

namespace velmora::audio {

struct SpeechSegment {
  // Mono, 16 kHz, owned by the segment; empty from a detector that only places the
  // segments in a recording its caller holds (see `first_sample`).
  std::vector<float> samples;
  // Whole milliseconds from the first sample given to the detector. The start includes
  // the 300 ms pre-speech pad, the end the 400 ms post-speech pad.
  double start_ms = 0.0;
  double end_ms = 0.0;
  // 0.9 for a segment ended by silence, 0.8 for one force-ended by the final flush.
  float confidence = 0.0f;
  // Where the segment lies in the detector's 16 kHz input: samples [first_sample,
  // end_sample). A force-ended segment's own samples may go on with the zeros that
  // completed the input's last frame.
  std::size_t first_sample = 0;
  std::size_t end_sample = 0;
};

}  // namespace velmora::audio
