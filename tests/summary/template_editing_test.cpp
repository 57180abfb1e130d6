// The commands for one template at a time: details, JSON, save, delete, validate and the
// load errors, over real temporary template folders.
#include "summary/template_commands.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/log_capture.h"
#include "summary/template_fixture.h"
#include "summary/templates/builtin_templates.h"

namespace velmora::summary {
namespace {

namespace fs = std::filesystem;
using test::kBuiltinIds;
using test::template_json;
using test::TemplateDirs;

// Second argument of the log counts in these tests, so a message logged with the right text under
// another target would not be counted as a match.
constexpr const char* kEditingCommands = "app_lib::summary::template_commands";

// File names in `dir`, sorted because directory_iterator gives no fixed order. A folder that does
// not exist sets `ec` and yields an empty list instead of throwing.
std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A custom file with a built-in's id hides the built-in without changing it, so deleting the file
// is enough to get the built-in text back.
TEST(TemplateEditing, SaveKeepsTheBytesAndDeletingTheOverrideBringsBackTheBuiltIn) {
  TemplateDirs dirs;
  dirs.set_both();
  velmora::testing::LogCapture log;
  // Carriage returns, odd spacing and no final line feed are kept as given.
  const std::string text =
      "{\r\n  \"name\" :\"House Notes\",\r\n\"description\":\"Ours\",\"sections\":[{\"title\":\"Gist\","
      "\"instruction\":\"Sum up\",\"format\":\"paragraph\"},{\"title\":\"Next\",\"instruction\":\"Steps\","
      "\"format\":\"list\"}]}";
  // The custom folder does not exist yet, as the fixture only sets its path, so this save also has
  // to create it.
  ASSERT_TRUE(api_save_custom_template("standard_meeting", text, dirs.folders));
  const fs::path file = dirs.custom_dir / "standard_meeting.json";
  EXPECT_EQ(velmora::testing::read_file(file), text);
  // Comparing the whole listing also shows that no temporary file stays behind next to the saved
  // one.
  EXPECT_EQ(entries_of(dirs.custom_dir), std::vector<std::string>{"standard_meeting.json"});
  EXPECT_EQ(log.count("INFO", kEditingCommands, "Saved custom template 'standard_meeting' to " + file.string()), 1u);

  auto json = api_get_template_json("standard_meeting", dirs.folders);
  ASSERT_TRUE(json) << json.error();
  core::Json answer = *json;
  // The two flags answer different questions: `source` says which copy the text came from,
  // `isBuiltin` whether the id also belongs to a supplied template. An override therefore has
  // "custom" and true together.
  EXPECT_EQ(answer, core::Json({{"id", "standard_meeting"}, {"json", text}, {"source", "custom"}, {"isBuiltin", true}}));
  // Details come from the parsed template rather than the raw text, and each section is reduced to
  // its title.
  EXPECT_EQ(core::Json(*api_get_template_details("standard_meeting", dirs.folders)),
            core::Json({{"id", "standard_meeting"},
                        {"name", "House Notes"},
                        {"description", "Ours"},
                        {"sections", {"Gist", "Next"}}}));

  ASSERT_TRUE(api_delete_custom_template("standard_meeting", dirs.folders));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(log.count("INFO", kEditingCommands, "Deleted custom template 'standard_meeting'"), 1u);
  json = api_get_template_json("standard_meeting", dirs.folders);
  ASSERT_TRUE(json);
  EXPECT_EQ(json->source, TemplateSource::Builtin);
  EXPECT_TRUE(json->is_builtin);
  EXPECT_EQ(json->json, *find_builtin_template("standard_meeting"));
  // The name changes back from "House Notes", so details have to follow the delete as well as the
  // raw text does.
  EXPECT_EQ(api_get_template_details("standard_meeting", dirs.folders)->name, "Standard Meeting Notes");

  // A resource template is "bundled".
  TemplateDirs::put(dirs.resource_dir, "board.json", template_json("Board"));
  json = api_get_template_json("board", dirs.folders);
  ASSERT_TRUE(json);
  EXPECT_EQ(core::Json(*json)["source"], "bundled");
  EXPECT_TRUE(json->is_builtin);
}

// Bad ids, broken rules and bad JSON must all be refused before the save creates the custom
// folder, which is why the folder's absence is the check after each case.
TEST(TemplateEditing, RefusedSavesTouchNoFolder) {
  struct Case {
    std::string id;
    std::string json;
    std::string expected;
  };
  // Length is tested before characters: the empty id gets the length message, and 65 letters are
  // one over the limit of 64. In the last case the text is 12 characters long and ends before its
  // closing brace, hence column 12.
  const Case cases[] = {
      {std::string(65, 'a'), template_json("X"), "Template id must be 1-64 characters"},
      {"", template_json("X"), "Template id must be 1-64 characters"},
      {"my notes", template_json("X"), "Template id may only contain letters, digits, '_' and '-'"},
      {"board",
       R"({"name":"B","description":"D","sections":[{"title":"T","instruction":"I","format":"table"}]})",
       "Table section 'T' needs at least one column"},
      {"board", "{\"name\": \"B\"", "Failed to parse template JSON: EOF while parsing an object at line 1 column 12"},
  };
  TemplateDirs dirs;
  dirs.set_both();
  for (const auto& c : cases) {
    auto saved = api_save_custom_template(c.id, c.json, dirs.folders);
    ASSERT_FALSE(saved) << c.id;
    EXPECT_EQ(saved.error(), c.expected) << c.id;
    EXPECT_FALSE(fs::exists(dirs.custom_dir)) << c.id;
  }
  // With no custom folder at all, the save says so.
  TemplateFolders nowhere{std::nullopt};
  EXPECT_EQ(api_save_custom_template("board", template_json("B"), nowhere),
            std::unexpected(std::string("Could not resolve the custom templates directory")));
  // A file where the folder should be.
  velmora::testing::write_file(dirs.root.path() / "blocker", "x");
  // A path below a regular file cannot be created whatever rights the user has, so this fails even
  // for root, where a read-only folder would not.
  dirs.folders.set_custom_templates_dir(dirs.root.path() / "blocker" / "templates");
  auto saved = api_save_custom_template("board", template_json("B"), dirs.folders);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Failed to create custom templates directory: Not a directory")) << saved.error();
}

// Fetching the JSON does not parse it, so a user can still open a broken template and repair it,
// while details need a parse and fail. The id is also a built-in's, which shows that a broken
// override is reported and not quietly replaced by the built-in.
TEST(TemplateEditing, ABrokenCustomFileIsStillReadButFailsToLoad) {
  TemplateDirs dirs;
  dirs.set_both();
  EXPECT_TRUE(api_list_template_errors(dirs.folders).empty());
  // Well-formed JSON with a number where the list of sections belongs, so the failure is one of
  // type and not of syntax.
  const std::string broken = "{\"name\": \"Retro\", \"sections\": 5}";
  TemplateDirs::put(dirs.custom_dir, "retrospective.json", broken);
  auto json = api_get_template_json("retrospective", dirs.folders);
  ASSERT_TRUE(json);
  EXPECT_EQ(json->json, broken);
  EXPECT_EQ(json->source, TemplateSource::Custom);

  auto details = api_get_template_details("retrospective", dirs.folders);
  ASSERT_FALSE(details);
  EXPECT_TRUE(details.error().starts_with("Failed to parse template JSON: ")) << details.error();
  auto errors = api_list_template_errors(dirs.folders);
  ASSERT_EQ(errors.size(), 1u);
  // The expected text is taken from the details call, which ties both commands to the same message
  // for the same file.
  EXPECT_EQ(core::Json(errors[0]), core::Json({{"id", "retrospective"}, {"error", details.error()}}));
}

TEST(TemplateEditing, DeletionAndTheTwoNotFoundTexts) {
  TemplateDirs dirs;
  dirs.set_both();
  // The same id in the set folder and in the default one: a single delete must remove both files.
  TemplateDirs::put(dirs.custom_dir, "weekly.json", template_json("Weekly"));
  TemplateDirs::put(dirs.default_dir, "weekly.json", template_json("Weekly (old)"));
  TemplateDirs::put(dirs.resource_dir, "board.json", template_json("Board"));
  ASSERT_TRUE(api_delete_custom_template("weekly", dirs.folders));
  EXPECT_FALSE(fs::exists(dirs.custom_dir / "weekly.json"));
  EXPECT_FALSE(fs::exists(dirs.default_dir / "weekly.json"));

  // Each id is refused for its own reason: "weekly" has just been deleted, "standard_meeting" has
  // no file, "board" lies in the resource folder, which deletion leaves alone, and "a.b" fails the
  // id rule whether or not a file exists.
  const std::pair<const char*, const char*> refused[] = {
      {"weekly", "No custom template file exists for 'weekly'"},
      {"standard_meeting", "No custom template file exists for 'standard_meeting'"},
      {"board", "No custom template file exists for 'board'"},
      {"a.b", "Template id may only contain letters, digits, '_' and '-'"},
  };
  for (const auto& [id, expected] : refused) {
    EXPECT_EQ(api_delete_custom_template(id, dirs.folders), std::unexpected(std::string(expected))) << id;
  }
  EXPECT_TRUE(fs::exists(dirs.resource_dir / "board.json"));

  EXPECT_EQ(api_get_template_json("nothing_here", dirs.folders).error(), "Template 'nothing_here' not found");
  // The details message lists the ids in alphabetical order across sources, so the resource
  // template "board" comes before the built-ins. "weekly" is absent because both its files are
  // gone.
  EXPECT_EQ(api_get_template_details("nothing_here", dirs.folders).error(),
            std::string("Template 'nothing_here' not found. Available templates: board, ") + kBuiltinIds);
}

// Validation takes no folders and answers with the template's name. Success is logged as INFO and
// refusal as WARN, the latter with the same text the caller receives.
TEST(TemplateEditing, ValidationNamesTheTemplateAndWritesNothing) {
  TemplateDirs dirs;
  dirs.set_both();
  velmora::testing::LogCapture log;
  EXPECT_EQ(api_validate_template(template_json("Site Visit")), "Site Visit");
  EXPECT_EQ(log.count("INFO", kEditingCommands, "Template 'Site Visit' validated successfully"), 1u);
  auto refused = api_validate_template(R"({"name":"","description":"D","sections":[]})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(log.count("WARN", kEditingCommands, "Template validation failed: " + refused.error()), 1u);
  EXPECT_FALSE(fs::exists(dirs.custom_dir));
}

// A save that runs out of room part-way leaves the earlier file as it was and no
// temporary file: the write happens in a child process whose file-size limit is small.
TEST(TemplateEditing, AFailedWriteLeavesTheEarlierFileWhole) {
  TemplateDirs dirs;
  dirs.set_both();
  const std::string before = template_json("Before");
  TemplateDirs::put(dirs.custom_dir, "weekly.json", before);
  // The 64 KiB description is far above the 4096-byte limit set below, while the template itself
  // is valid, so the failure comes from writing and not from validation.
  const std::string large = "{\"name\": \"After\", \"description\": \"" + std::string(64 * 1024, 'x') +
                            "\", \"sections\": [{\"title\": \"T\", \"instruction\": \"I\", \"format\": \"list\"}]}";
  // The limit is set in a child because lowering the hard limit cannot be undone by an ordinary
  // process and would affect the tests that follow.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ kills a process that exceeds the limit. Ignored, it lets the write fail
    // with an error that the save can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The child leaves through _exit so that it does not run the destructors and exit handlers it
    // shares with the parent, such as that of the temporary folder. Exit code 0 means the save
    // went through, 3 the expected error and 4 a different one.
    auto saved = write_custom_template("weekly", large, dirs.folders);
    ::_exit(saved ? 0 : (saved.error().starts_with("Failed to write template 'weekly': File too large") ? 3 : 4));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code to read, so this is settled first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(velmora::testing::read_file(dirs.custom_dir / "weekly.json"), before);
  EXPECT_EQ(entries_of(dirs.custom_dir), std::vector<std::string>{"weekly.json"});
}

}  // namespace
}  // namespace velmora::summary
