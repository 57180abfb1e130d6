// The voice-activity model stored inside the program (Silero VAD, legacy export:
// inputs "input", "sr", "h", "c"; outputs "output", "hn", "cn").
#pragma once

#include <cstddef>
#include <span>

namespace velmora::audio::vad {

inline constexpr std::size_t kEmbeddedVadModelBytes = 1'807'522;

// The model's bytes, part of the program image (never freed).
std::span<const std::byte> embedded_vad_model();

}  // namespace velmora::audio::vad
