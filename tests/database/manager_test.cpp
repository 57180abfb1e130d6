/*
 * Checks how the database manager opens, seeds, repairs, imports and closes a database, using
 * SQLite files in a temporary folder. The tests put files in place, call the manager and then look
 * at the data through its pool, at the files left on disk and at the captured log lines. The log
 * is shared by the whole process, so the fixture clears it before a test counts lines in it. The
 * repair tests pass their own connect function, which lets them count attempts or choose the error
 * of an attempt. The clean-up tests check that closing waits for connections in use and what
 * becomes of the write-ahead log.
 */
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "database/app_state.h"
#include "database/manager.h"
#include "db_test_support.h"

namespace velmora::database {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::make_app;
using testing::scalar_text;
using velmora::testing::read_file;
using velmora::testing::write_file;

// The app handle is built from `root`, and members are initialised in the order of their
// declaration, so `root` has to stay above `app`. They are destroyed in reverse, the app before
// its folder.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { LogCapture::get().clear(); }
  velmora::testing::TempDir root;
  std::shared_ptr<core::AppHandle> app = make_app(root.path());
  fs::path data() const { return app->paths.data_dir; }
  fs::path db() const { return data() / kDatabaseFileName; }
  fs::path legacy() const { return data() / kLegacyDatabaseFileName; }

  // A migrated database file with one meeting, closed again.
  void make_database(const fs::path& path, const std::string& title) {
    fs::create_directories(path.parent_path());
    // The second path is the legacy file to seed from. It names a file that the tests never
    // create, so the new database starts without foreign content.
    auto pool = DatabaseManager::connect(path.string(), (path.parent_path() / "none.db").string());
    ASSERT_TRUE(pool.has_value()) << pool.error().text();
    testing::exec_or_fail(*pool, "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m1', '" + title +
                                     "', '2025-01-01 00:00:00', '2025-01-01 00:00:00')");
    // When its last connection closes, SQLite moves the write-ahead log into the database file.
    // Callers copy or compare that one file afterwards, so the pool must not stay open.
    pool->close();
  }
};

TEST_F(ManagerTest, CreatesMissingFolderAndFreshWalDatabase) {
  auto manager = DatabaseManager::create(*app);
  ASSERT_TRUE(manager.has_value()) << manager.error().text();
  EXPECT_TRUE(fs::exists(db()));
  EXPECT_FALSE(fs::exists(legacy()));
  EXPECT_EQ(LogCapture::get().count("Creating database at " + db().string()), 1u);
  EXPECT_EQ(LogCapture::get().count("Legacy backend DB path: " + legacy().string()), 1u);
  EXPECT_EQ(LogCapture::get().count("Database opened successfully"), 1u);
  const auto& pool = manager->pool();
  // The number of compiled migrations; it has to be raised whenever one is added.
  EXPECT_EQ(scalar_text(pool, "SELECT COUNT(*) FROM _schema_migrations"), "15");
  // The connection settings of every pooled connection.
  EXPECT_EQ(scalar_text(pool, "PRAGMA journal_mode"), "wal");
  // 1 is SQLite's NORMAL level. Unlike the WAL mode, which is stored in the file, this setting and
  // the two below belong to a connection and have to be set again on each new one.
  EXPECT_EQ(scalar_text(pool, "PRAGMA synchronous"), "1");
  EXPECT_EQ(scalar_text(pool, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(scalar_text(pool, "PRAGMA busy_timeout"), "10000");
}

TEST_F(ManagerTest, SeedsFromLegacyFileOnlyWhenTheDatabaseIsMissing) {
  make_database(legacy(), "from legacy");
  auto legacy_bytes = read_file(legacy());
  {
    auto manager = DatabaseManager::create(*app);
    ASSERT_TRUE(manager.has_value()) << manager.error().text();
    EXPECT_EQ(scalar_text(manager->pool(), "SELECT title FROM meetings"), "from legacy");
    manager->pool().close();
  }
  EXPECT_EQ(LogCapture::get().count("Copying database from " + legacy().string() + " to " + db().string()), 1u);
  EXPECT_EQ(read_file(legacy()), legacy_bytes);

  // Both present: the legacy file is ignored.
  make_database(data() / "other.db", "other");
  // The legacy file now holds a different title. If it were copied a second time, the query below
  // would return "other".
  fs::copy_file(data() / "other.db", legacy(), fs::copy_options::overwrite_existing);
  auto again = DatabaseManager::create(*app);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(scalar_text(again->pool(), "SELECT title FROM meetings"), "from legacy");
}

// The error for a file that is no database contains neither "malformed" nor "corrupt", so the
// repair is not started and the content stays untouched.
TEST_F(ManagerTest, TextFileIsNotRepairedAndStaysInPlace) {
  write_file(db(), "just some notes, not a database\n");
  auto manager = DatabaseManager::create(*app);
  ASSERT_FALSE(manager.has_value());
  EXPECT_EQ(manager.error().text(), "error returned from database: (code: 26) file is not a database");
  EXPECT_EQ(read_file(db()), "just some notes, not a database\n");
  EXPECT_EQ(LogCapture::get().count("Attempting recovery"), 0u);
  EXPECT_EQ(LogCapture::get().count("Database connection failed: error returned from database"), 1u);
}

TEST_F(ManagerTest, DamagedDatabaseKeepsItsWalAsideRetriesOnceAndReturnsTheSecondError) {
  make_database(db(), "damaged");
  fs::path wal = data() / (std::string(kDatabaseFileName) + "-wal");
  fs::path shm = data() / (std::string(kDatabaseFileName) + "-shm");
  // Another connection commits a row into the write-ahead log and stays open, so the
  // log is neither checkpointed nor removed by SQLite when the manager's connections
  // close.
  auto holder = Connection::open(db(), {});
  ASSERT_TRUE(holder.has_value());
  // With automatic checkpoints off, the committed update stays in the log and does not reach the
  // database file. That gives the repair a log with data that would be lost if it were deleted.
  ASSERT_TRUE((*holder)->execute_script("PRAGMA wal_autocheckpoint = 0; "
                                        "UPDATE meetings SET title = 'committed in the log' WHERE id = 'm1';")
                  .has_value());
  ASSERT_GT(fs::file_size(wal), 0u);
  std::string wal_bytes = read_file(wal);
  {
    // Break the schema page's b-tree header in the database file itself.
    std::fstream f(db(), std::ios::in | std::ios::out | std::ios::binary);
    // SQLite's file header takes the first 100 bytes, and the b-tree header of page one follows
    // it. Overwriting just that part leaves the signature at the start valid, so the error is
    // "malformed" and not "not a database", and the repair runs.
    f.seekp(100);
    f.write("\xff\xff\xff\xff\xff\xff\xff\xff", 8);
  }
  // A file kept by an earlier repair is never overwritten.
  auto earlier = damaged_wal_name(wal, std::chrono::system_clock::now(), 1);
  write_file(earlier, "kept before");

  int attempts = 0;
  ManagerOptions options;
  // Counts the attempts and passes them on to the real connect function, so the errors in this
  // test come from SQLite itself.
  options.connect = [&](const std::string& d, const std::string& l, const PoolOptions& p) {
    ++attempts;
    return DatabaseManager::connect(d, l, p);
  };
  auto manager = DatabaseManager::create(*app, options);
  ASSERT_FALSE(manager.has_value());
  // One normal attempt and one retry after the log is set aside. The second failure is final, so a
  // database that is beyond repair does not cause an endless loop.
  EXPECT_EQ(attempts, 2);
  EXPECT_NE(manager.error().text().find("database disk image is malformed"), std::string::npos)
      << manager.error().text();
  // The retry may start a new, empty log; the old frames are only in the kept file.
  EXPECT_TRUE(!fs::exists(wal) || read_file(wal) != wal_bytes);
  EXPECT_EQ(read_file(earlier), "kept before");
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(data())) {
    if (e.path().filename().string().starts_with(std::string(kDatabaseFileName) + "-wal.damaged-")) kept.push_back(e.path());
  }
  // The file planted above and the log moved by this repair. One file would mean that the planted
  // one was overwritten or that the log was not kept.
  ASSERT_EQ(kept.size(), 2u);
  // The order of a directory listing is not specified, so the new file is found by ruling out the
  // planted one.
  auto moved = kept[0] == earlier ? kept[1] : kept[0];
  EXPECT_EQ(read_file(moved), wal_bytes);
  EXPECT_EQ(LogCapture::get().count("Moved orphaned WAL file aside: " + wal.string() + " (kept as " + moved.string()),
            1u);
  // The shared-memory file is an index that SQLite rebuilds from the log, so it can be deleted,
  // whereas the log holds committed rows and has to be kept.
  EXPECT_EQ(LogCapture::get().count("Removed orphaned SHM file: " + shm.string()), 1u);
  EXPECT_EQ(LogCapture::get().count("Retrying database connection after WAL cleanup..."), 1u);
  EXPECT_EQ(LogCapture::get().count("Database connection failed even after WAL cleanup: "), 1u);
  EXPECT_TRUE(fs::exists(db()));
}

TEST_F(ManagerTest, RepairSucceedsWhenTheRetryOpens) {
  fs::create_directories(data());
  fs::path wal = data() / (std::string(kDatabaseFileName) + "-wal");
  fs::path shm = data() / (std::string(kDatabaseFileName) + "-shm");
  // The content does not matter, because the first attempt below fails without touching the files;
  // they just have to exist for the repair to clear them.
  write_file(wal, "w");
  write_file(shm, "s");
  int attempts = 0;
  ManagerOptions options;
  options.connect = [&](const std::string& d, const std::string& l, const PoolOptions& p)
      -> std::expected<SqlitePool, DatabaseError> {
    // A made-up failure for the first attempt. Its text contains "malformed", which starts the
    // repair; the retry then reaches the real connect function and creates a new database.
    if (++attempts == 1) return std::unexpected(DatabaseError::sqlite(11, "database disk image is malformed"));
    // Checked inside the callback to fix the order: both files have to be gone before the retry
    // opens the database, not merely by the time `create` returns.
    EXPECT_FALSE(fs::exists(wal));
    EXPECT_FALSE(fs::exists(shm));
    return DatabaseManager::connect(d, l, p);
  };
  auto manager = DatabaseManager::create(*app, options);
  ASSERT_TRUE(manager.has_value()) << manager.error().text();
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(LogCapture::get().count("Database opened successfully after WAL recovery"), 1u);
  EXPECT_EQ(LogCapture::get().count("Removed orphaned SHM file: " + shm.string()), 1u);
}

// The decision rests on the message text and is case-sensitive. All cases use the same error code,
// so the code cannot be what makes the difference.
TEST_F(ManagerTest, RepairStartsOnlyOnLowerCaseMalformedOrCorrupt) {
  struct Case {
    std::string message;
    int expected_attempts;
  };
  const Case cases[] = {
      {"database disk image is malformed", 2},
      {"something corrupt happened", 2},
      {"Malformed input", 1},
      {"CORRUPT", 1},
      {"disk I/O error", 1},
  };
  for (const auto& c : cases) {
    int attempts = 0;
    ManagerOptions options;
    options.connect = [&](const std::string&, const std::string&, const PoolOptions&)
        -> std::expected<SqlitePool, DatabaseError> {
      // Since this function always fails, the count shows the path taken: 1 without a repair and 2
      // with one. There is no log file here, and the retry takes place all the same.
      ++attempts;
      return std::unexpected(DatabaseError::sqlite(1, c.message));
    };
    auto manager = DatabaseManager::create(*app, options);
    ASSERT_FALSE(manager.has_value());
    EXPECT_EQ(attempts, c.expected_attempts) << c.message;
    // `message()` is the bare SQLite text, without the "error returned from database" prefix that
    // `text()` puts in front of it.
    EXPECT_EQ(manager.error().message(), c.message);
  }
}

TEST_F(ManagerTest, UnknownDataFolderAndMissingLegacyChoiceFail) {
  // A handle made by default has no data folder, so `create` has to fail before it touches the
  // disk.
  core::AppHandle no_folder;
  auto r = DatabaseManager::create(no_folder);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "failed to get app data dir");

  auto imported = DatabaseManager::new_from_legacy(*app, (root.path() / "missing.db").string());
  ASSERT_FALSE(imported.has_value());
  EXPECT_EQ(imported.error().kind(), DatabaseError::Kind::Io);
  EXPECT_TRUE(imported.error().text().starts_with("error communicating with database: ")) << imported.error().text();
  // A failed import must not leave an empty database, since the next start would take it for a
  // finished setup.
  EXPECT_FALSE(fs::exists(db()));
}

// The chosen file takes two steps: it is copied to the legacy path, and the missing database is
// then seeded from there. Both the legacy copy and the opened data are therefore checked.
TEST_F(ManagerTest, NewFromLegacyCopiesTheChosenFileAndOpensIt) {
  fs::path chosen = root.path() / "elsewhere" / "old.db";
  make_database(chosen, "imported");
  auto manager = DatabaseManager::new_from_legacy(*app, chosen.string());
  ASSERT_TRUE(manager.has_value()) << manager.error().text();
  EXPECT_TRUE(fs::exists(legacy()));
  EXPECT_EQ(scalar_text(manager->pool(), "SELECT title FROM meetings"), "imported");
  EXPECT_EQ(LogCapture::get().count("Copying legacy database from " + chosen.string() + " to " + legacy().string()), 1u);
}

TEST_F(ManagerTest, FirstRegisteredAppStateStaysInForce) {
  auto first = DatabaseManager::create(*app);
  auto second = DatabaseManager::create(*app);
  ASSERT_TRUE(first.has_value() && second.has_value());
  // Both pools open the same file, so their path texts are equal and would prove nothing. The
  // address tells them apart, and it also shows that the registered state shares the first pool
  // and does not open another.
  const auto* first_pool_path = &first->pool().path();
  manage_app_state(*app, *first);
  manage_app_state(*app, *second);
  auto state = app->state.get<AppState>();
  ASSERT_TRUE(state);
  EXPECT_EQ(&state->pool().path(), first_pool_path);
  // The second pool still serves its own holder.
  EXPECT_EQ(scalar_text(second->pool(), "SELECT COUNT(*) FROM meetings"), "0");
}

TEST_F(ManagerTest, CleanupCheckpointsWaitsForConnectionsInUseAndThenRefuses) {
  auto manager = DatabaseManager::create(*app);
  ASSERT_TRUE(manager.has_value());
  manage_app_state(*app, *manager);
  const auto& pool = manager->pool();
  testing::exec_or_fail(pool, "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('a', 'b', 'c', 'd')");
  fs::path wal = data() / (std::string(kDatabaseFileName) + "-wal");

  // Held on purpose, so that the clean-up has a connection to wait for. It runs in its own thread
  // because it blocks until this one is returned.
  auto held = pool.acquire();
  ASSERT_TRUE(held.has_value());
  std::atomic<bool> finished{false};
  std::thread cleaner([&] {
    cleanup_database_on_exit(*app);
    finished = true;
  });
  // The clean-up cannot finish while a connection is out.
  while (!pool.is_closed()) std::this_thread::yield();
  // The loop above waits until the clean-up has begun closing the pool. Without it, an unfinished
  // clean-up could simply mean that the thread had not started. The pause then gives it time to
  // finish too early, if it were going to.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(finished.load());
  { auto done = std::move(*held); }
  // The connection was moved into the block above and returned at its end. This replaces the
  // emptied holder with an error, so `held` no longer contains a connection object.
  held = std::unexpected(DatabaseError::pool_closed());
  cleaner.join();
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(pool.size(), 0u);
  // SQLite may remove the log on closing or leave it empty. Either way no data is left outside the
  // database file.
  EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0);
  auto refused = pool.acquire();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), DatabaseError::Kind::PoolClosed);
  for (const char* line : {"Starting database cleanup...", "WAL checkpoint completed successfully",
                           "Database connection pool closed", "Database cleanup completed successfully"}) {
    EXPECT_EQ(LogCapture::get().count(line), 1u) << line;
  }
  // The data is in the database file itself.
  auto reopened = DatabaseManager::create(*app);
  EXPECT_EQ(scalar_text(reopened->pool(), "SELECT title FROM meetings WHERE id = 'a'"), "b");
}

TEST_F(ManagerTest, CheckpointKeptFromTheLogByAReaderIsWarnedAsIncomplete) {
  make_database(db(), "t");
  PoolOptions options;
  // A short wait, since the checkpoint is expected to give up here; the usual timeout of ten
  // seconds would just slow the test down.
  options.busy_timeout_ms = 50;
  auto pool = SqlitePool::open(db(), options);
  ASSERT_TRUE(pool.has_value()) << pool.error().text();
  testing::exec_or_fail(*pool, "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('a', 'b', 'c', 'd')");
  // Another process reads the database and keeps its read transaction open.
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db().c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // BEGIN alone takes no lock in SQLite; it is the SELECT that starts the read transaction.
  // Without it the reader would not hold up the checkpoint.
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT COUNT(*) FROM meetings;", nullptr, nullptr, nullptr), SQLITE_OK);

  // An incomplete checkpoint must not stop the clean-up: the pool is still closed, and a warning
  // takes the place of the success line.
  DatabaseManager(*pool).cleanup();
  EXPECT_EQ(LogCapture::get().count("WAL checkpoint incomplete (non-fatal): the database was busy; "), 1u);
  EXPECT_EQ(LogCapture::get().count("WAL checkpoint completed successfully"), 0u);
  EXPECT_EQ(LogCapture::get().count("Database connection pool closed"), 1u);
  sqlite3_close(reader);
}

TEST_F(ManagerTest, CleanupWithoutAppStateOnlyWarns) {
  // Nothing was registered, so there is no pool to close; the call has to return with a warning
  // and not fail on the missing state.
  cleanup_database_on_exit(*app);
  EXPECT_EQ(LogCapture::get().count("AppState not available for database cleanup (likely first launch)"), 1u);
}

}  // namespace
}  // namespace velmora::database
