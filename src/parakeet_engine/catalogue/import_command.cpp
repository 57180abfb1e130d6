/*
 * Installs a speech model from files on disk. The manifest entry and the engine are checked first,
 * then the dialog runs, then the quick listing supplies the destination folder. Progress 0 is sent
 * once all of these have passed; from there a failure of the import or of the discovery lands in
 * one `outcome`, which decides between the error event and the completion events. A shared pointer
 * keeps the engine alive for the whole call, the dialog included.
 */
#include "parakeet_engine/catalogue/import_command.h"

#include <exception>

#include "models/import.h"
#include "models/manifest.h"
#include "parakeet_engine/catalogue/discovery.h"
#include "parakeet_engine/catalogue/download_events.h"
#include "parakeet_engine/catalogue/model_commands.h"
#include "parakeet_engine/catalogue/quick_listing.h"
#include "platform/tray/tray_refresher.h"

namespace velmora::parakeet_engine {

std::expected<std::optional<std::vector<std::filesystem::path>>, std::string> pick_parakeet_model_files(
    platform::FileDialog& dialog) {
  // An exception from the dialog becomes its text here, so the caller handles it like any other
  // refusal.
  try {
    return dialog.pick_files({platform::FileFilter{"Parakeet model files", {"onnx", "txt"}}});
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<void, std::string> parakeet_import_model_files(core::AppHandle& app, platform::FileDialog& dialog,
                                                             const std::string& model_id) {
  auto entry = models::lookup_manifest_model(model_id);
  if (!entry) return std::unexpected(entry.error().text());
  if (entry->kind != models::ModelArtifactKind::Parakeet) {
    return std::unexpected(std::string("Select a transcription model."));
  }
  if (auto published = models::check_digest_published(*entry); !published) {
    return std::unexpected(published.error().text());
  }
  if (auto created = init_parakeet_engine(); !created) return std::unexpected(created.error());
  auto engine = engine_reference();
  if (!engine) return std::unexpected(engine.error());

  auto chosen = pick_parakeet_model_files(dialog);
  if (!chosen) return std::unexpected(chosen.error());
  // The outer value tells a dialog failure from an answer, the inner one a choice from a cancel.
  if (!*chosen) return {};
  // The dialog answers local paths only, so there is no conversion that could fail.

  auto list = list_parakeet_models_quick(**engine);
  if (!list) return std::unexpected(list.error());
  // Points into `list`, which must stay alive and unchanged until the import has used the path.
  // The listing is taken after the dialog closes, so a download begun while it was open is still
  // noticed.
  const ParakeetModelInfo* info = nullptr;
  for (const auto& candidate : *list) {
    if (candidate.name == model_id) info = &candidate;
  }
  if (!info) return std::unexpected(std::string("Model not found"));
  if (info->status.kind == ParakeetModelStatus::Kind::Downloading) {
    return std::unexpected(std::string("Cancel the model download and wait for it to stop before importing files."));
  }

  std::uint64_t total = 0;
  for (const auto& file : entry->files) total += file.size;
  emit_parakeet_import_progress(app, model_id, 0, total);

  auto observer = [&app, &model_id](std::uint64_t copied, std::uint64_t all) {
    emit_parakeet_import_progress(app, model_id, copied, all);
  };
  // Starts as success. The discovery runs only after a successful import, so at most one of the
  // two errors is kept.
  std::expected<void, std::string> outcome;
  if (auto imported = models::import_model_files(*entry, **chosen, info->path, observer); !imported) {
    outcome = std::unexpected(imported.error().chain());
  } else if (auto discovered = discover_parakeet_models(**engine); !discovered) {
    outcome = std::unexpected(discovered.error());
  }
  if (!outcome) {
    (void)send_event(app, kDownloadErrorEvent, download_error_payload(model_id, outcome.error()));
    return outcome;
  }

  ParakeetDownloadProgress done;
  done.downloaded_bytes = total;
  done.total_bytes = total;
  done.downloaded_mb = static_cast<double>(total) / kBytesPerMib;
  done.total_mb = done.downloaded_mb;
  // Set outright rather than computed from the byte counts.
  done.progress = 100;
  (void)send_event(app, kDownloadProgressEvent, download_progress_payload(model_id, done));
  (void)send_event(app, kDownloadCompleteEvent, download_complete_payload(model_id));
  platform::update_tray_menu(app);
  return {};
}

}  // namespace velmora::parakeet_engine
