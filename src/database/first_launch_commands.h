// The commands with which the page answers a first launch: ask whether the database
// exists, create a fresh one, or import one of an earlier version. None of them needs
// `AppState`; both creating commands register it and send `database-initialized`
// (payload null) to every window.
//
// Log under "app_lib::database::commands".
#pragma once

#include <expected>
#include <string>

#include "core/app_handle.h"

namespace velmora::database {

inline constexpr const char* kDatabaseInitializedEvent = "database-initialized";

// `check_first_launch`: `is_first_launch`. Error: "Failed to check first launch: {}".
std::expected<bool, std::string> check_first_launch(const core::AppHandle& app);

// `initialize_fresh_database`: opens (creating or seeding) the database, registers
// `AppState` (a registered one stays in force), writes the default summary model
// ("builtin-ai", "gemma4:e2b", "large-v3", no Ollama endpoint) and transcription model
// ("parakeet", "parakeet-tdt-0.6b-v3-int8") through its own handle of the pool (a
// failure there is logged and the command goes on), then sends `database-initialized`.
// Errors: "Failed to initialize database: {}", "Failed to emit database-initialized
// event: {}". Blocks: run as a command task.
std::expected<void, std::string> initialize_fresh_database(core::AppHandle& app);

// `import_and_initialize_database`: `DatabaseManager::new_from_legacy` with
// `legacy_db_path`, registers `AppState`, sends `database-initialized`; writes no
// settings. Errors: "Failed to import database: {}", "Failed to emit
// database-initialized event: {}". Blocks: run as a command task.
std::expected<void, std::string> import_and_initialize_database(core::AppHandle& app, const std::string& legacy_db_path);

}  // namespace velmora::database
