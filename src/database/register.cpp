/*
 * Binds the names of the subsystem's commands to the functions that carry them out. Each entry in
 * the table pairs a name with a small lambda and with descriptors that say where the lambda's
 * parameters come from: the shared state, the app handle or a named argument. The two desktop
 * facilities are settled first, because the lambdas that need them capture them at registration.
 */
#include "database/register.h"

#include "database/first_launch_commands.h"
#include "database/folder_commands.h"
#include "database/legacy_commands.h"
#include "database/summary_context_commands.h"

namespace velmora::database {

CommandPlatform default_command_platform() {
  return CommandPlatform{platform::headless_file_dialog(), platform::system_folder_opener()};
}

void register_commands(commands::CommandTable& table, CommandPlatform platform) {
  using namespace commands;
  // Defaults are built only when a member is missing, and a supplied member is kept: with just a
  // dialog given, only the folder opener is filled in.
  if (!platform.file_dialog || !platform.folder_opener) {
    auto defaults = default_command_platform();
    if (!platform.file_dialog) platform.file_dialog = defaults.file_dialog;
    if (!platform.folder_opener) platform.folder_opener = defaults.folder_opener;
  }

  // The descriptors follow the lambda's parameters in order: the state first, then `meetingId` for
  // `meeting_id`. A change to one list needs the same change in the other.
  table.task(
      "api_get_summary_context",
      [](const std::shared_ptr<AppState>& state, const std::string& meeting_id) {
        return api_get_summary_context(*state, meeting_id);
      },
      state<AppState>("state", "AppState"), arg<std::string>("meetingId"));
  table.task(
      "api_save_summary_context",
      [](const std::shared_ptr<AppState>& state, const std::string& meeting_id, const std::string& attendees,
         const std::string& extra_context) {
        return api_save_summary_context(*state, meeting_id, attendees, extra_context);
      },
      state<AppState>("state", "AppState"), arg<std::string>("meetingId"), arg<std::string>("attendees"),
      arg<std::string>("extraContext"));

  // First launch.
  table.task("check_first_launch", [](core::AppHandle& app) { return check_first_launch(app); }, app_handle());
  table.task("initialize_fresh_database", [](core::AppHandle& app) { return initialize_fresh_database(app); },
             app_handle());
  table.task(
      "import_and_initialize_database",
      [](core::AppHandle& app, const std::string& legacy_db_path) {
        return import_and_initialize_database(app, legacy_db_path);
      },
      app_handle(), arg<std::string>("legacyDbPath"));

  // Finding a legacy database.
  table.task("check_homebrew_database", [](const std::string& path) { return check_homebrew_database(path); },
             arg<std::string>("path"));
  table.task("check_default_legacy_database", [](core::AppHandle& app) { return check_default_legacy_database(app); },
             app_handle());
  table.task(
      "detect_legacy_database", [](const std::string& selected) { return detect_legacy_database(selected); },
      arg<std::string>("selectedPath"));
  // The lambda holds its own shared pointer, since `platform` ends with this function while the
  // table keeps the handler. It is dereferenced unchecked and relies on the filling-in above.
  table.task("select_legacy_database_path",
             [dialog = platform.file_dialog] { return select_legacy_database_path(*dialog); });

  // The database's folder.
  table.task("get_database_directory", [](core::AppHandle& app) { return get_database_directory(app); },
             app_handle());
  // The captured opener is no parameter of the lambda, so only the app handle has a descriptor.
  table.task(
      "open_database_folder",
      [opener = platform.folder_opener](core::AppHandle& app) { return open_database_folder(app, *opener); },
      app_handle());
}

}  // namespace velmora::database
