#include "summary/chunking.h"

#include "core/log.h"
#include "core/unicode.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::summary {
namespace {

constexpr const char* kChunkingTarget = "app_lib::summary::processor";

std::uint64_t saturating_ceil(double value) {
  const double rounded = std::ceil(value);
  // 2^64 is the first value that no longer fits.
  if (!(rounded < 18446744073709551616.0)) return std::numeric_limits<std::uint64_t>::max();
  return rounded <= 0 ? 0 : static_cast<std::uint64_t>(rounded);
}

}  // namespace

std::uint64_t estimate_tokens(std::string_view text) {
  return saturating_ceil(static_cast<double>(core::code_point_count(text)) * kTokensPerCharacter);
}

std::uint64_t tokens_to_characters(std::uint64_t tokens) {
  return saturating_ceil(static_cast<double>(tokens) * kCharactersPerToken);
}

ChunkWindow chunk_window(std::uint64_t chunk_size_tokens) {
  const std::uint64_t length = tokens_to_characters(chunk_size_tokens);
  const std::uint64_t overlap = tokens_to_characters(kChunkOverlapTokens);
  const std::uint64_t step = length > overlap ? length - overlap : 0;
  const std::uint64_t half = length / 2 + length % 2;
  return {length, std::max<std::uint64_t>({step, half, 1})};
}

std::vector<std::string> split_into_chunks(std::string_view text, std::uint64_t chunk_size_tokens) {
  VL_INFO(kChunkingTarget, "Chunking text with token-based chunk_size: {} and overlap: {}", chunk_size_tokens,
          kChunkOverlapTokens);
  std::vector<std::string> chunks;
  if (text.empty() || chunk_size_tokens == 0) return chunks;

  const ChunkWindow window = chunk_window(chunk_size_tokens);
  // offsets[i] is the byte where character i starts; offsets[n] is the end.
  const std::vector<std::size_t> offsets = core::code_point_offsets(text);
  const std::uint64_t n = offsets.size() - 1;
  if (n <= window.length) {
    VL_INFO(kChunkingTarget, "Text is shorter than chunk size, returning as a single chunk.");
    chunks.emplace_back(text);
    return chunks;
  }

  // A chunk is never cut shorter than this, so every window moves on by at least half
  // its length.
  const std::uint64_t shortest_cut = window.length / 2 + window.length % 2;
  // The characters in the byte range [begin, begin + bytes): the cut's place.
  const auto characters_up_to = [&](std::size_t byte) {
    return static_cast<std::uint64_t>(std::lower_bound(offsets.begin(), offsets.end(), byte) - offsets.begin());
  };
  for (std::uint64_t start = 0;;) {
    const std::size_t begin = offsets[start];
    // n > L here, so start + L cannot overflow while start < n.
    if (start + window.length >= n) {
      chunks.emplace_back(text.substr(begin));
      break;
    }
    std::string_view slice = text.substr(begin, offsets[start + window.length] - begin);
    std::uint64_t end = start + window.length;
    // ". " and the blank are single bytes, so byte searches stay on character bounds.
    const auto take_cut = [&](std::size_t bytes) {
      const std::uint64_t cut = characters_up_to(begin + bytes);
      if (cut - start < shortest_cut) return false;
      slice = slice.substr(0, bytes);
      end = cut;
      return true;
    };
    bool cut = false;
    if (auto sentence = slice.rfind(". "); sentence != std::string_view::npos) cut = take_cut(sentence + 2);
    if (!cut) {
      if (auto blank = slice.rfind(' '); blank != std::string_view::npos) take_cut(blank + 1);
    }
    chunks.emplace_back(slice);
    // The overlap with the next window where the cut allows it, and never a gap.
    start = std::min(start + window.step, end);
  }
  VL_INFO(kChunkingTarget, "Created {} chunks from text", chunks.size());
  return chunks;
}

}  // namespace velmora::summary
