// The bodies of the speech-model commands that fetch, cancel and delete models
// (registered by commands.h). They block (network, hashing, model loading, file
// removal): the table runs them as tasks on the blocking pool, which grows for them.
#pragma once

#include <expected>
#include <string>

#include "core/app_handle.h"
#include "parakeet_engine/catalogue/download_progress.h"

namespace velmora::parakeet_engine {

// Logs one progress report ("Parakeet download progress for {}: ...") and sends it as
// "parakeet-model-download-progress"; a failure to send is logged.
void emit_parakeet_download_progress(const core::AppHandle& app, std::string_view model_id,
                                     const ParakeetDownloadProgress& progress);

// `parakeet_download_model` {modelName}: a discovery (its failure is only logged), the
// engine's download with every report sent as an event, then
// "parakeet-model-download-complete" and a tray refresh, or
// "parakeet-model-download-error" {error, modelName} with the failure's message and the
// answer "Failed to download Parakeet model: {message}".
std::expected<void, std::string> download_parakeet_model(core::AppHandle& app, const std::string& model_id);

// `parakeet_retry_download` {modelName}: while the model downloads, the retry is refused
// (the running download goes on; the answer and error event are those of a second
// download); otherwise the model is listed Missing, discovered again and downloaded,
// resuming from what the staging folder holds.
std::expected<void, std::string> parakeet_retry_download(core::AppHandle& app, const std::string& model_id);

// `parakeet_cancel_download` {modelName}: asks a running download of the model to stop
// (it is listed Missing at once) and sends the "cancelled" progress event whether or not
// one was running. Does not wait for the download to end.
std::expected<void, std::string> parakeet_cancel_download(const core::AppHandle& app, const std::string& model_id);

// `parakeet_delete_corrupted_model` {modelName}: cancels a running download, waits up to
// 2 s for it to end, unloads the model when it is loaded, removes the model folder and
// its staging folder and forgets its fingerprints; the model is then Missing. Answers
// "Successfully deleted Parakeet model '{id}'"; errors "Parakeet engine not initialized",
// "Failed to delete Parakeet model: Parakeet model '{id}' not found" and "Failed to
// delete Parakeet model: Failed to delete '{path}': {cause}".
std::expected<std::string, std::string> parakeet_delete_corrupted_model(const std::string& model_id);

}  // namespace velmora::parakeet_engine
