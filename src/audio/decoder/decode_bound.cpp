/*
 * Reduces the limits of one decoding to a single figure in seconds and words the refusals that
 * follow from it. `measure` takes the smaller of the meeting's length and what memory can hold,
 * keeping the byte count only when memory is the smaller. The presence of that count then selects
 * the wording of the refusals, so it and `max_seconds_` must change together.
 */
#include "audio/decoder/decode_bound.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace velmora::audio {
namespace {

std::string hours_text(double seconds) {
  const double hours = seconds / 3600.0;
  if (hours == 1.0) return "1 hour";
  // Only whole hours read this way: 86,400 s gives "24 hours", while 5,400 s falls through to "1 h
  // 30 min".
  if (hours == std::floor(hours)) return fmt::format("{:.0f} hours", hours);
  return length_text(seconds);
}

}  // namespace

LengthBound LengthBound::measure(const DecodeLimits& limits) {
  LengthBound bound;
  bound.meeting_seconds_ = limits.max_meeting_seconds;
  bound.max_seconds_ = limits.max_meeting_seconds;
  if (limits.available_memory) {
    if (const std::optional<std::uint64_t> available = limits.available_memory()) {
      const double holdable = static_cast<double>(*available) / kTranscribedBytesPerSecond;
      // With 2,400,000,000 bytes, 25,000 s fit, under a day's 86,400, so memory bounds; on a tie
      // the meeting's length stays the stated reason.
      if (holdable < bound.max_seconds_) {
        bound.max_seconds_ = holdable;
        bound.available_bytes_ = available;
      }
    }
  }
  return bound;
}

std::optional<std::string> LengthBound::refuse_stated(double seconds) const {
  if (allows(seconds)) return std::nullopt;
  if (!available_bytes_) {
    return fmt::format("The file's audio lasts {}, longer than the {} one meeting may last", length_text(seconds),
                       hours_text(meeting_seconds_));
  }
  return fmt::format("The file's audio lasts {}, which needs about {} of memory to transcribe, and {} is available",
                     length_text(seconds), memory_text(seconds * kTranscribedBytesPerSecond),
                     memory_text(static_cast<double>(*available_bytes_)));
}

std::string LengthBound::refuse_running() const {
  if (!available_bytes_) {
    return fmt::format("The audio goes on past {}, the longest one meeting may last", hours_text(meeting_seconds_));
  }
  return fmt::format("The audio goes on past {}, the most that the available memory ({}) can hold to transcribe",
                     length_text(max_seconds_), memory_text(static_cast<double>(*available_bytes_)));
}

std::string LengthBound::refuse_memory() const {
  // Without a byte count, `refuse_running` would blame the meeting's length, which is not why an
  // allocation failed.
  if (available_bytes_) return refuse_running();
  return "The audio needs more memory than is available to transcribe it";
}

std::string length_text(double seconds) {
  // Part seconds are dropped, and a negative length counts as zero.
  const auto whole = static_cast<long long>(std::max(0.0, std::floor(seconds)));
  const long long hours = whole / 3600;
  // 3,750 s is 62 minutes, of which 2 remain past the hour: "1 h 02 min".
  const long long minutes = whole / 60 % 60;
  if (hours > 0) return fmt::format("{} h {:02} min", hours, minutes);
  if (minutes > 0) return fmt::format("{} min {:02} s", minutes, whole % 60);
  return fmt::format("{} s", whole);
}

std::string memory_text(double bytes) {
  constexpr double kMb = 1024.0 * 1024.0;
  if (bytes >= 1024.0 * kMb) return fmt::format("{:.1f} GB", bytes / (1024.0 * kMb));
  return fmt::format("{:.0f} MB", bytes / kMb);
}

}  // namespace velmora::audio
