// The records that database rows are read into, and the composite `MeetingDetails`.
// Each `from_row` looks columns up by name (other columns are ignored) and decodes the
// fields in declaration order; the first field that fails decides the error.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "database/database_error.h"
#include "database/sqlite.h"
#include "database/timestamp.h"

namespace velmora::database {

// One row of `meetings`.
struct MeetingModel {
  std::string id;
  std::string title;
  DateTimeUtc created_at;
  DateTimeUtc updated_at;
  std::optional<std::string> folder_path;

  static std::expected<MeetingModel, DatabaseError> from_row(const Row& row);
};

// One row of `transcripts` (the speaker column is not read).
struct Transcript {
  std::string id;
  std::string meeting_id;
  std::string transcript;
  std::string timestamp;  // as stored, not parsed
  std::optional<std::string> summary;
  std::optional<std::string> action_items;
  std::optional<std::string> key_points;
  std::optional<double> audio_start_time;  // seconds
  std::optional<double> audio_end_time;    // seconds
  std::optional<double> duration;          // seconds

  static std::expected<Transcript, DatabaseError> from_row(const Row& row);
};

// One row of `summary_processes`.
struct SummaryProcess {
  std::string meeting_id;
  std::string status;
  DateTimeUtc created_at;
  DateTimeUtc updated_at;
  std::optional<std::string> error;
  std::optional<std::string> result;
  std::optional<DateTimeUtc> start_time;
  std::optional<DateTimeUtc> end_time;
  std::int64_t chunk_count = 0;
  double processing_time = 0.0;
  std::optional<std::string> metadata;
  std::optional<std::string> result_backup;
  std::optional<DateTimeUtc> result_backup_timestamp;

  static std::expected<SummaryProcess, DatabaseError> from_row(const Row& row);
};

// The `settings` row as stored: key columns stay in their stored (possibly encrypted)
// form.
struct Setting {
  std::string id;
  std::string provider;
  std::string model;
  std::string whisperModel;
  std::optional<std::string> groqApiKey;
  std::optional<std::string> openaiApiKey;
  std::optional<std::string> anthropicApiKey;
  std::optional<std::string> ollamaApiKey;
  std::optional<std::string> openRouterApiKey;
  std::optional<std::string> ollamaEndpoint;
  std::optional<std::string> customOpenAIConfig;  // the JSON text, unparsed

  static std::expected<Setting, DatabaseError> from_row(const Row& row);
};

// One row of `meeting_summary_context`.
struct SummaryContext {
  std::string attendees;
  std::string extra_context;
  std::optional<std::string> template_id;

  static std::expected<SummaryContext, DatabaseError> from_row(const Row& row);
  // {"attendees": ..., "extraContext": ..., "templateId": ... or null}
  core::Json to_json() const;
};

// One transcript line as the front end sends and receives it.
struct TranscriptSegment {
  std::string id;
  std::string text;
  std::string timestamp;  // display text, not parsed
  std::optional<double> audio_start_time;
  std::optional<double> audio_end_time;
  std::optional<double> duration;

  static TranscriptSegment from_transcript(const Transcript& row);
  // Keys id, text, timestamp, then each of the three numbers that has a value.
  core::Json to_json() const;
};

// A meeting with all of its transcript lines.
struct MeetingDetails {
  std::string id;
  std::string title;
  std::string created_at;  // offset form
  std::string updated_at;  // offset form
  std::vector<TranscriptSegment> transcripts;

  // Keys id, title, created_at, updated_at, transcripts.
  core::Json to_json() const;
};

}  // namespace velmora::database
