// The stored onboarding status: key "status" of the key-value store file
// "onboarding-status.json" in the data folder. There is no other copy; every reader
// reads the store.
//
// Thread use: any thread; the store serialises access, overlapping saves each write
// the whole document and the later one wins. Every call reads or writes the file and
// may block (run it on the blocking pool).
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "app/onboarding/onboarding_status.h"
#include "core/app_handle.h"
#include "platform/store/store.h"

namespace velmora::app {

inline constexpr const char* kOnboardingStoreFile = "onboarding-status.json";
inline constexpr const char* kOnboardingStatusKey = "status";

// The onboarding store of `app`'s data folder, or the store's error text.
std::expected<std::shared_ptr<platform::store::Store>, std::string> open_onboarding_store(const core::AppHandle& app);

// The stored status. Never fails: an unopenable store, no "status" or a value that does
// not read give the defaults (logged); nothing is written back.
OnboardingStatus load_onboarding_status(const core::AppHandle& app);

// Stores a copy of `status` with `last_updated` = now and saves the file at once. Errors:
// "Failed to access onboarding store: {}", "Failed to save onboarding store to disk: {}"
// (the value stays set in the open store).
std::expected<void, std::string> save_onboarding_status(const core::AppHandle& app, const OnboardingStatus& status);

// Removes "status" (absent: nothing to remove) and saves the file. Errors: "Failed to
// access onboarding store: {}", "Failed to save onboarding store after reset: {}".
std::expected<void, std::string> reset_onboarding_status(const core::AppHandle& app);

}  // namespace velmora::app
