// Reading the transcript lines that the front end sends with a recorded meeting.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "commands/args.h"
#include "core/json.h"
#include "database/models.h"

namespace velmora::api {

// The `transcripts` argument: a JSON array, its elements still unread. A missing key, a
// null or any value but an array is the dispatcher's argument error; the elements are
// read by the command with `read_transcript_segments`.
struct TranscriptSegmentList {
  std::vector<core::Json> elements;
};

// One line: an object with the strings `id`, `text` and `timestamp` (required) and the
// numbers `audio_start_time`, `audio_end_time`, `duration` (missing or null: absent;
// integers are taken as 64-bit floats). Other keys are ignored. The error is the
// reader's description of the first fault.
std::expected<database::TranscriptSegment, std::string> read_transcript_segment(const core::Json& element);

// Every element in order; stops at the first that cannot be read.
std::expected<std::vector<database::TranscriptSegment>, std::string> read_transcript_segments(
    const TranscriptSegmentList& list);

}  // namespace velmora::api

namespace velmora::commands {

template <>
struct ArgType<api::TranscriptSegmentList> {
  static std::string name() { return "list of TranscriptSegment"; }
  static std::expected<api::TranscriptSegmentList, std::string> decode(const core::Json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type_text(v, "a sequence"));
    return api::TranscriptSegmentList{std::vector<core::Json>(v.begin(), v.end())};
  }
};

}  // namespace velmora::commands
