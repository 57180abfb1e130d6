/*
 * Builds checkpoint file names, reads the number back out of them and puts files in join order.
 * Reading and ordering share checkpoint_digits, which works on text, so numbers of any length can
 * be compared.
 */
#include "audio/saving/checkpoint_names.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

namespace velmora::audio {
namespace {

// Longer numbers are no checkpoint of a recording: 10^12 checkpoints outlast any.
constexpr std::size_t kMaxNumberDigits = 12;

// The number of "audio_chunk_<digits>.mp4" as its digits without leading zeros, or none.
std::optional<std::string> checkpoint_digits(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  constexpr std::string_view prefix = "audio_chunk_", suffix = ".mp4";
  // The sizes must differ by at least one character, so "audio_chunk_.mp4", which has no digits,
  // is no match.
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return std::nullopt;
  }
  std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  const auto first = digits.find_first_not_of('0');
  // "007" gives "7" and "000" gives "0", so differently padded names of one number are equal.
  return first == std::string::npos ? std::string("0") : digits.substr(first);
}

}  // namespace

std::string checkpoint_file_name(std::uint32_t number) { return fmt::format("audio_chunk_{:03}.mp4", number); }

std::optional<std::uint64_t> checkpoint_slot(const std::filesystem::path& file) {
  const auto digits = checkpoint_digits(file);
  if (!digits) return std::nullopt;
  if (digits->size() > kMaxNumberDigits) return UINT64_MAX;
  std::uint64_t number = 0;
  // At most twelve digits get here, so the sum stays below 10^12 and cannot overflow.
  for (char c : *digits) number = number * 10 + static_cast<std::uint64_t>(c - '0');
  return number;
}

// Only the name counts, and case matters: "a.MP4" is not one.
bool is_checkpoint_file(const std::filesystem::path& path) { return path.extension() == ".mp4"; }

std::vector<std::filesystem::path> order_checkpoints(std::vector<std::filesystem::path> files) {
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    auto na = checkpoint_digits(a), nb = checkpoint_digits(b);
    if (na.has_value() != nb.has_value()) return na.has_value();
    // Without leading zeros, fewer digits mean a smaller number, so "9" comes before "10"; at
    // equal length, text order is number order.
    if (na && *na != *nb) return na->size() != nb->size() ? na->size() < nb->size() : *na < *nb;
    return a < b;
  });
  return files;
}

}  // namespace velmora::audio
