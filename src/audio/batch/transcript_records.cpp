/*
 * Turns transcribed segments into records and writes them as the meeting folder's JSON file.
 * `build_transcript_records` fills in ids, times and trimmed text, and the document builder maps
 * those records to JSON. Both writers go through one template that stamps, serialises and logs;
 * they differ only in the write they hand to it. Nothing is kept between calls.
 */
#include "audio/batch/transcript_records.h"

#include <chrono>
#include <cmath>

#include "core/file_io.h"
#include "core/log.h"
#include "core/random.h"
#include "core/time_format.h"
#include "core/unicode.h"

namespace velmora::audio {
namespace {

constexpr const char* kTranscriptRecordsTarget = "app_lib::audio::common";

// JSON has no notation for NaN or infinity, so such a time becomes null just like an absent one.
core::Json finite_optional_or_null(const std::optional<double>& value) {
  return value && std::isfinite(*value) ? core::Json(*value) : core::Json(nullptr);
}

std::string now_text() { return core::format_rfc3339_auto_utc(std::chrono::system_clock::now()); }

}  // namespace

std::vector<TranscriptRecord> build_transcript_records(const std::vector<TranscribedSegment>& segments) {
  std::vector<TranscriptRecord> records;
  records.reserve(segments.size());
  for (const auto& segment : segments) {
    // Milliseconds become seconds: 1,500 to 4,000 ms gives 1.5, 4.0 and a duration of 2.5. A
    // segment whose text trims to nothing still gets its record.
    const double start = segment.start_ms / 1000.0;
    const double end = segment.end_ms / 1000.0;
    records.push_back(TranscriptRecord{
        .id = "transcript-" + core::uuid_v4(),
        .text = std::string(core::trim_unicode_white_space(segment.text)),
        .timestamp = now_text(),
        .audio_start_time = start,
        .audio_end_time = end,
        .duration = end - start,
    });
  }
  return records;
}

core::Json batch_transcripts_document(const std::vector<TranscriptRecord>& records, const std::string& last_updated) {
  core::Json segments = core::Json::array();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const TranscriptRecord& record = records[i];
    core::Json j = core::Json::object();
    j["audio_end_time"] = finite_optional_or_null(record.audio_end_time);
    j["audio_start_time"] = finite_optional_or_null(record.audio_start_time);
    j["duration"] = finite_optional_or_null(record.duration);
    j["id"] = record.id;
    // The number is the position in `records`, so the caller must pass them in transcript order.
    j["sequence_id"] = i;
    j["text"] = record.text;
    j["timestamp"] = record.timestamp;
    segments.push_back(std::move(j));
  }
  core::Json doc = core::Json::object();
  doc["last_updated"] = last_updated;
  doc["segments"] = std::move(segments);
  // Counted from `records` because `segments` has been moved from by now.
  doc["total_segments"] = records.size();
  doc["version"] = "1.0";
  return doc;
}

namespace {

// The document of `records` written by `write` (text -> the write's result), logged as
// written to `path`.
template <typename Write>
std::expected<void, std::string> write_transcripts_document(const std::vector<TranscriptRecord>& records,
                                                            const std::filesystem::path& path, Write write) {
  // The whole text exists before `write` is called. The stamp in it is the time of writing, while
  // the records carry the times they were made. The log line below is reached only after a
  // successful write.
  const std::string text = core::dump_json_sorted(batch_transcripts_document(records, now_text()), 2);
  if (auto written = write(text); !written) return std::unexpected(written.error().message());
  VL_INFO(kTranscriptRecordsTarget, "Wrote transcripts.json with {} segments to {}", records.size(), path.string());
  return {};
}

}  // namespace

std::expected<void, std::string> write_batch_transcripts_json(const std::filesystem::path& folder,
                                                              const std::vector<TranscriptRecord>& records) {
  const std::filesystem::path path = folder / "transcripts.json";
  return write_transcripts_document(records, path, [&](const std::string& text) {
    return core::write_file_atomically(path, text, core::kPrivateFileMode);
  });
}

std::expected<void, std::string> write_batch_transcripts_json(const core::HeldFolder& folder,
                                                              const std::vector<TranscriptRecord>& records) {
  // The joined path serves the log alone here; the write goes through the held folder by file
  // name.
  return write_transcripts_document(records, folder / "transcripts.json", [&](const std::string& text) {
    return folder.write_file_atomically("transcripts.json", text, core::kPrivateFileMode);
  });
}

}  // namespace velmora::audio
