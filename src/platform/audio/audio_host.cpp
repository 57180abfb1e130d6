/*
 * Names sample formats, gives their sizes in bytes and renders a configuration range as one line
 * for logs. The size table also serves SampleBlock, which divides by it to count samples.
 */
#include "platform/audio/audio_host.h"

#include <fmt/format.h>

namespace velmora::platform {

const char* to_string(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
  }
  // Reached only by a value outside the enumerators; leaving out a default case lets compilers
  // warn when a new format is not handled.
  return "?";
}

std::size_t sample_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8: return 1;
    case SampleFormat::I16:
    case SampleFormat::U16: return 2;
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32: return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64: return 8;
  }
  // Not 0, because SampleBlock::sample_count() divides by this result.
  return 1;
}

// Doubled braces print as single ones, so a known buffer size reads "Range { min: 64, max: 4096 }"
// and an absent one "Unknown".
std::string describe(const ConfigRange& range) {
  std::string buffer = range.buffer_size
                           ? fmt::format("Range {{ min: {}, max: {} }}", range.buffer_size->first, range.buffer_size->second)
                           : std::string("Unknown");
  return fmt::format(
      "ConfigRange {{ channels: {}, min_sample_rate: {}, max_sample_rate: {}, buffer_size: {}, sample_format: {} }}",
      range.channels, range.min_sample_rate, range.max_sample_rate, buffer, to_string(range.sample_format));
}

}  // namespace velmora::platform
