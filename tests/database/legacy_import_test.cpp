// Creating the database from the page: `initialize_fresh_database` and the checked
// import of `import_and_initialize_database`, on real SQLite files.
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "core/events.h"
#include "database/app_state.h"
#include "database/first_launch_commands.h"
#include "database/migrations/migrator.h"
#include "database/sqlite.h"
#include "db_test_support.h"

namespace velmora::database {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LogCapture;
using testing::scalar_text;
using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;

// A database as an earlier version left it: the first three migrations only, its own
// settings and one meeting, rollback-journal mode.
void make_older_database(const fs::path& path) {
  // SQLite can create a database file but not the folder around it, and callers pass paths such as
  // "old install" that do not exist yet.
  fs::create_directories(path.parent_path());
  Connection::OpenOptions options;
  options.create = true;
  // Without the usual connection settings the file keeps SQLite's default journal mode. Once
  // closed, all its content is in the one file, so tests can compare it byte for byte.
  options.configure = false;
  auto conn = Connection::open(path, options);
  ASSERT_TRUE(conn.has_value()) << conn.error().text();
  // A fatal assertion in a helper returns from the helper, not from the calling test, which then
  // goes on with whatever file was left.
  ASSERT_TRUE(run_migrations(**conn, compiled_migrations().first(3)).has_value());
  // The provider and model here differ from the defaults that a fresh database gets, so a test can
  // tell whether the settings row was kept or overwritten.
  auto filled = (*conn)->execute_script(R"sql(
    INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m1', 'Kick-off', '2025-01-01 00:00:00', '2025-01-01 00:00:00');
    INSERT INTO settings (id, provider, model, whisperModel) VALUES ('1', 'openai', 'gpt-4o', 'large-v3');
  )sql");
  ASSERT_TRUE(filled.has_value()) << filled.error().text();
}

// "ok", or the error text.
std::string outcome(const std::expected<void, std::string>& r) { return r ? "ok" : r.error(); }

// Takes the last entry of the compiled list, which therefore has to be in ascending order of
// version. The result is text because it is compared with what `scalar_text` returns for
// MAX(version).
std::string latest_version() { return std::to_string(compiled_migrations().back().version); }

// Every entry of the folder, by name.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  // With an error code the iterator does not throw: a missing folder gives an empty set, the same
  // result as an empty folder. The tests that expect nothing to be left behind accept either.
  for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  return names;
}

// Pairs the two files that share the data folder: the database in use and the legacy copy it can
// be seeded from. The app, the event sink and the folders come from the base fixture.
class FirstLaunchCommandsTest : public testing::AppInTempFolder {
 protected:
  fs::path db() const { return data() / kDatabaseFileName; }
  fs::path legacy() const { return data() / kLegacyDatabaseFileName; }
  // Gives a null pointer as long as no state is registered, which is how the failure tests check
  // that a failed call registered nothing.
  std::shared_ptr<AppState> state() const { return app->state.get<AppState>(); }
  std::size_t initialized_events() const { return sink->events_named(kDatabaseInitializedEvent).size(); }
};

TEST_F(FirstLaunchCommandsTest, FreshDatabaseWithDefaultModels) {
  EXPECT_EQ(check_first_launch(*app), true);
  ASSERT_EQ(outcome(initialize_fresh_database(*app)), "ok");
  EXPECT_EQ(check_first_launch(*app), false);
  ASSERT_TRUE(state());
  const auto& pool = state()->pool();
  // In SQL, joining text with NULL makes the whole result NULL. IFNULL turns the unset endpoint
  // into a visible word, so the other three values can still be compared.
  EXPECT_EQ(scalar_text(pool, "SELECT provider || '|' || model || '|' || whisperModel || '|' || IFNULL(ollamaEndpoint, "
                              "'NULL') FROM settings WHERE id = '1'"),
            "builtin-ai|gemma4:e2b|large-v3|NULL");
  EXPECT_EQ(scalar_text(pool, "SELECT provider || '|' || model FROM transcript_settings WHERE id = '1'"),
            "parakeet|parakeet-tdt-0.6b-v3-int8");
  EXPECT_EQ(scalar_text(pool, "SELECT MAX(version) FROM _schema_migrations"), latest_version());
  auto events = sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "database-initialized");
  // No window is named and the payload is null, so the event carries nothing but its name.
  EXPECT_FALSE(events[0].window.has_value());
  EXPECT_TRUE(events[0].payload.is_null());
  EXPECT_EQ(LogCapture::get().count("Fresh database initialized successfully with default models"), 1u);
  EXPECT_FALSE(fs::exists(legacy()));
}

// Two steps are told apart here. The database is first copied from the legacy file, which brings
// the meeting, and then the default models are written over the settings row that came with it.
TEST_F(FirstLaunchCommandsTest, FreshDatabaseSeedsFromALegacyFileAndThenWritesTheDefaults) {
  make_older_database(legacy());
  ASSERT_EQ(check_first_launch(*app), true);
  ASSERT_EQ(outcome(initialize_fresh_database(*app)), "ok");
  const auto& pool = state()->pool();
  EXPECT_EQ(scalar_text(pool, "SELECT title FROM meetings"), "Kick-off");
  EXPECT_EQ(scalar_text(pool, "SELECT provider || '|' || model FROM settings WHERE id = '1'"), "builtin-ai|gemma4:e2b");
}

// An unusable seed file (after a failed import of it, say) is set aside and kept; the
// fresh database starts empty instead of failing every time.
TEST_F(FirstLaunchCommandsTest, FreshDatabaseSetsAsideASeedThatIsNoDatabase) {
  // The length 16 takes in the terminating zero after the 15 visible characters, which completes
  // SQLite's file signature. With 4080 filler bytes the file is 4096 bytes long: it passes for a
  // database by its first bytes and fails further on.
  const std::string cases[] = {"not a database", std::string("SQLite format 3", 16) + std::string(4080, '\x5a')};
  for (const auto& content : cases) {
    // 14 characters cover the whole of the first text and stop before the zero byte and the filler
    // of the second, so the trace stays readable.
    SCOPED_TRACE(content.substr(0, 14));
    TempDir other;
    // A separate app and folder per case, because a successful call registers its state and leaves
    // a database behind, and the next case would then no longer be a first launch.
    auto fresh = testing::make_app(other.path());
    fresh->events = sink;
    const fs::path seed = fresh->paths.data_dir / kLegacyDatabaseFileName;
    write_file(seed, content);
    ASSERT_EQ(outcome(initialize_fresh_database(*fresh)), "ok");
    auto made = fresh->state.get<AppState>();
    ASSERT_TRUE(made);
    EXPECT_EQ(scalar_text(made->pool(), "SELECT COUNT(*) FROM meetings"), "0");
    EXPECT_FALSE(fs::exists(seed));
    // Comparing the full content shows that the seed was renamed as it was, not rewritten or cut
    // short.
    EXPECT_EQ(read_file(seed.string() + ".unreadable"), content);
    for (const auto& name : entries(fresh->paths.data_dir)) EXPECT_FALSE(name.starts_with(".legacy-import")) << name;
    EXPECT_EQ(check_first_launch(*fresh), false);
  }
}

// A repeated call keeps the registered state object, yet still writes the default models and sends
// the event again. The models are changed by hand in between, so the second write can be seen.
TEST_F(FirstLaunchCommandsTest, FreshDatabaseAgainKeepsTheRegisteredStateAndOverwritesTheModels) {
  ASSERT_EQ(outcome(initialize_fresh_database(*app)), "ok");
  auto first = state();
  testing::exec_or_fail(first->pool(), "UPDATE settings SET provider = 'ollama', model = 'llama3' WHERE id = '1'");
  ASSERT_EQ(outcome(initialize_fresh_database(*app)), "ok");
  EXPECT_EQ(state(), first);
  EXPECT_EQ(scalar_text(first->pool(), "SELECT provider || '|' || model FROM settings WHERE id = '1'"),
            "builtin-ai|gemma4:e2b");
  EXPECT_EQ(initialized_events(), 2u);
}

TEST_F(FirstLaunchCommandsTest, FailedOpenRegistersNothing) {
  write_file(db(), "text, not a database");
  EXPECT_EQ(initialize_fresh_database(*app),
            std::unexpected(std::string(
                "Failed to initialize database: error returned from database: (code: 26) file is not a database")));
  EXPECT_FALSE(state());
  EXPECT_EQ(initialized_events(), 0u);
  EXPECT_EQ(LogCapture::get().count("Failed to initialize fresh database: error returned from database"), 1u);
}

TEST_F(FirstLaunchCommandsTest, ImportOfAnOlderDatabase) {
  fs::path chosen = root.path() / "old install" / "meeting_minutes.db";
  make_older_database(chosen);
  // Content and time are taken before the import, so that the comparisons below have something
  // independent of the code under test.
  const std::string chosen_bytes = read_file(chosen);
  const auto chosen_time = fs::last_write_time(chosen);

  ASSERT_EQ(outcome(import_and_initialize_database(*app, chosen.string())), "ok");
  ASSERT_TRUE(state());
  const auto& pool = state()->pool();
  EXPECT_EQ(scalar_text(pool, "SELECT title FROM meetings WHERE id = 'm1'"), "Kick-off");
  // The source stopped after three migrations, so reaching the latest version shows that the
  // import also upgraded the database.
  EXPECT_EQ(scalar_text(pool, "SELECT MAX(version) FROM _schema_migrations"), latest_version());
  // The imported database keeps its own settings.
  EXPECT_EQ(scalar_text(pool, "SELECT provider || '|' || model FROM settings WHERE id = '1'"), "openai|gpt-4o");
  EXPECT_EQ(initialized_events(), 1u);
  // The user's file was neither opened for writing nor changed; the data folder holds
  // an exact copy of it and the database, and no work files.
  EXPECT_EQ(read_file(chosen), chosen_bytes);
  EXPECT_EQ(fs::last_write_time(chosen), chosen_time);
  // The copy still has the bytes of the older version although the database is upgraded: the
  // migrations ran on the database file, not on the legacy copy.
  EXPECT_EQ(read_file(legacy()), chosen_bytes);
  for (const auto& name : entries(data())) EXPECT_FALSE(name.starts_with(".legacy-import")) << name;
  EXPECT_EQ(check_first_launch(*app), false);
}

// Files that are not databases fail the check; nothing is left in the data folder and
// the next start is still a first launch.
TEST_F(FirstLaunchCommandsTest, ImportOfFilesThatAreNotDatabasesLeavesNothingBehind) {
  std::string valid_header_then_junk = std::string("SQLite format 3", 16) + std::string(4080, '\x5a');
  // The expected error is compared as a prefix, since the damaged file may fail with different
  // SQLite messages while the other three give the full text.
  struct Case {
    const char* name;
    std::string content;
    std::string error;
  };
  // The empty file matters because SQLite itself opens a file of zero bytes as a new, empty
  // database. The import has to refuse it, or the user would get an empty database in place of the
  // chosen one.
  const Case cases[] = {
      {"text.db", "just some notes\n",
       "Failed to import database: error returned from database: (code: 26) file is not a database"},
      {"empty.db", "", "Failed to import database: error returned from database: (code: 26) file is not a database"},
      {"short.db", "SQLite", "Failed to import database: error returned from database: (code: 26) file is not a database"},
      {"damaged.db", valid_header_then_junk, "Failed to import database: error returned from database: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path chosen = root.path() / c.name;
    write_file(chosen, c.content);
    auto r = import_and_initialize_database(*app, chosen.string());
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    EXPECT_EQ(read_file(chosen), c.content);
    // The cases share one app and one data folder, so anything a failed import left behind would
    // also disturb the cases after it.
    EXPECT_EQ(entries(data()), std::set<std::string>{});
    EXPECT_FALSE(state());
    EXPECT_EQ(check_first_launch(*app), true);
  }
  EXPECT_EQ(initialized_events(), 0u);
}

TEST_F(FirstLaunchCommandsTest, ImportOfAMissingFileCreatesNoDatabase) {
  auto r = import_and_initialize_database(*app, (root.path() / "nowhere.db").string());
  EXPECT_EQ(r, std::unexpected(std::string(
                   "Failed to import database: error communicating with database: No such file or directory")));
  EXPECT_FALSE(fs::exists(db()));
  EXPECT_FALSE(fs::exists(legacy()));
  EXPECT_EQ(LogCapture::get().count("Failed to import legacy database: error communicating with database"), 1u);
}

// The page's default choice is `meeting_minutes.db` of the data folder itself.
TEST_F(FirstLaunchCommandsTest, ImportOfTheDefaultPathUsesTheFileInPlaceOfACopy) {
  // The chosen file is already at the place where the copy would go, so source and target are one
  // path. The import has to read it there without truncating or replacing it.
  make_older_database(legacy());
  const std::string bytes = read_file(legacy());
  ASSERT_TRUE(import_and_initialize_database(*app, legacy().string()).has_value());
  EXPECT_EQ(read_file(legacy()), bytes);
  EXPECT_EQ(scalar_text(state()->pool(), "SELECT title FROM meetings"), "Kick-off");
  EXPECT_EQ(initialized_events(), 1u);
}

TEST_F(FirstLaunchCommandsTest, FailedImportOfTheDefaultPathKeepsTheFile) {
  write_file(legacy(), "not a database");
  auto r = import_and_initialize_database(*app, legacy().string());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(read_file(legacy()), "not a database");
  // Removing the copy after a failed import must not happen here, since the file at the legacy
  // path is the user's own.
  EXPECT_EQ(entries(data()), std::set<std::string>{kLegacyDatabaseFileName});
}

TEST_F(FirstLaunchCommandsTest, ImportBesideAnExistingDatabaseReplacesOnlyTheLegacyCopy) {
  ASSERT_EQ(outcome(initialize_fresh_database(*app)), "ok");
  testing::exec_or_fail(state()->pool(), "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('cur', "
                                          "'Current', '2025-02-01 00:00:00', '2025-02-01 00:00:00')");
  write_file(legacy(), "an older copy");
  fs::path chosen = root.path() / "chosen.db";
  make_older_database(chosen);

  // A second app on the same folder has no registered state, so it goes through the whole import
  // although the first app has already created the database there.
  auto other = testing::make_app(root.path());
  other->events = sink;
  ASSERT_TRUE(import_and_initialize_database(*other, chosen.string()).has_value());
  EXPECT_EQ(read_file(legacy()), read_file(chosen));
  // The meeting "m1" of the chosen file is absent: an existing database is opened as it is, and
  // the legacy copy serves as a seed just when there is none.
  EXPECT_EQ(scalar_text(other->state.get<AppState>()->pool(), "SELECT GROUP_CONCAT(id) FROM meetings"), "cur");
}

// When the database step itself fails after the check, the copies this call made are
// removed and what was there before stays.
TEST_F(FirstLaunchCommandsTest, ImportThatCannotOpenTheDatabaseRemovesOnlyItsOwnCopies) {
  // The chosen file is good, so the check passes and the failure comes later, when this current
  // database is opened.
  write_file(db(), "a damaged current database");
  fs::path chosen = root.path() / "good.db";
  make_older_database(chosen);
  auto r = import_and_initialize_database(*app, chosen.string());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Failed to import database: error returned from database: (code: 26) file is not a database");
  EXPECT_EQ(read_file(db()), "a damaged current database");
  // The legacy copy was not there before the call, so it has to be gone again, while the damaged
  // database stays for the user.
  EXPECT_EQ(entries(data()), std::set<std::string>{kDatabaseFileName});
  EXPECT_FALSE(state());
}

}  // namespace
}  // namespace velmora::database
