// The program's command table: every subsystem's `register_commands`, in one place.
#pragma once

#include <memory>

#include "api/register.h"
#include "audio/batch/batch_services.h"
#include "audio/import/audio_file_commands.h"
#include "audio/recording/recording_start.h"
#include "app/plugins/plugins.h"
#include "commands/table.h"
#include "database/register.h"
#include "parakeet_engine/catalogue/commands.h"
#include "summary/background_task.h"
#include "summary/summary_engine/commands.h"
#include "summary/template_commands.h"

namespace velmora::app {

// The desktop facilities (dialogs, file manager, ...) that commands reach, per
// subsystem. Null members take this platform's own; hosts without a desktop (the test
// host) pass fakes.
struct CommandPlatforms {
  database::CommandPlatform database;
  api::CommandPlatform api;
  audio::AudioFileCommandPlatform audio_files;
  summary_engine::CommandPlatform builtin_models;
  audio::RecordingPlatform recording;
  // The shell's plug-in commands ("plugin:..."): registered only when `shell.context` is
  // given; null `shell.windows` takes a window layer that only records (no windows).
  plugins::PluginServices shell;
  summary::SummaryBackends summary;
  // What the import and retranscription tasks use (the engine, ffmpeg, where imports go).
  audio::BatchServices batch;
  summary::TemplateCommandPlatform templates;
  // The speech-model commands' file dialog and folder opener.
  parakeet_engine::CommandPlatform speech_models;
};

// Adds every subsystem's commands to `table`.
void register_all_commands(commands::CommandTable& table, const CommandPlatforms& platforms = {});

// A fresh table holding every command of the program.
std::shared_ptr<const commands::CommandTable> build_command_table(const CommandPlatforms& platforms = {});

}  // namespace velmora::app
