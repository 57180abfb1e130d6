/*
 * Builds a meeting's metadata as a JSON object, turns it into text and writes it to the meeting
 * folder. The three public functions form a chain, each calling the one before it, so a change in
 * to_json reaches the file directly.
 */
#include "audio/saving/meeting_metadata.h"

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "core/file_io.h"

namespace velmora::audio {
namespace {

// An empty string stays "" and only an absent value becomes null, so a reader can tell the two
// apart.
core::Json optional_text(const std::optional<std::string>& value) {
  return value ? core::Json(*value) : core::Json(nullptr);
}

}  // namespace

core::Json to_json(const MeetingMetadata& m) {
  core::Json devices = core::Json::object();
  devices["microphone"] = optional_text(m.devices.microphone);
  devices["system_audio"] = optional_text(m.devices.system_audio);

  core::Json j = core::Json::object();
  j["version"] = m.version;
  j["meeting_id"] = optional_text(m.meeting_id);
  j["meeting_name"] = optional_text(m.meeting_name);
  j["created_at"] = m.created_at;
  j["completed_at"] = optional_text(m.completed_at);
  // JSON has no form for NaN or infinity, so these become null like an absent duration.
  j["duration_seconds"] =
      m.duration_seconds && std::isfinite(*m.duration_seconds) ? core::Json(*m.duration_seconds) : core::Json(nullptr);
  j["devices"] = std::move(devices);
  j["audio_file"] = m.audio_file;
  j["transcript_file"] = m.transcript_file;
  j["sample_rate"] = m.sample_rate;
  j["status"] = m.status;
  return j;
}

std::string serialize_meeting_metadata(const MeetingMetadata& metadata) {
  return core::dump_json_pretty(to_json(metadata), 2);
}

// The whole document is replaced and nothing is merged from an existing file, so the caller must
// pass the complete record: a field left unset overwrites its earlier value.
std::expected<void, std::string> write_meeting_metadata(const std::filesystem::path& folder,
                                                        const MeetingMetadata& metadata) {
  if (auto written = core::write_file_atomically(folder / "metadata.json", serialize_meeting_metadata(metadata),
                                                 core::kPrivateFileMode);
      !written) {
    return std::unexpected(written.error().message());
  }
  return {};
}

}  // namespace velmora::audio
