// The model manager's changes to model files: downloads and their cancellation,
// deletion and import.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/log.h"
#include "models/file_facts.h"
#include "models/manifest.h"
#include "models/verification.h"
#include "summary/summary_engine/model_manager.h"
#include "summary/summary_engine/model_manager_parts.h"
#include "summary/summary_engine/models.h"

namespace velmora::summary_engine {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr const char* kImportWhileDownloading =
    "Cancel the model download and wait for it to stop before importing a file.";
constexpr int kDeleteWaitLooks = 20;
constexpr std::chrono::milliseconds kDeleteWaitStep{50};

// Removes `path` when it is there; the system's text when that fails.
std::expected<void, std::string> remove_if_present(const std::filesystem::path& path) {
  if (!models::query_file_facts(path)) return {};
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

}  // namespace

DownloadProgress download_progress(std::uint64_t downloaded, std::uint64_t total, std::uint64_t previous,
                                   double elapsed_seconds) {
  DownloadProgress p;
  p.downloaded = downloaded;
  p.total = total;
  double fresh = downloaded > previous ? static_cast<double>(downloaded - previous) : 0.0;
  p.speed_mbps = elapsed_seconds > 0 ? fresh / kBytesPerMib / elapsed_seconds : 0.0;
  if (total > 0) {
    double percent = static_cast<double>(downloaded) / static_cast<double>(total) * 100.0;
    p.percent = static_cast<std::uint8_t>(std::clamp(percent, 0.0, 100.0));
    p.total_mb = static_cast<double>(total) / kBytesPerMib;
  }
  p.downloaded_mb = static_cast<double>(downloaded) / kBytesPerMib;
  return p;
}

bool ModelManager::admit_download(const std::string& name) {
  std::unique_lock lock(downloads_mutex_);
  return active_downloads_.insert(name).second;
}

void ModelManager::release_download(const std::string& name) {
  std::unique_lock lock(downloads_mutex_);
  active_downloads_.erase(name);
}

std::expected<void, models::ModelError> ModelManager::download_model(const std::string& name,
                                                                     const DownloadReporter& report) {
  const auto fail = [](std::string text) { return std::unexpected(models::ModelError{std::move(text), nullptr}); };
  if (!find_builtin_model(name)) return fail(fmt::format("Unknown model: {}", name));
  auto entry = single_gguf_entry(name, "Model integrity verification failed: invalid GGUF manifest entry");
  if (!entry) return fail(entry.error());
  if (auto published = models::check_digest_published(*entry); !published) return fail(published.error().text());
  if (!admit_download(name)) return fail("Download already in progress");

  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::unique_lock lock(flags_mutex_);
    cancel_flags_[name] = flag;
  }
  set_status(name, ModelStatus::downloading(0));

  const models::ModelArtifactFile& file = entry->files.front();
  const std::filesystem::path destination = models_dir_ / file.filename;
  const auto started = SteadyClock::now();
  struct ProgressState {
    std::mutex mutex;
    std::uint64_t previous = 0;
    SteadyClock::time_point at;
  };
  auto state = std::make_shared<ProgressState>();
  state->at = started;
  auto on_bytes = [state, report](std::uint64_t done, std::uint64_t total) {
    std::lock_guard lock(state->mutex);
    auto now = SteadyClock::now();
    double elapsed = std::chrono::duration<double>(now - state->at).count();
    if (report) report(download_progress(done, total, state->previous, elapsed));
    state->previous = done;
    state->at = now;
  };

  core::Runtime& runtime = options_.runtime ? *options_.runtime : core::Runtime::global();
  auto transfer = models::spawn_download_model_file(runtime, destination, file, flag, on_bytes, options_.download).wait();
  std::expected<void, models::ModelError> outcome;
  if (!transfer) {
    outcome = fail(transfer.error().message);
  } else if (!*transfer) {
    outcome = std::unexpected(transfer->error());
  }

  {
    // Takes turns with a deletion's removal of the files: the status set here and the
    // file on disk agree, whichever of the two comes last.
    std::lock_guard publishing(publish_mutex_);
    bool cancelled = false;
    {
      // From here on a cancel finds no flag and changes nothing (see `cancel_download`).
      std::unique_lock lock(flags_mutex_);
      auto found = cancel_flags_.find(name);
      if (found != cancel_flags_.end()) {
        cancelled = found->second->load();
        cancel_flags_.erase(found);
      }
    }
    std::optional<models::FileFacts> facts;
    if (outcome) {
      if (auto found = models::query_file_facts(destination)) facts = *found;
    }
    if (outcome && !facts) {
      // Only a deletion removes the published file: it gave up waiting for this download
      // and has already listed the model as not downloaded.
      VL_INFO(kModelManagerLogTarget, "Built-in model '{}' was deleted while its download ended", name);
      outcome = std::unexpected(models::download_cancelled_error());
    } else if (outcome && cancelled) {
      // The cancel came after the file was verified and published: there is nothing left
      // to stop, and the model is in place, so the download ends as a success.
      VL_INFO(kModelManagerLogTarget, "Cancel of built-in model '{}' arrived after it was published; the model is kept",
              name);
    }
    if (!outcome) {
      set_status(name, outcome.error().is_cancelled() ? ModelStatus::not_downloaded()
                                                      : ModelStatus::failed(outcome.error().text()));
    } else {
      if (facts->modified) {
        models::record_verified_fingerprint(*cache_, name,
                                            models::VerifiedFingerprint{facts->length, *facts->modified, file.sha256});
      }
      set_status(name, ModelStatus::available(), destination);
    }
  }
  // Released once the status is set, so a deletion that waits for it sees the final one.
  release_download(name);
  if (!outcome) return outcome;
  VL_INFO(kModelManagerLogTarget, "Verified and published built-in model '{}' in {}", name,
          describe_elapsed(SteadyClock::now() - started));
  return {};
}

void ModelManager::cancel_download(const std::string& name) {
  // The status is set under the flags' lock: a download that has already taken its flag
  // (and may be publishing the model as available) is not overwritten afterwards.
  std::unique_lock lock(flags_mutex_);
  auto found = cancel_flags_.find(name);
  if (found == cancel_flags_.end()) return;
  found->second->store(true);
  set_status(name, ModelStatus::not_downloaded());
}

std::expected<void, std::string> ModelManager::delete_model(const std::string& name) {
  cancel_download(name);
  for (int look = 0; look < kDeleteWaitLooks && is_downloading(name); ++look) {
    std::this_thread::sleep_for(kDeleteWaitStep);
    // Again after each wait: a download admitted just before the first cancel makes its
    // flag only afterwards.
    cancel_download(name);
  }
  auto model = find_builtin_model(name);
  if (!model) return std::unexpected(fmt::format("Unknown model: {}", name));
  const std::filesystem::path path = models_dir_ / model->gguf_file;
  auto part = models::partial_download_path(path);
  if (!part) return std::unexpected(part.error().text());
  // A download still running (its file check outlasted the wait) ends after this and
  // finds the file gone; one ending now finishes its status first.
  std::lock_guard publishing(publish_mutex_);
  for (const auto& file : {path, *part}) {
    if (auto removed = remove_if_present(file); !removed) return removed;
  }
  models::forget_cached_fingerprint(*cache_, name);
  set_status(name, ModelStatus::not_downloaded());
  return {};
}

std::expected<void, std::string> ModelManager::import_model(const models::ModelArtifact& artifact,
                                                            const std::filesystem::path& chosen,
                                                            const std::function<void()>& before_copy,
                                                            const ImportReporter& report) {
  auto info = get_model_info(artifact.name);
  if (info && info->status.kind == ModelStatus::Kind::Downloading) return std::unexpected(kImportWhileDownloading);
  // The copy publishes the same file as a download: the two never overlap.
  if (!admit_download(artifact.name)) return std::unexpected(kImportWhileDownloading);
  if (before_copy) before_copy();
  auto imported = models::import_model_files(artifact, {chosen}, models_dir_, report);
  release_download(artifact.name);
  if (!imported) return std::unexpected(imported.error().chain());
  return verify_builtin_inventory();
}

}  // namespace velmora::summary_engine
