/*
 * Carries out the onboarding commands on the stored status and, for completion, on the database
 * settings. Skipping and completing load the status, change some members and save it, so members
 * they do not touch, such as `version`, carry over. No status is kept in memory between calls. The
 * errors are texts for the caller, most with a prefix that tells which stage failed.
 */
#include "app/onboarding/onboarding_commands.h"

#include <functional>

#include "app/onboarding/onboarding_store.h"
#include "core/log.h"
#include "database/repositories/settings_repository.h"
#include "parakeet_engine/catalogue/discovery.h"

namespace velmora::app {
namespace {

constexpr const char* kOnboardingCommandsLogTarget = "app_lib::onboarding";

}  // namespace

// Loading alone cannot show whether a status exists, since it answers with defaults when there is
// none. The key is therefore looked up separately, and its absence gives null. Only presence is
// tested: a stored value that does not read still comes back as the defaults. A store that cannot
// be opened is an error here, although the load before it has already fallen back to defaults.
std::expected<std::optional<OnboardingStatus>, std::string> get_onboarding_status(const core::AppHandle& app) {
  OnboardingStatus status = load_onboarding_status(app);
  auto store = open_onboarding_store(app);
  if (!store) return std::unexpected("Failed to access store: " + store.error());
  if (!(*store)->has(kOnboardingStatusKey)) return std::optional<OnboardingStatus>();
  return std::optional<OnboardingStatus>(std::move(status));
}

std::expected<void, std::string> save_onboarding_status_cmd(const core::AppHandle& app, const OnboardingStatus& status) {
  if (auto saved = save_onboarding_status(app, status); !saved) {
    return std::unexpected("Failed to save onboarding status: " + saved.error());
  }
  return {};
}

std::expected<void, std::string> onboarding_skip_models(const core::AppHandle& app) {
  OnboardingStatus status = load_onboarding_status(app);
  status.completed = true;
  // The last of the pages' steps, so that the step agrees with `completed`.
  status.current_step = 4;
  // Both models go back to "not_downloaded", even if the loaded status had one as downloaded.
  status.model_status = OnboardingModelStatus{};
  return save_onboarding_status(app, status);
}

// The two database writes and the status file are not one transaction. After an error a repeated
// call starts again from the first write, not from the one that failed.
std::expected<void, std::string> complete_onboarding(const core::AppHandle& app, const database::AppState& state,
                                                     const std::string& model) {
  VL_INFO(kOnboardingCommandsLogTarget, "Completing onboarding with builtin-ai model: {}", model);
  if (auto saved = database::SettingsRepository::save_model_config(state.pool(), "builtin-ai", model, "large-v3",
                                                                   std::nullopt);
      !saved) {
    VL_ERROR(kOnboardingCommandsLogTarget, "Failed to save builtin-ai model config: {}", saved.error().text());
    return std::unexpected("Failed to save builtin-ai model config: " + saved.error().text());
  }
  VL_INFO(kOnboardingCommandsLogTarget, "Saved builtin-ai model config: model={}", model);

  if (auto saved = database::SettingsRepository::save_transcript_config(state.pool(), "parakeet", kOnboardingSpeechModel);
      !saved) {
    VL_ERROR(kOnboardingCommandsLogTarget, "Failed to save transcription model config: {}", saved.error().text());
    return std::unexpected("Failed to save transcription model config: " + saved.error().text());
  }
  VL_INFO(kOnboardingCommandsLogTarget, "Saved transcription model config: provider=parakeet, model={}", kOnboardingSpeechModel);

  // Touched only after both configurations are saved, so an error above leaves the stored status
  // as it was and does not mark the onboarding as completed.
  OnboardingStatus status = load_onboarding_status(app);
  status.completed = true;
  status.current_step = 4;
  auto available = parakeet_engine::has_available_parakeet_models();
  // A lookup that gives no value counts as no model: the status then says "not_downloaded" and
  // completion still goes on.
  status.model_status.parakeet = available.value_or(false) ? kModelDownloaded : kModelNotDownloaded;
  // Set without a lookup, unlike the speech model above.
  status.model_status.summary = kModelDownloaded;
  if (auto saved = save_onboarding_status(app, status); !saved) {
    return std::unexpected("Failed to save completed onboarding status: " + saved.error());
  }
  VL_INFO(kOnboardingCommandsLogTarget, "Onboarding completed successfully with model: {}", model);
  return {};
}

std::expected<void, std::string> reset_onboarding_status_cmd(const core::AppHandle& app) {
  VL_INFO(kOnboardingCommandsLogTarget, "Resetting onboarding status");
  if (auto reset = reset_onboarding_status(app); !reset) {
    return std::unexpected("Failed to reset onboarding status: " + reset.error());
  }
  VL_INFO(kOnboardingCommandsLogTarget, "Successfully reset onboarding status");
  return {};
}

void register_onboarding_commands(commands::CommandTable& table) {
  using namespace commands;
  using App = std::reference_wrapper<core::AppHandle>;
  table.task("get_onboarding_status", [](App app) { return get_onboarding_status(app); }, app_handle());
  // The lambda's parameters must follow the order of the argument descriptors after it, here
  // `status` and then the app; the function it calls takes them the other way round.
  table.task(
      "save_onboarding_status_cmd",
      [](const OnboardingStatus& status, App app) { return save_onboarding_status_cmd(app, status); },
      arg<OnboardingStatus>("status"), app_handle());
  table.task("onboarding_skip_models", [](App app) { return onboarding_skip_models(app); }, app_handle());
  // The state arrives as a shared pointer held by value, which keeps the database state alive for
  // the whole call; `complete_onboarding` only borrows it.
  table.task(
      "complete_onboarding",
      [](std::shared_ptr<database::AppState> state, const std::string& model, App app) {
        return complete_onboarding(app, *state, model);
      },
      state<database::AppState>("state", "AppState"), arg<std::string>("model"), app_handle());
  table.task("reset_onboarding_status_cmd", [](App app) { return reset_onboarding_status_cmd(app); }, app_handle());
}

}  // namespace velmora::app
