// The progress event of a summary run, "summary-progress", and the emitter that the
// background task hands to the processor. Logs under "app_lib::summary::service".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/events.h"
#include "core/json.h"
#include "summary/processor.h"

namespace velmora::summary {

inline constexpr const char* kSummaryProgressEvent = "summary-progress";

struct SummaryProgressEvent {
  std::string meeting_id;
  std::string step;  // "chunk" or "final"
  std::uint64_t index = 0;
  std::uint64_t total = 0;
};
// {"meeting_id", "step", "index", "total"}, in this order.
void to_json(core::Json& json, const SummaryProgressEvent& event);

// The progress callback of one run: emits "summary-progress" to every window through
// `events`, in call order. An emission that fails (an error answer or an exception of
// the transport) is a warning "Failed to emit summary progress for {}: {}"; the run
// goes on.
SummaryProgress emit_summary_progress(std::shared_ptr<core::EventSink> events, std::string meeting_id);

}  // namespace velmora::summary
