// The background-recording settings on real store files: what a load gives for each
// stored value, that it never writes, and the command argument's reading rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "background_recorder/settings.h"
#include "core/app_handle.h"
#include "support/temp_dir.h"

namespace velmora::background_recorder {
namespace {

using core::Json;
using Settings = BackgroundRecordingSettings;

// Members only, without braces, so that a case can append further keys before closing the object.
// All eight values differ from the defaults, so a load that fell back to the defaults cannot pass
// for one that read the file.
const char* kFirstEight = R"("run_in_background_on_close": false, "launch_at_login": true,
  "meeting_detection_enabled": false, "recording_prompt_enabled": false, "recording_widget_enabled": false,
  "prompt_cooldown_seconds": 30, "allowed_detection_apps": ["zoom"], "blocked_detection_apps": [])";

// The settings a load must give for kFirstEight. It starts from the defaults because the five
// later fields must keep theirs (auto-stop on, grace 90, poll 5, stop prompt on, reminder 90).
// Change it together with kFirstEight.
Settings first_eight_stored() {
  Settings s = default_background_recording_settings();
  s.run_in_background_on_close = false;
  s.launch_at_login = true;
  s.meeting_detection_enabled = false;
  s.recording_prompt_enabled = false;
  s.recording_widget_enabled = false;
  s.prompt_cooldown_seconds = 30;
  s.allowed_detection_apps = {"zoom"};
  s.blocked_detection_apps = {};
  return s;
}

// The argument is pasted in unchecked, so it may be any JSON form: "null" gives {"other": 1,
// "settings": null}. The neighbour key "other" stands for the rest of the store, which a load must
// leave alone.
std::string stored(const std::string& settings_json) { return R"({"other": 1, "settings": )" + settings_json + "}"; }

struct LoadCase {
  const char* name;
  std::optional<std::string> file;  // nothing: no file at all
  std::function<Settings()> expected;
};

// The cases fix two different fallbacks. One of the later keys that is missing takes its own
// default and the rest of the stored values stay. A missing required key or a value of the wrong
// type, wherever it stands, drops everything stored and gives the full defaults.
TEST(BackgroundRecordingSettings, LoadsEachStoredFormAsTheRulesSay) {
  auto defaults = [] { return default_background_recording_settings(); };
  const LoadCase cases[] = {
      {"no file", std::nullopt, defaults},
      {"no settings key", R"({"other": 1})", defaults},
      {"keys 9 to 13 missing", stored(std::string("{") + kFirstEight + "}"), first_eight_stored},
      {"grace and reminder missing",
       stored(std::string("{") + kFirstEight +
              R"(, "auto_stop_detected_recordings_enabled": false, "meeting_detection_poll_seconds": 2,
                 "stop_prompt_enabled": false})"),
       [] {
         // Keys 9, 11 and 12 are stored here while 10 and 13 are not, so the gaps must be filled
         // one by one: grace and reminder both stay at 90.
         auto s = first_eight_stored();
         s.auto_stop_detected_recordings_enabled = false;
         s.meeting_detection_poll_seconds = 2;
         s.stop_prompt_enabled = false;
         return s;
       }},
      {"a required key missing", stored(R"({"run_in_background_on_close": false, "meeting_detection_enabled": false,
          "recording_prompt_enabled": false, "recording_widget_enabled": false, "prompt_cooldown_seconds": 30,
          "allowed_detection_apps": [], "blocked_detection_apps": []})"),
       defaults},
      {"poll -1", stored(std::string("{") + kFirstEight + R"(, "meeting_detection_poll_seconds": -1})"), defaults},
      {"poll 2.5", stored(std::string("{") + kFirstEight + R"(, "meeting_detection_poll_seconds": 2.5})"), defaults},
      {"poll 5.0", stored(std::string("{") + kFirstEight + R"(, "meeting_detection_poll_seconds": 5.0})"), defaults},
      {"cool-down past 2^64-1", stored(std::string("{") + kFirstEight + R"(, "auto_stop_grace_seconds": 18446744073709551616})"),
       defaults},
      {"largest cool-down", stored(std::string("{") + kFirstEight + R"(, "auto_stop_grace_seconds": 18446744073709551615})"),
       [] {
         auto s = first_eight_stored();
         // This is 2^64-1, the largest unsigned 64-bit value, and must be kept exactly. One more,
         // in the case before, no longer fits and gives the defaults. The literal needs its ULL
         // suffix because a plain decimal literal is never given an unsigned type.
         s.auto_stop_grace_seconds = 18446744073709551615ULL;
         return s;
       }},
      {"null flag", stored(std::string("{") + kFirstEight + R"(, "stop_prompt_enabled": null})"), defaults},
      {"flag as text", stored(R"({"run_in_background_on_close": "false", "launch_at_login": true,
          "meeting_detection_enabled": false, "recording_prompt_enabled": false, "recording_widget_enabled": false,
          "prompt_cooldown_seconds": 30, "allowed_detection_apps": [], "blocked_detection_apps": []})"),
       defaults},
      {"a number in a list", stored(R"({"run_in_background_on_close": false, "launch_at_login": true,
          "meeting_detection_enabled": false, "recording_prompt_enabled": false, "recording_widget_enabled": false,
          "prompt_cooldown_seconds": 30, "allowed_detection_apps": ["zoom", 3], "blocked_detection_apps": []})"),
       defaults},
      {"unknown keys", stored(std::string("{\"future\": [1, 2], ") + kFirstEight + R"(, "colour": "red"})"),
       first_eight_stored},
      {"reminder 0", stored(std::string("{") + kFirstEight + R"(, "long_recording_reminder_minutes": 0})"), [] {
         auto s = first_eight_stored();
         // A stored 0 is a value of its own and must not be taken for a missing key, which would
         // give 90.
         s.long_recording_reminder_minutes = 0;
         return s;
       }},
      {"array of 11", stored(R"([false, true, false, false, false, 30, ["zoom"], [], false, 7, 2])"), [] {
         auto s = first_eight_stored();
         // An array is read by position in key order. Its first eight entries repeat the values of
         // kFirstEight, then false, 7 and 2 land in keys 9 to 11. Keys 12 and 13 are past the end
         // and keep their defaults.
         s.auto_stop_detected_recordings_enabled = false;
         s.auto_stop_grace_seconds = 7;
         s.meeting_detection_poll_seconds = 2;
         return s;
       }},
      {"array of 13", stored(R"([false, true, false, false, false, 30, ["zoom"], [], false, 7, 2, false, 0])"), [] {
         auto s = first_eight_stored();
         // With 13 entries every key has its value. The next cases mark the limits: a 14th entry
         // is refused rather than ignored, unlike an unknown key in an object, and 7 entries leave
         // a required one out.
         s.auto_stop_detected_recordings_enabled = false;
         s.auto_stop_grace_seconds = 7;
         s.meeting_detection_poll_seconds = 2;
         s.stop_prompt_enabled = false;
         s.long_recording_reminder_minutes = 0;
         return s;
       }},
      {"array of 14", stored(R"([false, true, false, false, false, 30, ["zoom"], [], false, 7, 2, false, 0, 1])"),
       defaults},
      {"array of 7", stored(R"([false, true, false, false, false, 30, ["zoom"]])"), defaults},
      {"a text", stored(R"("settings")"), defaults},
      {"null", stored("null"), defaults},
  };
  for (const auto& c : cases) {
    // A new folder for each case, since "no file" holds only if no earlier case left a store
    // behind.
    velmora::testing::TempDir dir;
    core::AppHandle app;
    app.paths = core::AppPaths::rooted_at(dir.path());
    const auto file = dir.path() / kSettingsStoreFile;
    if (c.file) velmora::testing::write_file(file, *c.file);
    auto loaded = load_background_recording_settings(app);
    // The load succeeds even where a bad value makes it fall back to the defaults, so the error
    // text is printed just for an unexpected failure.
    ASSERT_TRUE(loaded) << c.name << ": " << loaded.error();
    // Both sides go through the same JSON writer, so this compares exactly the keys it writes.
    // WritesThirteenKeysInOrderAndReadsThemBack fixes what those are.
    EXPECT_EQ(Json(*loaded), Json(c.expected())) << c.name;
    // A load never writes, not even the defaults.
    if (c.file) {
      EXPECT_EQ(velmora::testing::read_file(file), *c.file) << c.name;
    } else {
      EXPECT_FALSE(std::filesystem::exists(file)) << c.name;
    }
  }
}

TEST(BackgroundRecordingSettings, OnlyAStoreThatCannotBeOpenedFailsTheLoad) {
  // A cut-off object, valid JSON whose root is not an object, and text that is not JSON. Here the
  // store itself is unusable, whereas the cases above have a readable store with an odd "settings"
  // value.
  const std::string corrupt[] = {"{\"settings\": ", "[1, 2]", "not json"};
  for (const auto& text : corrupt) {
    velmora::testing::TempDir dir;
    core::AppHandle app;
    app.paths = core::AppPaths::rooted_at(dir.path());
    velmora::testing::write_file(dir.path() / kSettingsStoreFile, text);
    EXPECT_FALSE(load_background_recording_settings(app)) << text;
    // The same failure seen through the other entry point, which swallows the error and answers
    // with the defaults.
    EXPECT_EQ(load_background_recording_settings_or_default(app), default_background_recording_settings()) << text;
    // Checked after both loads, so neither may repair or replace the broken file.
    EXPECT_EQ(velmora::testing::read_file(dir.path() / kSettingsStoreFile), text);
  }
}

TEST(BackgroundRecordingSettings, WritesThirteenKeysInOrderAndReadsThemBack) {
  auto defaults = default_background_recording_settings();
  // The whole text is compared, so key names, their order and each default are fixed at once. The
  // array form depends on the same order, so a moved field would also change what stored arrays
  // mean.
  EXPECT_EQ(core::dump_json(Json(defaults)),
            R"({"run_in_background_on_close":true,"launch_at_login":false,"meeting_detection_enabled":true,)"
            R"("recording_prompt_enabled":true,"recording_widget_enabled":true,"prompt_cooldown_seconds":600,)"
            R"("allowed_detection_apps":["zoom","microsoft teams","teams","google chrome","chrome","safari","arc",)"
            R"("microsoft edge","meet","google meet"],"blocked_detection_apps":["spotify","music","apple music",)"
            R"("youtube music"],"auto_stop_detected_recordings_enabled":true,"auto_stop_grace_seconds":90,)"
            R"("meeting_detection_poll_seconds":5,"stop_prompt_enabled":true,"long_recording_reminder_minutes":90})");
  // This reader takes the settings value itself, not the store around it. The round trip uses
  // values unlike the defaults, so a reader that just answered with the defaults would fail.
  auto back = read_background_recording_settings(Json(first_eight_stored()));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, first_eight_stored());
  // The argument's errors name the key and what was found.
  auto bad = read_background_recording_settings(Json::parse(std::string("{") + kFirstEight +
                                                            R"(, "meeting_detection_poll_seconds": -1})"));
  // The -1 that a load quietly turns into the defaults is an error here.
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("meeting_detection_poll_seconds"), std::string::npos) << bad.error();
  EXPECT_NE(bad.error().find("-1"), std::string::npos) << bad.error();
}

}  // namespace
}  // namespace velmora::background_recorder
