// The database step of start-up and the first-launch decision.
//
// When `meeting_minutes.sqlite` exists in the application data folder, start-up opens it
// and registers `AppState`. When it does not, this is a first launch: nothing is
// created, and 500 ms later every window receives `first-launch-detected` (payload
// null); the page then creates the database through the first-launch commands.
//
// Logs under "app_lib::database::setup".
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "core/app_handle.h"

namespace velmora::database {

inline constexpr const char* kFirstLaunchDetectedEvent = "first-launch-detected";
inline constexpr std::chrono::milliseconds kFirstLaunchEventDelay{500};

// True when `meeting_minutes.sqlite` does not exist in the data folder (a path that
// cannot be examined counts as missing; a `meeting_minutes.db` does not count). Fails
// with "failed to get app data dir" when the folder is unknown. Opens nothing.
std::expected<bool, std::string> is_first_launch(const core::AppHandle& app);

// The start-up step: on a first launch starts `emit_first_launch_detected_after_delay`
// and succeeds; otherwise opens the database (`DatabaseManager::create`) and registers
// `AppState`. Errors: "Failed to check first launch status: {}", "Failed to initialize
// database manager: {}". Blocks until the database is open.
std::expected<void, std::string> setup_database_on_startup(core::AppHandle& app);

// `setup_database_on_startup` run to completion on the calling thread, for the
// start-up sequence. Call it from the start-up thread, not from a runtime thread.
std::expected<void, std::string> run_setup_database_blocking(core::AppHandle& app);

// Sends `first-launch-detected` (payload null) to every window `kFirstLaunchEventDelay`
// from now, on the runtime; returns at once. A failed send is logged and not retried.
// Holds its own reference to the event sink, not to `app`.
void emit_first_launch_detected_after_delay(core::AppHandle& app);

}  // namespace velmora::database
