/*
 * Carries out the fetch, retry, cancel and delete commands on the one shared engine. Each command
 * asks for the engine first and returns that error unchanged when there is none. A fetch runs
 * discovery, the engine's download, a closing event and a tray refresh; a retry resets the listed
 * status and then takes the same path. Cancelling does not wait for the download to end, so a
 * deletion polls `active_downloads` before it removes folders. An event that cannot be sent is
 * logged or ignored and leaves the command's result as it was.
 */
#include "parakeet_engine/catalogue/download_commands.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/log.h"
#include "models/verification_cache.h"
#include "parakeet_engine/catalogue/discovery.h"
#include "parakeet_engine/catalogue/download_events.h"
#include "parakeet_engine/catalogue/engine_use.h"
#include "parakeet_engine/catalogue/model_commands.h"
#include "parakeet_engine/catalogue/model_download.h"
#include "parakeet_engine/catalogue/model_lifecycle.h"
#include "parakeet_engine/log_target.h"
#include "platform/tray/tray_refresher.h"

namespace velmora::parakeet_engine {

namespace {

namespace fs = std::filesystem;

// How long a deletion waits for a running download to let go: 40 checks, 50 ms apart.
constexpr int kDeleteWaitChecks = 40;
constexpr auto kDeleteWaitStep = std::chrono::milliseconds(50);

bool is_catalogue_model(std::string_view model_id) {
  return std::find(PARAKEET_MODEL_IDS.begin(), PARAKEET_MODEL_IDS.end(), model_id) != PARAKEET_MODEL_IDS.end();
}

std::string model_in_use_text(const std::string& id, const std::string& users) {
  return fmt::format("Parakeet model '{}' is in use by {}; delete it once that has finished", id, users);
}

// A removal that fails returns at once: the fingerprints and the listed status then stay as they
// were, although the model may already be unloaded and its first folder gone.
std::expected<std::string, std::string> delete_model(ParakeetEngine& engine, const std::string& id) {
  // The id is joined to `models_dir` further down, so only exact catalogue names may get as far as
  // the removal.
  if (!is_catalogue_model(id)) return std::unexpected(fmt::format("Parakeet model '{}' not found", id));
  // A model in use is refused before anything is touched (and again below, under the lock).
  if (auto users = parakeet_engine_users(engine, id)) return std::unexpected(model_in_use_text(id, *users));
  engine.cancel_download(id);
  // The first check comes before any sleep, so a model that is not downloading is deleted without
  // delay; otherwise the wait is at most 40 x 50 ms = 2 s.
  for (int check = 0; check < kDeleteWaitChecks; ++check) {
    // Again on every check: a download that registered just before this deletion makes
    // its flag only afterwards, and must be stopped too.
    engine.cancel_download(id);
    if (!engine.active_downloads.read()->contains(id)) break;
    // The read lock taken by the check above is already released here; sleeping with it would keep
    // the download from taking its id out of the set.
    std::this_thread::sleep_for(kDeleteWaitStep);
  }
  {
    // No user may take the model between this look and the removal.
    auto uses = engine.uses.lock();
    if (auto users = describe_engine_users(*uses, id)) return std::unexpected(model_in_use_text(id, *users));
    // Unloading comes before the files go, and under the `uses` lock, which must be taken ahead of
    // the model locks.
    if (engine.loaded_model_id.get() == id) unload_parakeet_model(engine);
    // Both folders matter: finished files sit in the first and partly fetched ones in the staging
    // folder, from which a later download would resume.
    for (const fs::path& folder : {engine.models_dir / id, parakeet_staging_dir(engine.models_dir, id)}) {
      std::error_code ec;
      // A folder whose status cannot be read, such as one that does not exist, is skipped, so a
      // model with only one of the two folders can still be deleted. The link itself is examined,
      // not its target, so a dangling link is found too.
      if ((void)fs::symlink_status(folder, ec), ec) continue;
      fs::remove_all(folder, ec);
      if (ec) return std::unexpected(fmt::format("Failed to delete '{}': {}", folder.string(), ec.message()));
    }
  }
  // Done once the folder loop has ended without an error, so that no fingerprint outlasts the
  // files it described.
  models::forget_model_fingerprints(*engine.verification_cache, id);
  {
    auto infos = engine.model_infos.lock();
    // Looked up with `find`, not `[]`, so that a model no discovery has listed gets no entry here.
    if (auto found = infos->find(id); found != infos->end()) found->second.status = ParakeetModelStatus::missing();
  }
  return fmt::format("Successfully deleted Parakeet model '{}'", id);
}

}  // namespace

void emit_parakeet_download_progress(const core::AppHandle& app, std::string_view model_id,
                                     const ParakeetDownloadProgress& progress) {
  VL_INFO(kCommandsLogTarget, "Parakeet download progress for {}: {:.1f} MB / {:.1f} MB ({:.1f} MB/s) - {}%",
          model_id, progress.downloaded_mb, progress.total_mb, progress.speed_mbps, progress.progress);
  if (auto sent = send_event(app, kDownloadProgressEvent, download_progress_payload(model_id, progress)); !sent) {
    VL_ERROR(kCommandsLogTarget, "Failed to emit parakeet download progress event: {}", sent.error());
  }
}

std::expected<void, std::string> download_parakeet_model(core::AppHandle& app, const std::string& model_id) {
  auto engine = engine_reference();
  if (!engine) return std::unexpected(engine.error());
  if (auto discovered = discover_parakeet_models(**engine); !discovered) {
    VL_WARN(kCommandsLogTarget, "Failed to discover models before download: {}", discovered.error());
  }
  // Both captures are references to this call's arguments, so the observer must not be kept after
  // `download_model` has returned.
  auto emitter = [&app, &model_id](const ParakeetDownloadProgress& progress) {
    emit_parakeet_download_progress(app, model_id, progress);
  };
  if (auto downloaded = (*engine)->download_model(model_id, emitter); !downloaded) {
    const std::string& message = downloaded.error();
    if (auto sent = send_event(app, kDownloadErrorEvent, download_error_payload(model_id, message)); !sent) {
      VL_ERROR(kCommandsLogTarget, "Failed to emit parakeet download error event: {}", sent.error());
    }
    // The error event carries the bare message and only the returned error has the prefix: for a
    // cause "X" the page gets "X" and the caller "Failed to download Parakeet model: X".
    return std::unexpected("Failed to download Parakeet model: " + message);
  }
  // The model is in place by now, so a lost event is logged and the command still succeeds and
  // refreshes the tray.
  if (auto sent = send_event(app, kDownloadCompleteEvent, download_complete_payload(model_id)); !sent) {
    VL_ERROR(kCommandsLogTarget, "Failed to emit parakeet download complete event: {}", sent.error());
  }
  VL_INFO(kCommandsLogTarget, "Parakeet model download complete - updating tray menu");
  platform::update_tray_menu(app);
  return {};
}

std::expected<void, std::string> parakeet_retry_download(core::AppHandle& app, const std::string& model_id) {
  VL_INFO(kCommandsLogTarget, "Retrying download for: {}", model_id);
  auto engine = engine_reference();
  if (!engine) return std::unexpected(engine.error());
  if ((*engine)->active_downloads.read()->contains(model_id)) {
    // Two downloads must never share one staging folder: the running one goes on and
    // this retry ends as a second download does.
    VL_WARN(kCommandsLogTarget, "Retry: Model {} is still downloading; the running download goes on", model_id);
  } else {
    // This lock ends with the block, before the discovery below, which replaces the whole map.
    auto infos = (*engine)->model_infos.lock();
    if (auto found = infos->find(model_id); found != infos->end()) {
      VL_INFO(kCommandsLogTarget, "Retry: Resetting model {} status from {} to Missing", model_id,
              to_text(found->second.status));
      found->second.status = ParakeetModelStatus::missing();
    }
  }
  (void)discover_parakeet_models(**engine);
  // This runs a discovery of its own and logs its failure, which is why the result of the one
  // above can be dropped.
  return download_parakeet_model(app, model_id);
}

std::expected<void, std::string> parakeet_cancel_download(const core::AppHandle& app, const std::string& model_id) {
  auto engine = engine_reference();
  if (!engine) return std::unexpected(engine.error());
  (*engine)->cancel_download(model_id);
  (void)send_event(app, kDownloadProgressEvent, download_cancelled_payload(model_id));
  VL_INFO(kCommandsLogTarget, "Parakeet download cancelled: {}", model_id);
  return {};
}

std::expected<std::string, std::string> parakeet_delete_corrupted_model(const std::string& model_id) {
  auto engine = engine_reference();
  if (!engine) return std::unexpected(engine.error());
  auto deleted = delete_model(**engine, model_id);
  if (!deleted) return std::unexpected("Failed to delete Parakeet model: " + deleted.error());
  return deleted;
}

}  // namespace velmora::parakeet_engine
