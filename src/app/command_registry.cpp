/*
 * Fills one command table by calling the register function of each subsystem in turn. The caller's
 * `CommandPlatforms` is handed out member by member, and a missing window layer or engine
 * detaching is filled in on the way without changing the caller's struct. `build_command_table`
 * wraps this for callers that want a finished table.
 */
#include "app/command_registry.h"

#include "anthropic/anthropic.h"
#include "api/register.h"
#include "app/onboarding/onboarding_commands.h"
#include "app/secrets/secure_storage.h"
#include "app/tray/main_window.h"
#include "audio/devices/device_commands.h"
#include "audio/import/audio_file_commands.h"
#include "audio/import/import_commands.h"
#include "audio/recording/recording_commands.h"
#include "audio/recovery/checkpoint_commands.h"
#include "audio/retranscription/retranscription_commands.h"
#include "audio/transcription/transcription_commands.h"
#include "background_recorder/commands.h"
#include "commands/register.h"
#include "database/register.h"
#include "groq/groq.h"
#include "models/commands.h"
#include "notifications/commands.h"
#include "ollama/ollama.h"
#include "openai/openai.h"
#include "openrouter/openrouter.h"
#include "summary/prompt_commands.h"
#include "summary/run_commands.h"
#include "summary/summary_engine/commands.h"
#include "summary/summary_engine/sidecar_slot.h"
#include "summary/template_commands.h"

namespace velmora::app {

void register_all_commands(commands::CommandTable& table, const CommandPlatforms& platforms) {
  // The shell's plug-in commands first, then one line per subsystem.
  if (platforms.shell.context) {
    // A copy, because `platforms` is const and the window layer has to be in place before the
    // plug-in commands receive it.
    auto shell = platforms.shell;
    // Not the same object as the fallback for the main window commands below: that one is built
    // with an explicitly empty window list, and neither sees what the other records.
    if (!shell.windows) shell.windows = std::make_shared<platform::FakeWindowLayer>();
    plugins::register_plugin_commands(table, shell);
  }
  commands::register_commands(table);
  audio::register_device_commands(table);
  database::register_commands(table, platforms.database);
  audio::register_checkpoint_commands(table);
  audio::register_recording_commands(table, platforms.recording);
  secrets::register_commands(table);
  register_onboarding_commands(table);
  // Without the shell's windows `open_main_window` finds no window and does nothing.
  register_main_window_commands(table, platforms.shell.windows
                                           ? platforms.shell.windows
                                           : std::make_shared<platform::FakeWindowLayer>(std::vector<std::string>{}));
  models::register_commands(table);
  api::CommandPlatform api_platform = platforms.api;
  // The summary engine's own detaching is used only if the host gave none, so a host can put its
  // own function here. Wiring it at this point lets the api commands receive it as a plain member
  // of their platform.
  if (!api_platform.detach_builtin_engine) {
    api_platform.detach_builtin_engine = summary_engine::detach_sidecar_for_graceful_shutdown;
  }
  api::register_commands(table, api_platform);
  summary::register_summary_run_commands(table, platforms.summary);
  summary::register_template_commands(table, platforms.templates);
  summary::register_prompt_commands(table);
  ollama::register_commands(table);
  openrouter::register_commands(table);
  groq::register_commands(table);
  openai::register_commands(table);
  anthropic::register_commands(table);
  audio::register_audio_file_commands(table, platforms.audio_files);
  summary_engine::register_commands(table, platforms.builtin_models);
  // Import and retranscription are given the same `batch` member, so a host that replaces a
  // service there changes it for both.
  audio::register_import_commands(table, platforms.batch);
  audio::register_retranscription_commands(table, platforms.batch);
  audio::transcription::register_transcription_commands(table);
  parakeet_engine::register_commands(table, platforms.speech_models);
  notifications::register_commands(table);
  background_recorder::register_commands(table);
}

// Each call registers everything again into a new table. The result points to const, so its
// holders can look commands up but not add any; all registration has to happen before the return.
std::shared_ptr<const commands::CommandTable> build_command_table(const CommandPlatforms& platforms) {
  auto table = std::make_shared<commands::CommandTable>();
  register_all_commands(*table, platforms);
  return table;
}

}  // namespace velmora::app
