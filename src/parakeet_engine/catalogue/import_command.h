// `parakeet_import_model_files` {modelName}: installs a speech model from files the user
// already has, chosen in the desktop's file dialog, reporting through the download
// events (download_events.h) like a download.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "platform/dialogs/file_dialog.h"

namespace velmora::parakeet_engine {

// Shows the dialog for the model's files (one filter "Parakeet model files": onnx and
// txt; several files). The chosen paths, nothing when the user cancelled, or the text
// of the dialog's failure. Blocks until the dialog closes.
std::expected<std::optional<std::vector<std::filesystem::path>>, std::string> pick_parakeet_model_files(
    platform::FileDialog& dialog);

// The import. Refusals before any file is touched answer their text and send no event:
// the manifest lookup's error, "Select a transcription model." (not a speech model), the
// engine's creation error, the dialog's failure, the quick listing's error, "Model not
// found", "Cancel the model download and wait for it to stop before importing files."
// (the model is listed Downloading). A closed dialog answers success with no event.
// Then: progress 0, the files' import into the model folder with a progress event after
// each file (rising to 99), a full discovery, and on success progress 100 "completed",
// "parakeet-model-download-complete" and a tray refresh. A failure of the import or the
// discovery answers its message with its causes joined by ": " and sends it in
// "parakeet-model-download-error". Blocking (dialog, hashing, copies).
std::expected<void, std::string> parakeet_import_model_files(core::AppHandle& app, platform::FileDialog& dialog,
                                                             const std::string& model_id);

}  // namespace velmora::parakeet_engine
