// The process-wide slot that holds the current helper process manager, created on first
// use. The built-in generation fills it; the exit clean-up and the model settings empty
// it. Its lock is held only while the manager is looked up, created or taken out, never
// while a helper starts or a request runs. Log records go out under
// "app_lib::summary::summary_engine::client".
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "summary/summary_engine/sidecar.h"

namespace velmora::summary_engine {

// The manager in the slot, created first when the slot is empty ("Initializing sidecar
// manager"). A failed creation (the helper lookup's error) leaves the slot empty, so the
// next call searches again. Blocking (the lookup reads folders).
std::expected<std::shared_ptr<SidecarManager>, std::string> get_or_create_sidecar_manager();

// The exit clean-up: empties the slot and stops its manager's helper; returns when the
// helper has stopped. Blocking (up to the exit wait and a kill).
void force_shutdown_sidecar();

// After the model settings were saved: empties the slot and lets the detached manager
// stop its helper once its requests are done (a background task); returns at once. A
// generation that starts afterwards gets a new manager and helper.
void detach_sidecar_for_graceful_shutdown();

// Tests only: the options the next managers are made with (nothing: the defaults).
void set_sidecar_options_for_tests(std::optional<SidecarOptions> options);

}  // namespace velmora::summary_engine
