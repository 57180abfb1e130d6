/*
 * Exposes the built-in summary models to the page as task commands: download, cancel, import,
 * delete, readiness, details, listing and the choice of a model. Handlers share one model manager
 * held in the application state; most create it on first use, while cancelling and deleting
 * require it to exist already. Long operations report through progress events whose status goes
 * from "downloading" to "completed" or "error", with "cancelled" sent by the cancel command. The
 * event informs the page as the work runs, while the command's own result still carries the
 * outcome. Registration binds each handler to its command name and argument sources.
 */
#include "summary/summary_engine/commands.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "core/log.h"
#include "models/download.h"
#include "models/manifest.h"
#include "summary/summary_engine/model_manager.h"
#include "summary/summary_engine/model_manager_setup.h"
#include "summary/summary_engine/recommendation.h"

namespace velmora::summary_engine {
namespace {

constexpr const char* kCommandsLogTarget = "app_lib::summary::summary_engine::commands";
constexpr const char* kNotInitialized = "Model manager not initialized";

using State = std::shared_ptr<ModelManagerState>;
using App = std::reference_wrapper<core::AppHandle>;

// A float of the event, null when it is not finite.
core::Json number(double value) { return std::isfinite(value) ? core::Json(value) : core::Json(nullptr); }

// Events are best effort: without an event sink nothing is sent, and a failed emit is ignored so
// that it cannot fail the model operation.
void emit_progress(const core::AppHandle& app, core::Json payload) {
  if (app.events) (void)app.events->emit(kDownloadProgressEvent, payload);
}

// {"model", "progress", "downloaded_mb", "total_mb", "speed_mbps", "status"}.
core::Json progress_event(const std::string& model, core::Json progress, core::Json downloaded_mb, core::Json total_mb,
                          core::Json speed, const char* status) {
  core::Json event = core::Json::object();
  event["model"] = model;
  event["progress"] = std::move(progress);
  event["downloaded_mb"] = std::move(downloaded_mb);
  event["total_mb"] = std::move(total_mb);
  event["speed_mbps"] = std::move(speed);
  event["status"] = status;
  return event;
}

// Keeps the fields of a progress event, with the figures reset to 0, and adds the text under
// "error".
core::Json error_event(const std::string& model, const std::string& text) {
  core::Json event = progress_event(model, 0, 0, 0, 0, "error");
  event["error"] = text;
  return event;
}

// The manager in the state, made first when there is none. `cause_only`: a failure to
// make it answers the cause alone (the import), else "Failed to initialize model
// manager: {cause}".
std::expected<std::shared_ptr<ModelManager>, std::string> obtain(const core::AppHandle& app, ModelManagerState& state,
                                                                 bool cause_only = false) {
  // The common case: a manager already in the state is shared, not rebuilt.
  if (auto held = state.get()) return held;
  auto made = ensure_model_manager(app, state);
  if (!made) {
    return std::unexpected(cause_only ? made.error() : fmt::format("Failed to initialize model manager: {}", made.error()));
  }
  // Creation puts the manager into the state rather than returning it, so it is read back from
  // there; an empty state at this point is an error, not a null result.
  if (auto held = state.get()) return held;
  return std::unexpected(kNotInitialized);
}

// The manager in the state, never made here.
std::expected<std::shared_ptr<ModelManager>, std::string> existing(const ModelManagerState& state) {
  if (auto held = state.get()) return held;
  return std::unexpected(kNotInitialized);
}

// Blocks until the download ends, sending events from the manager's callback on the way. An error
// is both returned and, unless it is a cancellation, sent as an event.
std::expected<void, std::string> download_model(App app, const State& state, const std::string& name) {
  auto manager = obtain(app, *state);
  if (!manager) return std::unexpected(manager.error());
  // The name is copied into the callback, but the app handle is held by reference and must outlive
  // the download.
  auto report = [&app = app.get(), name](const DownloadProgress& p) {
    emit_progress(app, progress_event(name, p.percent, number(p.downloaded_mb), number(p.total_mb),
                                      number(p.speed_mbps), "downloading"));
  };
  if (auto done = (*manager)->download_model(name, report); !done) {
    // A cancellation gets no "error" event, since `cancel_download` sends "cancelled" for it; the
    // command still returns the error text.
    if (!done.error().is_cancelled()) emit_progress(app, error_event(name, done.error().text()));
    return std::unexpected(done.error().text());
  }
  // The sizes are 0 in this last event, so the page should take completion from the status and the
  // 100, not from the megabytes.
  emit_progress(app, progress_event(name, 100, 0, 0, 0, "completed"));
  return {};
}

// Does not create a manager, as a new one would have no download to cancel. The event follows
// every cancel request that finds a manager, whatever the manager did with it.
std::expected<void, std::string> cancel_download(App app, const State& state, const std::string& name) {
  auto manager = existing(*state);
  if (!manager) return std::unexpected(manager.error());
  (*manager)->cancel_download(name);
  // Built by hand because this event carries no size or speed fields, unlike those from
  // `progress_event`.
  core::Json event = core::Json::object();
  event["model"] = name;
  event["progress"] = 0;
  event["status"] = "cancelled";
  emit_progress(app, std::move(event));
  return {};
}

// Returns true once the file is imported and false when the user picks none, which is not an
// error. The model's manifest entry is checked first, so the dialog opens only for a known summary
// model with a published digest.
std::expected<bool, std::string> import_model_file(App app, const State& state, platform::FileDialog& dialog,
                                                   const std::string& name) {
  auto artifact = models::lookup_manifest_model(name);
  if (!artifact) return std::unexpected(artifact.error().text());
  if (artifact->kind != models::ModelArtifactKind::Gguf) return std::unexpected("Select a summary model.");
  if (auto published = models::check_digest_published(*artifact); !published) {
    return std::unexpected(published.error().text());
  }
  // Made before the dialog too, so the user is not asked for a file when there is no manager to
  // import it.
  auto manager = obtain(app, *state, /*cause_only=*/true);
  if (!manager) return std::unexpected(manager.error());
  auto chosen = dialog.pick_file({platform::FileFilter{"Summary model", {"gguf"}}});
  if (!chosen) return false;

  // The total is summed over all the manifest's files and comes from their listed sizes, not from
  // the chosen file.
  std::uint64_t total_bytes = 0;
  for (const auto& file : artifact->files) total_bytes += file.size;
  const double total_mb = static_cast<double>(total_bytes) / kBytesPerMib;
  // Records whether the page has been told of a copy. A failure before that is only returned,
  // because no "downloading" event is left open for an "error" event to close.
  bool copying = false;
  auto before_copy = [&] {
    copying = true;
    emit_progress(app, progress_event(name, 0, number(0.0), number(total_mb), 0, "downloading"));
  };
  auto report = [&app = app.get(), name, total_mb](std::uint64_t done, std::uint64_t total) {
    // Scaled to 99 so that 100 appears only after the import has succeeded: 50 of 200 bytes gives
    // 24.75, sent as 24, and a full copy gives 99. The lower bound of 1 avoids dividing by zero
    // when the total is 0.
    double share = static_cast<double>(done) / static_cast<double>(std::max<std::uint64_t>(total, 1)) * 99.0;
    emit_progress(app, progress_event(name, static_cast<std::uint64_t>(share),
                                      number(static_cast<double>(done) / kBytesPerMib), number(total_mb), 0,
                                      "downloading"));
  };
  if (auto imported = (*manager)->import_model(*artifact, *chosen, before_copy, report); !imported) {
    if (copying) emit_progress(app, error_event(name, imported.error()));
    return std::unexpected(imported.error());
  }
  // Unlike a finished download, this event repeats the full size as both done and total.
  emit_progress(app, progress_event(name, 100, number(total_mb), number(total_mb), 0, "completed"));
  return true;
}

// Needs no app handle because it neither creates a manager nor sends events; without a manager it
// answers the not-initialized error.
std::expected<void, std::string> delete_model(const State& state, const std::string& name) {
  auto manager = existing(*state);
  if (!manager) return std::unexpected(manager.error());
  return (*manager)->delete_model(name);
}

std::expected<bool, std::string> is_model_ready(App app, const State& state, const std::string& name,
                                                const std::optional<bool>& refresh) {
  auto manager = obtain(app, *state);
  if (!manager) return std::unexpected(manager.error());
  // An absent flag means no refresh.
  bool check_again = refresh.value_or(false);
  bool ready = (*manager)->is_model_ready(name, check_again);
  VL_INFO(kCommandsLogTarget, "Model '{}' ready check (refresh={}): {}", name, check_again, ready);
  return ready;
}

// Success may still hold an empty optional, so callers have two cases to tell apart: an error when
// there is no manager, and no value when the manager has no details for the name.
std::expected<std::optional<ModelInfo>, std::string> get_model_info(App app, const State& state,
                                                                    const std::string& name) {
  auto manager = obtain(app, *state);
  if (!manager) return std::unexpected(manager.error());
  return (*manager)->get_model_info(name);
}

std::expected<std::vector<ModelInfo>, std::string> list_models(App app, const State& state) {
  auto manager = obtain(app, *state);
  if (!manager) return std::unexpected(manager.error());
  return (*manager)->list_models();
}

// Takes the memory reading as a function so that it is read at each call and can be replaced by
// the platform given at registration.
RecommendedModel recommended_model(const std::function<std::uint64_t()>& total_memory) {
  RecommendedModel chosen = recommend_summary_model(total_memory());
  VL_INFO(kCommandsLogTarget, "Recommended summary model: {} (platform={}, {}GB RAM)", chosen.recommended_model,
          chosen.platform, chosen.system_ram_gb);
  return chosen;
}

std::expected<std::optional<std::string>, std::string> available_summary_model(App app, const State& state) {
  auto manager = obtain(app, *state);
  if (!manager) return std::unexpected(manager.error());
  // The inventory is verified before the list is read, so the choice below rests on its outcome; a
  // failed scan ends the command instead of choosing from an older list.
  if (auto scanned = (*manager)->verify_builtin_inventory(); !scanned) {
    return std::unexpected(fmt::format("Failed to scan models: {}", scanned.error()));
  }
  // No suitable model is a successful answer without a value.
  auto chosen = choose_available_summary_model((*manager)->list_models());
  VL_INFO(kCommandsLogTarget, "Available summary model check: {}",
          chosen ? fmt::format("Some(\"{}\")", *chosen) : std::string("None"));
  return chosen;
}

}  // namespace

// The argument sources after each handler must follow the order of its parameters. Missing parts
// of `platform` are replaced here, once, so the handlers never meet an empty dialog or memory
// function.
void register_commands(commands::CommandTable& table, CommandPlatform platform) {
  using commands::app_handle;
  using commands::arg;
  using commands::optional_arg;
  // Resolves the shared manager state for a command; the state itself may still hold no manager,
  // which `obtain` and `existing` deal with.
  auto manager_state = [] { return commands::state<ModelManagerState>("state", "ModelManagerState"); };
  std::shared_ptr<platform::FileDialog> dialog =
      platform.file_dialog ? platform.file_dialog : platform::headless_file_dialog();
  auto total_memory = platform.total_memory ? platform.total_memory : std::function<std::uint64_t()>(system_total_memory);

  table.task("builtin_ai_download_model", download_model, app_handle(), manager_state(), arg<std::string>("modelName"));
  table.task("builtin_ai_cancel_download", cancel_download, app_handle(), manager_state(),
             arg<std::string>("modelName"));
  // The lambda supplies the dialog, which is not a page argument, and its shared pointer keeps the
  // dialog alive as long as the command is registered.
  table.task(
      "builtin_ai_import_model_file",
      [dialog](App app, const State& state, const std::string& name) {
        return import_model_file(app, state, *dialog, name);
      },
      app_handle(), manager_state(), arg<std::string>("modelName"));
  table.task("builtin_ai_delete_model", delete_model, manager_state(), arg<std::string>("modelName"));
  table.task("builtin_ai_is_model_ready", is_model_ready, app_handle(), manager_state(), arg<std::string>("modelName"),
             optional_arg<bool>("refresh"));
  table.task("builtin_ai_get_model_info", get_model_info, app_handle(), manager_state(), arg<std::string>("modelName"));
  table.task("builtin_ai_list_models", list_models, app_handle(), manager_state());
  // Takes neither app nor state, so a recommendation is available even when no manager can be
  // made.
  table.task("builtin_ai_get_recommended_model", [total_memory] { return recommended_model(total_memory); });
  table.task("builtin_ai_get_available_summary_model", available_summary_model, app_handle(), manager_state());
}

}  // namespace velmora::summary_engine
