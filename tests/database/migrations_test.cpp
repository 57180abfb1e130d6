/*
 * Runs the compiled migrations on SQLite files and compares the outcome with two hand-kept
 * references: the final column layout and the checksum of each migration text. Databases in
 * earlier or damaged states are made by applying part of the list or by editing the bookkeeping
 * table, and are then opened again so that the migrator has to upgrade or refuse them. The
 * `_schema_migrations` table links the two steps, as it records what has been applied and with
 * which checksum. A new migration therefore needs an entry in the checksum list, an updated layout
 * if it changes one, and higher counts in several tests.
 */
#include <map>

#include <sqlite3.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "database/migrations/migrator.h"
#include "db_test_support.h"

namespace velmora::database {
namespace {

using testing::exec_or_fail;
using testing::open_test_database;
using testing::scalar_text;

// Two lower-case digits per byte, with a leading zero where needed (10 becomes "0a"), so 48 bytes
// give 96 characters that can be compared with the pinned texts.
std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// "name|type|notnull|default|pk" for every column, in table order.
std::vector<std::string> columns_of(const SqlitePool& pool, const std::string& table) {
  std::vector<std::string> out;
  auto rows = pool.fetch_all(fmt::format("PRAGMA table_info({})", table));
  EXPECT_TRUE(rows.has_value());
  for (const auto& row : *rows) {
    auto text = [&](const char* col) {
      // The value may be text or an integer, and anything else, SQL NULL included, becomes empty
      // text. A column without a default therefore shows as nothing between two bars, as in
      // "id|TEXT|0||1".
      const auto* v = row.find(col);
      if (auto* s = std::get_if<std::string>(v)) return *s;
      if (auto* i = std::get_if<std::int64_t>(v)) return std::to_string(*i);
      return std::string();
    };
    out.push_back(fmt::format("{}|{}|{}|{}|{}", text("name"), text("type"), text("notnull"), text("dflt_value"),
                              text("pk")));
  }
  return out;
}

// The layout expected after the last migration. Defaults are written as SQLite reports them, as
// SQL source, so a text default keeps its quotes ('none'). The last field is the position in the
// primary key, or 0 outside it. A TEXT primary key shows 0 for "notnull" unless NOT NULL was
// declared as well, which is why `meeting_notes` differs from `meetings`.
const std::map<std::string, std::vector<std::string>>& final_schema() {
  static const std::map<std::string, std::vector<std::string>> schema = {
      {"meetings",
       {"id|TEXT|0||1", "title|TEXT|1||0", "created_at|TEXT|1||0", "updated_at|TEXT|1||0", "folder_path|TEXT|0||0"}},
      {"transcripts",
       {"id|TEXT|0||1", "meeting_id|TEXT|1||0", "transcript|TEXT|1||0", "timestamp|TEXT|1||0", "summary|TEXT|0||0",
        "action_items|TEXT|0||0", "key_points|TEXT|0||0", "audio_start_time|REAL|0||0", "audio_end_time|REAL|0||0",
        "duration|REAL|0||0", "speaker|TEXT|0||0"}},
      {"summary_processes",
       {"meeting_id|TEXT|0||1", "status|TEXT|1||0", "created_at|TEXT|1||0", "updated_at|TEXT|1||0",
        "error|TEXT|0||0", "result|TEXT|0||0", "start_time|TEXT|0||0", "end_time|TEXT|0||0",
        "chunk_count|INTEGER|0|0|0", "processing_time|REAL|0|0.0|0", "metadata|TEXT|0||0",
        "result_backup|TEXT|0||0", "result_backup_timestamp|TEXT|0||0"}},
      {"transcript_chunks",
       {"meeting_id|TEXT|0||1", "meeting_name|TEXT|0||0", "transcript_text|TEXT|1||0", "model|TEXT|1||0",
        "model_name|TEXT|1||0", "chunk_size|INTEGER|0||0", "overlap|INTEGER|0||0", "created_at|TEXT|1||0"}},
      {"settings",
       {"id|TEXT|0||1", "provider|TEXT|1||0", "model|TEXT|1||0", "whisperModel|TEXT|1||0", "groqApiKey|TEXT|0||0",
        "openaiApiKey|TEXT|0||0", "anthropicApiKey|TEXT|0||0", "ollamaApiKey|TEXT|0||0",
        "openRouterApiKey|TEXT|0||0", "ollamaEndpoint|TEXT|0||0", "customOpenAIConfig|TEXT|0||0",
        "geminiApiKey|TEXT|0||0", "ledgerlyUrl|TEXT|0||0", "ledgerlyApiKey|TEXT|0||0",
        "ledgerlyEnabled|INTEGER|1|0|0", "ledgerlyAuthMode|TEXT|1|'none'|0", "ledgerlyAccountEmail|TEXT|0||0",
        "ledgerlyUserId|TEXT|0||0", "ledgerlyTokenExpiresAt|TEXT|0||0", "backendAuthToken|TEXT|0||0",
        "summarySystemPrompt|TEXT|0||0", "defaultTemplateId|TEXT|0||0"}},
      {"transcript_settings",
       {"id|TEXT|0||1", "provider|TEXT|1||0", "model|TEXT|1||0", "whisperApiKey|TEXT|0||0",
        "deepgramApiKey|TEXT|0||0", "elevenLabsApiKey|TEXT|0||0", "groqApiKey|TEXT|0||0",
        "openaiApiKey|TEXT|0||0"}},
      {"meeting_notes",
       {"meeting_id|TEXT|1||1", "notes_markdown|TEXT|0||0", "notes_json|TEXT|0||0", "created_at|TEXT|1||0",
        "updated_at|TEXT|1||0"}},
      {"crm_upload_queue",
       {"meeting_id|TEXT|0||1", "attempts|INTEGER|1|0|0", "last_attempt_at|TEXT|0||0", "last_error|TEXT|0||0",
        "next_retry_at|TEXT|0||0", "auth_failed|INTEGER|1|0|0", "failed_permanently|INTEGER|1|0|0",
        "created_at|TEXT|1||0"}},
      {"crm_upload_results",
       {"meeting_id|TEXT|0||1", "uploaded_at|TEXT|1||0", "transcript_id|TEXT|0||0", "contact_id|TEXT|0||0",
        "deal_id|INTEGER|0||0", "appointment_id|TEXT|0||0", "match_method|TEXT|0||0", "raw_response|TEXT|0||0"}},
      {"crm_meeting_contact_links",
       {"meeting_id|TEXT|0||1", "contact_id|TEXT|1||0", "display_name|TEXT|0||0", "email|TEXT|0||0",
        "phone|TEXT|0||0", "company_name|TEXT|0||0", "selected_at|TEXT|1||0"}},
      {"meeting_summary_context",
       {"meeting_id|TEXT|1||1", "attendees|TEXT|1|''|0", "extra_context|TEXT|1|''|0", "template_id|TEXT|0||0",
        "updated_at|TEXT|1||0"}},
      {"_schema_migrations",
       {"version|BIGINT|0||1", "description|TEXT|1||0", "installed_on|TIMESTAMP|1|CURRENT_TIMESTAMP|0",
        "success|BOOLEAN|1||0", "checksum|BLOB|1||0", "execution_time|BIGINT|1||0"}},
  };
  return schema;
}

// The released migration texts are frozen: these are their SHA-384 checksums.
const std::vector<std::pair<std::int64_t, std::string>>& pinned_checksums();

// One row of the bookkeeping table. The size of the checksum is kept beside its hex form, so that
// a wrong length can be told from a wrong value.
struct MigrationRow {
  std::int64_t version;
  std::string description;
  std::int64_t success;
  std::string checksum_hex;
  std::size_t checksum_size;
  std::int64_t execution_time;
};

// Reads the rows in ascending order of version, which lets the caller pair them by index with the
// compiled and the pinned lists. `std::get` throws if a column holds another type, so a row with
// an unexpected type ends the test.
std::vector<MigrationRow> bookkeeping(const SqlitePool& pool) {
  std::vector<MigrationRow> out;
  auto rows = pool.fetch_all(
      "SELECT version, description, success, checksum, execution_time FROM _schema_migrations ORDER BY version");
  EXPECT_TRUE(rows.has_value()) << rows.error().text();
  for (const auto& r : *rows) {
    const auto& sum = std::get<Blob>(*r.find("checksum"));
    out.push_back({std::get<std::int64_t>(*r.find("version")), std::get<std::string>(*r.find("description")),
                   std::get<std::int64_t>(*r.find("success")), hex(sum), sum.size(),
                   std::get<std::int64_t>(*r.find("execution_time"))});
  }
  return out;
}

class MigrationsTest : public ::testing::Test {
 protected:
  // `raw()` and `open_test_database(dir.path())` reach the same file in this folder. Tests use the
  // first to prepare a state and the second to upgrade it.
  velmora::testing::TempDir dir;
  std::string db_path() const { return (dir.path() / kDatabaseFileName).string(); }
  std::string legacy_path() const { return (dir.path() / kLegacyDatabaseFileName).string(); }
  // A raw connection on a new or existing file, without migrations.
  std::unique_ptr<Connection> raw() {
    // The default options apply the usual connection settings but run no migrations, so a test
    // decides for itself which ones the file has.
    Connection::OpenOptions o;
    o.create = true;
    auto c = Connection::open(db_path(), o);
    EXPECT_TRUE(c.has_value()) << c.error().text();
    return std::move(*c);
  }
};

TEST_F(MigrationsTest, FreshDatabaseReachesFinalSchemaWithPinnedChecksums) {
  auto pool = open_test_database(dir.path());
  auto rows = bookkeeping(pool);
  // Fatal on purpose, because the loop below uses these positions to index the other two lists.
  ASSERT_EQ(rows.size(), 15u);
  const auto& pinned = pinned_checksums();
  auto compiled = compiled_migrations();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].version, pinned[i].first);
    EXPECT_EQ(rows[i].version, compiled[i].version);
    EXPECT_EQ(rows[i].description, compiled[i].description);
    EXPECT_EQ(rows[i].success, 1);
    // SHA-384 gives 384 bits, which is 48 bytes.
    EXPECT_EQ(rows[i].checksum_size, 48u);
    // A changed text would not just fail here: databases that have already applied the migration
    // would refuse to open, as the test on changed migrations shows.
    EXPECT_EQ(rows[i].checksum_hex, pinned[i].second) << "migration " << rows[i].version << " text changed";
    EXPECT_GE(rows[i].execution_time, 0);
  }

  std::vector<std::string> tables;
  // The full list of tables is compared, so a helper table left over from a rebuild, such as
  // `settings_new`, would be noticed as well.
  auto table_rows = pool.fetch_all("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  ASSERT_TRUE(table_rows.has_value());
  for (const auto& r : *table_rows) {
    tables.push_back(std::get<std::string>(r.value(0)));
  }
  std::vector<std::string> expected_tables;
  for (const auto& [name, cols] : final_schema()) expected_tables.push_back(name);
  // Sorted by byte value, like SQLite's default ORDER BY; the underscore comes before the
  // lower-case letters, so `_schema_migrations` is first in both lists.
  std::sort(expected_tables.begin(), expected_tables.end());
  EXPECT_EQ(tables, expected_tables);
  for (const auto& [name, cols] : final_schema()) EXPECT_EQ(columns_of(pool, name), cols) << name;

  EXPECT_EQ(scalar_text(pool, "SELECT tbl_name FROM sqlite_master WHERE name = 'idx_meeting_notes_meeting_id'"),
            "meeting_notes");
  // Every table but the settings and bookkeeping ones refers to meetings, cascading.
  for (const auto& [name, cols] : final_schema()) {
    // Gives one row per column of a foreign key. An empty result means that the table refers to
    // nothing, and a single row means one key on one column.
    auto fk = pool.fetch_all(fmt::format("PRAGMA foreign_key_list({})", name));
    ASSERT_TRUE(fk.has_value());
    bool standalone = name == "meetings" || name == "settings" || name == "transcript_settings" ||
                      name == "_schema_migrations";
    if (standalone) {
      EXPECT_TRUE(fk->empty()) << name;
      continue;
    }
    // A new table that belongs to no meeting has to be added to the `standalone` condition above,
    // or it fails here with a count of 0.
    ASSERT_EQ(fk->size(), 1u) << name;
    const auto& row = (*fk)[0];
    EXPECT_EQ(std::get<std::string>(*row.find("table")), "meetings");
    EXPECT_EQ(std::get<std::string>(*row.find("from")), "meeting_id");
    EXPECT_EQ(std::get<std::string>(*row.find("to")), "id");
    EXPECT_EQ(std::get<std::string>(*row.find("on_delete")), "CASCADE");
  }
}

TEST_F(MigrationsTest, ReopeningCurrentDatabaseAppliesAndWritesNothing) {
  auto pool = open_test_database(dir.path());
  auto first = bookkeeping(pool);
  auto conn = pool.acquire();
  ASSERT_TRUE(conn.has_value());
  // The counter covers the rows changed through this one connection since it was opened. The
  // second run therefore has to use the same connection, or its writes would not show up in the
  // comparison.
  auto changes_before = sqlite3_total_changes64((*conn)->handle());
  ASSERT_TRUE(run_migrations(**conn).has_value());
  EXPECT_EQ(sqlite3_total_changes64((*conn)->handle()), changes_before);
  auto second = bookkeeping(pool);
  ASSERT_EQ(first.size(), second.size());
  // A migration that had been recorded again would probably carry a new duration, so equal times
  // support the unchanged counter.
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].execution_time, second[i].execution_time);
}

TEST_F(MigrationsTest, UnknownRecordedVersionIsKeptAndMissingOnesStillApplied) {
  auto conn = raw();
  auto all = compiled_migrations();
  // Four of the fifteen migrations are applied, which leaves eleven for the second run to find.
  ASSERT_TRUE(run_migrations(*conn, all.first(4)).has_value());
  // The version is higher than any compiled one. A migrator that merely compared with the highest
  // recorded version would take the database for current and skip the eleven missing migrations.
  // The one-byte checksum matches nothing, and there is no compiled text to compare it with.
  ASSERT_TRUE(conn->execute("INSERT INTO _schema_migrations (version, description, success, checksum, execution_time) "
                            "VALUES (29991231000000, 'from a later version', TRUE, x'00', 5)")
                  .has_value());
  ASSERT_TRUE(run_migrations(*conn).has_value());
  auto rows = conn->fetch_all("SELECT version, description, execution_time FROM _schema_migrations ORDER BY version");
  // Fifteen compiled migrations and the unknown one. It sorts last, so the two checks below can
  // read it from the back and see that it was not altered.
  ASSERT_EQ(rows->size(), 16u);
  EXPECT_EQ(std::get<std::string>(*rows->back().find("description")), "from a later version");
  EXPECT_EQ(std::get<std::int64_t>(*rows->back().find("execution_time")), 5);
}

// Both damages are made in the bookkeeping table alone, and the tables themselves stay intact. The
// refusal therefore rests on the recorded success flag and checksum, not on the state of the
// schema.
TEST_F(MigrationsTest, RefusesHalfAppliedOrChangedMigrations) {
  struct Case {
    const char* name;
    const char* damage;
    const char* expected;
  };
  const Case cases[] = {
      {"half applied", "UPDATE _schema_migrations SET success = FALSE WHERE version = 20251101000000",
       "migration 20251101000000 is partially applied; fix it and remove its row from `_schema_migrations`"},
      {"changed text", "UPDATE _schema_migrations SET checksum = x'0102' WHERE version = 20251006000000",
       "migration 20251006000000 was previously applied but has been modified"},
  };
  for (const auto& c : cases) {
    // A new folder for each case, since a database damaged for one case would be refused for that
    // reason in the next one too.
    velmora::testing::TempDir case_dir;
    {
      auto pool = open_test_database(case_dir.path());
      exec_or_fail(pool, c.damage);
      // The damaged rows are committed and the pool is closed before the file is opened again, so
      // the new pool has to read the record from disk.
      pool.close();
    }
    auto reopened = DatabaseManager::connect((case_dir.path() / kDatabaseFileName).string(),
                                             (case_dir.path() / kLegacyDatabaseFileName).string());
    ASSERT_FALSE(reopened.has_value()) << c.name;
    // The kind separates a refusal by the migrator from an error that SQLite reports while opening
    // the file.
    EXPECT_EQ(reopened.error().kind(), DatabaseError::Kind::Migrate) << c.name;
    EXPECT_EQ(reopened.error().text(), c.expected) << c.name;
  }
}

TEST_F(MigrationsTest, DatabaseStoppedAtMigrationSevenUpgradesAndKeepsItsRows) {
  {
    auto conn = raw();
    // The first seven of fifteen, so the later opening has to apply eight more on tables that
    // already hold rows.
    ASSERT_TRUE(run_migrations(*conn, compiled_migrations().first(7)).has_value());
    // The inserted columns include ones that `settings` and `transcripts` gained after the first
    // migration. A later rebuild of a table that forgot to copy one of them would lose the value
    // checked below.
    ASSERT_TRUE(conn->execute_script(R"sql(
      INSERT INTO meetings (id, title, created_at, updated_at, folder_path)
        VALUES ('m1', 'Weekly', '2025-11-12 09:00:00', '2025-11-12 09:00:00', '/tmp/m1');
      INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, speaker)
        VALUES ('t1', 'm1', 'hello', '00:01', 1.5, 'mic');
      INSERT INTO settings (id, provider, model, whisperModel, openRouterApiKey, ollamaEndpoint, customOpenAIConfig)
        VALUES ('1', 'ollama', 'llama3', 'large-v3', 'or-key', 'http://localhost:11434', NULL);
    )sql").has_value());
  }
  auto pool = open_test_database(dir.path());
  EXPECT_EQ(bookkeeping(pool).size(), 15u);
  EXPECT_EQ(scalar_text(pool, "SELECT title FROM meetings WHERE id = 'm1'"), "Weekly");
  EXPECT_EQ(scalar_text(pool, "SELECT speaker FROM transcripts WHERE id = 't1'"), "mic");
  EXPECT_EQ(scalar_text(pool, "SELECT openRouterApiKey FROM settings"), "or-key");
  // The row is older than this column, so its value comes from the column's default. Read as data
  // it is the bare word, without the quotes that the layout table shows.
  EXPECT_EQ(scalar_text(pool, "SELECT ledgerlyAuthMode FROM settings"), "none");
  EXPECT_EQ(scalar_text(pool, "SELECT ledgerlyEnabled FROM settings"), "0");
  EXPECT_EQ(scalar_text(pool, "SELECT COUNT(*) FROM meeting_summary_context"), "0");
}

TEST_F(MigrationsTest, SettingsWithAnExtraColumnFailsTheRebuildAndKeepsMigrationOne) {
  {
    auto conn = raw();
    // The table has nine columns where the first migration's own has eight. The rebuild copies all
    // of them and adds one more value: 8 + 1 fits the nine columns of `settings_new`, while 9 + 1
    // gives the ten values that the expected error names.
    ASSERT_TRUE(conn->execute_script(
                        "CREATE TABLE settings (id TEXT PRIMARY KEY, provider TEXT NOT NULL, model TEXT NOT NULL, "
                        "whisperModel TEXT NOT NULL, groqApiKey TEXT, openaiApiKey TEXT, anthropicApiKey TEXT, "
                        "ollamaApiKey TEXT, extra TEXT)")
                    .has_value());
  }
  auto r = DatabaseManager::connect(db_path(), legacy_path());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(),
            "while executing migration 20250920155811: error returned from database: (code: 1) table settings_new "
            "has 9 columns but 10 values were supplied");
  auto conn = raw();
  auto rows = conn->fetch_all("SELECT version FROM _schema_migrations");
  // Migrations are committed one at a time, so the first stays recorded when the second fails. A
  // later start then continues from there and does not begin again.
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(std::get<std::int64_t>(rows->front().value(0)), 20250916100000);
  // The failed migration left nothing behind.
  EXPECT_FALSE(conn->fetch_optional("SELECT name FROM sqlite_master WHERE name = 'settings_new'")->has_value());
}

TEST_F(MigrationsTest, LegacyTablesWithoutBookkeepingPassMigrationOne) {
  {
    auto conn = raw();
    // Runs the text of the first migration directly, so its tables exist but no bookkeeping table
    // records it.
    ASSERT_TRUE(conn->execute_script(std::string(compiled_migrations()[0].sql)).has_value());
    // The insert names no columns, so it has to match the four that `meetings` has after the first
    // migration; `folder_path` is added later.
    ASSERT_TRUE(conn->execute_script("INSERT INTO meetings VALUES ('old', 'Old meeting', '2025-09-01', '2025-09-01')")
                    .has_value());
  }
  auto pool = open_test_database(dir.path());
  // The migrator knows nothing of the existing tables and runs the first migration again. That has
  // to succeed without touching them, so that it is recorded along with the other fourteen.
  EXPECT_EQ(bookkeeping(pool).size(), 15u);
  EXPECT_EQ(scalar_text(pool, "SELECT title FROM meetings"), "Old meeting");
  // The column was added to an existing row and has no default; `scalar_text` shows SQL NULL as
  // the word NULL.
  EXPECT_EQ(scalar_text(pool, "SELECT folder_path FROM meetings"), "NULL");
}

TEST_F(MigrationsTest, DeletingAMeetingCascadesToEveryTableThatRefersToIt) {
  auto pool = open_test_database(dir.path());
  // SQLite ignores cascades unless foreign keys are switched on for the connection, so this also
  // depends on the settings of the pooled connections. The second meeting and its transcript show
  // that the deletion stays limited to the one meeting.
  exec_or_fail(pool, R"sql(
    INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m', 't', 'x', 'x'), ('keep', 't', 'x', 'x');
    INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('t1', 'm', 'a', 'b'), ('t2', 'keep', 'a', 'b');
    INSERT INTO summary_processes (meeting_id, status, created_at, updated_at) VALUES ('m', 's', 'x', 'x');
    INSERT INTO transcript_chunks (meeting_id, transcript_text, model, model_name, created_at) VALUES ('m', 'a', 'b', 'c', 'x');
    INSERT INTO meeting_notes (meeting_id, created_at, updated_at) VALUES ('m', 'x', 'x');
    INSERT INTO crm_upload_queue (meeting_id, created_at) VALUES ('m', 'x');
    INSERT INTO crm_upload_results (meeting_id, uploaded_at) VALUES ('m', 'x');
    INSERT INTO crm_meeting_contact_links (meeting_id, contact_id, selected_at) VALUES ('m', 'c', 'x');
    INSERT INTO meeting_summary_context (meeting_id, updated_at) VALUES ('m', 'x');
    DELETE FROM meetings WHERE id = 'm';
  )sql");
  // These are the eight of the twelve tables that refer to a meeting. A new one needs a row in the
  // script above as well, since a count of 0 in a table that never had a row proves nothing.
  for (const char* table : {"transcripts", "summary_processes", "transcript_chunks", "meeting_notes", "crm_upload_queue",
                            "crm_upload_results", "crm_meeting_contact_links", "meeting_summary_context"}) {
    EXPECT_EQ(scalar_text(pool, fmt::format("SELECT COUNT(*) FROM {} WHERE meeting_id = 'm'", table)), "0") << table;
  }
  // Just the transcript of the meeting "keep" is left.
  EXPECT_EQ(scalar_text(pool, "SELECT COUNT(*) FROM transcripts"), "1");
}

// The entries are in ascending order of version, because the first test pairs them by position
// with the bookkeeping rows. A new migration is added at the end, and the existing entries stay as
// they are.
const std::vector<std::pair<std::int64_t, std::string>>& pinned_checksums() {
  static const std::vector<std::pair<std::int64_t, std::string>> sums = {
      {20250916100000, "562703da7d7c6254682d8cbfb90014732dd0ca2adc858dc59250e4eb6621ef239913888036c3634145cb05299289eb05"},
      {20250920155811, "a21920c03afd8ec4c1b16a1b27841ff6e0788a33058c18169c77ee1e37c17c42adbb174a29fda840339301c525f9d4d3"},
      {20251006000000, "8051d2b66372dbd1dc978fc6b7d0666be4740792bac9da55a5cd25748ce856fba8584fbfcad8d8033e904686f1de3660"},
      {20251010153942, "f55f2bf55c3f31943c1cd8cb0faa42726ba520567a24759dad9a9522e4a4888ec5702156e5f35734b0c982a19e8cd012"},
      {20251101000000, "c5902cb5d4709ade91793d1e5db08a83e9152a9cb6973350a02fbb6d1f638025fe4b206f608c3d7bc99495c78c8e0641"},
      {20251105120000, "b574c84646bf87aaca6614460c113b6f96eaeea64d46983368449115a145ff582f20bd02e1ed6b4380426fa68cd0b311"},
      {20251110000001, "c8cbc5532fa56c0d6ecc8a8b912addb36b5476c1fb9b8e8b17f1cc4dbc8144494f10e216116dcd69da0cb583b5987bc2"},
      {20251223000000, "5856fd1a1401e100a847afeff853ed3dc88ef3c69f5b063a747296f30abb666d516833c5af89b8a92d5f2d6f316ef54a"},
      {20251229000000, "08e0f15ab1ff91ef71f3e880392a243b251d93f6745e9b2b9923bbf582f42b845d12d07ffbdff3359168632081200a7f"},
      {20260504120000, "724e53a5bd81f0979a4f25c3701ecd2d1c1c278f324f0e20ad4598380b2f1e97a3d3655752d0e71bb0d3e466757421c9"},
      {20260505140000, "ad270124940612bc25b8e0bf42dd65c9145ac04f25db0d459c6f98d0b1443ce965b89746af915256922582f81a366d72"},
      {20260505183000, "d52e882da124165f42d9ceedf9900800eb66b8473b1f0e66fe709fa5453263e31f2ce8e897531a654bfc60ed89e914ef"},
      {20260710000000, "b36a5c60aa424bd8204529b2c0d5633762c9b1bad9fcfdeb40a01f0d4cb6921a040d99f4e671f3fc6a94155d5be4478e"},
      {20260729000000, "91125c5b451c8a8e420133c10bb89b37801a0c6c6eb4de0da84749aa9556be9a0eafc4cb09134c13d362c11507010acd"},
      {20260921000000, "7895ae9136fd3b3580c9fac0971e222b4d6d5bf40181a0a473fe2e5ac268481e9e87fb267c47faac6c72ac957410a0e0"},
  };
  return sums;
}

}  // namespace
}  // namespace velmora::database
