// An event sink for tests: records every event in order and lets a test wait until a
// condition on them holds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/events.h"
#include "core/json.h"

namespace velmora::testing {

class RecordingSink : public core::EventSink {
 public:
  // (name, payload) of every event so far.
  std::vector<std::pair<std::string, core::Json>> all() const;
  std::vector<std::string> names() const;
  std::vector<core::Json> payloads(const std::string& name) const;
  // Waits until `condition` holds, evaluating it (without the sink's lock, so it may
  // read the events) at the start and after each new event. An event that arrives while
  // the condition is being evaluated is never missed. The limit is stretched by
  // VELMORA_TEST_TIME_SCALE.
  bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30));
  void clear();

  // Runs inside the emission of each event (for acting at a given moment).
  std::function<void(const std::string&, const core::Json&)> on_event;
  // Set: every delivery fails with this text.
  std::optional<std::string> failure;

 protected:
  std::expected<void, std::string> deliver(const std::optional<std::string>& window, std::string_view event,
                                           const core::Json& payload) override;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, core::Json>> events_;
  std::uint64_t delivered_ = 0;  // every event ever delivered, also those cleared since
};

}  // namespace velmora::testing
