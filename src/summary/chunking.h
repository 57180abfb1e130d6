// Size estimates and the overlapping chunk windows of a long transcript.
//
// "Characters" are code points: a multi-byte character counts once, so a text of many
// multi-byte characters is cut like an ASCII text of the same length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::summary {

inline constexpr double kTokensPerCharacter = 0.35;
inline constexpr double kCharactersPerToken = 2.857142857142857;
// Tokens kept free of the threshold for the prompt around a chunk.
inline constexpr std::uint64_t kChunkReserveTokens = 300;
// Consecutive windows overlap by this many tokens (286 characters).
inline constexpr std::uint64_t kChunkOverlapTokens = 100;

// Characters × 0.35, rounded up (saturating).
std::uint64_t estimate_tokens(std::string_view text);

// `tokens` × 2.857142857142857, rounded up (saturating).
std::uint64_t tokens_to_characters(std::uint64_t tokens);

// Window length L (characters) and step S for a chunk size in tokens: S = L − 286, so
// that consecutive windows overlap by 286 characters, but never less than half of L
// (rounded up), so that short windows still move on by half their length.
struct ChunkWindow {
  std::uint64_t length = 0;
  std::uint64_t step = 0;
};
ChunkWindow chunk_window(std::uint64_t chunk_size_tokens);

// Cuts `text` into chunks of at most L characters. A window that reaches the end is the
// last chunk; any other is cut just after its last ". ", else after its last blank
// (U+0020), else kept whole; a cut that would leave the chunk shorter than half of L is
// not taken. The next window starts S characters after this one's start, or at this
// chunk's cut when that comes earlier, so every character lies in a chunk and there
// are at most 2N/L + 1 chunks for N characters. An empty text or a chunk size of 0
// gives no chunks; a text of at most L characters is one chunk.
std::vector<std::string> split_into_chunks(std::string_view text, std::uint64_t chunk_size_tokens);

}  // namespace velmora::summary
