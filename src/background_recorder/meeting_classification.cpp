/*
 * Turns a list of candidate applications into one verdict: a detected meeting, or a text saying
 * why there is none. The names first pass the blocked and then the allowed list; what is left is
 * tried against the Zoom, Teams, Google Meet and browser rules in that order, and the first match
 * wins. Matching works on lower-cased names and mostly by substring, so the marker tables must be
 * written in lower case.
 */
#include "background_recorder/meeting_classification.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/unicode.h"

namespace velmora::background_recorder {
namespace {

const std::vector<std::string> kZoomMarkers = {"zoom", "zoom workplace"};
// "teams" alone counts only by equality; "teams-for-linux" is the Teams client that
// Linux users run, and the only way Teams shows up in a process list here.
const std::vector<std::string> kTeamsMarkers = {"microsoft teams", "ms-teams", "msteams", "microsoft.teams",
                                                "teams-for-linux"};
const std::vector<std::string> kBrowserMarkers = {"google chrome", "chrome", "safari",  "microsoft edge",
                                                  "edgemac",       "firefox", "webkit", "thebrowser"};
constexpr const char* kGoogleMeetHost = "meet.google.com";

std::string lower(std::string_view text) { return core::to_lower_full(text); }

std::string join(const std::vector<std::string>& names, std::string_view separator) {
  return fmt::format("{}", fmt::join(names, separator));
}

bool is_teams_name(std::string_view name) {
  return lower(name) == "teams" || name_contains_any(name, kTeamsMarkers);
}

}  // namespace

// Wider than the Teams rule below: a process named "steams" contains "teams" and so becomes a
// candidate, yet it matches no meeting rule and ends in a rejection.
const std::vector<std::string>& candidate_markers() {
  static const std::vector<std::string> markers = {"zoom", "teams", "ms-teams"};
  return markers;
}

bool name_contains_any(std::string_view name, const std::vector<std::string>& needles) {
  auto lowered = lower(name);
  return std::any_of(needles.begin(), needles.end(),
                     [&](const std::string& needle) { return lowered.find(needle) != std::string::npos; });
}

// "meet" counts only as the whole name; as a substring it would also match "meeting-notes".
bool is_google_meet_name(std::string_view name) {
  auto lowered = lower(name);
  return lowered == "meet" || lowered.find("google meet") != std::string::npos ||
         lowered.find(kGoogleMeetHost) != std::string::npos;
}

// "arc" is compared as a whole name, because as a substring it would also match "search".
bool is_browser_app(const AudibleApp& app) {
  return name_contains_any(app.display_name, kBrowserMarkers) || lower(app.display_name) == "arc";
}

bool app_matches_any(std::string_view name, const std::vector<std::string>& entries) {
  auto lowered = lower(name);
  for (const auto& entry : entries) {
    auto needle = lower(core::trim_unicode_white_space(entry));
    // An empty needle is found in every string, so without this skip one blank entry in the
    // blocked list would block every application.
    if (needle.empty()) continue;
    if (lowered.find(needle) != std::string::npos) return true;
  }
  return false;
}

std::vector<std::string> sort_dedup_app_names(std::vector<std::string> names) {
  std::erase_if(names, [](const std::string& n) { return core::trim_unicode_white_space(n).empty(); });
  // std::unique removes only neighbouring duplicates, so the sort must come first. "Zoom" and
  // "zoom" differ in bytes and both stay.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// Sorting before joining makes the prompt key independent of the order of `names`: "Google Meet"
// with {"meet", "Chrome", "meet"} gives the key "google-meet:chrome|meet".
MeetingDetection build_meeting_detection(const std::string& platform, const std::vector<std::string>& names,
                                         const std::string& reason, float confidence) {
  MeetingDetection detection;
  detection.platform = platform;
  detection.apps = names;
  std::sort(detection.apps.begin(), detection.apps.end());
  detection.apps.erase(std::unique(detection.apps.begin(), detection.apps.end()), detection.apps.end());
  detection.reason = reason;
  detection.confidence = confidence;
  auto platform_key = lower(platform);
  std::replace(platform_key.begin(), platform_key.end(), ' ', '-');
  detection.prompt_key =
      platform_key + ":" + (detection.apps.empty() ? std::string("unknown") : lower(join(detection.apps, "|")));
  detection.suggested_meeting_name = platform + " Meeting";
  return detection;
}

ClassificationOutcome classify_audible_apps(const std::vector<AudibleApp>& apps,
                                            const std::vector<std::string>& allowed,
                                            const std::vector<std::string>& blocked) {
  ClassificationOutcome outcome;
  // Collected before the filter, so that the rejection at the end can name the applications which
  // the settings removed.
  std::vector<std::string> raw;
  for (const auto& app : apps) raw.push_back(app.display_name);
  outcome.raw = sort_dedup_app_names(std::move(raw));

  std::vector<AudibleApp> remaining;
  for (const auto& app : apps) {
    // The blocked list is asked first, so a name on both lists is dropped. An empty allowed list
    // lets everything else through.
    if (app_matches_any(app.display_name, blocked)) continue;
    if (!allowed.empty() && !app_matches_any(app.display_name, allowed)) continue;
    remaining.push_back(app);
  }
  std::vector<std::string> names;
  for (const auto& app : remaining) names.push_back(app.display_name);
  outcome.filtered = sort_dedup_app_names(names);

  auto any_name = [&](auto test) { return std::any_of(names.begin(), names.end(), test); };
  // A detection carries all remaining names, not only the matching one. Zoom alone gives the key
  // "zoom:zoom"; with "steams" also running it becomes "zoom:steams|zoom", which is a different
  // prompt key.
  if (any_name([](const std::string& n) { return name_contains_any(n, kZoomMarkers); })) {
    outcome.detection = build_meeting_detection("Zoom", names, "Zoom is doing audio IO", 0.95f);
  } else if (any_name([](const std::string& n) { return is_teams_name(n); })) {
    outcome.detection = build_meeting_detection("Teams", names, "Microsoft Teams is doing audio IO", 0.95f);
  } else if (any_name([](const std::string& n) { return is_google_meet_name(n); })) {
    outcome.detection = build_meeting_detection("Google Meet", names, "Google Meet is doing audio IO", 0.9f);
  } else {
    // Searches `remaining` instead of `names`, because the rule needs the microphone flag as well
    // as the name.
    auto browser = std::find_if(remaining.begin(), remaining.end(),
                                [](const AudibleApp& a) { return is_browser_app(a) && a.uses_microphone; });
    if (browser != remaining.end()) {
      outcome.detection =
          build_meeting_detection("Browser", names, browser->display_name + " is using the microphone", 0.85f);
    } else if (names.empty()) {
      outcome.rejection = "No audible apps detected";
    } else if (std::none_of(remaining.begin(), remaining.end(), is_browser_app)) {
      outcome.rejection = "No supported meeting app matched audible apps: " + join(names, ", ");
    } else {
      outcome.rejection = "Browser audio detected, but no microphone use or Google Meet window evidence";
    }
  }
  // The chain above cannot tell "nothing was running" from "the settings removed everything", as
  // `names` is empty in both cases. This step decides by `raw` and has the last word.
  if (outcome.filtered.empty()) {
    outcome.detection.reset();
    outcome.rejection = outcome.raw.empty() ? std::string("No audible apps detected")
                                            : "Audible apps were filtered out by meeting detection settings: " +
                                                  join(outcome.raw, ", ");
  }
  return outcome;
}

std::string quoted_list(const std::vector<std::string>& names) {
  // Each name quoted and escaped, separated by ", ".
  return fmt::format("{}", names);
}

// Rounds instead of truncating: 0.95f is stored slightly below 0.95, so times 100 it is about
// 94.999999, which a plain cast would show as 94.
std::string classification_text(const MeetingDetection& detection) {
  return fmt::format("{} ({}% confidence)", detection.platform,
                     static_cast<long long>(std::llround(static_cast<double>(detection.confidence) * 100.0)));
}

}  // namespace velmora::background_recorder
