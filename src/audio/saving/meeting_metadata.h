// A meeting folder's "metadata.json": what was recorded, when, and whether the
// recording was completed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"

namespace velmora::audio {

struct MeetingDevices {
  std::optional<std::string> microphone;
  std::optional<std::string> system_audio;
};

struct MeetingMetadata {
  std::string version = "1.0";
  std::optional<std::string> meeting_id;
  std::optional<std::string> meeting_name;
  std::string created_at;                   // RFC 3339
  std::optional<std::string> completed_at;  // RFC 3339; none while recording
  std::optional<double> duration_seconds;   // written as null when absent or not finite
  MeetingDevices devices;
  std::string audio_file;       // file name inside the folder ("" without audio)
  std::string transcript_file;  // file name inside the folder
  std::uint32_t sample_rate = 48'000;
  std::string status;  // "recording" or "completed"
};

// The record as JSON, keys in field order; absent values are null.
core::Json to_json(const MeetingMetadata& metadata);

// The document text: two-space indentation, no line break at the end.
std::string serialize_meeting_metadata(const MeetingMetadata& metadata);

// Writes "metadata.json" in `folder` through a temporary file of the write's own
// (core/file_io.h) and a rename, so a reader sees either the old or the new complete
// file; a failed write removes its temporary. The error is the bare cause. Blocking
// file work.
std::expected<void, std::string> write_meeting_metadata(const std::filesystem::path& folder,
                                                        const MeetingMetadata& metadata);

}  // namespace velmora::audio
