// The free-space guard of a recording start: which volume it measures (the deepest
// mount holding the nearest existing folder), its two limits, and the mount table.
#include <gtest/gtest.h>

#include "audio/log_capture.h"
#include "audio/recording/disk_space_guard.h"
#include "audio/recording/recording_control_rig.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using Entry = platform::FakeVolumes::Entry;
// Being 64-bit, it lets a product such as 50 * kGiB (about 5.4e10 bytes) be computed without
// overflowing an int; the plain `100 << 20` in the table is 104,857,600 and fits one.
constexpr std::uint64_t kGiB = 1ull << 30;

TEST(DiskSpaceGuard, LimitsAndTheVolumeMeasured) {
  struct Case {
    const char* what;
    // Builds the mount table from the canonical temporary folder T (the default
    // recordings folder is T/Music/Velmora Recordings, which does not exist).
    std::function<std::vector<Entry>(const fs::path& t)> mounts;
    // Runs before the check, because the folders and links it makes decide which existing folder
    // is the nearest.
    std::function<void(const fs::path& t)> prepare;  // empty: nothing to prepare
    // The whole text is compared with the returned error and also has to be logged exactly once.
    std::string error;                              // "" for success
    // Without a value the case demands that no event at all is emitted, so a refused start must
    // report through its error alone.
    std::optional<std::uint64_t> warned_mebibytes;  // the low-space event
  };
  // Both limits are tested at their edge: 524,288,000 bytes is exactly 500 * 1,048,576, so it
  // passes with a warning, and one byte less is refused. Sizes are rounded down to whole
  // mebibytes, hence 499 there and 2047 for 2 GiB less one byte; 2 GiB itself no longer warns.
  const Case cases[] = {
      {"exactly 500 MiB", [](const fs::path&) { return std::vector<Entry>{{"/", 524'288'000}}; }, {}, "", 500},
      {"one byte less", [](const fs::path&) { return std::vector<Entry>{{"/", 524'287'999}}; }, {},
       "Not enough free disk space to start recording (499 MB available, 500 MB required).", std::nullopt},
      {"2 GiB less one byte", [](const fs::path&) { return std::vector<Entry>{{"/", 2'147'483'647}}; }, {}, "", 2047},
      {"2 GiB", [](const fs::path&) { return std::vector<Entry>{{"/", 2'147'483'648}}; }, {}, "", std::nullopt},
      {"the deeper mount, listed first",
       [](const fs::path& t) { return std::vector<Entry>{{t, 100 << 20}, {"/", 50 * kGiB}}; }, {},
       "Not enough free disk space to start recording (100 MB available, 500 MB required).", std::nullopt},
      {"the deeper mount, listed last",
       [](const fs::path& t) { return std::vector<Entry>{{"/", 50 * kGiB}, {t.parent_path(), kGiB}}; }, {}, "", 1024},
      {"equal mount paths: the later one",
       [](const fs::path&) { return std::vector<Entry>{{"/", 100 << 20}, {"/", 50 * kGiB}}; }, {}, "", std::nullopt},
      {"a mount that is only a textual prefix",
       [](const fs::path& t) {
         // Cutting the last character turns, say, /tmp/abc into /tmp/ab: a prefix of the folder's
         // text but not one of its parents. Its single free byte would refuse the start if paths
         // were compared as strings.
         auto text = t.string();
         return std::vector<Entry>{{"/", 50 * kGiB}, {text.substr(0, text.size() - 1), 1}};
       },
       {}, "", std::nullopt},
      {"a mount below the missing folder's existing ancestor",
       [](const fs::path& t) { return std::vector<Entry>{{"/", 50 * kGiB}, {t / "Music", 1}}; }, {}, "", std::nullopt},
      {"a symlinked music folder measures its target",
       [](const fs::path& t) { return std::vector<Entry>{{"/", 50 * kGiB}, {t / "elsewhere", 10 << 20}}; },
       [](const fs::path& t) {
         // The link's target lies under the 10 MiB mount while the link itself lies under "/" with
         // 50 GiB, so the refusal shows that the link is resolved before a mount is chosen.
         fs::create_directories(t / "elsewhere" / "music");
         fs::create_directory_symlink(t / "elsewhere" / "music", t / "Music");
       },
       "Not enough free disk space to start recording (10 MB available, 500 MB required).", std::nullopt},
      {"no mount holds the folder",
       [](const fs::path&) { return std::vector<Entry>{{"/nowhere-mounted", 1}}; }, {}, "", std::nullopt},
      {"the volume's space cannot be asked",
       [](const fs::path&) { return std::vector<Entry>{{"/", std::nullopt}}; }, {}, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new log capture and rig for each case keep the counts and events below from including
    // those of earlier cases.
    velmora::testing::LogCapture logs;
    testing::RecordingRig rig;
    // Canonical, so that the mount paths built from it still match once the guard has resolved
    // links in the folder's path.
    const auto t = fs::canonical(rig.dir.path());
    if (c.prepare) c.prepare(t);
    rig.volumes->set(c.mounts(t));

    auto checked = check_disk_space_for_recording(*rig.app, *rig.volumes);

    if (c.error.empty()) {
      EXPECT_TRUE(checked.has_value()) << checked.error();
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), c.error);
      log::flush();
      EXPECT_EQ(logs.count("ERROR", "app_lib::audio::recording_commands", c.error), 1u);
    }
    // Looked at after a refusal as well as after a success.
    auto events = rig.events->events();
    if (c.warned_mebibytes) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].name, "recording-error");
      EXPECT_FALSE(events[0].window.has_value());
      EXPECT_EQ(events[0].payload.dump(),
                fmt::format(R"({{"actionable":true,"error":"low_disk_space","userMessage":"Low disk space: only {} MB free. Long recordings may fail to save."}})",
                            *c.warned_mebibytes));
      log::flush();
      EXPECT_EQ(logs.count("WARN", "app_lib::audio::recording_commands",
                           fmt::format("Low disk space at recording start: {} MB free", *c.warned_mebibytes)),
                1u);
    } else {
      EXPECT_TRUE(events.empty());
    }
  }
}

// An escaped mount path (platform/disk/volumes.h decodes the table) is matched against
// the folder's own name.
TEST(DiskSpaceGuard, MountTableEscapes) {
  testing::RecordingRig rig;
  const auto t = fs::canonical(rig.dir.path());
  fs::create_directories(t / "My Disk");
  // Music does not exist, so the nearest existing folder is "My Disk", which is the mount point
  // itself.
  rig.app->paths.music_dir = t / "My Disk" / "Music";
  auto escaped = t.string();
  // A space in the temporary path would split the table's fields. The search resumes at the
  // replacement, which holds no space, so the loop moves on to the next one and ends.
  for (std::size_t at = 0; (at = escaped.find(' ', at)) != std::string::npos;) escaped.replace(at, 1, "\\040");
  auto mounts = platform::parse_mount_table("root / ext4 rw 0 0\ndisk " + escaped + "/My\\040Disk ext4 rw 0 0\n");
  ASSERT_EQ(mounts.size(), 2u);
  // One byte on the inner mount shows as 0 MB; had its name stayed escaped, the root's 50 GiB
  // would have let the start through.
  rig.volumes->set({{mounts[0], 50 * kGiB}, {mounts[1], 1}});
  auto checked = check_disk_space_for_recording(*rig.app, *rig.volumes);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error(), "Not enough free disk space to start recording (0 MB available, 500 MB required).");
  // Only the chosen mount is asked for its space, once and by its decoded name.
  EXPECT_EQ(rig.volumes->asked(), std::vector<fs::path>{t / "My Disk"});
}

TEST(DiskSpaceGuard, SystemVolumesMeasureTheRoot) {
  auto volumes = platform::system_volumes();
  auto mounts = volumes->mount_paths();
  EXPECT_NE(std::find(mounts.begin(), mounts.end(), fs::path("/")), mounts.end());
  // Two missing levels make the lookup climb to the temporary folder before it picks a mount.
  auto bytes = available_bytes_for(fs::temp_directory_path() / "velmora-missing" / "deeper", *volumes);
  EXPECT_TRUE(bytes.has_value());
  // An unknown mount gives no value rather than zero, a difference that matters because the guard
  // lets a start pass when the space is unknown.
  EXPECT_FALSE(volumes->available_bytes("/velmora-no-such-mount").has_value());
}

}  // namespace
}  // namespace velmora::audio
