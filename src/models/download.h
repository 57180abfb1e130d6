// Downloading one model file resumably and putting it in place only after it verified.
//
// The bytes go into the destination's ".part" file (`partial_download_path`); its length
// is the only resume state, and a later call asks the server for the rest with a range
// request and appends. The finished ".part" file is written out, forced to disk,
// verified in full (`verify_artifact_content`) and then renamed over the destination, so
// a model folder never holds an unverified file under a model file's name.
//
// Threads: `download_model_file` blocks for as long as the transfer runs (an hour for
// the largest models). Run it on the runtime's blocking pool (`spawn_download_model_file`
// does) or a thread of your own, never on a task-pool task.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "core/runtime.h"
#include "models/manifest.h"
#include "models/model_error.h"

namespace velmora::network {
class SecureHttpState;
struct NetworkPolicyError;
}

namespace velmora::models {

// The text of a cancelled download, which the pages show and recognise.
inline constexpr std::string_view kDownloadCancelledMessage = "CANCELLED: Model download cancelled by user";
// The error of a cancelled download: kind Cancelled, text `kDownloadCancelledMessage`.
// Callers tell a cancellation from a failure by the kind (`ModelError::is_cancelled`).
ModelError download_cancelled_error();

// Called with (bytes of this file received so far, the file's manifest size) on the
// downloading thread, between steps; must return quickly. Within one call the first
// number never decreases.
using DownloadProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

struct DownloadOptions {
  // The longest wait for the next body chunk; it starts afresh after each chunk.
  std::chrono::milliseconds chunk_wait{30'000};
  // The guarded HTTP state to request through; null for the process-wide one.
  network::SecureHttpState* http = nullptr;
};

using DownloadResult = std::expected<void, ModelError>;

// Brings `file` (its `url`, exact `size`, digest and format) to `destination`.
//
// - A destination that verifies is kept and nothing is fetched; one that does not is
//   deleted first ("failed to purge invalid model file {path}" when it cannot be).
// - A ".part" file of exactly `size` bytes is verified and published without a request
//   (deleted, and the call fails with the verification error, when it does not verify);
//   a longer one is deleted; a shorter one is resumed from its length.
// - The request goes through the outbound policy (private addresses refused, the
//   long-transfer client), with "Range: bytes=N-" when resuming. A 416 to a resume
//   deletes the ".part" file and starts over once.
// - `cancelled` is read before each request, when each chunk arrives and after each
//   verification that would be followed by a publish (of the file in place, of a complete
//   ".part" file, of the finished download); a set flag ends the call with
//   `download_cancelled_error()`, keeping the bytes accepted so far and publishing nothing.
// Errors: "Model download failed: {request text}" (`download_request_failure`), "Model
// download failed with HTTP {n
// phrase}", "Model download timed out", the integrity errors "server returned partial
// content without a resume request", the Content-Range refusals of
// `parse_resume_content_range`, "server length for '{name}' is {n}; expected {m}",
// "download for '{name}' exceeded its manifest size" (the ".part" file is deleted),
// "download for '{name}' was truncated at {n} of {size} bytes" (it stays), the
// verification errors (it is deleted), "failed to atomically publish verified model file
// {path}" (cause: the system error), and the system's error of any other file step.
// Neither reads nor updates a verification cache, and logs nothing.
DownloadResult download_model_file(const std::filesystem::path& destination, const ModelArtifactFile& file,
                                   const std::atomic<bool>& cancelled, const DownloadProgress& progress = {},
                                   const DownloadOptions& options = {});

// What follows "Model download failed: " when a request cannot be made or its body
// stream breaks. A connection that cannot be made (refused, unreachable, no address for
// the host, a failed TLS handshake, a connect or client time-out) is named a network
// connection failure, which the pages show as a network error; anything else keeps the
// outbound policy's own text (`network_error_message`).
std::string download_request_failure(const network::NetworkPolicyError& error);

// The same on the runtime's blocking pool, which grows for it, so a download never holds
// back other work. The arguments are copied; `cancelled` is shared with the caller's
// cancel command.
core::Task<DownloadResult> spawn_download_model_file(core::Runtime& runtime, std::filesystem::path destination,
                                                     ModelArtifactFile file,
                                                     std::shared_ptr<const std::atomic<bool>> cancelled,
                                                     DownloadProgress progress = {}, DownloadOptions options = {});

}  // namespace velmora::models
