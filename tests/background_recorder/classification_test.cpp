// Meeting classification: the blocked and allowed lists, the rules in their order, and
// the detection's key and name.
#include <gtest/gtest.h>

#include "background_recorder/meeting_classification.h"
#include "background_recorder/settings.h"

namespace velmora::background_recorder {
namespace {

// Runs app names through classify_audible_apps and compares the whole outcome: the filtered list,
// then either the detection or the rejection text. The first test loops over a table of cases,
// where a row brings its own allowed and blocked lists or falls back to those in the default
// settings. The second test calls the building and text helpers directly, without a table. No
// state is carried from one row to the next, so rows can be added or reordered freely.
struct Case {
  const char* name;
  std::vector<std::string> apps;
  std::vector<std::string> allowed;  // the defaults unless `own_lists`
  std::vector<std::string> blocked;
  // A flag is needed because empty lists are themselves a case: with it set, an empty allowed list
  // lets "msteams" through, which is not the same as using the defaults.
  bool own_lists;
  // Expected: platform and prompt key of a detection, or the rejection.
  std::optional<std::string> platform;
  // Compared in full: as the prompt key when `platform` is set, otherwise as the rejection text.
  std::string key_or_rejection;
  std::vector<std::string> filtered;
};

// Rule order beats app order: with "ms-teams" listed before "zoom.us" the answer is still Zoom,
// and the key names both apps. Keys are lowercased without merging, so "Zoom" and "zoom" give
// "zoom:zoom|zoom", while `filtered` keeps the original spelling.
TEST(MeetingClassification, AppliesTheListsThenTheRulesInOrder) {
  const Case cases[] = {
      {"Zoom on Linux", {"zoom"}, {}, {}, false, "Zoom", "zoom:zoom", {"zoom"}},
      {"the retired Teams client", {"teams"}, {}, {}, false, "Teams", "teams:teams", {"teams"}},
      {"the Teams client Linux users run", {"teams-for-linux"}, {}, {}, false, "Teams",
       "teams:teams-for-linux", {"teams-for-linux"}},
      {"teams with an extension", {"teams.bin"}, {}, {}, false, std::nullopt,
       "No supported meeting app matched audible apps: teams.bin", {"teams.bin"}},
      {"Teams.exe", {"Teams.exe"}, {}, {}, false, std::nullopt,
       "No supported meeting app matched audible apps: Teams.exe", {"Teams.exe"}},
      {"teamspeak", {"teamspeak"}, {}, {}, false, std::nullopt,
       "No supported meeting app matched audible apps: teamspeak", {"teamspeak"}},
      {"a blocked zoom", {"zoom"}, {}, {"zoom"}, true, std::nullopt,
       "Audible apps were filtered out by meeting detection settings: zoom", {}},
      {"on both lists", {"zoom", "spotify"}, {"zoom", "spotify"}, {"zoom"}, true, std::nullopt,
       "No supported meeting app matched audible apps: spotify", {"spotify"}},
      {"Zoom before Teams, both listed", {"ms-teams", "zoom.us"}, {}, {}, false, "Zoom", "zoom:ms-teams|zoom.us",
       {"ms-teams", "zoom.us"}},
      {"blank entries ignored", {"Zoom"}, {"  ", "zoom"}, {"", " "}, true, "Zoom", "zoom:zoom", {"Zoom"}},
      {"only blank allowed entries", {"zoom", "teams"}, {" ", ""}, {}, true, std::nullopt,
       "Audible apps were filtered out by meeting detection settings: teams, zoom", {}},
      {"case differs: two apps", {"Zoom", "zoom"}, {}, {}, false, "Zoom", "zoom:zoom|zoom", {"Zoom", "zoom"}},
      {"no apps", {}, {}, {}, false, std::nullopt, "No audible apps detected", {}},
      {"Google Meet", {"Google Meet"}, {}, {}, false, "Google Meet", "google-meet:google meet", {"Google Meet"}},
      {"the Meet address", {"meet.google.com - Chrome"}, {}, {}, false, "Google Meet",
       "google-meet:meet.google.com - chrome", {"meet.google.com - Chrome"}},
      {"a browser without the microphone", {"firefox"}, {"firefox"}, {}, true, std::nullopt,
       "Browser audio detected, but no microphone use or Google Meet window evidence", {"firefox"}},
      {"empty allowed list keeps everything", {"msteams"}, {}, {}, true, "Teams", "teams:msteams", {"msteams"}},
  };
  const auto defaults = default_background_recording_settings();
  for (const auto& c : cases) {
    std::vector<AudibleApp> apps;
    // The false means no microphone use, which is what gets the firefox row rejected.
    for (const auto& n : c.apps) apps.push_back({n, false});
    auto outcome = c.own_lists ? classify_audible_apps(apps, c.allowed, c.blocked)
                               : classify_audible_apps(apps, defaults.allowed_detection_apps,
                                                       defaults.blocked_detection_apps);
    EXPECT_EQ(outcome.filtered, c.filtered) << c.name;
    // Exactly one of the two must be set; both or neither makes the sides equal and fails.
    EXPECT_NE(outcome.detection.has_value(), outcome.rejection.has_value()) << c.name;
    if (c.platform) {
      // Asserted rather than expected, because the lines below dereference the detection.
      ASSERT_TRUE(outcome.detection) << c.name << ": " << outcome.rejection.value_or("");
      EXPECT_EQ(outcome.detection->platform, *c.platform) << c.name;
      EXPECT_EQ(outcome.detection->prompt_key, c.key_or_rejection) << c.name;
      EXPECT_EQ(outcome.detection->suggested_meeting_name, *c.platform + " Meeting") << c.name;
    } else {
      EXPECT_EQ(outcome.rejection, c.key_or_rejection) << c.name;
    }
  }
}

TEST(MeetingClassification, BuildsDetectionsAndNamesAsTheLogShowsThem) {
  auto zoom = build_meeting_detection("Zoom", {"ZoomApp"}, "Zoom is doing audio IO", 0.95f);
  EXPECT_EQ(zoom.prompt_key, "zoom:zoomapp");
  EXPECT_EQ(zoom.suggested_meeting_name, "Zoom Meeting");
  EXPECT_EQ(zoom.confidence, 0.95f);
  EXPECT_EQ(classification_text(zoom), "Zoom (95% confidence)");
  // Without apps the part after the colon becomes "unknown", so the key is never left half empty.
  EXPECT_EQ(build_meeting_detection("Browser", {}, "r", 0.85f).prompt_key, "browser:unknown");
  EXPECT_EQ(classification_text(build_meeting_detection("Browser", {}, "r", 0.85f)), "Browser (85% confidence)");
  // A browser that uses the microphone (never known from a scan here).
  auto outcome = classify_audible_apps({{"Google Chrome", true}}, {}, {});
  ASSERT_TRUE(outcome.detection);
  EXPECT_EQ(outcome.detection->reason, "Google Chrome is using the microphone");
  // The blank entry is dropped and the second "b" merged, but "a " keeps its trailing space.
  // Capitals sort first, so "A" precedes "a ".
  EXPECT_EQ(sort_dedup_app_names({"b", " ", "a ", "b", "A"}), (std::vector<std::string>{"A", "a ", "b"}));
  EXPECT_EQ(quoted_list({"zoom", "say \"hi\""}), R"(["zoom", "say \"hi\""])");
  EXPECT_EQ(quoted_list({}), "[]");
}

}  // namespace
}  // namespace velmora::background_recorder
