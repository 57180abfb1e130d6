/*
 * Exercises the store that keeps the notification settings as one JSON document on disk. A load
 * parses strictly: a missing file gives the defaults, an unparsable one is moved to a ".corrupt"
 * neighbour, and one that cannot be read or is not a regular file gives an error and stays where
 * it is. A flag setter loads the document, changes one value and saves the whole again, so its
 * result depends on which of these cases the load met. The tests compare raw bytes as well as
 * parsed values, because the user's text must survive every refusal shown here.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <latch>
#include <regex>
#include <thread>
#include <vector>

#include "notification_rig.h"
#include "notifications/settings.h"
#include "support/unprivileged_user.h"

namespace velmora::notifications {
namespace {

namespace fs = std::filesystem;
using testing::NotificationRig;

// The exact bytes a save of the defaults must produce: two-space indentation, keys in this order,
// one list item per line and no line break at the end. The edited documents below are cut from
// this text, so a change in its spacing also breaks their search strings.
constexpr const char* kDefaultDocument = R"({
  "recording_notifications": true,
  "time_based_reminders": true,
  "meeting_reminders": true,
  "respect_do_not_disturb": true,
  "notification_sound": true,
  "system_permission_granted": false,
  "consent_given": false,
  "manual_dnd_mode": false,
  "notification_preferences": {
    "show_recording_started": false,
    "show_recording_stopped": false,
    "show_recording_paused": true,
    "show_recording_resumed": true,
    "show_transcription_complete": true,
    "show_meeting_reminders": true,
    "show_system_errors": true,
    "meeting_reminder_minutes": [
      15,
      5
    ]
  }
})";

// Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a function
// that returns one. After a failure the caller gets a null pointer.
std::shared_ptr<NotificationSettingsStore> make_store(NotificationRig& rig) {
  auto store = NotificationSettingsStore::create(rig.app);
  EXPECT_TRUE(store.has_value()) << (store ? "" : store.error());
  return store ? *store : nullptr;
}

// The default document with `from` replaced by `to` (one occurrence).
std::string edited(const std::string& from, const std::string& to) {
  // Only the first match is replaced, so `from` carries enough spacing to be unique: six blanks,
  // "5" and a line break match the reminder 5 but not the line with 15. A text that is not found
  // fails the test and leaves the document as it was.
  std::string text = kDefaultDocument;
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(NotificationSettingsStore, SavesTheDefaultsByteForByteAndEmptyListOnOneLine) {
  NotificationRig rig;
  auto store = make_store(rig);
  ASSERT_TRUE(store->save(default_notification_settings()));
  EXPECT_EQ(rig.read_document(), kDefaultDocument);
  EXPECT_EQ(rig.logged("Saved notification settings to disk"), 1u);

  auto empty = default_notification_settings();
  // An empty list has a form of its own, "[]" on the key's line, while a filled one is spread over
  // several lines.
  empty.notification_preferences.meeting_reminder_minutes.clear();
  ASSERT_TRUE(store->save(empty));
  EXPECT_NE(rig.read_document().find("    \"meeting_reminder_minutes\": []\n  }\n}"), std::string::npos)
      << rig.read_document();
  EXPECT_EQ(store->load().value(), empty);
}

TEST(NotificationSettingsStore, MissingFileReadsAsDefaultsAndCreatesNothing) {
  NotificationRig rig;
  auto store = make_store(rig);
  // Making the store made its folder, not the file.
  EXPECT_TRUE(fs::is_directory(rig.document().parent_path()));
  auto loaded = store->load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, default_notification_settings());
  EXPECT_EQ(rig.logged("No notification settings file found, using defaults"), 1u);
  // A load does not write the defaults it answers with; the file first appears with a save.
  EXPECT_FALSE(fs::exists(rig.document()));
}

TEST(NotificationSettingsStore, LoadTable) {
  struct Case {
    const char* name;
    std::string document;
    bool loads;
  };
  // Nothing is filled in or converted: an absent key, a null or the string "false" makes the whole
  // document invalid. Minutes are unsigned 64-bit integers without a smaller upper limit, so
  // 18446744073709551615 loads and 18446744073709551616 does not. Unknown keys are ignored but
  // repeated ones are refused. The array form gives the values by position in the order of the
  // keys; the short one has eight values and lacks the ninth, the preferences.
  const Case cases[] = {
      {"defaults", kDefaultDocument, true},
      {"missing manual_dnd_mode", edited("  \"manual_dnd_mode\": false,\n", ""), false},
      {"missing meeting_reminder_minutes", edited(",\n    \"meeting_reminder_minutes\": [\n      15,\n      5\n    ]", ""),
       false},
      {"consent_given null", edited("\"consent_given\": false", "\"consent_given\": null"), false},
      {"consent_given a string", edited("\"consent_given\": false", "\"consent_given\": \"false\""), false},
      {"minute -5", edited("      5\n", "      -5\n"), false},
      {"minute 2.5", edited("      5\n", "      2.5\n"), false},
      {"minute above 64 bits", edited("      5\n", "      18446744073709551616\n"), false},
      {"minute 5000", edited("      5\n", "      5000\n"), true},
      {"minute 2^64-1", edited("      5\n", "      18446744073709551615\n"), true},
      {"a second value", std::string(kDefaultDocument) + " {}", false},
      {"a duplicate key", edited("  \"manual_dnd_mode\": false,\n", "  \"manual_dnd_mode\": false,\n  \"manual_dnd_mode\": true,\n"),
       false},
      {"an extra key", edited("  \"manual_dnd_mode\": false,\n", "  \"manual_dnd_mode\": false,\n  \"theme\": \"dark\",\n"),
       true},
      {"white space around", "\n\t " + std::string(kDefaultDocument) + "\n\n", true},
      {"array form",
       "[true, true, true, true, true, false, true, false, [false, true, true, true, true, true, true, [30]]]", true},
      {"array form one value short", "[true, true, true, true, true, false, true, false]", false},
      {"not JSON", "{\"recording_notifications\": tru", false},
      {"empty file", "", false},
  };
  for (const auto& c : cases) {
    // A new rig for each row, so that the log counts and the set-aside file belong to this row
    // alone.
    NotificationRig rig;
    auto store = make_store(rig);
    rig.write_document(c.document);
    auto loaded = store->load();
    EXPECT_EQ(loaded.has_value(), c.loads) << c.name << ": " << (loaded ? "loaded" : loaded.error());
    if (loaded) {
      EXPECT_EQ(rig.logged("Loaded notification settings from disk"), 1u) << c.name;
      // Loading does not rewrite the file, even when it holds an extra key, odd spacing or the
      // array form.
      EXPECT_EQ(rig.read_document(), c.document) << c.name;
    } else {
      // The user's bytes are kept aside, untouched, with a warning.
      EXPECT_FALSE(fs::exists(rig.document())) << c.name;
      EXPECT_EQ(velmora::testing::read_file(store->corrupt_path()), c.document) << c.name;
      // Matches only the start of the warning, since the cause in the brackets differs from row to
      // row.
      EXPECT_EQ(rig.logged("Notification settings file cannot be read (", "WARN"), 1u) << c.name;
    }
  }
}

TEST(NotificationSettingsStore, ReadValuesLandInTheirMembers) {
  NotificationRig rig;
  auto store = make_store(rig);
  // Values sit in the key order of the default document: the first is recording_notifications, the
  // sixth system_permission_granted, the eighth manual_dnd_mode, and the ninth holds the
  // preferences with the minutes last. The list 30, 5000 differs from the default 15, 5, so
  // defaults cannot pass for values that were read.
  rig.write_document(
      "[false, true, false, true, false, true, true, false, [true, false, true, false, true, false, true, [30, 5000]]]");
  auto loaded = store->load();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_FALSE(loaded->recording_notifications);
  EXPECT_TRUE(loaded->system_permission_granted);
  EXPECT_TRUE(loaded->consent_given);
  EXPECT_FALSE(loaded->manual_dnd_mode);
  EXPECT_TRUE(loaded->notification_preferences.show_recording_started);
  EXPECT_FALSE(loaded->notification_preferences.show_recording_stopped);
  EXPECT_EQ(loaded->notification_preferences.meeting_reminder_minutes, (std::vector<std::uint64_t>{30, 5000}));

  // An extra key is gone after the next save.
  rig.write_document(edited("  \"manual_dnd_mode\": false,\n", "  \"manual_dnd_mode\": false,\n  \"theme\": 1,\n"));
  // The save writes only the members the settings hold, so "theme" is lost on the way through load
  // and save, and the result equals the defaults again.
  ASSERT_TRUE(store->save(store->load().value()));
  EXPECT_EQ(rig.read_document(), kDefaultDocument);
}

TEST(NotificationSettingsStore, FlagChangeOnAnInvalidDocumentSetsItAsideAndWritesDefaultsWithTheFlag) {
  NotificationRig rig;
  auto store = make_store(rig);
  rig.write_document("{ not json");
  ASSERT_TRUE(store->set_manual_dnd_mode(true));
  // The whole file is compared: the load behind the setter answered with defaults, and just the
  // one flag differs from them.
  EXPECT_EQ(rig.read_document(), edited("\"manual_dnd_mode\": false", "\"manual_dnd_mode\": true"));
  EXPECT_EQ(rig.logged("Set manual DND mode: true"), 1u);
  EXPECT_EQ(store->corrupt_path(), rig.document().parent_path() / "notifications.json.corrupt");
  EXPECT_EQ(velmora::testing::read_file(store->corrupt_path()), "{ not json");
  EXPECT_EQ(rig.logged("it was kept as " + store->corrupt_path().string() + " and the defaults are used", "WARN"), 1u);

  // On a valid document only the one flag changes.
  rig.write_document(edited("\"show_recording_stopped\": false", "\"show_recording_stopped\": true"));
  // The two setters run one after the other, so the second must keep the first one's flag as well
  // as the stop preference, which differs from its default here.
  ASSERT_TRUE(store->set_consent_given(true));
  ASSERT_TRUE(store->set_system_permission_granted(true));
  auto loaded = store->load().value();
  EXPECT_TRUE(loaded.consent_given);
  EXPECT_TRUE(loaded.system_permission_granted);
  EXPECT_TRUE(loaded.notification_preferences.show_recording_stopped);
  EXPECT_EQ(rig.logged("Updated notification consent: true"), 1u);
  EXPECT_EQ(rig.logged("Updated system notification permission: true"), 1u);
}

TEST(NotificationSettingsStore, SaveOntoADirectoryFailsWithoutTheFlagRecord) {
  NotificationRig rig;
  auto store = make_store(rig);
  // Puts a folder at the very path of the document, so it can be neither read nor replaced as a
  // file.
  fs::create_directories(rig.document());
  auto saved = store->set_consent_given(true);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("notifications.json is not a regular file"), std::string::npos) << saved.error();
  // The flag's own log line may appear only after a successful save; otherwise the log would
  // report a consent that was not stored.
  EXPECT_EQ(rig.logged("Updated notification consent"), 0u);
  EXPECT_EQ(rig.logged("Saved notification settings to disk"), 0u);
  EXPECT_FALSE(store->save(default_notification_settings()));
  // Loading it fails with the read error (its attributes can be read); it is not moved.
  EXPECT_FALSE(store->load());
  EXPECT_TRUE(fs::is_directory(rig.document()));
  EXPECT_FALSE(fs::exists(store->corrupt_path()));
}

TEST(NotificationSettingsStore, APipeOrALinkInPlaceOfTheDocumentAnswersAtOnceAndIsLeftAlone) {
  NotificationRig rig;
  auto store = make_store(rig);
  // The link points to a complete, valid document, so its refusal can come only from the link and
  // not from the contents.
  const fs::path elsewhere = rig.document().parent_path() / "elsewhere.json";
  const std::string document = testing::settings_document(true, true, false, true, false);
  struct Case {
    const char* name;
    std::function<void()> plant;
    const char* cause;
  };
  // Opening a pipe for reading normally blocks until a writer comes, so a load that simply opened
  // the path would hang here. The link comes last because the checks after the loop look at it.
  const Case cases[] = {
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(rig.document().c_str(), 0600), 0); }, " is not a regular file"},
      {"a link", [&] {
         rig.write_document(document);
         fs::rename(rig.document(), elsewhere);
         fs::create_symlink(elsewhere, rig.document());
       },
       " is a link, which is not followed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears away the previous row's pipe. In the first round there is nothing to remove, which is
    // no error.
    fs::remove(rig.document());
    c.plant();
    auto loaded = store->load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), rig.document().string() + c.cause);
    // A setter has to load first, so it stops at the same obstacle instead of putting a file with
    // defaults in its place.
    EXPECT_FALSE(store->set_consent_given(true));
    EXPECT_FALSE(fs::exists(store->corrupt_path()));
  }
  // The link was not replaced by a file, and nothing was written through it into its target.
  EXPECT_TRUE(fs::is_symlink(rig.document()));
  EXPECT_EQ(velmora::testing::read_file(elsewhere), document);
}

TEST(NotificationSettingsStore, ADocumentThatCannotBeReadIsNeverReplaced) {
  // The superuser is not bound by permission bits, so the refusals below would not happen under
  // that account. Declared before the rig, the object is also destroyed after it.
  testing::UnprivilegedUser user;
  ASSERT_EQ(user.error(), "");
  NotificationRig rig;
  auto store = make_store(rig);
  const std::string document = testing::settings_document(true, true, false, true, false);
  rig.write_document(document);
  fs::permissions(rig.document(), fs::perms::none);
  // The contents are unknown here, not invalid. Going on with defaults would overwrite settings
  // that may be perfectly good, so both the setter and the load for a rewrite must fail.
  EXPECT_FALSE(store->set_manual_dnd_mode(true));
  EXPECT_FALSE(store->load_for_rewrite());
  // Now readable but not writable. A rename over the file would need only the folder's permission,
  // so the save has to respect the file's own mode to refuse.
  fs::permissions(rig.document(), fs::perms::owner_read);
  auto refused = store->save(default_notification_settings());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Permission denied"), std::string::npos) << refused.error();
  EXPECT_EQ(rig.read_document(), document);
  EXPECT_FALSE(fs::exists(store->corrupt_path()));
}

TEST(NotificationSettingsStore, SavesReplaceTheWholeDocumentAndLeaveNothingElse) {
  NotificationRig rig;
  auto store = make_store(rig);
  ASSERT_TRUE(store->save(default_notification_settings()));
  auto changed = default_notification_settings();
  // Makes the second document shorter than the first, so leftover bytes of the longer one would
  // show up as a parse error or a difference.
  changed.notification_preferences.meeting_reminder_minutes.clear();
  ASSERT_TRUE(store->save(changed));
  EXPECT_EQ(store->load().value(), changed);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(rig.document().parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  // A single name in the folder means that no temporary file stays behind after the saves.
  EXPECT_EQ(names, std::vector<std::string>{"notifications.json"});
}

// Two flag changes at once, over and over: each must find the other's change in the
// document it loads, and the document must parse after every round.
TEST(NotificationSettingsStore, TwoFlagChangesAtOnceBothReachTheDocument) {
  NotificationRig rig;
  auto store = make_store(rig);
  auto settings = default_notification_settings();
  settings.notification_sound = false;  // a value of the user's that must survive
  ASSERT_TRUE(store->save(settings));
  for (int round = 0; round < 40; ++round) {
    // Alternates between rounds, so a lost change shows: round 0 stores true and round 1 false,
    // and if one write of round 1 were dropped, its flag would still be true.
    const bool value = round % 2 == 0;
    // Holds both threads until each has arrived, so that the two load-and-save sequences overlap
    // as much as possible.
    std::latch go(2);
    std::thread consent([&] {
      go.arrive_and_wait();
      EXPECT_TRUE(store->set_consent_given(value));
    });
    std::thread dnd([&] {
      go.arrive_and_wait();
      EXPECT_TRUE(store->set_manual_dnd_mode(value));
    });
    consent.join();
    dnd.join();
    // Parses the raw text instead of calling load, which would move a damaged document aside and
    // answer with defaults, hiding the damage.
    auto loaded = parse_notification_settings(rig.read_document());
    ASSERT_TRUE(loaded) << "round " << round << ": " << loaded.error() << "\n" << rig.read_document();
    ASSERT_EQ(loaded->consent_given, value) << "round " << round;
    ASSERT_EQ(loaded->manual_dnd_mode, value) << "round " << round;
    ASSERT_FALSE(loaded->notification_sound) << "round " << round;
  }
  // Neither setter ever met a half-written document, or it would have been set aside here.
  EXPECT_FALSE(fs::exists(store->corrupt_path()));
}

TEST(NotificationSettingsStore, CreationFailures) {
  {
    NotificationRig rig;
    rig.app.paths.user_data_dir.clear();
    auto store = NotificationSettingsStore::create(rig.app);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error(), "Could not find config directory");
  }
  {
    NotificationRig rig;
    // A plain file occupies the folder's name, so the folder cannot be created; the error carries
    // the system's code.
    velmora::testing::write_file(rig.app.paths.user_data_dir / "velmora", "a file where the folder goes");
    auto store = NotificationSettingsStore::create(rig.app);
    ASSERT_FALSE(store);
    EXPECT_NE(store.error().find("os error"), std::string::npos) << store.error();
  }
}

}  // namespace
}  // namespace velmora::notifications
