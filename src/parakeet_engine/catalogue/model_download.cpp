/*
 * Downloads a model into a staging folder, checks it there and publishes it by renaming that
 * folder to the model's id. `download_model` claims the id in `active_downloads`,
 * `fetch_check_publish` does the work, and `settle` clears the registration and records the
 * outcome, with `Registration` as the fallback when an exception escapes. A cancel travels through
 * an atomic flag shared between `cancel_flags` and the running download. The code here never holds
 * two of the engine's locked maps at once, so they have no locking order to keep.
 */
#include "parakeet_engine/catalogue/model_download.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/held_folder.h"
#include "core/log.h"
#include "models/download.h"
#include "models/file_facts.h"
#include "models/manifest.h"
#include "models/verification.h"
#include "models/verification_cache.h"
#include "parakeet_engine/catalogue/discovery.h"
#include "parakeet_engine/catalogue/engine.h"
#include "parakeet_engine/log_target.h"
#include "parakeet_engine/parakeet_model.h"

namespace velmora::parakeet_engine {

namespace {

namespace fs = std::filesystem;
// The kind tells a cancel from a failure; only the text leaves this file.
using Result = std::expected<void, models::ModelError>;

Result cancelled() { return std::unexpected(models::download_cancelled_error()); }
Result failed(std::string text) { return std::unexpected(models::ModelError{std::move(text), nullptr}); }

// Any error of the status call counts as absent, not just a missing path. Links are followed, so a
// dangling one is absent too.
bool is_present(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  return !ec;
}

std::uint64_t manifest_total(const models::ModelArtifact& entry) {
  std::uint64_t total = 0;
  for (const auto& file : entry.files) total += file.size;
  return total;
}

// The record of a model that is whole: every byte there, `speed` MiB/s.
ParakeetDownloadProgress whole(std::uint64_t total, double speed) {
  ParakeetDownloadProgress p;
  p.downloaded_bytes = total;
  p.total_bytes = total;
  p.downloaded_mb = static_cast<double>(total) / kBytesPerMib;
  p.total_mb = p.downloaded_mb;
  p.speed_mbps = speed;
  p.progress = total > 0 ? 100 : 0;
  return p;
}

// Removes the model's registration (cancel flag, then download entry) unless the
// bookkeeping did so: an exception on the way out never leaves the id registered.
class Registration {
 public:
  Registration(ParakeetEngine& engine, std::string id) : engine_(engine), id_(std::move(id)) {}
  ~Registration() {
    if (!armed_) return;
    // The flag goes before the download entry. While the id is still in `active_downloads` no
    // second download of it can start; in the opposite order a new download could register its
    // flag in between and lose it here.
    engine_.cancel_flags.lock()->erase(id_);
    engine_.active_downloads.lock()->erase(id_);
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  void release() { armed_ = false; }

 private:
  ParakeetEngine& engine_;
  std::string id_;
  bool armed_ = true;
};

// Steps from the cancel flag to the closing report.
Result fetch_check_publish(ParakeetEngine& engine, const std::string& id, const models::ModelArtifact& entry,
                           const ParakeetProgressObserver& observer) {
  // Shared, so the download can go on reading the flag whatever happens to the map entry.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  (*engine.cancel_flags.lock())[id] = flag;
  {
    auto infos = engine.model_infos.lock();
    if (auto found = infos->find(id); found != infos->end()) found->second.status = ParakeetModelStatus::downloading(0);
  }

  const fs::path staging = parakeet_staging_dir(engine.models_dir, id);
  const fs::path final_dir = engine.models_dir / id;
  const std::uint64_t total = manifest_total(entry);

  // A model that is already whole needs no download: it reports all bytes at speed 0 and succeeds
  // without touching the staging folder. A folder that fails this check stays in place until its
  // replacement has been verified.
  if (is_present(final_dir) && verify_parakeet_model_files(engine, id, entry, final_dir)) {
    if (observer) observer(whole(total, 0));
    return {};
  }

  // Made and kept open without following a link: the files go into the folder made
  // here, and only that folder is published.
  auto held = core::HeldFolder::make(staging);
  if (!held) return failed(held.error().describe(staging));
  // Gives a failure to return when the staging path no longer leads to the folder held open, and
  // nothing while it does. It is asked before each file and again just before the publish.
  auto replaced = [&]() -> std::optional<Result> {
    if (held->in_place()) return std::nullopt;
    return failed(fmt::format("The staging folder {} was replaced during the download", staging.string()));
  };

  // Copied once, so all files of this download use the same options.
  const models::DownloadOptions options = engine.download_options.get();
  const auto started = std::chrono::steady_clock::now();
  // Bytes of the files already finished. With files of 300 and 700 bytes, 200 bytes into the
  // second gives 300 + 200 = 500 of 1000, so 50 percent.
  std::uint64_t base = 0;
  for (const auto& file : entry.files) {
    if (auto gone = replaced()) return *gone;
    // A fresh state for each file, starting at `base`, so the speed does not count earlier files
    // as newly gained bytes.
    FileProgressState state(base, std::chrono::steady_clock::now());
    auto report = [&](std::uint64_t bytes, std::uint64_t) {
      report_parakeet_file_progress(bytes, base, total, state, observer);
    };
    // The error is passed on unchanged, because `settle` needs its kind to tell a cancel from a
    // failure.
    if (auto fetched = models::download_model_file(staging / file.filename, file, *flag, report, options); !fetched) {
      return std::unexpected(fetched.error());
    }
    base += file.size;
  }
  if (*flag) return cancelled();

  for (const auto& file : entry.files) {
    if (auto verified = models::verify_artifact_content(staging / file.filename, file); !verified) {
      return std::unexpected(verified.error());
    }
  }
  // A trial load of the staged files. The loaded model lives only as long as this `if`, so it is
  // gone before the folder is renamed.
  if (auto loaded = load_parakeet_model_files(staging, true); !loaded) {
    return failed("Verified Parakeet model failed ONNX validation: " + loaded.error().display());
  }
  // The last look at the flag before the publish. A cancel that comes later is handled by
  // `settle`, which moves the published folder back.
  if (*flag) return cancelled();

  if (auto gone = replaced()) return *gone;
  std::error_code ec;
  // The old folder must go first, since a directory cannot be renamed over one that has files in
  // it. It is removed only now, when the new files have passed their checks.
  if (is_present(final_dir)) {
    fs::remove_all(final_dir, ec);
    if (ec) return std::unexpected(models::file_system_error(ec));
  }
  fs::rename(staging, final_dir, ec);
  if (ec) {
    return failed(
        fmt::format("Failed to atomically publish verified Parakeet model '{}': {}", final_dir.string(), ec.message()));
  }

  // The average over the whole run, hashing and trial load included: 600 MiB in 60 seconds reports
  // 10.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double total_mb = static_cast<double>(total) / kBytesPerMib;
  if (observer) observer(whole(total, seconds > 0 ? total_mb / seconds : 0));
  VL_INFO(kEngineLogTarget, "Published verified Parakeet model '{}'", id);
  return {};
}

// The bookkeeping after the download, whatever its outcome; answers the final outcome.
Result settle(ParakeetEngine& engine, const std::string& id, const models::ModelArtifact& entry, Result result,
              Registration& registration) {
  bool flag_set = false;
  {
    // The flag is read and its entry erased under one lock, the same one `cancel_download` sets it
    // under. A cancel that answered true is therefore seen here, and a later one finds no entry
    // and answers false.
    auto flags = engine.cancel_flags.lock();
    if (auto found = flags->find(id); found != flags->end()) {
      flag_set = found->second->load();
      flags->erase(found);
    }
  }
  const fs::path staging = parakeet_staging_dir(engine.models_dir, id);
  const fs::path final_dir = engine.models_dir / id;
  if (result && flag_set) {
    // Cancelled after the publish: the model goes back to where a next download resumes.
    result = cancelled();
    if (is_present(final_dir)) {
      std::error_code ec;
      // A staging folder can still exist when the model was already whole and nothing was fetched.
      // If removing it fails, the rename is skipped and the file error replaces the cancel as the
      // outcome.
      if (is_present(staging)) fs::remove_all(staging, ec);
      if (!ec) fs::rename(final_dir, staging, ec);
      if (ec) result = std::unexpected(models::file_system_error(ec));
    }
  }
  // Released only after the folders have been moved, so a new download of this id cannot write
  // into the staging folder meanwhile.
  engine.active_downloads.lock()->erase(id);
  // From here another download may own the id; an armed destructor would erase that one's
  // registration.
  registration.release();

  if (!result) {
    ParakeetModelStatus status = result.error().is_cancelled() ? ParakeetModelStatus::missing()
                                                               : ParakeetModelStatus::failed(result.error().text());
    auto infos = engine.model_infos.lock();
    if (auto found = infos->find(id); found != infos->end()) found->second.status = std::move(status);
    return result;
  }

  for (const auto& file : entry.files) {
    auto facts = models::query_file_facts(final_dir / file.filename);
    // A file whose facts cannot be read, or whose length differs from the manifest, gets no
    // fingerprint; the download still counts as a success. This file access happens before
    // `model_infos` is locked.
    if (!facts || facts->length != file.size || !facts->modified) continue;
    models::record_verified_fingerprint(*engine.verification_cache, id + "/" + file.filename,
                                        {facts->length, *facts->modified, file.sha256});
  }
  auto infos = engine.model_infos.lock();
  if (auto found = infos->find(id); found != infos->end()) {
    found->second.status = ParakeetModelStatus::available();
    found->second.path = final_dir;
  }
  return result;
}

}  // namespace

fs::path parakeet_staging_dir(const fs::path& models_dir, std::string_view model_id) {
  return models_dir / fmt::format("{}.part", model_id);
}

void report_parakeet_file_progress(std::uint64_t bytes, std::uint64_t base, std::uint64_t total,
                                   FileProgressState& state, const ParakeetProgressObserver& observer,
                                   std::chrono::steady_clock::time_point now) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Adds without overflow: the sum stops at the largest value instead of wrapping to a small one,
  // and is then capped at `total`.
  const std::uint64_t sum = bytes > kMax - base ? kMax : base + bytes;
  const std::uint64_t downloaded = std::min(total, sum);

  // Held while the observer runs too, so reports sharing this state cannot overlap or arrive out
  // of order.
  std::lock_guard lock(state.mutex);
  const double elapsed = std::chrono::duration<double>(now - state.last_time).count();
  // A count that falls, say from 500 to 200, gains 0; the unsigned subtraction would otherwise
  // wrap to a huge speed.
  const std::uint64_t gained = downloaded > state.last_count ? downloaded - state.last_count : 0;
  const double speed = elapsed > 0 ? static_cast<double>(gained) / kBytesPerMib / elapsed : 0;
  if (observer) {
    ParakeetDownloadProgress p;
    p.downloaded_bytes = downloaded;
    p.total_bytes = total;
    p.downloaded_mb = static_cast<double>(downloaded) / kBytesPerMib;
    p.speed_mbps = speed;
    if (total > 0) {
      double percent = std::min(static_cast<double>(downloaded) / static_cast<double>(total) * 100.0, 100.0);
      // Cut, not rounded: 999 of 1000 bytes is 99.9 and shows as 99, so 100 is not shown early.
      p.progress = static_cast<std::uint32_t>(std::trunc(std::clamp(percent, 0.0, 255.0)));
      p.total_mb = static_cast<double>(total) / kBytesPerMib;
    }
    observer(p);
  }
  state.last_count = downloaded;
  state.last_time = now;
}

std::expected<void, std::string> ParakeetEngine::download_model(std::string_view model_id,
                                                                const ParakeetProgressObserver& observer) {
  const std::string id(model_id);
  auto entry = parakeet_manifest_entry(id);
  if (!entry) return std::unexpected(entry.error());
  if (auto published = models::check_digest_published(*entry); !published) {
    return std::unexpected(published.error().text());
  }
  // The insert is both the test and the claim, in one step under the lock. A refused caller
  // returns before `Registration` exists, so it cannot erase the entries of the download that is
  // running.
  if (!active_downloads.lock()->insert(id).second) {
    return std::unexpected(fmt::format("Download already in progress for model: {}", id));
  }
  Registration registration(*this, id);
  if (after_download_registered) after_download_registered(id);
  Result result;
  // An exception becomes an ordinary failure, so `settle` still runs and the model's status shows
  // it.
  try {
    result = fetch_check_publish(*this, id, *entry, observer);
  } catch (const std::exception& e) {
    result = failed(e.what());
  }
  auto settled = settle(*this, id, *entry, std::move(result), registration);
  if (!settled) return std::unexpected(settled.error().text());
  return {};
}

// Only asks for the stop and does not wait for it: the download notices the flag at its next
// check. The status turns to missing at once, and false means that no flag is registered for the
// id.
bool ParakeetEngine::cancel_download(std::string_view model_id) {
  const std::string id(model_id);
  {
    auto flags = cancel_flags.lock();
    auto found = flags->find(id);
    if (found == flags->end()) return false;
    found->second->store(true);
  }
  auto infos = model_infos.lock();
  if (auto found = infos->find(id); found != infos->end()) found->second.status = ParakeetModelStatus::missing();
  return true;
}

}  // namespace velmora::parakeet_engine
