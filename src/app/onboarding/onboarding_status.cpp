/*
 * Converts the onboarding status between its struct and JSON and makes the default status. Reading
 * checks the members one after another and builds the result only when all have passed. The two
 * directions belong together: a member added to the reader as required makes statuses stored
 * without it unreadable, and the store then answers with defaults.
 */
#include "app/onboarding/onboarding_status.h"

#include <utility>

#include "core/time_format.h"

namespace velmora::app {
namespace {

// Keeps three faults apart: a missing key, a number outside 0 to 255, and a value that is no
// integer. So 300 and -1 are invalid values, while "4" and 4.5 are invalid types.
std::expected<std::uint8_t, std::string> read_step(const core::Json& object) {
  auto it = object.find("current_step");
  if (it == object.end()) return std::unexpected(commands::missing_field_text("current_step"));
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    // Compared at full width before the cast; narrowing 300 first would give 44 and pass as a
    // valid step.
    if (value > 255) return std::unexpected(commands::invalid_value_text(*it, "u8"));
    return static_cast<std::uint8_t>(value);
  }
  if (it->is_number_integer()) {
    auto value = it->get<std::int64_t>();
    // Signed numbers come here, such as a parsed -1 or a value set from a C++ int, so both bounds
    // are needed.
    if (value < 0 || value > 255) return std::unexpected(commands::invalid_value_text(*it, "u8"));
    return static_cast<std::uint8_t>(value);
  }
  return std::unexpected(commands::invalid_type_text(*it, "u8"));
}

// Must be an object of its own. A fault in an inner member is handed up as it is, without the
// outer key being added.
std::expected<OnboardingModelStatus, std::string> read_model_status(const core::Json& object) {
  auto it = object.find("model_status");
  if (it == object.end()) return std::unexpected(commands::missing_field_text("model_status"));
  if (auto is_object = commands::expect_record(*it, "OnboardingModelStatus"); !is_object) {
    return std::unexpected(is_object.error());
  }
  auto parakeet = commands::read_field<std::string>(*it, "parakeet");
  if (!parakeet) return std::unexpected(parakeet.error());
  auto summary = commands::read_field<std::string>(*it, "summary");
  if (!summary) return std::unexpected(summary.error());
  return OnboardingModelStatus{std::move(*parakeet), std::move(*summary)};
}

}  // namespace

// The time comes from the given clock, so a host with its own clock controls it. The other members
// keep the struct's initial values: step 1, not completed, no model downloaded.
OnboardingStatus default_onboarding_status(const core::Clock& clock) {
  OnboardingStatus status;
  status.last_updated = onboarding_timestamp(clock.now());
  return status;
}

std::string onboarding_timestamp(std::chrono::system_clock::time_point when) {
  return core::format_rfc3339_auto_utc(when);
}

void to_json(core::Json& json, const OnboardingModelStatus& status) {
  // Starts from an empty object, so nothing that `json` held before remains.
  json = core::Json::object();
  json["parakeet"] = status.parakeet;
  json["summary"] = status.summary;
}

void to_json(core::Json& json, const OnboardingStatus& status) {
  json = core::Json::object();
  json["version"] = status.version;
  json["completed"] = status.completed;
  json["current_step"] = status.current_step;
  // Uses the overload above for the nested object.
  json["model_status"] = status.model_status;
  json["last_updated"] = status.last_updated;
}

std::expected<OnboardingStatus, std::string> read_onboarding_status(const core::Json& value) {
  if (auto is_object = commands::expect_record(value, "OnboardingStatus"); !is_object) {
    return std::unexpected(is_object.error());
  }
  OnboardingStatus status;
  auto version = commands::read_field<std::string>(value, "version");
  if (!version) return std::unexpected(version.error());
  auto completed = commands::read_field<bool>(value, "completed");
  if (!completed) return std::unexpected(completed.error());
  auto step = read_step(value);
  if (!step) return std::unexpected(step.error());
  auto models = read_model_status(value);
  if (!models) return std::unexpected(models.error());
  auto last_updated = commands::read_field<std::string>(value, "last_updated");
  if (!last_updated) return std::unexpected(last_updated.error());
  // Filled by position in the struct's member order; a new member has to be added at the same
  // place here.
  return OnboardingStatus{std::move(*version), *completed, *step, std::move(*models), std::move(*last_updated)};
}

}  // namespace velmora::app
