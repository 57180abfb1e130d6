/*
 * Turns a transcript history into a JSON document and replaces the meeting folder's file with it.
 * The segments are copied under the history's lock, then built into a document, dumped as text and
 * written atomically, all without the lock. A failed write is logged and returned as text that
 * tells the writing of the temporary file from the steps after it.
 */
#include "audio/saving/transcript_file.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "core/file_io.h"
#include "core/log.h"
#include "core/time_format.h"

namespace velmora::audio {
namespace {

constexpr const char* kTranscriptFileTarget = "app_lib::audio::recording_saver";

// JSON has no notation for NaN or infinity, so such a time becomes null and the document stays
// readable.
core::Json finite_json_or_null(double value) { return std::isfinite(value) ? core::Json(value) : core::Json(nullptr); }

}  // namespace

core::Json transcripts_document(const std::vector<TranscriptFileSegment>& segments, const std::string& last_updated) {
  core::Json list = core::Json::array();
  for (const auto& s : segments) {
    core::Json j = core::Json::object();
    j["audio_end_time"] = finite_json_or_null(s.audio_end_time);
    j["audio_start_time"] = finite_json_or_null(s.audio_start_time);
    // Widened on purpose: readers of this file see the 32-bit value's exact 64-bit form.
    j["confidence"] = core::json_f32_widened(s.confidence);
    j["display_time"] = s.display_time;
    j["duration"] = finite_json_or_null(s.duration);
    j["id"] = s.id;
    j["sequence_id"] = s.sequence_id;
    j["text"] = s.text;
    list.push_back(std::move(j));
  }
  core::Json doc = core::Json::object();
  doc["last_updated"] = last_updated;
  doc["segments"] = std::move(list);
  // Counted from `segments`, since `list` has been moved from by now. An empty history gives an
  // empty array and 0.
  doc["total_segments"] = segments.size();
  doc["version"] = "1.0";
  return doc;
}

std::expected<void, std::string> write_transcripts_json(TranscriptHistory& history,
                                                        const std::filesystem::path& folder) {
  std::vector<TranscriptFileSegment> copy;
  {
    // Held for the copy alone: threads that add segments wait for memory work, not for the disk.
    // What arrives after the copy needs another write.
    std::lock_guard lock(history.mutex);
    copy = history.segments;
  }
  VL_INFO(kTranscriptFileTarget, "Writing {} transcript segments to JSON", copy.size());

  auto text = core::dump_json_sorted(
      transcripts_document(copy, core::format_rfc3339_auto_utc(std::chrono::system_clock::now())), 2);

  auto final_path = folder / "transcripts.json";
  if (auto written = core::write_file_atomically(final_path, text, core::kPrivateFileMode); !written) {
    auto cause = written.error().message();
    // The step decides the wording: a failure in `Write` concerns the temporary file, and any
    // other step is reported as a failed rename, with both paths in the log.
    if (written.error().step == core::AtomicWriteError::Step::Write) {
      VL_ERROR(kTranscriptFileTarget, "Failed to write transcript temp file to {}: {}",
               written.error().temporary.string(), cause);
      return std::unexpected("Failed to write temp file: " + cause);
    }
    VL_ERROR(kTranscriptFileTarget, "Failed to rename transcript file from {} to {}: {}",
             written.error().temporary.string(), final_path.string(), cause);
    return std::unexpected("Failed to rename transcript file: " + cause);
  }
  VL_INFO(kTranscriptFileTarget, "✅ Successfully wrote transcripts.json with {} segments", copy.size());
  return {};
}

}  // namespace velmora::audio
