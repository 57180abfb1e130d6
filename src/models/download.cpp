/*
 * Brings one model file to its destination, resuming from a ".part" file where it can.
 * `download_model_file` first tries what is on disk: a destination that verifies, then a complete
 * ".part" file. Otherwise it requests the missing bytes, appends or rewrites the ".part" file,
 * verifies it and renames it. The destination name is thus given only to content that passed
 * verification. The ".part" file's length is the only resume state, so it is kept after an
 * interruption and removed once its content is known to be wrong.
 */
#include "models/download.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/paths.h"
#include "models/file_facts.h"
#include "models/part_file_writer.h"
#include "models/resume_range.h"
#include "models/verification.h"
#include "network/secure_http.h"

namespace velmora::models {
namespace {

using network::HttpClientProfile;
using network::HttpResponse;
using network::NetworkPolicyError;

// A missing file is an error as well, so callers remove only a file they have found or opened
// before.
std::expected<void, ModelError> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(last_file_system_error());
  return {};
}

// `rename` replaces an existing target in one step, so nobody sees a half-written destination. It
// works only within one file system.
std::expected<void, ModelError> rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_file_system_error());
  return {};
}

void report(const DownloadProgress& progress, std::uint64_t done, std::uint64_t total) {
  if (progress) progress(done, total);
}

// Without an `offset` the whole file is requested. A client given in the options takes the place
// of the network module's own function.
std::expected<HttpResponse, NetworkPolicyError> request(const DownloadOptions& options, std::string_view url,
                                                        std::optional<std::uint64_t> offset) {
  if (options.http != nullptr) return options.http->secure_get(url, offset, false, HttpClientProfile::Download);
  return network::secure_get(url, offset, false, HttpClientProfile::Download);
}

ModelError http_status_error(std::uint16_t status) {
  return ModelError{fmt::format("Model download failed with HTTP {}", network::status_text(status)), nullptr};
}

// An answer the receive loop may write to the ".part" file, and where its bytes start.
struct AcceptedResponse {
  HttpResponse response;
  // 0 when the answer carries the whole file, the old ".part" length when it continues one.
  std::uint64_t start = 0;
};

// Sends requests until one answer is accepted (at most one restart, after a 416 to a
// resume request).
std::expected<AcceptedResponse, ModelError> request_until_accepted(const std::filesystem::path& part_path,
                                                                   const ModelArtifactFile& file,
                                                                   const std::atomic<bool>& cancelled,
                                                                   const DownloadOptions& options) {
  bool restarted = false;
  for (;;) {
    // Looked at before each attempt, so a cancel also stops the restart.
    if (cancelled.load()) return std::unexpected(download_cancelled_error());
    std::uint64_t offset = 0;
    // Read anew in each round: after a restart has removed the file the offset is 0, and the next
    // request asks for everything.
    if (auto facts = query_file_facts(part_path)) offset = facts->length;

    auto response = request(options, file.url, offset > 0 ? std::optional(offset) : std::nullopt);
    if (!response) {
      return std::unexpected(
          ModelError{fmt::format("Model download failed: {}", download_request_failure(response.error())), nullptr});
    }
    std::uint16_t status = response->status();
    std::uint64_t start = 0;
    if (status == 416) {
      // Removing the ".part" file can only help when a range was asked for, and only once. This
      // bounds the loop to two requests.
      if (offset == 0 || restarted) return std::unexpected(http_status_error(status));
      { HttpResponse dropped = std::move(*response); }
      if (auto removed = remove_file(part_path); !removed) return std::unexpected(removed.error());
      restarted = true;
      continue;
    }
    if (status == 206) {
      if (offset == 0) {
        return std::unexpected(integrity_error("server returned partial content without a resume request"));
      }
      auto header = response->header("Content-Range");
      // The parser gets the offset asked for and the manifest size, because bytes from another
      // position would corrupt the file when appended.
      auto range = parse_resume_content_range(header ? std::optional<std::string_view>(*header) : std::nullopt,
                                              offset, file.size);
      if (!range) return std::unexpected(range.error());
      start = offset;
    } else if (status < 200 || status > 299) {
      return std::unexpected(http_status_error(status));
    }

    // A 200 answer to a resume request leaves `start` at 0: the server sends the whole file again.
    // For a file of 1000 bytes with 400 on disk, a 206 must declare 600 bytes and a 200 must
    // declare 1000. An answer that declares no length passes here and is measured while it is
    // received.
    std::uint64_t remaining = file.size - start;
    if (auto declared = response->content_length(); declared && *declared != remaining) {
      return std::unexpected(integrity_error(
          fmt::format("server length for '{}' is {}; expected {}", file.filename, *declared, remaining)));
    }
    return AcceptedResponse{std::move(*response), start};
  }
}

// Stops at the largest value instead of wrapping, since a wrapped sum would look small and pass
// the size test in `receive_body`.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<std::uint64_t>::max();
  return sum;
}

// Receives the body into `writer` until it ends; the number of bytes the ".part" file
// then holds in total (`start` included). The writer is finished (written out, forced to
// disk, closed) only when the body ended normally.
std::expected<std::uint64_t, ModelError> receive_body(AcceptedResponse& accepted, PartFileWriter& writer,
                                                      const std::filesystem::path& part_path,
                                                      const ModelArtifactFile& file, const std::atomic<bool>& cancelled,
                                                      const DownloadProgress& progress, const DownloadOptions& options) {
  std::uint64_t received = accepted.start;
  for (;;) {
    // Taken anew for each chunk, so the limit applies to a silent connection and not to the whole
    // download. With a wait of 30 seconds, a time-out reported after 5 came from the client and
    // gets the general message.
    auto waited_from = std::chrono::steady_clock::now();
    auto chunk = accepted.response.next_chunk(options.chunk_wait);
    if (!chunk) {
      const auto& error = chunk.error();
      // Our own wait ran out (the client's total time-out is a failed stream like any other).
      if (error.transport == network::TransportFailure::Timeout &&
          std::chrono::steady_clock::now() - waited_from >= options.chunk_wait) {
        return std::unexpected(ModelError{"Model download timed out", nullptr});
      }
      return std::unexpected(
          ModelError{fmt::format("Model download failed: {}", download_request_failure(error)), nullptr});
    }
    // An empty optional marks the end of the body, not an error.
    if (!*chunk) break;
    const std::string& bytes = **chunk;

    if (cancelled.load()) {
      // The chunk in hand is dropped, but the bytes accepted before it are written out so that a
      // later call can resume after them. A failed flush is reported instead of the cancel.
      if (auto flushed = writer.flush(); !flushed) return std::unexpected(file_system_error(flushed.error()));
      return std::unexpected(download_cancelled_error());
    }
    // Tested before writing, so the file never grows past its manifest size: with 900 of 1000
    // bytes received, a chunk of 150 ends the download. The file is removed because its content
    // cannot be the one expected.
    if (saturating_add(received, bytes.size()) > file.size) {
      writer.abandon();
      if (auto removed = remove_file(part_path); !removed) return std::unexpected(removed.error());
      return std::unexpected(integrity_error(fmt::format("download for '{}' exceeded its manifest size", file.filename)));
    }
    if (auto written = writer.write(bytes); !written) return std::unexpected(file_system_error(written.error()));
    received += bytes.size();
    report(progress, received, file.size);
  }
  // Must come before the caller verifies the file, which reads it back by its path.
  if (auto finished = writer.finish(); !finished) return std::unexpected(file_system_error(finished.error()));
  return received;
}

// Steps on a ".part" file left by an earlier call; true when it was published.
std::expected<bool, ModelError> settle_existing_part(const std::filesystem::path& destination,
                                                     const std::filesystem::path& part_path,
                                                     const ModelArtifactFile& file, const std::atomic<bool>& cancelled,
                                                     const DownloadProgress& progress) {
  auto facts = query_file_facts(part_path);
  if (!facts) return false;
  // Too long to be the beginning of the expected file, so it is dropped and the download starts
  // from nothing.
  if (facts->length > file.size) {
    if (auto removed = remove_file(part_path); !removed) return std::unexpected(removed.error());
    return false;
  }
  // Possibly a valid beginning: it stays, and `request_until_accepted` resumes at its length.
  if (facts->length < file.size) return false;
  if (auto verified = verify_artifact_content(part_path, file); !verified) {
    // A full-length file leaves nothing to resume, so keeping a wrong one would make later calls
    // fail here again. This call ends with the verification error; the next one starts afresh.
    if (auto removed = remove_file(part_path); !removed) return std::unexpected(removed.error());
    return std::unexpected(verified.error());
  }
  // The check takes seconds for a large model; a cancel meanwhile publishes nothing.
  if (cancelled.load()) return std::unexpected(download_cancelled_error());
  if (auto renamed = rename_file(part_path, destination); !renamed) return std::unexpected(renamed.error());
  report(progress, file.size, file.size);
  return true;
}

}  // namespace

ModelError download_cancelled_error() { return cancelled_error(std::string(kDownloadCancelledMessage)); }

// Plain sentences cover a failed name lookup, a failed connection and a time-out; everything else
// keeps the network module's own text.
std::string download_request_failure(const NetworkPolicyError& error) {
  if (error.kind == NetworkPolicyError::Kind::Dns) return "The download server could not be found on the network.";
  if (error.kind == NetworkPolicyError::Kind::Response) {
    switch (error.transport) {
      case network::TransportFailure::Connect:
        return "No network connection to the download server could be made.";
      case network::TransportFailure::Timeout:
        return "The network connection to the download server timed out.";
      default:
        break;
    }
  }
  return network::network_error_message(error);
}

DownloadResult download_model_file(const std::filesystem::path& destination, const ModelArtifactFile& file,
                                   const std::atomic<bool>& cancelled, const DownloadProgress& progress,
                                   const DownloadOptions& options) {
  if (destination.has_parent_path()) {
    // The models folders are the program's own: made private, like the data folder.
    if (auto made = core::make_private_folders(destination.parent_path()); !made) {
      return std::unexpected(file_system_error(std::error_code(made.error(), std::generic_category())));
    }
  }

  // A destination that verifies ends the call without any request. One that does not is removed
  // before the download, so a later failure leaves no file under that name.
  if (query_file_facts(destination)) {
    if (verify_artifact_content(destination, file)) {
      if (cancelled.load()) return std::unexpected(download_cancelled_error());
      report(progress, file.size, file.size);
      return {};
    }
    if (auto removed = remove_file(destination); !removed) {
      return std::unexpected(error_with_cause(
          fmt::format("failed to purge invalid model file {}", destination.string()), removed.error()));
    }
  }

  auto part_path = partial_download_path(destination);
  if (!part_path) return std::unexpected(part_path.error());

  auto published = settle_existing_part(destination, *part_path, file, cancelled, progress);
  if (!published) return std::unexpected(published.error());
  // False means only that nothing was published; a shorter ".part" file may still be there to
  // resume.
  if (*published) return {};

  auto accepted = request_until_accepted(*part_path, file, cancelled, options);
  if (!accepted) return std::unexpected(accepted.error());

  // Must agree with `start`: a 206 adds to the old bytes, while any other accepted answer begins
  // at byte 0 and has to replace them.
  auto mode = accepted->response.status() == 206 ? PartFileWriter::Mode::Append : PartFileWriter::Mode::Truncate;
  auto writer = PartFileWriter::open(*part_path, mode);
  if (!writer) return std::unexpected(file_system_error(writer.error()));
  // Reports the resumed position before any chunk arrives, such as 400 of 1000 bytes.
  report(progress, accepted->start, file.size);

  auto received = receive_body(*accepted, *writer, *part_path, file, cancelled, progress, options);
  if (!received) return std::unexpected(received.error());
  // The short file is kept, so the next call asks only for the rest.
  if (*received != file.size) {
    return std::unexpected(integrity_error(
        fmt::format("download for '{}' was truncated at {} of {} bytes", file.filename, *received, file.size)));
  }

  // Covers the whole file, including bytes an earlier call left, so a bad beginning is noticed
  // even when this answer was correct.
  if (auto verified = verify_artifact_content(*part_path, file); !verified) {
    if (auto removed = remove_file(*part_path); !removed) return std::unexpected(removed.error());
    return std::unexpected(verified.error());
  }
  // The last look at the flag: a cancel after this point no longer prevents publishing.
  if (cancelled.load()) return std::unexpected(download_cancelled_error());
  if (auto renamed = rename_file(*part_path, destination); !renamed) {
    return std::unexpected(error_with_cause(
        fmt::format("failed to atomically publish verified model file {}", destination.string()), renamed.error()));
  }
  return {};
}

core::Task<DownloadResult> spawn_download_model_file(core::Runtime& runtime, std::filesystem::path destination,
                                                     ModelArtifactFile file,
                                                     std::shared_ptr<const std::atomic<bool>> cancelled,
                                                     DownloadProgress progress, DownloadOptions options) {
  // The closure owns all it uses, since it may run after the caller has returned; the shared
  // pointer keeps the cancel flag alive until the download ends.
  return runtime.spawn_blocking([destination = std::move(destination), file = std::move(file),
                                 cancelled = std::move(cancelled), progress = std::move(progress), options] {
    return download_model_file(destination, file, *cancelled, progress, options);
  });
}

}  // namespace velmora::models
