// From decoded token ids to the transcription of one audio row: token texts, the joined
// and tidied text, and a timestamp for each token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::parakeet_engine {

// Seconds of audio one encoder frame stands for (a 32-bit float, as timestamps are).
inline constexpr float FRAME_DURATION_SECONDS = 0.08f;

struct ParakeetTranscription {
  std::string text;                 // the tidied transcript
  std::vector<float> timestamps;    // per emitted token: its frame index times 0.08 s
  std::vector<std::string> tokens;  // texts of the emitted tokens, in order

  bool operator==(const ParakeetTranscription&) const = default;
};

// Tidies joined token texts with the pattern \A\s|\s\B|(\s)\b (Unicode white space and
// word boundaries): white space at the very start, and white space not followed by a
// word boundary, is removed; white space followed by a word boundary becomes one plain
// space. The result is not trimmed further. Thread-safe; the pattern is compiled once.
std::string clean_up_transcript_text(std::string_view joined);

// The transcription of one row: `token_ids[i]` was emitted on frame `frames[i]` (the
// two lists have the same length). Ids outside `vocab` give no token text, but keep
// their timestamp.
ParakeetTranscription assemble_transcription(std::span<const std::string> vocab,
                                             std::span<const std::int32_t> token_ids,
                                             std::span<const std::size_t> frames);

}  // namespace velmora::parakeet_engine
