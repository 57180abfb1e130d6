/*
 * Wraps a run's progress reports in JSON and sends them through a shared event sink. The callback
 * owns the meeting id and a share of the sink, so it stays usable after the function that made it
 * has returned.
 */
#include "summary/progress_event.h"

#include <exception>
#include <optional>

#include "core/log.h"

namespace velmora::summary {

void to_json(core::Json& json, const SummaryProgressEvent& event) {
  json = core::Json::object();
  json["meeting_id"] = event.meeting_id;
  json["step"] = event.step;
  json["index"] = event.index;
  json["total"] = event.total;
}

SummaryProgress emit_summary_progress(std::shared_ptr<core::EventSink> events, std::string meeting_id) {
  return [events = std::move(events), meeting_id = std::move(meeting_id)](std::string_view step, std::uint64_t index,
                                                                          std::uint64_t total) {
    core::Json payload = SummaryProgressEvent{meeting_id, std::string(step), index, total};
    std::optional<std::string> error;
    try {
      // A null sink becomes an ordinary error value, so it ends in the same warning as a failed
      // emission.
      auto sent = events ? events->emit(kSummaryProgressEvent, payload)
                         : std::expected<void, std::string>(std::unexpected("no event sink"));
      if (!sent) error = sent.error();
    } catch (const std::exception& e) {
      // Caught here so that a transport failure does not unwind through the processor and end the
      // run.
      error = e.what();
    }
    if (error) VL_WARN("app_lib::summary::service", "Failed to emit summary progress for {}: {}", meeting_id, *error);
  };
}

}  // namespace velmora::summary
