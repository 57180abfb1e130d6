/*
 * Turns the JSON transcript lines of a meeting into database segments and gives up at the first
 * fault. Each element must be an object; its fields are then read one at a time, strings before
 * times, and a field's error text is handed up unchanged. A list yields either all of its segments
 * or only an error.
 */
#include "api/transcript_segment_reader.h"

#include <optional>

namespace velmora::api {
namespace {

// A number key: missing or null is absent; any JSON number is held as a 64-bit float.
std::expected<std::optional<double>, std::string> read_seconds(const core::Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<double>();
  // Numbers in quotes are refused, not parsed: "12.5" is a type error, while 12 passes and becomes
  // 12.0.
  if (!it->is_number()) return std::unexpected(commands::invalid_type_text(*it, "f64"));
  return std::optional<double>(it->get<double>());
}

}  // namespace

std::expected<database::TranscriptSegment, std::string> read_transcript_segment(const core::Json& element) {
  if (auto is_object = commands::expect_record(element, "TranscriptSegment"); !is_object) {
    return std::unexpected(is_object.error());
  }
  // The order of the reads decides which fault is reported: an element with neither `id` nor
  // `text` gives the error for `id`.
  auto id = commands::read_field<std::string>(element, "id");
  if (!id) return std::unexpected(id.error());
  auto text = commands::read_field<std::string>(element, "text");
  if (!text) return std::unexpected(text.error());
  auto timestamp = commands::read_field<std::string>(element, "timestamp");
  if (!timestamp) return std::unexpected(timestamp.error());
  auto start = read_seconds(element, "audio_start_time");
  if (!start) return std::unexpected(start.error());
  auto end = read_seconds(element, "audio_end_time");
  if (!end) return std::unexpected(end.error());
  auto duration = read_seconds(element, "duration");
  if (!duration) return std::unexpected(duration.error());
  // Filled by position, so the order must match the struct's members. Start, end and duration
  // share one type, and swapping them would still compile.
  return database::TranscriptSegment{std::move(*id), std::move(*text), std::move(*timestamp), *start, *end, *duration};
}

std::expected<std::vector<database::TranscriptSegment>, std::string> read_transcript_segments(
    const TranscriptSegmentList& list) {
  std::vector<database::TranscriptSegment> segments;
  segments.reserve(list.elements.size());
  for (const auto& element : list.elements) {
    auto segment = read_transcript_segment(element);
    // Segments already read are dropped here, so a caller cannot store half a transcript by
    // mistake.
    if (!segment) return std::unexpected(std::move(segment.error()));
    segments.push_back(std::move(*segment));
  }
  return segments;
}

}  // namespace velmora::api
