/*
 * Turns the results of live transcription into the JSON that windows receive, and reads a
 * transcript update back from JSON. The worker fills a `TranscriptUpdate` or passes counters and
 * error text, and sends what these functions return; nothing here emits events or keeps state.
 * Chunk failures travel as a variant that `display_text` turns into the text used in logs and
 * payloads.
 */
#include "audio/transcription/transcript_events.h"

#include <cmath>
#include <iterator>
#include <limits>
#include <type_traits>

#include <fmt/format.h>

namespace velmora::audio::transcription {

namespace {
// Merges several lambdas into one callable for `std::visit`, which then picks the overload
// matching the held alternative. A new alternative in `TranscriptionError` without its own lambda
// in `display_text` fails to compile.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;
}  // namespace

core::Json to_json(const TranscriptUpdate& update) {
  core::Json json = core::Json::object();
  json["text"] = update.text;
  json["timestamp"] = update.timestamp;
  json["source"] = update.source;
  json["sequence_id"] = update.sequence_id;
  json["chunk_start_time"] = update.chunk_start_time;
  json["is_partial"] = update.is_partial;
  // This is the one `float` among the fields: widened plainly to double, 0.85f would read
  // 0.8500000238418579.
  json["confidence"] = core::json_f32(update.confidence);
  json["audio_start_time"] = update.audio_start_time;
  json["audio_end_time"] = update.audio_end_time;
  json["duration"] = update.duration;
  return json;
}

std::expected<TranscriptUpdate, std::string> transcript_update_from_json(const core::Json& json) {
  // The array form is rewritten as an object and parsed by a second call, so both forms go through
  // the same type checks. The order of `kFields` is therefore part of the format: swapping two
  // names would silently swap their values.
  if (json.is_array()) {
    // The same ten values by position, in field order.
    static constexpr const char* kFields[] = {"text",       "timestamp",        "source",         "sequence_id",
                                              "chunk_start_time", "is_partial", "confidence", "audio_start_time",
                                              "audio_end_time",   "duration"};
    constexpr std::size_t kCount = std::size(kFields);
    if (json.size() != kCount) {
      return std::unexpected(fmt::format("transcript update array holds {} values, expected {}", json.size(), kCount));
    }
    core::Json object = core::Json::object();
    for (std::size_t i = 0; i < kCount; ++i) object[kFields[i]] = json[i];
    return transcript_update_from_json(object);
  }
  if (!json.is_object()) return std::unexpected(std::string("transcript update is not an object or an array"));
  TranscriptUpdate update;
  std::string missing;
  // Once `missing` is set, later calls return at once, so the error names the first bad field in
  // the order of the calls below. The test runs before `get`, which would throw on a type it
  // cannot convert.
  auto field = [&](const char* key, auto& out, auto test) {
    if (!missing.empty()) return;
    auto it = json.find(key);
    if (it == json.end() || !test(*it)) {
      missing = fmt::format("transcript update field `{}` is missing or of the wrong type", key);
      return;
    }
    out = it->template get<std::decay_t<decltype(out)>>();
  };
  auto is_text = [](const core::Json& v) { return v.is_string(); };
  auto is_number = [](const core::Json& v) { return v.is_number(); };
  // In parsed JSON, 3 passes this test, while -1 and 3.0 are refused.
  auto is_unsigned = [](const core::Json& v) { return v.is_number_unsigned(); };
  auto is_bool = [](const core::Json& v) { return v.is_boolean(); };
  field("text", update.text, is_text);
  field("timestamp", update.timestamp, is_text);
  field("source", update.source, is_text);
  field("sequence_id", update.sequence_id, is_unsigned);
  field("chunk_start_time", update.chunk_start_time, is_number);
  field("is_partial", update.is_partial, is_bool);
  field("confidence", update.confidence, is_number);
  field("audio_start_time", update.audio_start_time, is_number);
  field("audio_end_time", update.audio_end_time, is_number);
  field("duration", update.duration, is_number);
  // `update` may be half filled at this point, so it is returned only when no field failed.
  if (!missing.empty()) return std::unexpected(missing);
  return update;
}

std::string display_text(const TranscriptionError& error) {
  return std::visit(Overloaded{
                        [](const AudioTooShort& e) {
                          return fmt::format("Audio too short: {} samples (minimum {})", e.samples, e.minimum);
                        },
                        [](const EngineFailed& e) { return fmt::format("Transcription engine failed: {}", e.message); },
                    },
                    error);
}

core::Json speech_detected_payload() {
  core::Json json = core::Json::object();
  json["message"] = "Speech activity detected";
  return json;
}

// For example, 2 of 3 gives 66.67 and returns 66. The result is not capped at 100: 3 of 2 would
// give 150.
std::uint32_t progress_percentage(std::uint64_t completed, std::uint64_t queued) {
  if (queued == 0) return 100;
  const double percent = static_cast<double>(completed) / static_cast<double>(queued) * 100.0;
  if (!(percent > 0.0)) return 0;
  // Converting a double beyond the range of the target integer is undefined behaviour, so huge
  // ratios stop at the largest value before the cast.
  if (percent >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(std::trunc(percent));
}

// With worker 0, 3 completed and 8 queued, the message ends in "(3/8)" and the percentage is 37.
// The counts are a snapshot, so the percentage can fall when chunks are queued faster than they
// complete.
core::Json progress_payload(std::uint32_t worker_id, std::uint64_t completed, std::uint64_t queued) {
  core::Json json = core::Json::object();
  json["chunks_completed"] = completed;
  json["chunks_queued"] = queued;
  json["message"] = fmt::format("Worker {} processing... ({}/{})", worker_id, completed, queued);
  json["progress_percentage"] = progress_percentage(completed, queued);
  json["worker_id"] = worker_id;
  return json;
}

core::Json setup_error_payload(const std::string& error) {
  core::Json json = core::Json::object();
  json["actionable"] = true;
  json["error"] = error;
  json["userMessage"] = "Recording failed: Unable to initialize speech recognition. Please check your model settings.";
  return json;
}

core::Json chunk_error_payload(const std::string& error) {
  core::Json json = core::Json::object();
  json["actionable"] = false;
  json["error"] = error;
  // The worker passes text from `display_text`, so a user sees "Transcription failed:
  // Transcription engine failed: ..." followed by the engine's message.
  json["userMessage"] = fmt::format("Transcription failed: {}", error);
  return json;
}

core::Json queue_complete_payload(std::uint64_t total_chunks) {
  core::Json json = core::Json::object();
  json["message"] = fmt::format("{} chunks queued for processing - waiting for completion", total_chunks);
  json["total_chunks"] = total_chunks;
  return json;
}

core::Json chunk_loss_payload(std::uint64_t queued, std::uint64_t completed) {
  core::Json json = core::Json::object();
  json["chunks_completed"] = completed;
  // The subtraction is unsigned, so `completed` must not exceed `queued`, or the result wraps to a
  // huge number. With 7 queued and 5 completed, 2 are lost.
  json["chunks_lost"] = queued - completed;
  json["chunks_queued"] = queued;
  json["message"] = "Some transcript chunks may have been lost during shutdown";
  return json;
}

}  // namespace velmora::audio::transcription
