// The background-recording settings commands through velmora-testhost, with its
// autostart folder (<data-dir>/config/autostart) standing in for the user's.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "background_recorder/settings.h"
#include "support/temp_dir.h"
#include "support/testhost.h"

namespace velmora::background_recorder {
namespace {

using core::Json;
namespace fs = std::filesystem;

// Builds the complete settings object from fresh defaults on each call, so a test names only the
// fields it cares about. Whatever `change` leaves alone is sent at its default, not at the value
// stored before.
Json settings_with(const std::function<void(BackgroundRecordingSettings&)>& change) {
  auto settings = default_background_recording_settings();
  change(settings);
  return Json(settings);
}

// Counts matches that do not overlap, as the search resumes behind each hit: "aa" in "aaaa" gives
// 2. The needle must not be empty, or the position would never move on.
std::size_t occurrences(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

TEST(BackgroundSettingsOnTheBridge, ARefusedRegistrationChangesNeitherTheFileNorTheDetector) {
  velmora::testing::TestHost::Options options;
  // A regular file at the folder's path makes it impossible to create an entry below it, which is
  // how the registration is brought to fail. It has to be there before the host starts.
  options.before_start = [](const fs::path& data_dir) {
    velmora::testing::write_file(data_dir / "config" / "autostart", "a file where the folder should be");
  };
  velmora::testing::TestHost host(options);
  // The start-up started detection (the default settings enable it).
  const auto started = [&] { return occurrences(host.output(), "meeting-detection polling task started"); };
  const auto running = [&] { return host.invoke("main", "get_meeting_detection_status")["ok"]["is_running"]; };
  // Waits for both the status and the log line, up to 20 seconds. The count taken below is a
  // baseline, and a start line arriving after it would look like a restart.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       (running() != true || started() == 0) && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(running(), true) << host.output();
  const auto started_before = started();
  // One call carries both a change that fails and one that would stop the detector, so a detector
  // still running afterwards shows that the second was not applied either.
  auto answer = host.invoke("main", "set_background_recording_settings",
                            {{"settings", settings_with([](auto& s) {
                                s.launch_at_login = true;
                                s.meeting_detection_enabled = false;
                              })}});
  ASSERT_TRUE(answer.contains("err")) << answer.dump();
  // `rfind` with position 0 can match only at the start, making this a prefix check; the reason
  // that follows is left open.
  EXPECT_EQ(answer["err"].get<std::string>().rfind("Failed to enable launch at login: ", 0), 0u) << answer.dump();
  // The setup wrote no settings file, so its mere existence would mean that the refused call had
  // saved something.
  EXPECT_FALSE(fs::exists(host.data_dir() / kSettingsStoreFile));
  EXPECT_EQ(running(), true);
  // The status alone would miss a detector that was stopped and started again; an unchanged count
  // rules that out.
  EXPECT_EQ(started(), started_before);
}

TEST(BackgroundSettingsOnTheBridge, RoundTripsAndDrivesTheDetector) {
  velmora::testing::TestHost::Options options;
  options.before_start = [](const fs::path& data_dir) {
    // Stored with an unknown key and launch at login off, while the entry exists.
    auto stored = settings_with([](auto& s) { s.prompt_cooldown_seconds = 42; });
    stored["from_a_newer_version"] = true;
    velmora::testing::write_file(data_dir / kSettingsStoreFile, Json{{"settings", stored}}.dump());
    velmora::testing::write_file(data_dir / "config" / "autostart" / "Velmora.desktop",
                                 "[Desktop Entry]\nType=Application\nName=Velmora\nExec=velmora\n");
  };
  velmora::testing::TestHost host(options);

  auto read = host.invoke("main", "get_background_recording_settings")["ok"];
  // The stored value is false and the entry file exists, so true can only come from the entry.
  EXPECT_EQ(read["launch_at_login"], true) << "the real registration";
  EXPECT_EQ(read["prompt_cooldown_seconds"], 42);
  EXPECT_FALSE(read.contains("from_a_newer_version"));
  EXPECT_EQ(read.size(), 13u);
  EXPECT_EQ(host.invoke("recorder-widget", "get_background_recording_settings").dump(),
            R"({"err":"This command is not available in this window"})");

  // Detection on, twice: one task.
  auto on = settings_with([](auto& s) { s.meeting_detection_poll_seconds = 60; });
  EXPECT_EQ(host.invoke("main", "set_background_recording_settings", {{"settings", on}}).dump(), R"({"ok":null})");
  EXPECT_EQ(host.invoke("main", "set_background_recording_settings", {{"settings", on}}).dump(), R"({"ok":null})");
  EXPECT_EQ(host.invoke("main", "get_meeting_detection_status")["ok"]["is_running"], true);
  EXPECT_TRUE(host.wait_for_output("meeting-detection polling task started"));
  // Start-up and two saves with detection enabled still leave a single start line in the whole
  // output.
  EXPECT_EQ(occurrences(host.output(), "meeting-detection polling task started"), 1u);
  // `on` keeps launch at login at its default, off, so saving it removes the entry written in the
  // setup.
  EXPECT_FALSE(fs::exists(host.data_dir() / "config" / "autostart" / "Velmora.desktop")) << "switched off";

  auto file = core::parse_json(velmora::testing::read_file(host.data_dir() / kSettingsStoreFile));
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)["settings"], on) << "the thirteen keys in order, the unknown one gone";

  // Detection off: the running detector stops.
  auto off = settings_with([](auto& s) { s.meeting_detection_enabled = false; });
  EXPECT_EQ(host.invoke("main", "set_background_recording_settings", {{"settings", off}}).dump(), R"({"ok":null})");
  EXPECT_EQ(host.invoke("main", "get_meeting_detection_status")["ok"]["is_running"], false);
  EXPECT_EQ(host.invoke("main", "get_background_recording_settings")["ok"]["meeting_detection_enabled"], false);

  // Launch at login on again; then an argument that the reading rules refuse changes nothing.
  auto relaunch = host.invoke("main", "set_background_recording_settings",
                              {{"settings", settings_with([](auto& s) { s.launch_at_login = true; })}});
  EXPECT_EQ(relaunch.dump(), R"({"ok":null})");
  // A number where a boolean belongs is refused while the argument is read. Launch at login was
  // switched on just before, so the final read would expose a fallback to the defaults.
  auto bad = host.invoke("main", "set_background_recording_settings", {{"settings", {{"launch_at_login", 1}}}});
  ASSERT_TRUE(bad.contains("err")) << bad.dump();
  EXPECT_EQ(bad["err"].get<std::string>().rfind(
                "invalid args `settings` for command `set_background_recording_settings`: ", 0),
            0u)
      << bad.dump();
  EXPECT_EQ(host.invoke("main", "get_background_recording_settings")["ok"]["launch_at_login"], true);
}

}  // namespace
}  // namespace velmora::background_recorder
