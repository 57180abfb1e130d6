/*
 * Loads, saves and removes the onboarding status in its store file. Every operation asks for the
 * store again through `open_onboarding_store` and keeps no handle afterwards. Loading turns each
 * failure into defaults, while saving and resetting report theirs. A change is made in the open
 * store first and reaches the disk with the `save` that follows.
 */
#include "app/onboarding/onboarding_store.h"

#include "core/log.h"

namespace velmora::app {
namespace {

constexpr const char* kOnboardingStoreLogTarget = "app_lib::onboarding";

}  // namespace

// An unknown data folder ends the call before any store is opened. Both errors come back without a
// prefix, because the callers add their own.
std::expected<std::shared_ptr<platform::store::Store>, std::string> open_onboarding_store(const core::AppHandle& app) {
  auto folder = core::app_data_folder(app.paths);
  if (!folder) return std::unexpected(folder.error());
  return platform::store::open_store(*folder, kOnboardingStoreFile);
}

OnboardingStatus load_onboarding_status(const core::AppHandle& app) {
  auto store = open_onboarding_store(app);
  if (!store) {
    VL_WARN(kOnboardingStoreLogTarget, "Failed to access onboarding store: {}, using defaults", store.error());
    return default_onboarding_status(*app.clock);
  }
  auto value = (*store)->get(kOnboardingStatusKey);
  if (!value) {
    VL_INFO(kOnboardingStoreLogTarget, "No stored onboarding status found, using defaults");
    return default_onboarding_status(*app.clock);
  }
  // The status is taken whole or not at all: one bad member, say a `current_step` of 300, also
  // discards a readable `completed`, and the user is back at step 1.
  auto status = read_onboarding_status(*value);
  if (!status) {
    VL_WARN(kOnboardingStoreLogTarget, "Failed to deserialize onboarding status: {}, using defaults", status.error());
    return default_onboarding_status(*app.clock);
  }
  VL_INFO(kOnboardingStoreLogTarget, "Loaded onboarding status from store - Step: {}, Completed: {}", status->current_step,
          status->completed);
  return *status;
}

std::expected<void, std::string> save_onboarding_status(const core::AppHandle& app, const OnboardingStatus& status) {
  VL_INFO(kOnboardingStoreLogTarget, "Saving onboarding status: step={}, completed={}", status.current_step, status.completed);
  auto store = open_onboarding_store(app);
  if (!store) return std::unexpected("Failed to access onboarding store: " + store.error());
  // Only the copy gets the new time. The caller's object keeps its old `last_updated`, which
  // differs from the stored one until the status is loaded again.
  OnboardingStatus stored = status;
  stored.last_updated = onboarding_timestamp(app.clock->now());
  (*store)->set(kOnboardingStatusKey, core::Json(stored));
  if (auto saved = (*store)->save(); !saved) {
    return std::unexpected("Failed to save onboarding store to disk: " + saved.error());
  }
  VL_INFO(kOnboardingStoreLogTarget, "Successfully persisted onboarding status to disk");
  return {};
}

std::expected<void, std::string> reset_onboarding_status(const core::AppHandle& app) {
  auto store = open_onboarding_store(app);
  if (!store) return std::unexpected("Failed to access onboarding store: " + store.error());
  (*store)->remove(kOnboardingStatusKey);
  // Until this write the key is gone only from the open store, and the file still holds the old
  // status.
  if (auto saved = (*store)->save(); !saved) {
    return std::unexpected("Failed to save onboarding store after reset: " + saved.error());
  }
  return {};
}

}  // namespace velmora::app
