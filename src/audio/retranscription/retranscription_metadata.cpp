#include "audio/retranscription/retranscription_metadata.h"

#include <cerrno>
#include <cmath>
#include <system_error>

#include "audio/batch/batch_transcription.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/log.h"

namespace velmora::audio {
namespace {

core::Json new_document(const RetranscriptionStamp& stamp) {
  core::Json doc = core::Json::object();
  doc["audio_file"] = stamp.audio_file;
  doc["completed_at"] = stamp.now;
  doc["created_at"] = stamp.now;
  doc["duration_seconds"] = std::isfinite(stamp.duration_seconds) ? core::Json(stamp.duration_seconds) : core::Json(nullptr);
  doc["meeting_id"] = stamp.meeting_id;
  doc["retranscribed_at"] = stamp.now;
  doc["source"] = "retranscription";
  doc["status"] = "completed";
  doc["transcript_file"] = "transcripts.json";
  doc["version"] = "1.0";
  return doc;
}

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  auto text = core::read_whole_file(path);
  if (!text) return std::unexpected(core::os_error_text(text.error()));
  return std::move(*text);
}

}  // namespace

std::expected<void, std::string> update_retranscription_metadata(const std::filesystem::path& folder,
                                                                 const RetranscriptionStamp& stamp) {
  const std::filesystem::path path = folder / "metadata.json";
  std::error_code ec;
  core::Json document;
  if (!std::filesystem::exists(path, ec)) {
    document = new_document(stamp);
  } else {
    auto text = read_whole_file(path);
    if (!text) return std::unexpected(text.error());
    auto parsed = core::parse_json(*text);
    if (!parsed) return std::unexpected(parsed.error().message);
    document = std::move(*parsed);
    if (document.is_object()) {
      document["retranscribed_at"] = stamp.now;
      document["status"] = "completed";
      document["transcript_file"] = "transcripts.json";
    }
  }
  if (auto written = write_sorted_json_atomically(path, document); !written) return written;
  VL_INFO("app_lib::audio::retranscription", "Wrote metadata.json to {}", path.string());
  return {};
}

}  // namespace velmora::audio
