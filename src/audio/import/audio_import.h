// Importing an audio file as a new meeting: the file is copied into a meeting folder of
// its own, decoded, converted to 16 kHz mono, cut into speech segments and transcribed;
// the folder gets "transcripts.json" and "metadata.json", then the meeting row and its
// transcript rows are stored in one transaction. One import at a time.
//
// Events (to every window): "import-progress" {stage, progress_percentage, message},
// "import-warning" {warning, details}, "import-complete" (ImportResult) and
// "import-error" {error}.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "audio/batch/batch_job.h"
#include "audio/batch/batch_services.h"
#include "core/app_handle.h"
#include "core/json.h"

namespace velmora::audio {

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
// that ends it. It succeeds only with the meeting stored and its folder holding the
// audio, "transcripts.json" and "metadata.json", written in that order before the rows
// are stored: a file that cannot be written ends it with the cause ("Failed to write
// transcripts.json: No space left on device (os error 28)") and no meeting is stored.
// Its files go only into the folder it made: once that folder's path names something
// else (a link put in its place), it ends with "The meeting folder <folder> was replaced
// while the import ran; nothing was stored" and leaves what stands there alone.
// Whatever ends it so (a failure, a cancellation) removes the meeting folder it made,
// with the copied audio; until its rows are stored the folder carries the marker of
// unfinished_imports.h, held by the import, so that a crash leaves nothing the next
// start does not remove and the start of another copy of the program removes nothing of
// it.
std::expected<ImportResult, std::string> import_audio_pipeline(const core::AppHandle& app,
                                                               const BatchServices& services,
                                                               const ImportRequest& request);

// The background task of a claimed batch job: runs the pipeline, releases the model
// unless a recording runs or someone else holds the engine, sends "import-complete" or
// "import-error", and releases the claim (clearing IMPORT_IN_PROGRESS) on every way
// out. Blocking.
void run_import_task(const core::AppHandle& app, const BatchServices& services, const ImportRequest& request,
                     BatchJobClaim claim);
// The same after claiming the batch job here; when the claim is refused, logs "Import
// failed: {refusal}" and ends without an event.
void run_import_task(const core::AppHandle& app, const BatchServices& services, const ImportRequest& request);

}  // namespace velmora::audio
