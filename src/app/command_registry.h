// The program's command table: every subsystem's `register_commands`, in one place.
#pragma once

#include <memory>

#include "api/register.h"
#include "audio/batch/batch_services.h"
#include "audio/import/audio_file_commands.h"
#include "commands/table.h"
#include "database/register.h"
#include "summary/summary_engine/commands.h"

namespace velmora::app {

// The desktop facilities (dialogs, file manager, ...) that commands reach, per
// subsystem. Null members take this platform's own; hosts without a desktop (the test
// host) pass fakes.
struct CommandPlatforms {
  database::CommandPlatform database;
  api::CommandPlatform api;
  audio::AudioFileCommandPlatform audio_files;
  summary_engine::CommandPlatform builtin_models;
  // What the import and retranscription tasks use (the engine, ffmpeg, where imports go).
  audio::BatchServices batch;
};

// Adds every subsystem's commands to `table`.
void register_all_commands(commands::CommandTable& table, const CommandPlatforms& platforms = {});

// A fresh table holding every command of the program.
std::shared_ptr<const commands::CommandTable> build_command_table(const CommandPlatforms& platforms = {});

}  // namespace velmora::app
