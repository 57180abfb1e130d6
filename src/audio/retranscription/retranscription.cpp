/*
 * Makes a new transcript from a meeting's stored audio and puts it in place of the old one, in the
 * folder and in the database. The task runs the pipeline, unloads the model, sends one closing
 * event and gives up the batch claim last. In the pipeline the folder check, decoding and
 * transcription come first and leave the old transcript alone. Only then are the old files kept,
 * the new ones written and the rows replaced, and an error returned after the keeping goes through
 * `undo`. Cancelling works through a shared flag that the steps before the saving poll.
 */
#include "audio/retranscription/retranscription.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "audio/batch/batch_recording.h"
#include "audio/batch/batch_transcription.h"
#include "audio/batch/model_release.h"
#include "audio/retranscription/previous_meeting_files.h"
#include "audio/retranscription/retranscription_metadata.h"
#include "audio/saving/meeting_audio_file.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/recordings_folder.h"
#include "core/time_format.h"
#include "core/unicode.h"
#include "database/app_state.h"
#include "database/repositories/meetings_repository.h"
#include "database/row_decode.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRetranscriptionTarget = "app_lib::audio::retranscription";

std::string value_or_none(const std::optional<std::string>& value) { return value ? *value : std::string("none"); }

// A folder path without a trailing separator or "." and ".." steps, for comparing.
fs::path folder_form(const fs::path& folder) {
  // Works on the text of the path alone, so links are not resolved. "/rec/x/../m1/" first becomes
  // "/rec/m1/", whose file name is empty because of the final separator; taking the parent then
  // gives "/rec/m1". A bare root is kept as it is.
  fs::path normal = folder.lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

// The folder stored for the meeting, which the given folder must name: a run works only
// there, so a page cannot have another folder's audio transcribed into the meeting, nor
// the meeting's files written somewhere else. It must be a folder of the recordings
// folder, itself and not a link: one that was put in its place, or a row that names a
// folder elsewhere, would have the files there read and written.
std::expected<fs::path, std::string> stored_meeting_folder(const core::AppHandle& app, const BatchServices& services,
                                                           const RetranscriptionRequest& request) {
  auto state = app.state.get<database::AppState>();
  if (!state) return std::unexpected(std::string("App state not available"));
  auto meeting = database::MeetingsRepository::find_meeting_row(state->pool(), request.meeting_id);
  if (!meeting) return std::unexpected("Failed to read meeting " + request.meeting_id + ": " + meeting.error().text());
  // The outer result tells whether the query worked, the inner one whether there is such a row, so
  // both must be checked before the row is used.
  if (!*meeting) return std::unexpected("Meeting not found: " + request.meeting_id);
  // A null column and an empty text are treated alike: neither names a folder to work in.
  if (!(*meeting)->folder_path || (*meeting)->folder_path->empty()) {
    return std::unexpected("Meeting " + request.meeting_id + " has no folder");
  }
  const fs::path stored(*(*meeting)->folder_path);
  if (folder_form(stored) != folder_form(fs::path(request.meeting_folder))) {
    VL_WARN(kRetranscriptionTarget, "Refused to retranscribe meeting {} from {}: its folder is {}", request.meeting_id,
            request.meeting_folder, stored.string());
    return std::unexpected(
        fmt::format("The folder {} is not the folder of meeting {}", request.meeting_folder, request.meeting_id));
  }
  // An empty path in the services stands for the default recordings folder.
  const fs::path recordings =
      services.recordings_folder.empty() ? core::default_recordings_folder(app.paths) : services.recordings_folder;
  // A folder that is not there yet is left to the audio file's search to report.
  if (auto door = core::open_meeting_folder(stored, recordings);
      !door && door.error().kind != core::HeldFolder::Refusal::Kind::Missing) {
    using Kind = core::HeldFolder::Refusal::Kind;
    if (door.error().kind == Kind::Link) {
      VL_WARN(kRetranscriptionTarget, "Refused to retranscribe meeting {}: its folder {} is a link", request.meeting_id,
              stored.string());
      return std::unexpected(fmt::format("The folder {} of meeting {} is a link, which is not followed",
                                         stored.string(), request.meeting_id));
    }
    if (door.error().kind == Kind::Outside) {
      VL_WARN(kRetranscriptionTarget, "Refused to retranscribe meeting {}: its folder {} is not in {}",
              request.meeting_id, stored.string(), recordings.string());
      return std::unexpected(fmt::format("The folder {} of meeting {} is not in the recordings folder {}",
                                         stored.string(), request.meeting_id, recordings.string()));
    }
  }
  // The stored spelling is returned, not the request's, so each path the pipeline builds comes
  // from the database row.
  return stored;
}

std::string audio_file_name(const fs::path& audio) {
  const std::string name = audio.filename().string();
  // The name ends up in metadata.json, and JSON text must be UTF-8, while a file name on Linux may
  // hold other bytes. Such a name, or an empty one, is replaced by a fixed one.
  if (name.empty() || !core::is_valid_utf8(name)) return "audio.mp4";
  return name;
}

}  // namespace

core::Json completion_payload(const RetranscriptionResult& result) {
  core::Json json = core::Json::object();
  // JSON has no number for infinity or NaN.
  json["duration_seconds"] =
      std::isfinite(result.duration_seconds) ? core::Json(result.duration_seconds) : core::Json(nullptr);
  json["language"] = result.language ? core::Json(*result.language) : core::Json(nullptr);
  json["meeting_id"] = result.meeting_id;
  json["segments_count"] = result.segments_count;
  return json;
}

void emit_retranscription_progress(const core::AppHandle& app, std::string_view meeting_id, std::string_view stage,
                                   std::uint32_t percent, std::string_view message) {
  // A handle without an event channel is allowed: the run then goes on unreported.
  if (!app.events) return;
  core::Json payload = core::Json::object();
  payload["meeting_id"] = meeting_id;
  payload["stage"] = stage;
  payload["progress_percentage"] = percent;
  payload["message"] = message;
  (void)app.events->emit("retranscription-progress", payload);
}

std::expected<RetranscriptionResult, std::string> retranscription_pipeline(const core::AppHandle& app,
                                                                           const BatchServices& services,
                                                                           const RetranscriptionRequest& request) {
  auto stored = stored_meeting_folder(app, services, request);
  if (!stored) return std::unexpected(stored.error());
  const fs::path folder = *stored;
  auto audio = find_meeting_audio_file(folder);
  if (!audio) return std::unexpected(audio.error());
  VL_INFO(kRetranscriptionTarget, "Starting retranscription for meeting {} with language {}, model {}, provider {}", request.meeting_id,
          value_or_none(request.language), value_or_none(request.model), value_or_none(request.provider));
  auto progress = [&](std::string_view stage, std::uint32_t percent, std::string_view message) {
    emit_retranscription_progress(app, request.meeting_id, stage, percent, message);
  };
  // A cancel travels as an ordinary error, so it ends a step in the same way as a failure does.
  // The flag is read anew at each call.
  auto check_cancelled = []() -> std::expected<void, std::string> {
    if (RETRANSCRIPTION_CANCEL_REQUESTED.load()) return std::unexpected(std::string("Retranscription cancelled"));
    return {};
  };

  progress("decoding", 5, "Decoding audio file...");
  // Catches a cancel that came in before the decoding, which is then not started.
  if (auto go_on = check_cancelled(); !go_on) return std::unexpected(go_on.error());
  auto recording = decode_and_place_speech(BatchRoad::Retranscription, services, *audio,
                                           {.progress = progress, .check_cancelled = check_cancelled});
  if (!recording) return std::unexpected(recording.error());
  const double duration = recording->duration_seconds;
  // Silence is an error and not an empty transcript: ending here keeps the old files and rows,
  // which a run with no records would replace with nothing.
  if (recording->segments.empty()) {
    VL_WARN(kRetranscriptionTarget, "No speech detected in audio");
    return std::unexpected(std::string("No speech detected in audio file"));
  }

  progress("transcribing", 25, "Loading transcription engine...");
  // Asked for only once speech was found, so a silent recording ends without waiting for a model.
  auto engine = engine_with_batch_model(BatchRoad::Retranscription, services.engines, request.model, app);
  if (!engine) return std::unexpected(engine.error());
  auto transcript = transcribe_to_records(BatchRoad::Retranscription, engine->engine.get(), *recording,
                                          {.progress = progress, .check_cancelled = check_cancelled}, app);
  if (!transcript) return std::unexpected(transcript.error());
  const std::vector<TranscriptRecord>& records = transcript->records;
  // Both references point into `transcript`, which therefore has to stay alive and unmoved until
  // the end of the function.
  const auto& state = transcript->state;
  // The files are written first and the rows stored last; a failure anywhere puts the old
  // files back, so the database and the folder keep agreeing on the transcript. So does
  // the next start, should the process end before this run does: the run's record tells
  // it by which rows to see whether this run's were stored.
  auto old_row =
      state->pool().fetch_optional("SELECT id FROM transcripts WHERE meeting_id = ? LIMIT 1", request.meeting_id);
  // Nothing has been written yet, so the errors up to the keeping of the files return directly,
  // without `undo`.
  if (!old_row) return std::unexpected("Failed to read the meeting's transcripts: " + old_row.error().text());
  // If the run makes rows a1 and a2 and the meeting had b7, the record holds new_row "a1" and
  // old_row "b7", and finding a1 later means the rows were stored. If it makes none, new_row is ""
  // and the rows count as stored once b7 is gone.
  RetranscriptionRun run{.meeting_id = request.meeting_id,
                         .new_row = records.empty() ? std::string() : records.front().id,
                         .old_row = std::string(),
                         .files = {}};
  if (*old_row) {
    auto id = database::decode_text(**old_row, "id");
    if (!id) return std::unexpected("Failed to read the meeting's transcripts: " + id.error().text());
    run.old_row = std::move(*id);
  }
  // This has to come before the first write, since it keeps the files as they are at this moment.
  // The list must name each file written below: one left out would stay changed after a failed
  // run.
  auto previous = PreviousMeetingFiles::keep(folder, {"transcripts.json", "metadata.json"}, std::move(run));
  if (!previous) return std::unexpected("Failed to keep the meeting's files: " + previous.error());
  // Ends the run with the error that caused it. When the restoring fails as well, its text is
  // added after the cause and does not replace it, so the page learns of both. `restore` works
  // once only, so `undo` may be called only where the function returns.
  auto undo = [&](std::string error) {
    if (auto restored = previous->restore(); !restored) {
      VL_ERROR(kRetranscriptionTarget, "Failed to put the files of meeting {} back as they were: {}",
               request.meeting_id, restored.error());
      error += "; the meeting's files could not be put back as they were: " + restored.error();
    }
    return std::unexpected(std::move(error));
  };

  progress("saving", 90, "Writing transcript files...");
  if (auto written = write_batch_transcripts_json(folder, records); !written) {
    return undo("Failed to write transcripts.json: " + written.error());
  }
  // The time is taken once, so the fields of a new metadata.json that are filled from it agree
  // exactly.
  const RetranscriptionStamp stamp{.meeting_id = request.meeting_id,
                                   .audio_file = audio_file_name(*audio),
                                   .duration_seconds = duration,
                                   .now = core::format_rfc3339_auto_utc(std::chrono::system_clock::now())};
  if (auto updated = update_retranscription_metadata(folder, stamp); !updated) {
    // One that cannot be read is the user's to mend, and is left as it is.
    if (!updated.error().left_alone) return undo("Failed to update metadata.json: " + updated.error().text);
    // The run goes on after this warning, and the rows are still replaced.
    VL_WARN(kRetranscriptionTarget, "Failed to update metadata.json: {}", updated.error().text);
  }

  auto rows = store_batch_rows(state->pool(), request.meeting_id, records, [&](database::Transaction& tx) {
    // Runs in the transaction that stores the new rows, so a failure there keeps the old ones. It
    // takes every row of the meeting and therefore has to come before the inserts.
    auto deleted = tx->execute("DELETE FROM transcripts WHERE meeting_id = ?", request.meeting_id);
    if (!deleted) {
      return std::expected<void, std::string>(
          std::unexpected("Failed to delete existing transcripts: " + deleted.error().text()));
    }
    return std::expected<void, std::string>();
  });
  if (!rows) return undo(rows.error());
  VL_INFO(kRetranscriptionTarget, "Updated {} transcripts for meeting {} in transaction", records.size(),
          request.meeting_id);

  // The new rows are stored, so the old files are no longer needed: `previous` is dropped on
  // return, and its private folder goes with it.
  progress("complete", 100, "Retranscription complete");
  // The language is the requested one, not one detected in the audio, and the count is of the
  // stored records, not of the stretches of speech found.
  return RetranscriptionResult{.meeting_id = request.meeting_id,
                               .language = request.language,
                               .segments_count = records.size(),
                               .duration_seconds = duration};
}

void run_retranscription_task(const core::AppHandle& app, const BatchServices& services,
                              const RetranscriptionRequest& request) {
  auto claimed = claim_batch_job(BatchRoad::Retranscription);
  if (!claimed) {
    VL_ERROR(kRetranscriptionTarget, "Retranscription failed: {}", claimed.error());
    return;
  }
  run_retranscription_task(app, services, request, std::move(*claimed));
}

void run_retranscription_task(const core::AppHandle& app, const BatchServices& services,
                              const RetranscriptionRequest& request, BatchJobClaim claim) {
  // The result is held back until the model has been dealt with, so the page hears of the end only
  // after that.
  std::expected<RetranscriptionResult, std::string> result = guarded_step(
      "Retranscription task failed: ", [&] { return retranscription_pipeline(app, services, request); });
  // Done after a failed run too. An exception is only logged here, because letting it out would
  // skip the closing event.
  try {
    unload_model_after_batch(services.engines);
  } catch (const std::exception& e) {
    VL_ERROR(kRetranscriptionTarget, "Failed to release the speech model: {}", e.what());
  }
  // Either the completion or the error event is sent, not both; a cancelled run ends with the
  // error event.
  if (app.events) {
    if (result) {
      (void)app.events->emit("retranscription-complete", completion_payload(*result));
    } else {
      core::Json payload = core::Json::object();
      payload["meeting_id"] = request.meeting_id;
      payload["error"] = result.error();
      (void)app.events->emit("retranscription-error", payload);
    }
  }
  // Logged apart from the event, so a failure leaves a trace even when there is no event channel.
  if (!result) VL_ERROR(kRetranscriptionTarget, "Retranscription failed: {}", result.error());
  // The last thing the job does: whoever sees it ended sees everything it wrote.
  claim.release();
}

}  // namespace velmora::audio
