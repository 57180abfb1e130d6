/*
 * Turns database rows into typed records and records into JSON for the front end. The from_row
 * functions share one macro that ties each member to the column of the same name and leaves at the
 * first decoding error, so a caller gets a complete record or an error. Transcript rows take one
 * more step, through TranscriptSegment, before MeetingDetails nests them in its JSON.
 */
#include "database/models.h"

#include "database/row_decode.h"

namespace velmora::database {

// The member name is also the column name, through #field, so renaming a member changes the column
// that is looked up. The macro expects a variable called row and returns from the function that
// uses it; do/while (0) makes it a single statement.
#define VL_DECODE_FIELD(out, field, decoder)             \
  do {                                                   \
    auto value_ = decoder(row, #field);                  \
    if (!value_) return std::unexpected(value_.error()); \
    out.field = std::move(*value_);                      \
  } while (0)

// Both times are parsed here, so a stored value that does not parse fails the whole record.
std::expected<MeetingModel, DatabaseError> MeetingModel::from_row(const Row& row) {
  MeetingModel m;
  VL_DECODE_FIELD(m, id, decode_text);
  VL_DECODE_FIELD(m, title, decode_text);
  VL_DECODE_FIELD(m, created_at, decode_timestamp);
  VL_DECODE_FIELD(m, updated_at, decode_timestamp);
  VL_DECODE_FIELD(m, folder_path, decode_optional_text);
  return m;
}

std::expected<Transcript, DatabaseError> Transcript::from_row(const Row& row) {
  Transcript t;
  VL_DECODE_FIELD(t, id, decode_text);
  VL_DECODE_FIELD(t, meeting_id, decode_text);
  VL_DECODE_FIELD(t, transcript, decode_text);
  VL_DECODE_FIELD(t, timestamp, decode_text);
  VL_DECODE_FIELD(t, summary, decode_optional_text);
  VL_DECODE_FIELD(t, action_items, decode_optional_text);
  VL_DECODE_FIELD(t, key_points, decode_optional_text);
  VL_DECODE_FIELD(t, audio_start_time, decode_optional_f64);
  VL_DECODE_FIELD(t, audio_end_time, decode_optional_f64);
  VL_DECODE_FIELD(t, duration, decode_optional_f64);
  return t;
}

std::expected<SummaryProcess, DatabaseError> SummaryProcess::from_row(const Row& row) {
  SummaryProcess p;
  VL_DECODE_FIELD(p, meeting_id, decode_text);
  VL_DECODE_FIELD(p, status, decode_text);
  VL_DECODE_FIELD(p, created_at, decode_timestamp);
  VL_DECODE_FIELD(p, updated_at, decode_timestamp);
  VL_DECODE_FIELD(p, error, decode_optional_text);
  VL_DECODE_FIELD(p, result, decode_optional_text);
  VL_DECODE_FIELD(p, start_time, decode_optional_timestamp);
  VL_DECODE_FIELD(p, end_time, decode_optional_timestamp);
  // The table defaults these two columns to 0 and 0.0, so a row inserted without them still holds
  // numbers to decode.
  VL_DECODE_FIELD(p, chunk_count, decode_i64);
  VL_DECODE_FIELD(p, processing_time, decode_f64);
  VL_DECODE_FIELD(p, metadata, decode_optional_text);
  VL_DECODE_FIELD(p, result_backup, decode_optional_text);
  VL_DECODE_FIELD(p, result_backup_timestamp, decode_optional_timestamp);
  return p;
}

// Members keep the mixed case of the columns because the macro uses their names. Columns added by
// later migrations, such as geminiApiKey and summarySystemPrompt, are not carried in this record.
std::expected<Setting, DatabaseError> Setting::from_row(const Row& row) {
  Setting s;
  VL_DECODE_FIELD(s, id, decode_text);
  VL_DECODE_FIELD(s, provider, decode_text);
  VL_DECODE_FIELD(s, model, decode_text);
  VL_DECODE_FIELD(s, whisperModel, decode_text);
  VL_DECODE_FIELD(s, groqApiKey, decode_optional_text);
  VL_DECODE_FIELD(s, openaiApiKey, decode_optional_text);
  VL_DECODE_FIELD(s, anthropicApiKey, decode_optional_text);
  VL_DECODE_FIELD(s, ollamaApiKey, decode_optional_text);
  VL_DECODE_FIELD(s, openRouterApiKey, decode_optional_text);
  VL_DECODE_FIELD(s, ollamaEndpoint, decode_optional_text);
  VL_DECODE_FIELD(s, customOpenAIConfig, decode_optional_text);
  return s;
}

std::expected<SummaryContext, DatabaseError> SummaryContext::from_row(const Row& row) {
  SummaryContext c;
  VL_DECODE_FIELD(c, attendees, decode_text);
  VL_DECODE_FIELD(c, extra_context, decode_text);
  VL_DECODE_FIELD(c, template_id, decode_optional_text);
  return c;
}

#undef VL_DECODE_FIELD

// The keys are camelCase here, unlike the snake_case keys of a transcript segment.
core::Json SummaryContext::to_json() const {
  core::Json j = core::Json::object();
  j["attendees"] = attendees;
  j["extraContext"] = extra_context;
  j["templateId"] = template_id ? core::Json(*template_id) : core::Json(nullptr);
  return j;
}

// Fields are filled by position, so this order must follow the declaration; swapping two of the
// strings or two of the numbers would still compile.
TranscriptSegment TranscriptSegment::from_transcript(const Transcript& row) {
  return TranscriptSegment{row.id,           row.transcript,     row.timestamp,
                           row.audio_start_time, row.audio_end_time, row.duration};
}

core::Json TranscriptSegment::to_json() const {
  core::Json j = core::Json::object();
  j["id"] = id;
  j["text"] = text;
  j["timestamp"] = timestamp;
  // Tests whether a value is present, not whether it is zero: a start of 0.0 is written, while an
  // absent one leaves out its key instead of giving null.
  if (audio_start_time) j["audio_start_time"] = *audio_start_time;
  if (audio_end_time) j["audio_end_time"] = *audio_end_time;
  if (duration) j["duration"] = *duration;
  return j;
}

core::Json MeetingDetails::to_json() const {
  core::Json j = core::Json::object();
  j["id"] = id;
  j["title"] = title;
  j["created_at"] = created_at;
  j["updated_at"] = updated_at;
  // Starting from an array makes a meeting without transcripts give [] and not null; the lines
  // keep the order of the vector.
  core::Json list = core::Json::array();
  for (const auto& t : transcripts) list.push_back(t.to_json());
  j["transcripts"] = std::move(list);
  return j;
}

}  // namespace velmora::database
