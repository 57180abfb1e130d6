// The three events through which a model download or import reports to the pages, and
// their payloads (objects whose keys are in alphabetical order):
// - "parakeet-model-download-progress": {downloaded_bytes, downloaded_mb, modelName,
//   progress, speed_mbps, status, total_bytes, total_mb}, `status` "completed" exactly
//   when `progress` is 100, else "downloading"; the cancel form {modelName, progress 0,
//   status "cancelled"};
// - "parakeet-model-download-complete": {modelName};
// - "parakeet-model-download-error": {error, modelName}.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "core/json.h"
#include "parakeet_engine/catalogue/download_progress.h"

namespace velmora::parakeet_engine {

inline constexpr const char* kDownloadProgressEvent = "parakeet-model-download-progress";
inline constexpr const char* kDownloadCompleteEvent = "parakeet-model-download-complete";
inline constexpr const char* kDownloadErrorEvent = "parakeet-model-download-error";

core::Json download_progress_payload(std::string_view model_id, const ParakeetDownloadProgress& progress);
core::Json download_cancelled_payload(std::string_view model_id);
core::Json download_complete_payload(std::string_view model_id);
core::Json download_error_payload(std::string_view model_id, std::string_view error);

// The progress of an import that has put `copied` of `total` bytes in place: progress
// = integer part of copied / max(total, 1) x 99 (only the closing report reaches 100),
// speed 0.
ParakeetDownloadProgress import_progress(std::uint64_t copied, std::uint64_t total);

// Sends one import progress event to every window; a failure to send is ignored.
void emit_parakeet_import_progress(const core::AppHandle& app, std::string_view model_id, std::uint64_t copied,
                                   std::uint64_t total);

// Sends `event` with `payload` to every window; the transport's failure text, if any.
std::expected<void, std::string> send_event(const core::AppHandle& app, std::string_view event,
                                            const core::Json& payload);

}  // namespace velmora::parakeet_engine
