// The recording preferences: what a stored value loads as (and the defaults whenever it
// does not), saving, the save folder, and the recordings-folder commands' bodies.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "audio/log_capture.h"
#include "audio/recording/recording_control_rig.h"
#include "support/testhost.h"

namespace velmora::audio {
namespace {

using core::Json;
// Checks how the recording preferences are loaded, saved and used to open the recordings folder;
// they are stored under one key of a JSON file in the app's data directory. Most tests build a rig
// with a temporary folder, prepare the store file by hand, call the command bodies and then
// compare the answer, the file on disk and the log; one goes through a running host instead. Log
// lines are counted only after a flush, and the counts filter on this target, so it must equal the
// one that the preferences code logs under.
constexpr const char* kRecordingPreferencesTestTarget = "app_lib::audio::recording_preferences";

// The braces fill the struct by position, so the arguments must keep its field order. The array
// form of the stored value in the load test uses the same order.
RecordingPreferences preferences(std::string folder, bool auto_save, std::string format, ProcessingMode mode,
                                 std::optional<std::string> mic = std::nullopt,
                                 std::optional<std::string> system = std::nullopt) {
  return RecordingPreferences{std::move(folder), auto_save, std::move(format), mode, std::move(mic), std::move(system)};
}

// Each row is one load of one file content. A missing file or key gives the defaults with an INFO
// line, and a file or value that cannot be used gives them with a WARN line. One bad field drops
// the whole value: the row without save_folder does not keep its live_beta either. Only the mode
// and the two devices may be absent, and they then become post_call and no device.
TEST(RecordingPreferences, LoadsStoredValuesOrTheDefaults) {
  using enum ProcessingMode;
  struct Case {
    const char* what;
    std::optional<std::string> file;  // the store file's content; none: no file
    std::optional<RecordingPreferences> loaded;  // none: the defaults
    const char* level;
    // May be just a fragment of the line, but it has to match exactly one line of the given level.
    const char* log;  // a line of the load
  };
  // The J delimiter is needed because the device names end in a parenthesis followed by a quote,
  // which would close a plain raw string too early.
  const auto full = R"J({"preferences":{"save_folder":"/rec/a","auto_save":false,"file_format":"wav",
      "processing_mode":"live_beta","preferred_mic_device":"USB Mic (input)","preferred_system_device":"Speakers (output)"}})J";
  // Besides an object, the value may be an array in field order: three and six elements load, two
  // and seven are refused. The mode may be a name or an object with that name as its single key,
  // and then the key's value must be null.
  const Case cases[] = {
      {"no store file", std::nullopt, std::nullopt, "INFO", "No stored preferences found, using defaults"},
      {"no preferences key", R"({"other":1})", std::nullopt, "INFO", "No stored preferences found, using defaults"},
      {"a file that is not JSON", "not json {", std::nullopt, "WARN", "Failed to access store: "},
      {"a file holding an array", "[1,2]", std::nullopt, "WARN", "Failed to access store: "},
      {"every field", full, preferences("/rec/a", false, "wav", LiveBeta, "USB Mic (input)", "Speakers (output)"),
       "INFO", "Loaded recording preferences from store"},
      {"no processing_mode", R"({"preferences":{"save_folder":"/r","auto_save":true,"file_format":"mp4"}})",
       preferences("/r", true, "mp4", PostCall), "INFO", "Loaded recording preferences from store"},
      {"null devices and extra keys",
       R"({"preferences":{"zzz":[1],"save_folder":"/r","auto_save":true,"file_format":"mp4","preferred_mic_device":null,"extra":{}}})",
       preferences("/r", true, "mp4", PostCall), "INFO", "Loaded recording preferences from store"},
      {"the folder exactly as stored", R"({"preferences":{"save_folder":"/rel/../x//","auto_save":true,"file_format":""}})",
       preferences("/rel/../x//", true, "", PostCall), "INFO", "save_folder=\"/rel/../x//\""},
      {"no save_folder", R"({"preferences":{"auto_save":true,"file_format":"mp4","processing_mode":"live_beta"}})",
       std::nullopt, "WARN", "Failed to deserialize preferences: missing field `save_folder`, using defaults"},
      {"no auto_save", R"({"preferences":{"save_folder":"/r","file_format":"mp4"}})", std::nullopt, "WARN",
       "missing field `auto_save`"},
      {"no file_format", R"({"preferences":{"save_folder":"/r","auto_save":true}})", std::nullopt, "WARN",
       "missing field `file_format`"},
      {"auto_save a string", R"({"preferences":{"save_folder":"/r","auto_save":"yes","file_format":"mp4"}})",
       std::nullopt, "WARN", "`auto_save`: invalid type"},
      {"a device that is a number",
       R"({"preferences":{"save_folder":"/r","auto_save":true,"file_format":"mp4","preferred_system_device":5}})",
       std::nullopt, "WARN", "`preferred_system_device`: invalid type"},
      {"the mode as an object of one name and null",
       R"({"preferences":{"save_folder":"/r","auto_save":true,"file_format":"mp4","processing_mode":{"live_beta":null}}})",
       preferences("/r", true, "mp4", LiveBeta), "INFO", "processing_mode=live_beta"},
      {"the mode object with the value 1",
       R"({"preferences":{"save_folder":"/r","auto_save":true,"file_format":"mp4","processing_mode":{"live_beta":1}}})",
       std::nullopt, "WARN", "Failed to deserialize preferences: `processing_mode`"},
      {"the mode as an empty object",
       R"({"preferences":{"save_folder":"/r","auto_save":true,"file_format":"mp4","processing_mode":{}}})",
       std::nullopt, "WARN", "expected an object with exactly one key"},
      {"the mode object holding both names",
       R"({"preferences":{"save_folder":"/r","auto_save":true,"file_format":"mp4","processing_mode":{"post_call":null,"live_beta":null}}})",
       std::nullopt, "WARN", "expected an object with exactly one key"},
      {"the mode in capitals",
       R"({"preferences":{"save_folder":"/r","auto_save":true,"file_format":"mp4","processing_mode":"LIVE_BETA"}})",
       std::nullopt, "WARN", "unknown variant \"LIVE_BETA\", expected `post_call` or `live_beta`"},
      {"the mode a number",
       R"({"preferences":{"save_folder":"/r","auto_save":true,"file_format":"mp4","processing_mode":1}})",
       std::nullopt, "WARN", "`processing_mode`: invalid type"},
      {"an array of three", R"({"preferences":["/r",false,"m4a"]})", preferences("/r", false, "m4a", PostCall), "INFO",
       "Loaded recording preferences from store"},
      {"an array of six", R"J({"preferences":["/r",true,"mp4","live_beta",null,"Out (output)"]})J",
       preferences("/r", true, "mp4", LiveBeta, std::nullopt, "Out (output)"), "INFO",
       "Loaded recording preferences from store"},
      {"an array of two", R"({"preferences":["/r",false]})", std::nullopt, "WARN", "invalid length 2"},
      {"an array of seven", R"({"preferences":["/r",true,"mp4","post_call",null,null,null]})", std::nullopt, "WARN",
       "invalid length 7"},
      {"a string", R"({"preferences":"post_call"})", std::nullopt, "WARN", "Failed to deserialize preferences: invalid type"},
      {"a number", R"({"preferences":42})", std::nullopt, "WARN", "Failed to deserialize preferences: invalid type"},
      {"null", R"({"preferences":null})", std::nullopt, "WARN", "Failed to deserialize preferences: invalid type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The capture and the rig are new for each row, so the counts start at zero and the load meets
    // only this row's file.
    velmora::testing::LogCapture logs;
    testing::RecordingRig rig;
    const auto file = rig.app->paths.data_dir / kRecordingPreferencesStore;
    if (c.file) velmora::testing::write_file(file, *c.file);

    auto loaded = load_recording_preferences(*rig.app);

    // The defaults depend on the rig's own paths, so they are worked out here and not written in
    // the table.
    EXPECT_EQ(loaded, c.loaded.value_or(default_recording_preferences(rig.app->paths)));
    log::flush();
    EXPECT_EQ(logs.count(c.level, kRecordingPreferencesTestTarget, c.log), 1u) << c.log;
    // A store that cannot be opened ends the load at once.
    const bool opened = std::string_view(c.log).find("Failed to access store") == std::string_view::npos;
    // The field name in the text keeps this closing line apart from "Loaded recording preferences
    // from store", which is expected only when a stored value was usable. A value that cannot be
    // deserialized still reaches the closing line, with the defaults.
    EXPECT_EQ(logs.count("INFO", kRecordingPreferencesTestTarget, "Loaded recording preferences: save_folder="), opened ? 1u : 0u);
    // A load never writes.
    EXPECT_EQ(std::filesystem::exists(file), c.file.has_value());
    // Broken content is not repaired or replaced either; the bytes stay as they were.
    if (c.file) {
      EXPECT_EQ(velmora::testing::read_file(file), *c.file);
    }
  }
}

// Loads without a store file, so every field comes from the defaults, and the folder lies under
// the rig's temporary directory.
TEST(RecordingPreferences, DefaultsAreTheRecordingsFolderAndPostCall) {
  testing::RecordingRig rig;
  const auto defaults = load_recording_preferences(*rig.app);
  EXPECT_EQ(defaults.save_folder, rig.dir.path() / "Music" / "Velmora Recordings");
  EXPECT_TRUE(defaults.auto_save);
  EXPECT_EQ(defaults.file_format, "mp4");
  EXPECT_EQ(defaults.processing_mode, ProcessingMode::PostCall);
  EXPECT_FALSE(defaults.preferred_mic_device || defaults.preferred_system_device);
  EXPECT_EQ(get_default_recordings_folder_path(*rig.app), defaults.save_folder.string());
  // The answer keeps the field order; the stored form sorts the keys.
  EXPECT_EQ(Json(defaults).dump(),
            R"({"save_folder":")" + defaults.save_folder.string() +
                R"(","auto_save":true,"file_format":"mp4","processing_mode":"post_call","preferred_mic_device":null,"preferred_system_device":null})");
}

// The file starts with a foreign key next to the preferences and an unknown key inside them. A
// save replaces the preferences as a whole, so the inner key goes, while the neighbouring key
// stays.
TEST(RecordingPreferences, SaveReplacesTheStoredValueAndMakesTheFolder) {
  velmora::testing::LogCapture logs;
  testing::RecordingRig rig;
  const auto file = rig.app->paths.data_dir / kRecordingPreferencesStore;
  velmora::testing::write_file(file, R"({"other":"kept","preferences":{"save_folder":"/x","auto_save":true,"file_format":"mp4","extra":1}})");
  // Two levels are missing here, so the save has to make the parent as well.
  const auto folder = rig.dir / "deep" / "Recordings";
  const auto wanted = preferences(folder.string(), false, "wav", ProcessingMode::LiveBeta, "Mic (input)", std::nullopt);

  ASSERT_TRUE(set_recording_preferences(*rig.app, wanted).has_value());

  // The mode compared next is exactly 0700, so a bit for the group or for others would fail the
  // test.
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // Made private (the folders above it in the usual mode).
  EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
  EXPECT_EQ(load_recording_preferences(*rig.app), wanted);
  // A load can be answered from the store kept in memory, so the file itself is read to show that
  // the value reached the disk.
  auto stored = core::parse_json(velmora::testing::read_file(file));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ((*stored)["other"], "kept");
  // Sorted keys; the extra key is gone.
  EXPECT_EQ((*stored)["preferences"].dump(),
            R"J({"auto_save":false,"file_format":"wav","preferred_mic_device":"Mic (input)","preferred_system_device":null,"processing_mode":"live_beta","save_folder":")J" +
                folder.string() + "\"}");
  log::flush();
  EXPECT_EQ(logs.count("INFO", kRecordingPreferencesTestTarget, "Successfully persisted recording preferences to disk"), 1u);
  EXPECT_EQ(logs.count("INFO", kRecordingPreferencesTestTarget, "Created recordings directory: \"" + folder.string() + "\""), 1u);

  // A second save replaces the whole value; the folder exists already.
  const auto later = preferences(folder.string(), true, "mp4", ProcessingMode::PostCall);
  ASSERT_TRUE(set_recording_preferences(*rig.app, later).has_value());
  EXPECT_EQ(load_recording_preferences(*rig.app), later);
  log::flush();
  // The capture covers both saves, so a count of one means that the second save did not report
  // making the folder again.
  EXPECT_EQ(logs.count("INFO", kRecordingPreferencesTestTarget, "Created recordings directory"), 1u);
}

// Storing the value and making the folder are separate steps, and the value is stored first. A
// folder that cannot be made therefore returns an error although the new preferences are already
// in the store.
TEST(RecordingPreferences, SaveFolderEdges) {
  testing::RecordingRig rig;
  // An existing file at the folder's place: nothing is created, the save succeeds.
  const auto file_there = rig.dir / "a-file";
  velmora::testing::write_file(file_there, "x");
  const auto on_file = preferences(file_there.string(), true, "mp4", ProcessingMode::PostCall);
  // Something already exists at that path, so no attempt to make a directory is reported as a
  // failure, and the file is left alone.
  ASSERT_TRUE(set_recording_preferences(*rig.app, on_file).has_value());
  EXPECT_TRUE(std::filesystem::is_regular_file(file_there));
  EXPECT_EQ(load_recording_preferences(*rig.app), on_file);

  // A folder under a file cannot be made: stored all the same, and the command fails.
  const auto blocked = preferences((file_there / "sub").string(), true, "mp4", ProcessingMode::PostCall);
  // The parent of this path is a regular file, for which Linux reports ENOTDIR, number 20.
  auto saved = set_recording_preferences(*rig.app, blocked);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Failed to save recording preferences: Not a directory (os error 20)");
  EXPECT_EQ(load_recording_preferences(*rig.app), blocked);

  // open_recordings_folder on that folder fails before the file manager is asked.
  auto opened = open_recordings_folder(*rig.app, *rig.opener);
  // The folder comes from the stored preferences, which is the blocked path that the failed save
  // left behind.
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "Failed to create directory: Not a directory (os error 20)");
  EXPECT_TRUE(rig.opener->opened().empty());
}

TEST(RecordingPreferences, SaveFailuresLeaveTheStoreAsItWas) {
  // A store file that is not an object cannot be opened: nothing is written.
  {
    // The block ends this rig before the second one is made, so the two failures do not share an
    // app or a data directory.
    testing::RecordingRig rig;
    const auto file = rig.app->paths.data_dir / kRecordingPreferencesStore;
    // This is valid JSON, so it is the missing object at the top that makes the store unusable.
    velmora::testing::write_file(file, "[]");
    auto saved = set_recording_preferences(*rig.app, preferences("/r", true, "mp4", ProcessingMode::PostCall));
    ASSERT_FALSE(saved.has_value());
    // A search with rfind from position 0 matches only at the start; the rest of the message is
    // left open.
    EXPECT_EQ(saved.error().rfind("Failed to save recording preferences: Failed to access store: ", 0), 0u)
        << saved.error();
    EXPECT_EQ(velmora::testing::read_file(file), "[]");
  }
  // A store file that cannot be replaced (a folder took its place after the store was
  // read): loads keep seeing the earlier value, not the one that never reached a file.
  testing::RecordingRig rig;
  const auto file = rig.app->paths.data_dir / kRecordingPreferencesStore;
  const auto before = preferences((rig.dir / "before").string(), true, "mp4", ProcessingMode::PostCall);
  // This first save must succeed before the file is swapped, since it puts the earlier value into
  // the store that later loads see.
  ASSERT_TRUE(set_recording_preferences(*rig.app, before).has_value());
  std::filesystem::remove(file);
  // A directory that is not empty can be neither opened for writing nor replaced by renaming a
  // file over it, so the write to disk has to fail.
  std::filesystem::create_directories(file / "in-the-way");
  // The folder, auto_save, the format and the mode all differ from the earlier value, so a
  // rollback that missed one of them would show in the last check.
  auto saved = set_recording_preferences(*rig.app, preferences("/new", false, "wav", ProcessingMode::LiveBeta));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().rfind("Failed to save recording preferences: Failed to save store to disk: ", 0), 0u)
      << saved.error();
  EXPECT_EQ(load_recording_preferences(*rig.app), before);
}

// What the recordings folder may be: an absolute path and nothing else. Anything else
// is refused on save (nothing stored, nothing made) and, found in the store, gives way
// to the default folder while the other fields stay.
TEST(RecordingPreferences, TheRecordingsFolderIsAnAbsolutePathOnly) {
  // One flag decides both directions. An accepted folder is stored by a save and returned by a
  // load; for a refused one the save fails and the load puts the default folder in its place.
  struct Case {
    std::string folder;
    bool accepted;
  };
  // The row with the NUL byte passes its length of 4, because without it the string would end at
  // "/a" and be an ordinary absolute path.
  const Case cases[] = {
      {"--help", false},
      {"-x", false},
      {"https://example.com/recordings", false},
      {"smb://host/share", false},
      {"file:///home/me/Recordings", false},
      {"relative/dir", false},
      {"~/Recordings", false},
      {"", false},
      {std::string("/a\0b", 4), false},
      // "@" stands for the test's own folder.
      {"@/My Recordings", true},
      {"@/-dash/", true},
      {"/@/twice", true},  // "//" starts a plain path on Linux
  };
  for (const auto& written : cases) {
    velmora::testing::LogCapture logs;
    testing::RecordingRig rig;
    // The table is constant and the temporary path is known only once the rig exists, so the row
    // is copied before its mark is replaced.
    Case c = written;
    // With a rig folder of /tmp/x, "@/-dash/" becomes "/tmp/x/-dash/" and "/@/twice" becomes
    // "//tmp/x/twice".
    if (c.folder.find('@') != std::string::npos) c.folder.replace(c.folder.find('@'), 1, rig.dir.path().string());
    SCOPED_TRACE(c.folder);
    const auto file = rig.app->paths.data_dir / kRecordingPreferencesStore;
    auto saved = set_recording_preferences(*rig.app, preferences(c.folder, false, "wav", ProcessingMode::LiveBeta));
    EXPECT_EQ(saved.has_value(), c.accepted) << (saved ? std::string() : saved.error());
    if (!c.accepted) {
      EXPECT_EQ(saved.error().rfind("Failed to save recording preferences: The recordings folder must be an absolute "
                                    "path, one that starts with \"/\"",
                                    0),
                0u)
          << saved.error();
      // The refusal comes before anything is written. The rig had no store file to begin with, so
      // none may exist now.
      EXPECT_FALSE(std::filesystem::exists(file));
    }
    // Stored by hand (or by an older program): loaded with the default folder instead.
    velmora::testing::write_file(
        file, core::Json{{"preferences", {{"save_folder", c.folder}, {"auto_save", false}, {"file_format", "wav"},
                                          {"processing_mode", "live_beta"}}}}
                  .dump());
    const auto loaded = load_recording_preferences(*rig.app);
    // Going through a path and back to a string keeps the text as written, with its trailing or
    // doubled slash.
    const auto expected_folder =
        c.accepted ? std::filesystem::path(c.folder) : default_recording_preferences(rig.app->paths).save_folder;
    // A refused folder costs only that one field: "--help" loads as the default folder, still with
    // auto_save off, wav and live_beta. A field of the wrong type, in contrast, drops the whole
    // value.
    EXPECT_EQ(loaded, preferences(expected_folder.string(), false, "wav", ProcessingMode::LiveBeta));
    log::flush();
    EXPECT_EQ(logs.count("WARN", kRecordingPreferencesTestTarget, "using the default recordings folder"),
              c.accepted ? 0u : 1u);
    // The folder opener is only ever asked for an absolute folder.
    ASSERT_TRUE(open_recordings_folder(*rig.app, *rig.opener).has_value());
    // Each row has its own opener, so this is the single request made by the call above.
    ASSERT_EQ(rig.opener->opened().size(), 1u);
    EXPECT_TRUE(rig.opener->opened()[0].is_absolute());
    if (!c.accepted) {
      EXPECT_EQ(rig.opener->opened()[0], default_recording_preferences(rig.app->paths).save_folder);
    }
    // Nothing was made in the working folder.
    if (!c.folder.empty() && c.folder[0] != '/') {
      // A name such as "relative/dir" would resolve against the working directory of the test
      // process. The empty name and those starting with a slash are left out, as they do not name
      // anything there.
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(c.folder)));
    }
  }
}

// Settings files that someone else put in place of the program's own: a pipe, which
// froze every store command while the first read of it waited for a writer, and a link
// to a file elsewhere. Each command answers at once.
TEST(RecordingPreferences, StoreFilesThatAreNotRegularFilesThroughTheHost) {
  // Declared before the host, so the link's target is still there for as long as the host runs.
  velmora::testing::TempDir outside;
  velmora::testing::write_file(outside / "elsewhere.json", R"({"status": {"completed": true}})");
  velmora::testing::TestHost::Options options;
  // The hook runs before the host starts, so the host meets the pipe and the link the first time
  // it reads these stores.
  options.before_start = [&](const std::filesystem::path& data_dir) {
    // Nothing here opens the pipe for writing, so an ordinary blocking open for reading would
    // never return, and the test would hang rather than fail.
    ASSERT_EQ(::mkfifo((data_dir / kRecordingPreferencesStore).c_str(), 0600), 0);
    std::filesystem::create_symlink(outside / "elsewhere.json", data_dir / "onboarding-status.json");
  };
  velmora::testing::TestHost host(options);
  const auto file = host.data_dir() / kRecordingPreferencesStore;
  auto loaded = host.invoke("main", "get_recording_preferences");
  ASSERT_TRUE(loaded.contains("ok")) << loaded.dump();
  // Answers come as an object with either "ok" or "err". A load turns the unusable store into the
  // defaults, so its folder equals the default one, whereas the save below has to report the same
  // problem as an error.
  EXPECT_EQ(loaded["ok"]["save_folder"], host.invoke("main", "get_default_recordings_folder_path")["ok"]);
  auto saved = host.invoke("main", "set_recording_preferences",
                           {{"preferences", {{"save_folder", (outside / "rec").string()}, {"auto_save", true},
                                             {"file_format", "mp4"}}}});
  EXPECT_EQ(saved, (Json{{"err", "Failed to save recording preferences: Failed to access store: failed to read " +
                                     file.string() + " is not a regular file"}}));
  auto onboarding = host.invoke("main", "get_onboarding_status");
  ASSERT_TRUE(onboarding.contains("err")) << onboarding.dump();
  // The target of the link holds readable JSON, so the error is about the link itself and not
  // about the content.
  EXPECT_NE(onboarding["err"].get<std::string>().find("onboarding-status.json is a link, which is not followed"),
            std::string::npos)
      << onboarding.dump();
  // The other stores answer as ever.
  auto background = host.invoke("main", "get_background_recording_settings");
  EXPECT_TRUE(background.contains("ok")) << background.dump();
  // The refused save did not put a regular file in the pipe's place, and the linked file was not
  // written through.
  EXPECT_TRUE(std::filesystem::is_fifo(file));
  EXPECT_EQ(velmora::testing::read_file(outside / "elsewhere.json"), R"({"status": {"completed": true}})");
}

// The folder to open is read from the stored preferences, made if it is missing, and then handed
// to the opener.
TEST(RecordingPreferences, OpenRecordingsFolderMakesAndShowsTheSaveFolder) {
  testing::RecordingRig rig;
  const auto folder = rig.dir / "mine";
  ASSERT_TRUE(set_recording_preferences(*rig.app, preferences(folder.string(), true, "mp4", ProcessingMode::PostCall))
                  .has_value());
  // The save has already made the folder; it is removed so that the open has to make it again. It
  // is still empty, which this call needs to succeed.
  std::filesystem::remove(folder);

  ASSERT_TRUE(open_recordings_folder(*rig.app, *rig.opener).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(rig.opener->opened(), std::vector<std::filesystem::path>{folder});

  // The folder exists by now, so the failure can come only from the opener, and its text is passed
  // on behind a prefix of its own.
  rig.opener->fail_with("xdg-open: not found");
  auto failed = open_recordings_folder(*rig.app, *rig.opener);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Failed to open folder: xdg-open: not found");
}

}  // namespace
}  // namespace velmora::audio
