// The live transcript of a recording as kept in memory and written to the meeting
// folder's "transcripts.json".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"

namespace velmora::audio {

// One line of the live transcript.
struct TranscriptFileSegment {
  std::string id;  // "seg_" followed by sequence_id
  std::string text;
  double audio_start_time = 0.0;  // seconds from the start of the recording
  double audio_end_time = 0.0;
  double duration = 0.0;
  std::string display_time;
  float confidence = 0.0f;
  std::uint64_t sequence_id = 0;
};

// The recording's transcript history: one entry per sequence_id, in order of first
// arrival. Shared by the transcript listener, the state queries and the finalisation.
struct TranscriptHistory {
  std::mutex mutex;
  std::vector<TranscriptFileSegment> segments;
};
using SharedTranscriptHistory = std::shared_ptr<TranscriptHistory>;

// The document that "transcripts.json" holds (keys sorted when written). `confidence`
// is widened to 64 bits (0.85f is written 0.8500000238418579); non-finite numbers are null.
core::Json transcripts_document(const std::vector<TranscriptFileSegment>& segments, const std::string& last_updated);

// Copies the history (holding its lock only for the copy) and writes "transcripts.json"
// in `folder` through a temporary file of the write's own (core/file_io.h) and a rename;
// the folder is not created.
// Errors: "Failed to write temp file: <cause>", "Temp file verification failed",
// "Failed to rename transcript file: <cause>". Blocking file work.
std::expected<void, std::string> write_transcripts_json(TranscriptHistory& history,
                                                        const std::filesystem::path& folder);

}  // namespace velmora::audio
