// Importing an audio file as a new meeting: the file is copied into a meeting folder of
// its own, decoded, converted to 16 kHz mono, cut into speech segments and transcribed;
// the meeting row and its transcript rows are stored in one transaction and the folder
// gets "transcripts.json" and "metadata.json" beside the copy. One import at a time.
//
// Events (to every window): "import-progress" {stage, progress_percentage, message},
// "import-warning" {warning, details}, "import-complete" (ImportResult) and
// "import-error" {error}.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "audio/batch/batch_services.h"
#include "core/app_handle.h"
#include "core/json.h"

namespace velmora::audio {

// True while an import task owns the import; only the task sets and clears it.
inline std::atomic<bool> IMPORT_IN_PROGRESS{false};
// Set by `cancel_import_command`, cleared when an import starts, read at the check points.
inline std::atomic<bool> IMPORT_CANCEL_REQUESTED{false};

struct ImportRequest {
  std::string source_path;
  std::string title;
  std::optional<std::string> language = {};  // only logged
  std::optional<std::string> model = {};     // the Parakeet model to use; none: the configured one
  std::optional<std::string> provider = {};  // only logged
};

struct ImportResult {
  std::string meeting_id;
  std::string title;
  std::uint64_t segments_count = 0;
  double duration_seconds = 0.0;  // null in JSON when not finite
};
void to_json(core::Json& json, const ImportResult& result);

struct ImportWarning {
  std::string warning;
  std::optional<std::string> details = {};
};

// Sends "import-progress"; a failure to send is ignored.
void emit_import_progress(const core::AppHandle& app, std::string_view stage, std::uint32_t percent,
                          std::string_view message);
// Sends "import-warning"; a failure to send is ignored.
void emit_import_warning(const core::AppHandle& app, const ImportWarning& warning);

// The import itself, on the calling thread (blocking): the result, or the error text
// that ends it. A cancellation seen at a check point deletes the meeting folder.
std::expected<ImportResult, std::string> import_audio_pipeline(const core::AppHandle& app,
                                                               const BatchServices& services,
                                                               const ImportRequest& request);

// The background task: claims IMPORT_IN_PROGRESS (when it is taken, logs "Import
// failed: Import already in progress" and ends), clears the cancel request, runs the
// pipeline, releases the model unless a recording runs, sends "import-complete" or
// "import-error", and clears IMPORT_IN_PROGRESS on every way out. Blocking.
void run_import_task(const core::AppHandle& app, const BatchServices& services, const ImportRequest& request);

}  // namespace velmora::audio
