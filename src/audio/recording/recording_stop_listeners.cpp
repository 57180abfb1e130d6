#include "audio/recording/recording_stop_listeners.h"

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/log.h"

namespace velmora::audio {
namespace {

constexpr const char* kStopListenersTarget = "app_lib::audio::recording_commands";

struct StopListenerEntry {
  std::function<void()> call;
  std::mutex calling;    // held while `call` runs, and by the registration's end
  bool ended = false;    // under `calling`
};

struct StopListenerRegistry {
  std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<StopListenerEntry>> listeners;  // in order of registration
  std::uint64_t next_id = 1;
};

// Never destroyed: a registration may end during the destruction of static objects.
StopListenerRegistry& stop_listener_registry() {
  static auto* listeners = new StopListenerRegistry();
  return *listeners;
}

}  // namespace

RecordingStopListening listen_for_recording_stops(std::function<void()> listener) {
  auto entry = std::make_shared<StopListenerEntry>();
  entry->call = std::move(listener);
  std::uint64_t id = 0;
  {
    std::lock_guard lock(stop_listener_registry().mutex);
    id = stop_listener_registry().next_id++;
    stop_listener_registry().listeners.emplace(id, entry);
  }
  return RecordingStopListening([id, weak = std::weak_ptr<StopListenerEntry>(entry)] {
    {
      std::lock_guard lock(stop_listener_registry().mutex);
      stop_listener_registry().listeners.erase(id);
    }
    // A call under way on the stopping thread ends first; none starts afterwards.
    if (auto entry = weak.lock()) {
      std::lock_guard calling(entry->calling);
      entry->ended = true;
    }
  });
}

void notify_recording_stopped() {
  std::vector<std::shared_ptr<StopListenerEntry>> listeners;
  {
    std::lock_guard lock(stop_listener_registry().mutex);
    for (const auto& [id, entry] : stop_listener_registry().listeners) listeners.push_back(entry);
  }
  for (const auto& entry : listeners) {
    std::lock_guard calling(entry->calling);
    if (entry->ended) continue;
    try {
      entry->call();
    } catch (const std::exception& e) {
      VL_ERROR(kStopListenersTarget, "A listener of the recording's stop failed: {}", e.what());
    } catch (...) {
      VL_ERROR(kStopListenersTarget, "A listener of the recording's stop failed: unknown exception");
    }
  }
}

}  // namespace velmora::audio
