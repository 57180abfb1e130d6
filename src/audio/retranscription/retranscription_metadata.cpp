/*
 * Brings metadata.json up to date in one read, change and write. A missing file leads to a new
 * document, a present one is parsed and stamped, and both ways meet in a single atomic write.
 * `left_alone` tells the pipeline on which side of that write an error arose: before it the run
 * goes on with a warning, at it the run is undone.
 */
#include "audio/retranscription/retranscription_metadata.h"

#include <cerrno>
#include <cmath>
#include <optional>
#include <system_error>

#include "audio/batch/batch_transcription.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/log.h"

namespace velmora::audio {
namespace {

// Creation, completion and retranscription all get the stamp's time, as there is no older document
// to take another from.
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

// The largest metadata.json that is read.
constexpr std::size_t kMaxMetadataFileBytes = 1024 * 1024;

// The file's text: only a regular file (not a link, not a pipe) of at most
// `kMaxMetadataFileBytes`; nothing when there is none.
std::expected<std::optional<std::string>, std::string> read_metadata_file(const std::filesystem::path& path) {
  auto text = core::read_regular_file(path, kMaxMetadataFileBytes);
  if (!text) {
    // A missing file is no error but an empty optional, which the caller answers with a new
    // document.
    if (text.error().kind == core::FileReadError::Kind::Missing) return std::optional<std::string>();
    if (text.error().kind == core::FileReadError::Kind::Failed) return std::unexpected(text.error().message());
    return std::unexpected(text.error().describe(path));
  }
  return std::optional<std::string>(std::move(*text));
}

}  // namespace

std::expected<void, MetadataUpdateError> update_retranscription_metadata(const std::filesystem::path& folder,
                                                                         const RetranscriptionStamp& stamp) {
  const std::filesystem::path path = folder / "metadata.json";
  core::Json document;
  auto text = read_metadata_file(path);
  if (!text) return std::unexpected(MetadataUpdateError{.left_alone = true, .text = text.error()});
  if (!*text) {
    document = new_document(stamp);
  } else {
    // An empty file counts as present, so it is parsed and not replaced by a new document.
    auto parsed = core::parse_json(**text);
    if (!parsed) return std::unexpected(MetadataUpdateError{.left_alone = true, .text = parsed.error().message});
    document = std::move(*parsed);
    // For example, {"status":"recording","title":"A"} keeps its title, has its status replaced and
    // gains the other two keys. A `created_at` or `duration_seconds` already there is not touched.
    if (document.is_object()) {
      document["retranscribed_at"] = stamp.now;
      document["status"] = "completed";
      document["transcript_file"] = "transcripts.json";
    }
  }
  if (auto written = write_sorted_json_atomically(path, document); !written) {
    return std::unexpected(MetadataUpdateError{.left_alone = false, .text = written.error()});
  }
  VL_INFO("app_lib::audio::retranscription", "Wrote metadata.json to {}", path.string());
  return {};
}

}  // namespace velmora::audio
