/*
 * Checks how template ids are validated, how a template is looked up across folders, and how the
 * available ids are listed. Each lookup test builds a fresh TemplateDirs, writes small JSON files
 * into its folders and asks the loader through dirs.folders. The expected search order is the set
 * custom folder, the default custom folder, the resource folder and then the built-ins. Until
 * set_both is called, the custom and resource folders are unknown to the loader, whatever files
 * they hold. Tests that count log lines create a LogCapture before the calls of interest and flush
 * the log before counting.
 */
#include "summary/templates/loader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/log_capture.h"
#include "summary/templates/builtin_templates.h"
#include "summary/template_fixture.h"

namespace velmora::summary {
namespace {

using test::kBuiltinIds;
using test::template_json;
using test::TemplateDirs;

constexpr const char* kLoader = "app_lib::summary::templates::loader";
// Both rule texts are compared in full, so rewording a message in the loader fails these tests.
const std::string kLengthRule = "Template id must be 1-64 characters";
const std::string kCharacterRule = "Template id may only contain letters, digits, '_' and '-'";

// Repeats whole pieces, not bytes: a two-byte "é" taken 33 times gives 66 bytes. That lets the
// cases below sit just above or at the limit of 64.
std::string repeated(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// The two "é" rows fix the order of the rules. Both break the character rule, but 66 bytes reports
// the length and 64 bytes reports the character, so the length has to be tested first.
TEST(TemplateId, LengthIsTestedInBytesBeforeTheCharacters) {
  struct Case {
    std::string id;
    std::string error;  // empty: valid
  };
  const Case cases[] = {
      {"", kLengthRule},
      {repeated("a", 65), kLengthRule},
      {repeated("a", 64), ""},
      {"a", ""},
      {"Team-Sync_2024-q3", ""},
      {"a b", kCharacterRule},
      {"a.b", kCharacterRule},
      {"../x", kCharacterRule},
      {repeated("é", 33), kLengthRule},     // 66 bytes
      {repeated("é", 32), kCharacterRule},  // 64 bytes
      {"x\n", kCharacterRule},
  };
  for (const auto& c : cases) {
    auto valid = validate_template_id(c.id);
    if (c.error.empty()) {
      EXPECT_TRUE(valid.has_value()) << "'" << c.id << "': " << (valid ? "" : valid.error());
    } else {
      // The assertion leaves the test when the id was accepted, because error() may not be read
      // from an expected that holds a value.
      ASSERT_FALSE(valid.has_value()) << "'" << c.id << "'";
      EXPECT_EQ(valid.error(), c.error) << "'" << c.id << "'";
    }
  }
}

// Folders can be used before start-up has set them. The resource folder then has no value, and the
// custom folder falls back to the default one.
TEST(TemplateFolders, BeforeTheSettersOnlyTheDefaultFolderAndTheBuiltIns) {
  TemplateDirs dirs;
  EXPECT_FALSE(dirs.folders.resource_templates_dir().has_value());
  EXPECT_EQ(dirs.folders.custom_templates_dir(), dirs.default_dir);
  EXPECT_EQ(dirs.folders.custom_template_dirs(), std::vector<std::filesystem::path>{dirs.default_dir});
  // Files in the folders that start-up would set are not seen yet.
  TemplateDirs::put(dirs.custom_dir, "set_only.json", template_json("Set"));
  TemplateDirs::put(dirs.resource_dir, "shipped.json", template_json("Shipped"));
  TemplateDirs::put(dirs.default_dir, "mine.json", template_json("Mine"));
  EXPECT_EQ(dirs.folders.custom_template_dirs().size(), 1u);
  auto ids = list_template_ids(dirs.folders);
  // The six built-ins plus "mine" make seven. "set_only" and "shipped" would make it nine if their
  // folders were searched.
  EXPECT_EQ(ids.size(), 7u);
  EXPECT_NE(std::find(ids.begin(), ids.end(), "mine"), ids.end());
  EXPECT_EQ(get_template("mine", dirs.folders)->name, "Mine");
  EXPECT_FALSE(get_template("set_only", dirs.folders).has_value());
  EXPECT_FALSE(get_template("shipped", dirs.folders).has_value());
  EXPECT_EQ(get_template("standard_meeting", dirs.folders)->name, "Standard Meeting Notes");

  // Without a default folder, only the built-ins.
  TemplateFolders none(std::nullopt);
  EXPECT_FALSE(none.custom_templates_dir().has_value());
  EXPECT_TRUE(none.custom_template_dirs().empty());
  EXPECT_EQ(list_template_ids(none).size(), 6u);
  EXPECT_EQ(get_template("retrospective", none)->name, "Retrospective (Agile)");
}

// The set folder comes before the default one in the list, and that order decides which file wins
// when both hold the same id.
TEST(TemplateFolders, SettersReplaceTheSettingsAndTheListLeavesOutRepeats) {
  velmora::testing::LogCapture capture;
  TemplateDirs dirs;
  dirs.set_both();
  EXPECT_EQ(dirs.folders.resource_templates_dir(), dirs.resource_dir);
  EXPECT_EQ(dirs.folders.custom_templates_dir(), dirs.custom_dir);
  EXPECT_EQ(dirs.folders.custom_template_dirs(), (std::vector<std::filesystem::path>{dirs.custom_dir, dirs.default_dir}));
  // Setting the default folder as the custom one would name it twice. The list must hold it once,
  // or its files would be searched twice.
  dirs.folders.set_custom_templates_dir(dirs.default_dir);
  EXPECT_EQ(dirs.folders.custom_template_dirs(), std::vector<std::filesystem::path>{dirs.default_dir});
  log::flush();
  EXPECT_EQ(capture.count("INFO", kLoader, "Bundled templates directory set to: " + dirs.resource_dir.string()), 1u);
  EXPECT_EQ(capture.count("INFO", kLoader, "Custom templates directory set to: " + dirs.custom_dir.string()), 1u);
  // The second setter call logs its own path, so each of the two custom folders is counted once.
  EXPECT_EQ(capture.count("INFO", kLoader, "Custom templates directory set to: " + dirs.default_dir.string()), 1u);

  // The default folder is derived from the application paths. Paths with nothing filled in give no
  // folder rather than a relative one.
  EXPECT_EQ(TemplateFolders::default_custom_dir_for(core::AppPaths::rooted_at("/r")),
            std::filesystem::path("/r/share/Velmora/templates"));
  EXPECT_FALSE(TemplateFolders::default_custom_dir_for(core::AppPaths{}).has_value());
}

// A file that can be read settles the lookup, even when its content is bad. Falling back to the
// built-in would hide the user's mistake, so the error is returned instead.
TEST(GetTemplate, CustomFileReplacesTheBuiltInAndABrokenOneHidesIt) {
  TemplateDirs dirs;
  dirs.set_both();
  TemplateDirs::put(dirs.custom_dir, "standard_meeting.json", template_json("Our Notes", "Ours"));
  auto custom = get_template("standard_meeting", dirs.folders);
  ASSERT_TRUE(custom.has_value()) << custom.error();
  EXPECT_EQ(custom->name, "Our Notes");

  TemplateDirs::put(dirs.custom_dir, "standard_meeting.json", "{\"name\": \"Broken\",");
  velmora::testing::LogCapture capture;
  auto broken = get_template("standard_meeting", dirs.folders);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), "Failed to parse template JSON: EOF while parsing an object at line 1 column 18");

  // One bad template must not stop the rest from loading: the failure goes into errors with its
  // id, and the five other built-ins still arrive in templates.
  auto all = load_all_templates(dirs.folders);
  ASSERT_EQ(all.errors.size(), 1u);
  EXPECT_EQ(all.errors[0].id, "standard_meeting");
  EXPECT_EQ(all.errors[0].error, broken.error());
  EXPECT_EQ(all.templates.size(), 5u);
  for (const auto& info : all.templates) EXPECT_NE(info.id, "standard_meeting");
  log::flush();
  // The direct lookup and load_all_templates both ran under this capture, yet the warning is
  // written once.
  EXPECT_EQ(capture.count("WARN", kLoader, "Failed to load template 'standard_meeting': " + broken.error()), 1u);

  // A file that parses but breaks a rule hides the built-in too.
  TemplateDirs::put(dirs.custom_dir, "standard_meeting.json",
                    "{\"name\": \"\", \"description\": \"D\", \"sections\": []}");
  // The sections list is empty too, but the error names the template name.
  EXPECT_EQ(get_template("standard_meeting", dirs.folders).error(), "Template name cannot be empty");
}

TEST(GetTemplate, SourcesAreSearchedInOrderAndUnreadableFilesPassedOver) {
  TemplateDirs dirs;
  dirs.set_both();
  // The byte C3 opens a two-byte UTF-8 sequence and 28 is no continuation byte, so the text cannot
  // be decoded. Unlike broken JSON, such a file counts as unreadable and the search moves on.
  const std::string kNotUtf8 = "{\"name\": \"\xC3\x28\", \"description\": \"D\", \"sections\": []}";

  // A non-UTF-8 custom file: the resource folder is tried next, then the built-ins.
  TemplateDirs::put(dirs.custom_dir, "retrospective.json", kNotUtf8);
  // The resource folder holds nothing yet, so the search falls through to the built-in. The next
  // steps add a file to the resource folder and then to the default folder, and each takes over
  // from the one before.
  EXPECT_EQ(get_template("retrospective", dirs.folders)->name, "Retrospective (Agile)");
  TemplateDirs::put(dirs.resource_dir, "retrospective.json", template_json("Shipped Retro"));
  EXPECT_EQ(get_template("retrospective", dirs.folders)->name, "Shipped Retro");
  TemplateDirs::put(dirs.default_dir, "retrospective.json", template_json("Default Folder Retro"));
  EXPECT_EQ(get_template("retrospective", dirs.folders)->name, "Default Folder Retro");

  // Both custom folders: the set one wins; a file only in the default one is found.
  TemplateDirs::put(dirs.default_dir, "weekly.json", template_json("Weekly (default folder)"));
  EXPECT_EQ(get_template("weekly", dirs.folders)->name, "Weekly (default folder)");
  TemplateDirs::put(dirs.custom_dir, "weekly.json", template_json("Weekly (set folder)"));
  EXPECT_EQ(get_template("weekly", dirs.folders)->name, "Weekly (set folder)");

  // A resource file replaces a built-in; nothing is cached between calls.
  EXPECT_EQ(get_template("project_sync", dirs.folders)->name, "Project Sync / Status Update");
  TemplateDirs::put(dirs.resource_dir, "project_sync.json", template_json("Shipped Sync"));
  EXPECT_EQ(get_template("project_sync", dirs.folders)->name, "Shipped Sync");
  // Removing the file must bring the built-in back on the very next call.
  std::filesystem::remove(dirs.resource_dir / "project_sync.json");
  EXPECT_EQ(get_template("project_sync", dirs.folders)->name, "Project Sync / Status Update");
}

// The id rule is applied before any search, so a bad id gets the rule's text and a well-formed but
// unknown id gets the list of available ones.
TEST(GetTemplate, IdRuleAndNotFoundMessages) {
  TemplateDirs dirs;
  EXPECT_EQ(get_template(repeated("é", 33), dirs.folders).error(), kLengthRule);
  EXPECT_EQ(get_template("psychiatric session", dirs.folders).error(), kCharacterRule);
  // This id differs by one letter from the built-in psychatric_session. Matching is exact, and the
  // message lists the ids without suggesting the near one.
  EXPECT_EQ(get_template("psychiatric_session", dirs.folders).error(),
            std::string("Template 'psychiatric_session' not found. Available templates: ") + kBuiltinIds);
  // A file named past the id rule cannot be reached through a path.
  TemplateDirs::put(dirs.root.path() / "share" / "Velmora", "secret.json", template_json("Outside"));
  // From the default folder this path would reach the file just written, so the rule's error shows
  // that the id is refused before a path is made from it.
  EXPECT_EQ(get_template("../secret", dirs.folders).error(), kCharacterRule);
}

// "mine" lies in the second custom folder, so the log shows a check in the first folder and a load
// from the second. "daily_standup" has no file anywhere and passes through each stage down to the
// built-ins.
TEST(GetTemplate, LogsEachStepOfTheLookup) {
  TemplateDirs dirs;
  dirs.set_both();
  velmora::testing::LogCapture capture;
  TemplateDirs::put(dirs.default_dir, "mine.json", template_json("Mine"));
  ASSERT_TRUE(get_template("mine", dirs.folders).has_value());
  ASSERT_TRUE(get_template("daily_standup", dirs.folders).has_value());
  log::flush();
  EXPECT_EQ(capture.count("INFO", kLoader, "Loading template: mine"), 1u);
  EXPECT_EQ(capture.count("DEBUG", kLoader, "Checking for custom template at: " + (dirs.custom_dir / "mine.json").string()), 1u);
  EXPECT_EQ(capture.count("INFO", kLoader,
                          "Loaded custom template 'mine' from " + (dirs.default_dir / "mine.json").string()),
            1u);
  EXPECT_EQ(capture.count("DEBUG", kLoader, "Using custom template for 'mine'"), 1u);
  EXPECT_EQ(capture.count("DEBUG", kLoader, "No custom template 'daily_standup' found"), 1u);
  EXPECT_EQ(capture.count("DEBUG", kLoader,
                          "No bundled template 'daily_standup' found: No such file or directory (os error 2)"),
            1u);
  EXPECT_EQ(capture.count("DEBUG", kLoader, "Using built-in template for 'daily_standup'"), 1u);
}

// Listing looks at names and never at content, so an id in the list may still fail to load. The
// ids are merged from all sources, listed once each and sorted by bytes, which puts "Zeta" before
// "alpha".
TEST(ListTemplateIds, FolderEntriesAreListedByTheirNamesAlone) {
  TemplateDirs dirs;
  dirs.set_both();
  TemplateDirs::put(dirs.custom_dir, "standard_meeting.json", template_json("Ours"));  // listed once
  TemplateDirs::put(dirs.custom_dir, "Upper.JSON", template_json("Upper"));           // extension in capitals
  TemplateDirs::put(dirs.custom_dir, "my notes.json", template_json("Spaced"));       // breaks the id rule
  TemplateDirs::put(dirs.custom_dir, "twice.json.json", template_json("Twice"));
  TemplateDirs::put(dirs.custom_dir, "readme.txt", "not a template");
  TemplateDirs::put(dirs.custom_dir, "json", "{}");
  TemplateDirs::put(dirs.custom_dir, std::string("bad\xFF") + ".json", template_json("Bad name"));
  // A directory with a matching name is listed like a file. Reading it fails, so the lookup passes
  // over it and ends in "not found", although the same message lists "folder" as available.
  std::filesystem::create_directories(dirs.custom_dir / "folder.json");
  TemplateDirs::put(dirs.default_dir, "Zeta.json", template_json("Zeta"));
  TemplateDirs::put(dirs.resource_dir, "alpha.json", template_json("Alpha"));
  TemplateDirs::put(dirs.resource_dir, "twice.json", template_json("Twice shipped"));

  // "Upper.JSON", "readme.txt", "json" and the name that is not valid UTF-8 are left out. "my
  // notes" stays in, because the id rule is not applied while listing.
  EXPECT_EQ(list_template_ids(dirs.folders),
            (std::vector<std::string>{"Zeta", "alpha", "daily_standup", "folder", "my notes", "project_sync",
                                      "psychatric_session", "retrospective", "sales_marketing_client_call",
                                      "standard_meeting", "twice"}));

  EXPECT_EQ(get_template("folder", dirs.folders).error(),
            "Template 'folder' not found. Available templates: Zeta, alpha, daily_standup, folder, my notes, "
            "project_sync, psychatric_session, retrospective, sales_marketing_client_call, standard_meeting, twice");
  // Of the eleven listed ids nine load and two fail. Both results keep the order of the list, so
  // failed[0] is "folder" and failed[1] is "my notes".
  auto all = load_all_templates(dirs.folders);
  std::vector<std::string> loaded, failed;
  for (const auto& info : all.templates) loaded.push_back(info.id);
  for (const auto& error : all.errors) failed.push_back(error.id + ": " + error.error);
  EXPECT_EQ(loaded, (std::vector<std::string>{"Zeta", "alpha", "daily_standup", "project_sync", "psychatric_session",
                                              "retrospective", "sales_marketing_client_call", "standard_meeting",
                                              "twice"}));
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_TRUE(failed[0].starts_with("folder: Template 'folder' not found. Available templates: Zeta, alpha,"))
      << failed[0];
  EXPECT_EQ(failed[1], "my notes: " + kCharacterRule);
  // "twice.json.json" lists as "twice", which loads the resource file "twice.json".
  EXPECT_EQ(get_template("twice", dirs.folders)->name, "Twice shipped");
}

// The folders are set but not created yet, which is a normal state on a fresh installation and
// must not fill the log with warnings.
TEST(ListTemplateIds, MissingFoldersArePassedOverSilently) {
  TemplateDirs dirs;
  dirs.set_both();
  velmora::testing::LogCapture capture;
  EXPECT_EQ(list_template_ids(dirs.folders).size(), 6u);
  // A file where a folder is expected cannot be listed: a warning, and the rest goes on.
  TemplateDirs::put(dirs.root.path() / "bin", "templates", "a file");
  TemplateDirs::put(dirs.default_dir, "mine.json", template_json("Mine"));
  // Six built-ins plus "mine": the unreadable resource folder does not stop the default folder
  // from being listed.
  EXPECT_EQ(list_template_ids(dirs.folders).size(), 7u);
  log::flush();
  EXPECT_EQ(capture.count("WARN", kLoader, "Failed to read bundled templates directory: Not a directory (os error 20)"),
            1u);
  // The set custom folder still does not exist, and that stays silent through both calls.
  EXPECT_EQ(capture.count("WARN", kLoader, "Failed to read custom templates directory"), 0u);
}

// A resource file counts by its presence alone, so "shipped" is true although it would not parse.
// "bad id" is false in spite of its file because the id breaks the rule, and a file in a custom
// folder does not count.
TEST(IsBuiltinTemplate, BuiltInsAndResourceFilesCount) {
  TemplateDirs dirs;
  dirs.set_both();
  TemplateDirs::put(dirs.resource_dir, "shipped.json", "not even JSON");
  TemplateDirs::put(dirs.custom_dir, "mine.json", template_json("Mine"));
  TemplateDirs::put(dirs.resource_dir, "bad id.json", template_json("Bad id"));
  struct Case {
    std::string id;
    bool builtin;
  };
  const Case cases[] = {{"standard_meeting", true}, {"psychatric_session", true}, {"shipped", true},
                        {"mine", false},           {"bad id", false},             {"psychiatric_session", false}};
  for (const auto& c : cases) EXPECT_EQ(is_builtin_template(c.id, dirs.folders), c.builtin) << c.id;
}

}  // namespace
}  // namespace velmora::summary
