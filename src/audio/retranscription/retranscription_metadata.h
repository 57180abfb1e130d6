// The update a retranscription makes to a meeting folder's "metadata.json".
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace velmora::audio {

struct RetranscriptionStamp {
  std::string meeting_id;
  std::string audio_file;  // file name of the audio that was transcribed
  double duration_seconds = 0.0;
  std::string now;  // RFC 3339, UTC
};

struct MetadataUpdateError {
  // The file there could not be read or parsed (or is not a regular file): it was left
  // as it is, and nothing was written.
  bool left_alone = false;
  std::string text;
};

// Without "metadata.json" a new document is written (source "retranscription"); an
// existing object gets `retranscribed_at`, `status` "completed" and `transcript_file`
// "transcripts.json" and keeps every other key; any other JSON value is written back as
// it is. Keys come out sorted, indented by two spaces, through a temporary file. A file
// that cannot be read or parsed is left untouched and its error returned (`left_alone`);
// otherwise the error is the write's. Blocking.
std::expected<void, MetadataUpdateError> update_retranscription_metadata(const std::filesystem::path& folder,
                                                                         const RetranscriptionStamp& stamp);

}  // namespace velmora::audio
