#include "summary/chunking.h"

#include "core/log.h"
#include "core/unicode.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::summary {
namespace {

constexpr const char* kTarget = "app_lib::summary::processor";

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
  return {length, std::max<std::uint64_t>(step, 1)};
}

std::vector<std::string> split_into_chunks(std::string_view text, std::uint64_t chunk_size_tokens) {
  VL_INFO(kTarget, "Chunking text with token-based chunk_size: {} and overlap: {}", chunk_size_tokens,
          kChunkOverlapTokens);
  std::vector<std::string> chunks;
  if (text.empty() || chunk_size_tokens == 0) return chunks;

  const ChunkWindow window = chunk_window(chunk_size_tokens);
  // offsets[i] is the byte where character i starts; offsets[n] is the end.
  const std::vector<std::size_t> offsets = core::code_point_offsets(text);
  const std::uint64_t n = offsets.size() - 1;
  if (n <= window.length) {
    VL_INFO(kTarget, "Text is shorter than chunk size, returning as a single chunk.");
    chunks.emplace_back(text);
    return chunks;
  }

  for (std::uint64_t start = 0;; start += window.step) {
    const std::size_t begin = offsets[start];
    // n > L here, so start + L cannot overflow while start < n.
    if (start + window.length >= n) {
      chunks.emplace_back(text.substr(begin));
      break;
    }
    std::string_view slice = text.substr(begin, offsets[start + window.length] - begin);
    // ". " and the blank are single bytes, so byte searches stay on character bounds.
    if (auto sentence = slice.rfind(". "); sentence != std::string_view::npos) {
      slice = slice.substr(0, sentence + 2);
    } else if (auto blank = slice.rfind(' '); blank != std::string_view::npos) {
      slice = slice.substr(0, blank + 1);
    }
    chunks.emplace_back(slice);
  }
  VL_INFO(kTarget, "Created {} chunks from text", chunks.size());
  return chunks;
}

}  // namespace velmora::summary
