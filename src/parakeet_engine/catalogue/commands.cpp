/*
 * Binds command names and argument names to the functions that do the work, and picks the desktop
 * services two of them need. register_commands settles the dialog and the opener first, then adds
 * each command to the table; the other handlers go in directly or through a lambda that adapts the
 * arguments.
 */
#include "parakeet_engine/catalogue/commands.h"

#include <string>
#include <vector>

#include "parakeet_engine/catalogue/download_commands.h"
#include "parakeet_engine/catalogue/import_command.h"
#include "parakeet_engine/catalogue/model_commands.h"

namespace velmora::parakeet_engine {

void register_commands(commands::CommandTable& table, CommandPlatform platform) {
  using commands::app_handle;
  using commands::arg;
  using App = std::reference_wrapper<core::AppHandle>;
  // Resolved before registration, since the lambdas below capture these pointers by value: each
  // copy keeps its service alive as long as the handler exists, and dereferencing at call time
  // relies on a non-null result here.
  std::shared_ptr<platform::FileDialog> dialog =
      platform.file_dialog ? platform.file_dialog : platform::headless_file_dialog();
  std::shared_ptr<platform::FolderOpener> opener =
      platform.folder_opener ? platform.folder_opener : platform::system_folder_opener();

  table.task("parakeet_init", parakeet_init);
  table.task("parakeet_get_available_models", parakeet_get_available_models);
  table.task("parakeet_get_models_quick", parakeet_get_models_quick);
  table.task("parakeet_get_current_model", parakeet_get_current_model);
  table.task("parakeet_is_model_loaded", parakeet_is_model_loaded);
  table.task("parakeet_has_available_models", parakeet_has_available_models);
  table.task("parakeet_validate_model_ready", parakeet_validate_model_ready);
  table.task("parakeet_get_models_directory", parakeet_get_models_directory);
  table.task("open_parakeet_models_folder", [opener] { return open_parakeet_models_folder(*opener); });
  // The descriptors after the handler follow its parameter order: the app handle first, then the
  // "modelName" argument, which arrives as model_id.
  table.task(
      "parakeet_load_model", [](App app, const std::string& model_id) { return parakeet_load_model(app, model_id); },
      app_handle(), arg<std::string>("modelName"));
  // The samples are taken by value and moved on, which avoids a second copy of a long buffer.
  table.task(
      "parakeet_transcribe_audio", [](std::vector<float> samples) { return parakeet_transcribe_audio(std::move(samples)); },
      arg<std::vector<float>>("audioData"));
  table.task(
      "parakeet_import_model_files",
      [dialog](App app, const std::string& model_id) { return parakeet_import_model_files(app, *dialog, model_id); },
      app_handle(), arg<std::string>("modelName"));
  table.task(
      "parakeet_download_model",
      [](App app, const std::string& model_id) { return download_parakeet_model(app, model_id); }, app_handle(),
      arg<std::string>("modelName"));
  table.task(
      "parakeet_retry_download",
      [](App app, const std::string& model_id) { return parakeet_retry_download(app, model_id); }, app_handle(),
      arg<std::string>("modelName"));
  table.task(
      "parakeet_cancel_download",
      [](App app, const std::string& model_id) { return parakeet_cancel_download(app, model_id); }, app_handle(),
      arg<std::string>("modelName"));
  table.task("parakeet_delete_corrupted_model", parakeet_delete_corrupted_model, arg<std::string>("modelName"));
}

}  // namespace velmora::parakeet_engine
