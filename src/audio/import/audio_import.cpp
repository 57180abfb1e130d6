#include "audio/import/audio_import.h"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "audio/batch/batch_recording.h"
#include "audio/batch/batch_transcription.h"
#include "audio/batch/model_release.h"
#include "audio/import/unfinished_imports.h"
#include "audio/saving/meeting_folder.h"
#include "core/file_io.h"
#include "core/held_folder.h"
#include "core/log.h"
#include "core/random.h"
#include "core/recordings_folder.h"
#include "core/time_format.h"
#include "core/unicode.h"
#include "database/app_state.h"
#include "database/timestamp.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAudioImportTarget = "app_lib::audio::import";

core::Json finite_or_null(double value) { return std::isfinite(value) ? core::Json(value) : core::Json(nullptr); }

std::string shown_or_none(const std::optional<std::string>& value) { return value ? *value : std::string("none"); }

// "audio.{ext}" with the source's extension as written; "audio.mp4" without one (or
// with one that is not UTF-8).
std::string copy_name(const fs::path& source) {
  std::string extension = source.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  if (extension.empty() || !core::is_valid_utf8(extension)) extension = "mp4";
  return "audio." + extension;
}

core::Json import_metadata(const std::string& meeting_id, const std::string& title, const std::string& audio_file,
                           double duration_seconds, const std::string& now) {
  core::Json doc = core::Json::object();
  doc["audio_file"] = audio_file;
  doc["completed_at"] = now;
  doc["created_at"] = now;
  doc["duration_seconds"] = finite_or_null(duration_seconds);
  doc["meeting_id"] = meeting_id;
  doc["meeting_name"] = title;
  doc["source"] = "import";
  doc["status"] = "completed";
  doc["transcript_file"] = "transcripts.json";
  doc["version"] = "1.0";
  return doc;
}

// Removes the meeting folder of an import that ends before its meeting is stored, while
// its path still names the folder the import made (`held`): what someone put in its
// place is not the import's to remove.
class ImportFolderCleanup {
 public:
  ImportFolderCleanup(const std::optional<fs::path>& folder, const std::optional<core::HeldFolder>& held)
      : folder_(folder), held_(held) {}
  ImportFolderCleanup(const ImportFolderCleanup&) = delete;
  ImportFolderCleanup& operator=(const ImportFolderCleanup&) = delete;
  ~ImportFolderCleanup() {
    if (kept_ || !folder_) return;
    if (held_ && !held_->in_place()) {
      VL_WARN(kAudioImportTarget, "Left {} as it is: it is no longer the folder of the unfinished import",
              folder_->string());
      return;
    }
    std::error_code ec;
    fs::remove_all(*folder_, ec);
    if (ec) {
      VL_WARN(kAudioImportTarget, "Failed to remove the folder of the unfinished import {}: {}", folder_->string(), ec.message());
    } else {
      VL_INFO(kAudioImportTarget, "Removed the folder of the unfinished import: {}", folder_->string());
    }
  }
  // The meeting is stored: the folder is its own from now on.
  void keep() { kept_ = true; }

 private:
  const std::optional<fs::path>& folder_;
  const std::optional<core::HeldFolder>& held_;
  bool kept_ = false;
};

// The import's files go only into the folder it made: an error once its path names
// something else (a link put in its place, another folder).
std::expected<void, std::string> still_the_import_folder(const core::HeldFolder& held) {
  if (held.in_place()) return {};
  VL_WARN(kAudioImportTarget, "The meeting folder {} was replaced while the import ran", held.path().string());
  return std::unexpected("The meeting folder " + held.path().string() +
                         " was replaced while the import ran; nothing was stored");
}

}  // namespace

void to_json(core::Json& json, const ImportResult& result) {
  json = core::Json::object();
  json["meeting_id"] = result.meeting_id;
  json["title"] = result.title;
  json["segments_count"] = result.segments_count;
  json["duration_seconds"] = finite_or_null(result.duration_seconds);
}

void emit_import_progress(const core::AppHandle& app, std::string_view stage, std::uint32_t percent,
                          std::string_view message) {
  if (!app.events) return;
  core::Json payload = core::Json::object();
  payload["stage"] = stage;
  payload["progress_percentage"] = percent;
  payload["message"] = message;
  (void)app.events->emit("import-progress", payload);
}

void emit_import_warning(const core::AppHandle& app, const ImportWarning& warning) {
  if (!app.events) return;
  core::Json payload = core::Json::object();
  payload["warning"] = warning.warning;
  payload["details"] = warning.details ? core::Json(*warning.details) : core::Json(nullptr);
  (void)app.events->emit("import-warning", payload);
}

std::expected<ImportResult, std::string> import_audio_pipeline(const core::AppHandle& app,
                                                               const BatchServices& services,
                                                               const ImportRequest& request) {
  struct stat source_stat{};
  if (::stat(request.source_path.c_str(), &source_stat) != 0) {
    return std::unexpected("Source file not found: " + request.source_path);
  }
  VL_INFO(kAudioImportTarget, "Starting import for '{}' from {} with language {}, model {}, provider {}", request.title,
          request.source_path, shown_or_none(request.language), shown_or_none(request.model), shown_or_none(request.provider));
  auto progress = [&](std::string_view stage, std::uint32_t percent, std::string_view message) {
    emit_import_progress(app, stage, percent, message);
  };

  std::optional<fs::path> folder;
  // The folder made, open from its making to the end: every file of the import is
  // written into it, whatever is put at its path meanwhile.
  std::optional<core::HeldFolder> held;
  // Held from the folder's making to the end: no start of another copy takes the folder
  // for a crash's leftover meanwhile. Declared first, so it still holds while the
  // clean-up below removes the folder.
  std::optional<UnfinishedImportMark> mark;
  // Until the meeting is stored with its files, any way out (a failure, a cancellation,
  // an exception) removes the meeting folder with what was copied into it.
  ImportFolderCleanup cleanup(folder, held);
  auto check_cancelled = []() -> std::expected<void, std::string> {
    if (!IMPORT_CANCEL_REQUESTED.load()) return {};
    return std::unexpected(std::string("Import cancelled"));
  };

  progress("copying", 5, "Creating meeting folder...");
  if (auto go_on = check_cancelled(); !go_on) return std::unexpected(go_on.error());
  const fs::path base = services.recordings_folder.empty() ? core::default_recordings_folder(app.paths)
                                                           : services.recordings_folder;
  auto created = create_meeting_folder(base, request.title, false);
  if (!created) return std::unexpected(created.error());
  folder = *created;
  auto opened = core::HeldFolder::open(*folder);
  if (!opened) return std::unexpected(opened.error().describe(*folder));
  held.emplace(std::move(*opened));
  // Until the meeting is stored, a crash leaves a folder that the next start removes.
  auto marked = mark_import_unfinished(*folder);
  if (!marked) return std::unexpected(marked.error());
  mark.emplace(std::move(*marked));

  progress("copying", 10, "Copying audio file...");
  const std::string audio_file = copy_name(fs::path(request.source_path));
  const fs::path copy = *folder / audio_file;
  auto copied = guarded_step("Copy task join error: ", [&]() -> std::expected<void, std::string> {
    // The copy is the meeting's own, private like the rest of the folder.
    if (auto made = held->copy_in(request.source_path, audio_file, core::kPrivateFileMode); !made) {
      return std::unexpected("Failed to copy audio file: " + core::os_error_text(made.error()));
    }
    return {};
  });
  if (!copied) return std::unexpected(copied.error());
  VL_INFO(kAudioImportTarget, "Copied audio to: {}", copy.string());
  if (auto go_on = check_cancelled(); !go_on) return std::unexpected(go_on.error());

  progress("decoding", 15, "Decoding audio file...");
  // The copy is read by its path, and a conversion writes beside it.
  if (auto same = still_the_import_folder(*held); !same) return std::unexpected(same.error());
  auto recording = decode_and_place_speech(BatchRoad::Import, services, copy,
                                           {.progress = progress, .check_cancelled = check_cancelled});
  if (!recording) return std::unexpected(recording.error());
  const double duration = recording->duration_seconds;
  const std::vector<SpeechSegment>& segments = recording->segments;
  if (segments.empty()) {
    VL_WARN(kAudioImportTarget, "No speech detected in audio");
    emit_import_warning(app, {.warning = "No speech detected in audio file",
                              .details = "The file was imported successfully, but VAD did not detect any speech. "
                                         "The meeting was created but contains no transcripts."});
  }
  if (auto go_on = check_cancelled(); !go_on) return std::unexpected(go_on.error());

  progress("transcribing", 30, "Loading transcription engine...");
  HeldBatchEngine engine;
  if (!segments.empty()) {
    auto ready = engine_with_batch_model(BatchRoad::Import, services.engines, request.model, app);
    if (!ready) return std::unexpected(ready.error());
    engine = std::move(*ready);
  }
  auto transcript = transcribe_to_records(BatchRoad::Import, engine.engine.get(), *recording,
                                          {.progress = progress, .check_cancelled = check_cancelled}, app);
  if (!transcript) return std::unexpected(transcript.error());
  const std::vector<TranscriptRecord>& records = transcript->records;
  const auto& state = transcript->state;

  // From here on the import runs to its end. Nothing is reported done unless the meeting
  // is stored with both its files, and the rows come last: every file is in place before
  // the one step that makes the folder a meeting's, so that a process that ends before it
  // leaves a folder that the next start removes (its marker says so), and one that ends
  // after it a meeting with all its files.
  progress("saving", 90, "Writing transcript files...");
  if (auto written = write_batch_transcripts_json(*held, records); !written) {
    return std::unexpected("Failed to write transcripts.json: " + written.error());
  }
  const std::string meeting_id = "meeting-" + core::uuid_v4();
  const fs::path metadata_path = *folder / "metadata.json";
  const std::string metadata_time = core::format_rfc3339_auto_utc(std::chrono::system_clock::now());
  if (auto written = write_sorted_json_atomically(
          *held, "metadata.json", import_metadata(meeting_id, request.title, audio_file, duration, metadata_time));
      !written) {
    return std::unexpected("Failed to write metadata.json: " + written.error());
  }
  VL_INFO(kAudioImportTarget, "Wrote metadata.json to {}", metadata_path.string());
  // The row names the folder by its path: only while that is still the folder written.
  if (auto same = still_the_import_folder(*held); !same) return std::unexpected(same.error());

  const std::string now = database::format_offset_form(database::now_utc());
  const std::string folder_text = folder->string();
  auto stored = store_batch_rows(state->pool(), meeting_id, records, [&](database::Transaction& tx) {
    auto inserted = tx->execute(
        "INSERT INTO meetings (id, title, created_at, updated_at, folder_path)\n         VALUES (?, ?, ?, ?, ?)",
        meeting_id, request.title, now, now, folder_text);
    if (!inserted) {
      return std::expected<void, std::string>(std::unexpected("Failed to create meeting: " + inserted.error().text()));
    }
    return std::expected<void, std::string>();
  });
  if (!stored) return std::unexpected(stored.error());
  VL_INFO(kAudioImportTarget, "Created meeting '{}' with {} transcripts", meeting_id, records.size());
  cleanup.keep();
  mark->finish();

  progress("complete", 100, "Import complete");
  return ImportResult{.meeting_id = meeting_id,
                      .title = request.title,
                      .segments_count = records.size(),
                      .duration_seconds = duration};
}

void run_import_task(const core::AppHandle& app, const BatchServices& services, const ImportRequest& request) {
  auto claimed = claim_batch_job(BatchRoad::Import);
  if (!claimed) {
    VL_ERROR(kAudioImportTarget, "Import failed: {}", claimed.error());
    return;
  }
  run_import_task(app, services, request, std::move(*claimed));
}

void run_import_task(const core::AppHandle& app, const BatchServices& services, const ImportRequest& request,
                     BatchJobClaim claim) {
  std::expected<ImportResult, std::string> result = guarded_step("Import task failed: ", [&] {
    return import_audio_pipeline(app, services, request);
  });
  try {
    unload_model_after_batch(services.engines);
  } catch (const std::exception& e) {
    VL_ERROR(kAudioImportTarget, "Failed to release the speech model: {}", e.what());
  }
  if (app.events) {
    if (result) {
      (void)app.events->emit("import-complete", core::Json(*result));
    } else {
      (void)app.events->emit("import-error", core::Json{{"error", result.error()}});
    }
  }
  if (!result) VL_ERROR(kAudioImportTarget, "Import failed: {}", result.error());
  // The last thing the job does: whoever sees it ended sees everything it wrote.
  claim.release();
}

}  // namespace velmora::audio
