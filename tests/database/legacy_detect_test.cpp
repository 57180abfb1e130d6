// Finding a database of an earlier version: at a named path, below a picked folder, at
// the usual place of the data folder, and through the file dialog.
#include <filesystem>

#include <gtest/gtest.h>

#include "database/legacy_commands.h"
#include "db_test_support.h"
#include "platform/dialogs/file_dialog.h"

namespace velmora::database {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using velmora::testing::TempDir;
using velmora::testing::write_file;

TEST(LegacyDetect, DetectLegacyDatabaseTakesTheFirstTestThatHolds) {
  TempDir root;
  const fs::path r = root.path();
  write_file(r / "old.db", "not even a database");  // the extension decides, not the content
  write_file(r / "OLD.DB", "x");
  write_file(r / "notes.sqlite", "x");
  write_file(r / "archive.tar.db", "x");
  write_file(r / "both" / "meeting_minutes.db", "direct");
  write_file(r / "both" / "backend" / "meeting_minutes.db", "backend");
  write_file(r / "nested" / "backend" / "meeting_minutes.db", "backend");
  write_file(r / "deeper" / "x" / "backend" / "meeting_minutes.db", "too deep");
  fs::create_directories(r / "folder.db");
  fs::create_directories(r / "named" / "meeting_minutes.db");  // a folder, not a file

  struct Case {
    std::string selected;
    std::optional<std::string> answer;
  };
  const std::string base = r.string();
  const Case cases[] = {
      {base + "/old.db", base + "/old.db"},
      {base + "/./old.db", base + "/./old.db"},  // answered exactly as given
      {base + "/OLD.DB", std::nullopt},          // the extension test is case-sensitive
      {base + "/notes.sqlite", std::nullopt},
      {base + "/archive.tar.db", base + "/archive.tar.db"},
      {base + "/both", (r / "both" / "meeting_minutes.db").string()},
      {base + "/nested", (r / "nested" / "backend" / "meeting_minutes.db").string()},
      {base + "/deeper", std::nullopt},
      {base + "/folder.db", std::nullopt},
      {base + "/named", std::nullopt},
      {base + "/missing.db", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selected);
    EXPECT_EQ(detect_legacy_database(c.selected), c.answer);
  }
}

TEST(LegacyDetect, CheckHomebrewDatabase) {
  TempDir root;
  write_file(root / "minutes.db", std::string(1234, 'x'));
  write_file(root / "empty.db", "");
  fs::create_directories(root / "folder.db");
  LogCapture::get().clear();

  auto found = check_homebrew_database((root / "minutes.db").string());
  ASSERT_TRUE(found.has_value());
  core::Json json = *found;
  EXPECT_EQ(core::dump_json(json), R"({"exists":true,"size":1234})");

  EXPECT_EQ(check_homebrew_database((root / "empty.db").string()), std::nullopt);
  EXPECT_EQ(LogCapture::get().count("Found Homebrew database: " + (root / "empty.db").string() + " (0 bytes)"), 1u);
  EXPECT_EQ(LogCapture::get().count("Database file exists but is empty"), 1u);

  EXPECT_EQ(check_homebrew_database((root / "folder.db").string()), std::nullopt);
  EXPECT_EQ(check_homebrew_database((root / "missing.db").string()), std::nullopt);
  EXPECT_EQ(LogCapture::get().count("No database found at Homebrew location"), 2u);
}

TEST(LegacyDetect, CheckDefaultLegacyDatabaseLooksOnlyAtTheLegacyFile) {
  TempDir root;
  auto app = testing::make_app(root.path());
  const fs::path data = app->paths.data_dir;
  // The answer as JSON text, or the error.
  auto check = [&] {
    auto r = check_default_legacy_database(*app);
    return r ? core::dump_json(core::Json(r->has_value() ? core::Json(**r) : core::Json())) : "error: " + r.error();
  };
  EXPECT_EQ(check(), "null");
  write_file(data / kDatabaseFileName, "current");
  EXPECT_EQ(check(), "null");
  fs::create_directories(data / kLegacyDatabaseFileName);
  EXPECT_EQ(check(), "null");
  fs::remove(data / kLegacyDatabaseFileName);
  write_file(data / kLegacyDatabaseFileName, "old");
  EXPECT_EQ(check(), core::dump_json(core::Json((data / kLegacyDatabaseFileName).string())));

  core::AppHandle unknown;
  auto failed = check_default_legacy_database(unknown);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Failed to get app data dir: unknown path");
}

TEST(LegacyDetect, SelectLegacyDatabasePathAsksForDatabaseFiles) {
  LogCapture::get().clear();
  platform::FakeFileDialog dialog;
  dialog.push_answer(fs::path("/home/ann/old/meeting_minutes.db"));
  dialog.push_answer(std::nullopt);
  EXPECT_EQ(select_legacy_database_path(dialog), std::optional<std::string>("/home/ann/old/meeting_minutes.db"));
  EXPECT_EQ(select_legacy_database_path(dialog), std::nullopt);
  const std::vector<platform::FileFilter> expected = {{"Database Files", {"db"}}};
  ASSERT_EQ(dialog.calls().size(), 2u);
  for (const auto& call : dialog.calls()) EXPECT_EQ(call, expected);
  EXPECT_EQ(LogCapture::get().count("User cancelled file selection"), 1u);
}

}  // namespace
}  // namespace velmora::database
