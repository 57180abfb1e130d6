// Transcribing a stored meeting again from its audio file: the meeting's
// "transcripts.json" is rewritten, its "metadata.json" updated and its transcript rows
// replaced in one transaction. One run at a time. This is also how a recording made in the
// post-call mode gets its transcript.
//
// Events (to every window): "retranscription-progress" {meeting_id, stage,
// progress_percentage, message}, "retranscription-complete" {duration_seconds, language,
// meeting_id, segments_count} and "retranscription-error" {meeting_id, error}.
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

struct RetranscriptionRequest {
  std::string meeting_id;
  std::string meeting_folder;                // as the page passes it: must be the meeting's stored folder
  std::optional<std::string> language = {};  // only logged and reported
  std::optional<std::string> model = {};     // the Parakeet model to use; none: the configured one
  std::optional<std::string> provider = {};  // only logged
};

struct RetranscriptionResult {
  std::string meeting_id;
  std::optional<std::string> language;
  std::uint64_t segments_count = 0;
  double duration_seconds = 0.0;
};
// The "retranscription-complete" payload: keys in ascending order, a duration that is
// not finite as null.
core::Json completion_payload(const RetranscriptionResult& result);

// Sends "retranscription-progress"; a failure to send is ignored.
void emit_retranscription_progress(const core::AppHandle& app, std::string_view meeting_id, std::string_view stage,
                                   std::uint32_t percent, std::string_view message);

// The run itself, on the calling thread (blocking): the result or the error that ends it.
// It works only in the folder stored for the meeting, which `request.meeting_folder`
// must name (the same path, but for "." and ".." steps and a final separator): "Meeting
// not found: {id}", "Meeting {id} has no folder" and "The folder {given} is not the
// folder of meeting {id}" end it before anything is read, and so do a stored folder that
// is a link ("The folder {folder} of meeting {id} is a link, which is not followed") or
// that lies outside the recordings folder ("The folder {folder} of meeting {id} is not in
// the recordings folder {recordings}"). It succeeds only with the new rows stored and
// "transcripts.json" and "metadata.json" written (a "metadata.json" that cannot be read
// is left as it is, with a warning); a failure to store or write any of them ends it with
// its cause and leaves the old rows and the old files.
std::expected<RetranscriptionResult, std::string> retranscription_pipeline(const core::AppHandle& app,
                                                                           const BatchServices& services,
                                                                           const RetranscriptionRequest& request);

// The background task of a claimed batch job: runs the pipeline, releases the model
// unless a recording runs or someone else holds the engine, sends the completion or
// error event and releases the claim (clearing RETRANSCRIPTION_IN_PROGRESS) on every
// way out. Blocking.
void run_retranscription_task(const core::AppHandle& app, const BatchServices& services,
                              const RetranscriptionRequest& request, BatchJobClaim claim);
// The same after claiming the batch job here; when the claim is refused, logs
// "Retranscription failed: {refusal}" and ends without an event.
void run_retranscription_task(const core::AppHandle& app, const BatchServices& services,
                              const RetranscriptionRequest& request);

}  // namespace velmora::audio
