// The transcript lines a whole-file transcription produces (import and retranscription):
// the rows they store and the meeting folder's "transcripts.json" they write.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/held_folder.h"
#include "core/json.h"

namespace velmora::audio {

// One transcribed piece, as a batch loop collects it.
struct TranscribedSegment {
  std::string text;  // as the engine returned it (not trimmed)
  double start_ms = 0.0;
  double end_ms = 0.0;
};

// One stored transcript line: the columns of a `transcripts` row (with the meeting id).
struct TranscriptRecord {
  std::string id;  // "transcript-" + a random version 4 UUID
  std::string text;  // trimmed of white space
  std::string timestamp;  // when the record was made: RFC 3339, UTC written "+00:00"
  std::optional<double> audio_start_time;  // seconds; always set for batch records
  std::optional<double> audio_end_time;
  std::optional<double> duration;  // end - start
};

// One record per segment, in order: a fresh identifier, the trimmed text, the current
// time and the times in seconds. Never fails.
std::vector<TranscriptRecord> build_transcript_records(const std::vector<TranscribedSegment>& segments);

// The batch form of "transcripts.json": `last_updated`, `segments` (with `sequence_id`
// counting from 0; times that are absent or not finite are null), `total_segments` and
// `version` "1.0", every object's keys in ascending order.
core::Json batch_transcripts_document(const std::vector<TranscriptRecord>& records, const std::string& last_updated);

// Writes that document (indented by two spaces, stamped now) to "transcripts.json" in
// `folder` through a temporary file of its own and a rename (core::write_file_atomically),
// so a reader never sees half a file. The error is the bare cause. Blocking file work.
std::expected<void, std::string> write_batch_transcripts_json(const std::filesystem::path& folder,
                                                              const std::vector<TranscriptRecord>& records);
// The same in the folder held open as `folder`, whatever stands at its path by now.
std::expected<void, std::string> write_batch_transcripts_json(const core::HeldFolder& folder,
                                                              const std::vector<TranscriptRecord>& records);

}  // namespace velmora::audio
