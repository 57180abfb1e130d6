// The onboarding commands of the main window: read, save, skip, complete and reset the
// stored onboarding status. All run as tasks.
//
//   get_onboarding_status        the stored status, or null when none is stored
//   save_onboarding_status_cmd   `status`: OnboardingStatus; stored with a fresh time
//   onboarding_skip_models       completed without downloaded models
//   complete_onboarding          `model`: the built-in summary model; needs the database
//   reset_onboarding_status_cmd  removes the stored status
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "app/onboarding/onboarding_status.h"
#include "commands/table.h"
#include "core/app_handle.h"
#include "database/app_state.h"

namespace velmora::app {

// The speech model that the onboarding installs and selects.
inline constexpr const char* kOnboardingSpeechModel = "parakeet-tdt-0.6b-v3-int8";

std::expected<std::optional<OnboardingStatus>, std::string> get_onboarding_status(const core::AppHandle& app);
std::expected<void, std::string> save_onboarding_status_cmd(const core::AppHandle& app, const OnboardingStatus& status);
std::expected<void, std::string> onboarding_skip_models(const core::AppHandle& app);
// Writes the summary settings, then the speech settings, then the status; a failure
// stops there and keeps what was written before it.
std::expected<void, std::string> complete_onboarding(const core::AppHandle& app, const database::AppState& state,
                                                     const std::string& model);
std::expected<void, std::string> reset_onboarding_status_cmd(const core::AppHandle& app);

void register_onboarding_commands(commands::CommandTable& table);

}  // namespace velmora::app
