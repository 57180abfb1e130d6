// How much audio one decoding may give: a meeting of at most a day, and no more than the
// machine can hold while it is transcribed. A few kilobytes of a file can claim hundreds
// of hours (a low-rate silent FLAC, a header that lies), and decoding them would take
// all the memory there is; a bound fixed before decoding refuses such a file with a
// reason the user can act on, before decoding when the file states its length and
// before the decoded audio passes it otherwise (a packet that would carry it past the
// bound is refused whole).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/free_memory.h"

namespace velmora::audio {

// The longest one meeting may last.
inline constexpr double kMaxMeetingSeconds = 24.0 * 3600.0;
// What one second of a meeting takes in memory while it is transcribed: its 16 kHz
// 32-bit samples (64,000 bytes) and half as much again for the rest of the work.
inline constexpr double kTranscribedBytesPerSecond = 96'000.0;

struct DecodeLimits {
  double max_meeting_seconds = kMaxMeetingSeconds;
  // The memory the machine can still give, in bytes, asked once when a decoding starts
  // (tests replace it); none (or no function): not known, and then only the meeting's
  // length bounds it.
  std::function<std::optional<std::uint64_t>()> available_memory = core::available_memory_bytes;
};

// The bound of one decoding, fixed when it starts.
class LengthBound {
 public:
  // Asks `limits` for the available memory once.
  static LengthBound measure(const DecodeLimits& limits);

  // The longest audio allowed, in seconds.
  double max_seconds() const { return max_seconds_; }
  bool allows(double seconds) const { return seconds <= max_seconds_; }

  // Why a file that states `seconds` of audio is refused before it is decoded:
  // "The file's audio lasts 200 h 00 min, longer than the 24 hours one meeting may
  // last", or "The file's audio lasts 9 h 30 min, which needs about 3.3 GB of memory to
  // transcribe, and 2.1 GB is available". None when it is allowed.
  std::optional<std::string> refuse_stated(double seconds) const;
  // Why a decoding whose audio went past the bound stopped: "The audio goes on past 24
  // hours, the longest one meeting may last", or "The audio goes on past 6 h 15 min, the
  // most that the available memory (2.1 GB) can hold to transcribe".
  std::string refuse_running() const;
  // Why a decoding that the machine gave too little memory stopped: `refuse_running`
  // when the available memory bounds it, else "The audio needs more memory than is
  // available to transcribe it".
  std::string refuse_memory() const;

 private:
  double max_seconds_ = kMaxMeetingSeconds;
  double meeting_seconds_ = kMaxMeetingSeconds;
  std::optional<std::uint64_t> available_bytes_;  // set when memory is what bounds
};

// "4 h 05 min", "12 min 30 s", "45 s": a length for a message.
std::string length_text(double seconds);
// "3.3 GB", "512 MB": a size for a message.
std::string memory_text(double bytes);

}  // namespace velmora::audio
