/*
 * Holds one shared helper manager in a mutex-guarded static slot, hands out shared ownership of it
 * and empties the slot for the two ways of shutting down. Both shutdowns first take the pointer
 * out under the lock and then work on it with the lock released, so a slow stop does not block a
 * caller that wants a new manager.
 */
#include "summary/summary_engine/sidecar_slot.h"

#include <mutex>
#include <utility>

#include "core/log.h"
#include "core/runtime.h"

namespace velmora::summary_engine {
namespace {

constexpr const char* kSlotClientLogTarget = "app_lib::summary::summary_engine::client";

struct Slot {
  std::mutex mutex;
  std::shared_ptr<SidecarManager> manager;
  std::optional<SidecarOptions> options_for_tests;
};

Slot& sidecar_manager_slot() {
  static Slot slot;
  return slot;
}

std::shared_ptr<SidecarManager> take_manager() {
  Slot& slot = sidecar_manager_slot();
  std::lock_guard lock(slot.mutex);
  // Reading and clearing happen under one lock, so of two simultaneous shutdowns only one gets the
  // manager; the other finds null and returns.
  return std::exchange(slot.manager, nullptr);
}

}  // namespace

std::expected<std::shared_ptr<SidecarManager>, std::string> get_or_create_sidecar_manager() {
  Slot& slot = sidecar_manager_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.manager) {
    VL_INFO(kSlotClientLogTarget, "Initializing sidecar manager");
    // Options are read only at creation, so changing the test options has no effect on a manager
    // already in the slot.
    auto created = SidecarManager::create(slot.options_for_tests ? *slot.options_for_tests : default_sidecar_options());
    if (!created) return std::unexpected(created.error());
    slot.manager = std::make_shared<SidecarManager>(std::move(*created));
  }
  return slot.manager;
}

void force_shutdown_sidecar() {
  auto manager = take_manager();
  if (!manager) return;
  VL_INFO(kSlotClientLogTarget, "Force shutting down sidecar for app exit");
  manager->shutdown_sidecar();
}

void detach_sidecar_for_graceful_shutdown() {
  auto manager = take_manager();
  if (!manager) return;
  VL_INFO(kSlotClientLogTarget, "Detaching sidecar manager for graceful shutdown");
  core::Runtime::global().spawn_blocking(
      [manager = std::move(manager)]() mutable { wait_for_sidecar_idle_then_shutdown(std::move(manager)); });
}

void set_sidecar_options_for_tests(std::optional<SidecarOptions> options) {
  Slot& slot = sidecar_manager_slot();
  std::lock_guard lock(slot.mutex);
  slot.options_for_tests = std::move(options);
}

}  // namespace velmora::summary_engine
