// Template import and export through the fake file dialog, over real temporary folders.
#include "summary/template_commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "summary/template_fixture.h"
#include "summary/templates/builtin_templates.h"

namespace velmora::summary {
namespace {

namespace fs = std::filesystem;
using test::template_json;
using test::TemplateDirs;

// An id is the lower-cased name with other characters turned into underscores. If it is taken,
// counting starts at 2 and goes up to the first free number, so with "standard_meeting" and
// "standard_meeting_2" present the answer is "standard_meeting_3".
TEST(TemplateIdFromName, FollowsTheNameAndAvoidsTakenIds) {
  // 80 letters against an id cut to 56, which is two alphabets and "abcd". The cut leaves room for
  // a suffix within the 64 characters an id may have: "_2" makes 58.
  const std::string letters80 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZab";
  const std::string first56 = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcd";
  const std::vector<std::string> builtins = {"daily_standup", "standard_meeting"};
  struct Case {
    std::string name;
    std::vector<std::string> existing;
    std::string expected;
  };
  const Case cases[] = {
      {" Weekly Sync / Q3 \u2014 Notes! ", {}, "weekly_sync_q3_notes"},
      {"Standard Meeting", builtins, "standard_meeting_2"},
      {"Standard Meeting", {"standard_meeting", "standard_meeting_2"}, "standard_meeting_3"},
      {"Standard Meeting", {"Standard_meeting"}, "standard_meeting"},
      {"!!!", {}, "template"},
      {"\u041f\u043b\u0430\u043d\u0451\u0440\u043a\u0430", {"template"}, "template_2"},
      {"\u0130stanbul Sync", {}, "i_stanbul_sync"},
      {"\u212Aelvin", {}, "kelvin"},
      {"Stra\u00dfe", {}, "stra_e"},
      {"\u3000\t Daily\n", {}, "daily"},
      {letters80, {}, first56},
      {letters80, {first56}, first56 + "_2"},
      {"Ab " + std::string(52, 'c') + " d", {}, "ab_" + std::string(52, 'c') + "_"},
      {"__x__", {}, "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(template_id_from_name(c.name, c.existing), c.expected) << c.name;
  }
}

// GoogleTest builds a new fixture for each test, so the folders and the queue of dialog answers
// start empty every time.
class TemplateFiles : public ::testing::Test {
 protected:
  // Sets paths but creates nothing, which lets a test take a missing custom folder as proof that
  // nothing was written.
  TemplateFiles() { dirs.set_both(); }
  // Puts a file in "picked", outside the template folders, so it stays out of `custom_files`, and
  // returns the path to hand to the dialog.
  fs::path write(const std::string& name, const std::string& content) {
    fs::path path = dirs.root.path() / "picked" / name;
    velmora::testing::write_file(path, content);
    return path;
  }
  // Sorted for a stable comparison, and empty while the folder does not exist.
  std::vector<std::string> custom_files() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dirs.custom_dir, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TemplateDirs dirs;
  platform::FakeFileDialog dialog;
};

// The id comes from the name inside the template, not from the file name: "notes.json" becomes
// "weekly_review".
TEST_F(TemplateFiles, ImportingTheSameFileTwiceGivesTwoIds) {
  const std::string text = template_json("Weekly Review", "Imported");
  const fs::path file = write("notes.json", text);
  // One answer for each of the two imports below, since a dialog call uses up one.
  dialog.push_answer(file);
  dialog.push_answer(file);
  auto first = api_import_template(dialog, dirs.folders);
  // The result has two layers: the outer one holds an error, the inner one is empty when the user
  // cancelled. Both must be tested before the value is read.
  ASSERT_TRUE(first && *first) << (first ? "cancelled" : first.error());
  EXPECT_EQ(core::Json(**first), core::Json({{"id", "weekly_review"},
                                              {"name", "Weekly Review"},
                                              {"description", "Imported"},
                                              {"isBuiltin", false},
                                              {"hasCustomFile", true}}));
  // "weekly_review" is taken by the first import, so only the id and file name get a number. The
  // displayed name and the stored bytes stay those of the picked file.
  auto second = api_import_template(dialog, dirs.folders);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->id, "weekly_review_2");
  EXPECT_EQ((*second)->name, "Weekly Review");
  EXPECT_EQ(custom_files(), (std::vector<std::string>{"weekly_review.json", "weekly_review_2.json"}));
  EXPECT_EQ(velmora::testing::read_file(dirs.custom_dir / "weekly_review_2.json"), text);
  EXPECT_EQ(dialog.calls(), (std::vector<std::vector<platform::FileFilter>>(2, {{"Template", {"json"}}})));
}

// Built-in ids count as taken even with no file in the custom folder. This differs from a direct
// save, where giving the built-in's id creates an override.
TEST_F(TemplateFiles, ANameOfABuiltInNeverReplacesIt) {
  dialog.push_answer(write("standard.json", template_json("Standard Meeting", "Ours")));
  auto imported = api_import_template(dialog, dirs.folders);
  ASSERT_TRUE(imported && *imported);
  EXPECT_EQ((*imported)->id, "standard_meeting_2");
  EXPECT_EQ(custom_files(), std::vector<std::string>{"standard_meeting_2.json"});
  auto builtin = api_get_template_json("standard_meeting", dirs.folders);
  ASSERT_TRUE(builtin);
  EXPECT_EQ(builtin->source, TemplateSource::Builtin);
}

TEST_F(TemplateFiles, ImportRefusesWhatCannotBeATemplate) {
  // The largest file that is taken: a valid template padded with white space.
  std::string exact = template_json("Padded");
  // Pads the text to exactly the limit in bytes. The template has to be shorter than the limit, or
  // the unsigned subtraction would wrap. White space after the object is valid JSON, so `one_more`
  // can be refused for its size alone.
  exact.append(kTemplateImportLimit - exact.size(), ' ');
  std::string one_more = exact + " ";
  // Opening a pipe with no writer blocks by default, so an import that simply opened the path
  // would hang here instead of failing.
  const fs::path fifo = dirs.root.path() / "picked" / "pipe.json";
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  struct Case {
    const char* what;
    std::optional<fs::path> picked;
    std::string expected;  // "" for success
  };
  // The `write` calls run while this array is built, so the files exist before the first import.
  // In the Latin-1 case the byte 0xE9 starts a multi-byte sequence that the following quote breaks
  // off. The accepted file is last, after the refusals.
  const Case cases[] = {
      {"one byte over", write("big.json", one_more), "That file is too large to be a template (limit 256 KB)"},
      {"not UTF-8", write("latin1.json", "{\"name\": \"Caf\xe9\"}"),
       "Could not read the file: the file is not valid UTF-8 text"},
      {"missing", dirs.root.path() / "picked" / "gone.json",
       "Could not read the file: No such file or directory (os error 2)"},
      // Nothing is read from what is not a regular file (a pipe would read as empty).
      {"a folder", dirs.root.path() / "picked", "Could not read the file: the path is not a regular file"},
      {"a named pipe", fifo, "Could not read the file: the path is not a regular file"},
      {"a device", fs::path("/dev/null"), "Could not read the file: the path is not a regular file"},
      {"breaks a rule", write("rule.json", R"({"name":"R","description":"D","sections":[]})"),
       "Template must have at least one section"},
      {"exactly the limit", write("exact.json", exact), ""},
  };
  for (const auto& c : cases) {
    dialog.push_answer(c.picked);
    auto imported = api_import_template(dialog, dirs.folders);
    if (c.expected.empty()) {
      ASSERT_TRUE(imported && *imported) << c.what;
      EXPECT_EQ((*imported)->id, "padded");
    } else {
      EXPECT_EQ(imported, std::unexpected(c.expected)) << c.what;
    }
  }
  // The listing is taken after the whole table, so a file left by one of the refused imports would
  // show up beside "padded.json".
  EXPECT_EQ(custom_files(), std::vector<std::string>{"padded.json"});
}

// Cancelling is a success with no value, not an error, so callers can tell it from a failure.
TEST_F(TemplateFiles, CancellingEitherDialogWritesNothing) {
  dialog.push_answer(std::nullopt);
  auto imported = api_import_template(dialog, dirs.folders);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_FALSE(imported->has_value());
  // No answer is queued for this call; the test relies on the fake treating an empty queue as a
  // cancel.
  auto exported = api_export_template("daily_standup", dialog, dirs.folders);
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_FALSE(exported->has_value());
  EXPECT_FALSE(fs::exists(dirs.custom_dir));
  EXPECT_EQ(dialog.calls().size(), 2u);
  // Two dialogs were shown but one name is recorded, as only the save dialog is given a
  // suggestion, made of the id and ".json".
  EXPECT_EQ(dialog.suggested_names(), std::vector<std::string>{"daily_standup.json"});
}

TEST_F(TemplateFiles, ExportWritesTheStoredTextAsItIs) {
  // This text lacks its closing brace and would not parse. Export copies it anyway, so a broken
  // template can be taken out and mended elsewhere.
  const std::string broken = "{\"name\": \"Broken\"";
  TemplateDirs::put(dirs.custom_dir, "broken_one.json", broken);
  // The target starts with 5000 bytes against the 17 to be written, so a write that did not
  // truncate would leave a tail of z's.
  const fs::path out = dirs.root.path() / "out" / "mine.json";
  fs::create_directories(out.parent_path());
  velmora::testing::write_file(out, std::string(5000, 'z'));  // replaced whole
  dialog.push_answer(out);
  auto written = api_export_template("broken_one", dialog, dirs.folders);
  ASSERT_TRUE(written && *written) << (written ? "cancelled" : written.error());
  EXPECT_EQ(**written, out.string());
  EXPECT_EQ(velmora::testing::read_file(out), broken);

  dialog.push_answer(out);
  // A built-in has no file to copy, so its text comes from the built-in table and replaces the
  // previous export.
  ASSERT_TRUE(api_export_template("project_sync", dialog, dirs.folders));
  EXPECT_EQ(velmora::testing::read_file(out), *find_builtin_template("project_sync"));
  EXPECT_EQ(dialog.suggested_names(), (std::vector<std::string>{"broken_one.json", "project_sync.json"}));

  // Nothing is shown for an id that names nothing.
  EXPECT_EQ(api_export_template("nothing_here", dialog, dirs.folders),
            std::unexpected(std::string("Template 'nothing_here' not found")));
  // Still two calls: the id is looked up before the dialog opens, so the user is not asked for a
  // place to save nothing.
  EXPECT_EQ(dialog.calls().size(), 2u);

  // Export does not create missing folders, unlike a save into the custom folder.
  dialog.push_answer(dirs.root.path() / "no-such-folder" / "x.json");
  EXPECT_EQ(api_export_template("project_sync", dialog, dirs.folders),
            std::unexpected(std::string("Failed to write template file: No such file or directory (os error 2)")));
}

// Each override throws, so the failure arises whichever kind of dialog a command opens.
class ThrowingDialog final : public platform::FileDialog {
 public:
  std::optional<fs::path> pick_file(const std::vector<platform::FileFilter>&) override {
    throw std::runtime_error("no display");
  }
  std::optional<fs::path> save_file(const std::vector<platform::FileFilter>&, const std::string&) override {
    throw std::runtime_error("no display");
  }
  std::optional<std::vector<fs::path>> pick_files(const std::vector<platform::FileFilter>&) override {
    throw std::runtime_error("no display");
  }
  void save_file_async(const std::vector<platform::FileFilter>&, const std::string&,
                       std::function<void(std::optional<fs::path>)>) override {
    throw std::runtime_error("no display");
  }
};

// An exception from the dialog must come back as an ordinary error carrying its text, not escape
// from the command. "daily_standup" exists, so the export gets past the lookup and reaches the
// dialog.
TEST_F(TemplateFiles, AFailingDialogIsReported) {
  ThrowingDialog throwing;
  EXPECT_EQ(api_import_template(throwing, dirs.folders),
            std::unexpected(std::string("File dialog task failed: no display")));
  EXPECT_EQ(api_export_template("daily_standup", throwing, dirs.folders),
            std::unexpected(std::string("File dialog task failed: no display")));
}

}  // namespace
}  // namespace velmora::summary
