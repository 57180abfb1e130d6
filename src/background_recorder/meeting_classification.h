// Which running applications make a meeting: the user's blocked and allowed lists, then
// the marker rules (Zoom, Teams, Google Meet, a browser using the microphone). Pure: no
// state, no windows, no events; the same input always gives the same outcome.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "background_recorder/background_recorder_state.h"

namespace velmora::background_recorder {

// One candidate application of a scan.
struct AudibleApp {
  std::string display_name;
  bool uses_microphone = false;  // never known from a process scan here
};

struct ClassificationOutcome {
  std::vector<std::string> raw;       // every candidate's name, sorted, without duplicates
  std::vector<std::string> filtered;  // those left after the blocked and allowed lists
  std::optional<MeetingDetection> detection;
  std::optional<std::string> rejection;  // exactly one of detection and rejection is set
};

// Markers that make a process a candidate at all (the scan keeps only those).
const std::vector<std::string>& candidate_markers();

ClassificationOutcome classify_audible_apps(const std::vector<AudibleApp>& apps,
                                            const std::vector<std::string>& allowed,
                                            const std::vector<std::string>& blocked);

// `apps` sorted and deduplicated; the prompt key "<platform, lower-cased, spaces as
// '-'>:<apps joined by '|', lower-cased>" ("unknown" for no apps); the suggested name
// "<platform> Meeting".
MeetingDetection build_meeting_detection(const std::string& platform, const std::vector<std::string>& names,
                                         const std::string& reason, float confidence);

// The lower-cased name contains one of `needles`.
bool name_contains_any(std::string_view name, const std::vector<std::string>& needles);
bool is_google_meet_name(std::string_view name);
bool is_browser_app(const AudibleApp& app);
// The lower-cased name contains one of the entries, each lower-cased and trimmed;
// blank entries are skipped.
bool app_matches_any(std::string_view name, const std::vector<std::string>& entries);
// Blank names dropped (the others kept untrimmed), byte order, exact duplicates removed.
std::vector<std::string> sort_dedup_app_names(std::vector<std::string> names);

// "[\"a\", \"b\"]": the list notation of the scan's log line.
std::string quoted_list(const std::vector<std::string>& names);
// "Zoom (95% confidence)".
std::string classification_text(const MeetingDetection& detection);

}  // namespace velmora::background_recorder
