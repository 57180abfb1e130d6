// `OnboardingStatus`: how far the user got through the first-launch onboarding, and its
// JSON form as the store and the pages hold it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "commands/args.h"
#include "core/clock.h"
#include "core/json.h"

namespace velmora::app {

inline constexpr const char* kModelDownloaded = "downloaded";
inline constexpr const char* kModelNotDownloaded = "not_downloaded";

// Which models the onboarding installed. Other texts than the two above are kept as read.
struct OnboardingModelStatus {
  std::string parakeet = kModelNotDownloaded;  // the speech model
  std::string summary = kModelNotDownloaded;   // the built-in summary model
};

struct OnboardingStatus {
  std::string version = "1.0";  // written, never examined
  bool completed = false;
  std::uint8_t current_step = 1;  // 1 to 4 as the pages write it
  OnboardingModelStatus model_status;
  std::string last_updated;  // RFC 3339, UTC, "+00:00"
};

// The defaults, `last_updated` = the clock's time.
OnboardingStatus default_onboarding_status(const core::Clock& clock);

// `last_updated`'s form: UTC with "+00:00" and 0, 3, 6 or 9 fraction digits.
std::string onboarding_timestamp(std::chrono::system_clock::time_point when);

// The JSON object, members in field order, `model_status` nested.
void to_json(core::Json& json, const OnboardingModelStatus& status);
void to_json(core::Json& json, const OnboardingStatus& status);

// Reads the JSON form strictly: every member present with its JSON type, `current_step`
// an integer from 0 to 255; unknown members are ignored. The error names the first fault
// ("missing field `completed`", "invalid value: integer `300`, expected u8", ...).
std::expected<OnboardingStatus, std::string> read_onboarding_status(const core::Json& value);

}  // namespace velmora::app

namespace velmora::commands {

// The `status` argument of `save_onboarding_status_cmd`.
template <>
struct ArgType<app::OnboardingStatus> {
  static std::string name() { return "OnboardingStatus"; }
  static std::expected<app::OnboardingStatus, std::string> decode(const core::Json& v) {
    return app::read_onboarding_status(v);
  }
};

}  // namespace velmora::commands
