/*
 * Checks the meeting, transcript, summary and summary-context repositories against a real SQLite
 * file, through their results, the stored rows and the captured log. The fixture gives each test a
 * fresh database and an emptied log, and rows are seeded with direct SQL so that the repository
 * call under test stands alone. Transcript inserts run inside a transaction that the caller
 * commits or rolls back, whereas the other repository calls take the pool itself. The last test
 * runs them together from eight threads.
 */
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "database/repositories/meetings_repository.h"
#include "database/repositories/summary_repository.h"
#include "database/repositories/transcripts_repository.h"
#include "db_test_support.h"

namespace velmora::database {
namespace {

using testing::exec_or_fail;
using testing::LogCapture;
using testing::open_test_database;
using testing::scalar_text;

class RepositoryTest : public ::testing::Test {
 protected:
  // The capture is shared between tests, so exact counts need an empty start. The fixture's
  // members are built before this runs, so anything logged while opening the database is dropped
  // too.
  void SetUp() override { LogCapture::get().clear(); }
  // Declared before the pool so that it is destroyed after it, once the pool has let go of the
  // database file.
  velmora::testing::TempDir dir;
  SqlitePool pool = open_test_database(dir.path());

  // The id is pasted into the SQL text, so it must not contain a single quote. Both time stamps
  // get the plain form, with a space and no offset.
  void add_meeting(const std::string& id, const std::string& created = "2025-03-07 09:15:02") {
    exec_or_fail(pool, "INSERT INTO meetings (id, title, created_at, updated_at, folder_path) VALUES ('" + id +
                           "', 'Title of " + id + "', '" + created + "', '" + created + "', '/f')");
  }
  // The display time is built from the text, so "3" gives "00:03". A start of 9.0 gives an end of
  // 10.0 and a duration of 1.0; without a start all three stay empty.
  static TranscriptSegment segment(const std::string& id, const std::string& text, std::optional<double> start = {}) {
    return TranscriptSegment{id, text, "00:0" + text, start, start ? std::optional<double>(*start + 1) : std::nullopt,
                             start ? std::optional<double>(1.0) : std::nullopt};
  }
};

TEST_F(RepositoryTest, BlankMeetingIdsAreRefusedBeforeAnySql) {
  pool.close();  // any statement would now fail with a pool error instead
  // The last id is an ideographic space, so the blank check has to know Unicode white space and
  // not just the ASCII kind.
  for (std::string id : {"", "  ", "\t\n", "\u3000"}) {
    auto a = MeetingsRepository::get_meeting(pool, id);
    auto b = MeetingsRepository::get_meeting_by_id(pool, id);
    auto c = MeetingsRepository::update_meeting_title(pool, id, "x");
    for (const auto* e : {&a.error(), &b.error(), &c.error()}) {
      EXPECT_EQ(e->text(), "encountered unexpected or invalid data: meeting_id cannot be empty");
    }
  }
}

TEST_F(RepositoryTest, GetMeetingReturnsSegmentsInInsertionOrderOrNotFound) {
  add_meeting("m1");
  add_meeting("empty");
  {
    auto tx = pool.begin();
    ASSERT_TRUE(tx.has_value());
    // Two segments share an id, and the start times are 9.0, none and 0.5. Sorting by start time
    // would therefore give another order, and storing the given ids would make two rows share one.
    std::vector<TranscriptSegment> segs = {segment("same", "3", 9.0), segment("same", "1"), segment("x", "2", 0.5)};
    ASSERT_TRUE(TranscriptsRepository::insert_segment(*tx, "m1", segs).has_value());
    ASSERT_TRUE(tx->commit().has_value());
  }
  auto details = MeetingsRepository::get_meeting(pool, "m1");
  ASSERT_TRUE(details.has_value()) << details.error().text();
  // The row was stored as "2025-03-07 09:15:02"; reading it back yields the offset form in UTC.
  EXPECT_EQ(details->created_at, "2025-03-07T09:15:02+00:00");
  ASSERT_EQ(details->transcripts.size(), 3u);
  EXPECT_EQ(details->transcripts[0].text, "3");
  EXPECT_EQ(details->transcripts[1].text, "1");
  EXPECT_EQ(details->transcripts[2].text, "2");
  // This is the shape of a random (version 4) UUID: the third group starts with 4 and the fourth
  // with 8, 9, a or b. The ids passed in, such as "same", do not match it, so they must have been
  // replaced.
  std::regex id_form("transcript-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (const auto& t : details->transcripts) EXPECT_TRUE(std::regex_match(t.id, id_form)) << t.id;
  EXPECT_NE(details->transcripts[0].id, details->transcripts[1].id);
  auto json = details->to_json();
  // A segment without audio times leaves those keys out of the JSON altogether instead of writing
  // them as null.
  EXPECT_EQ(core::dump_json(json["transcripts"][1]), R"({"id":")" + details->transcripts[1].id +
                                                         R"(","text":"1","timestamp":"00:01"})");
  EXPECT_EQ(json["transcripts"][0]["audio_end_time"], 10.0);
  EXPECT_EQ(LogCapture::get().count("Successfully saved 3 transcript segments for meeting m1"), 1u);

  auto empty = MeetingsRepository::get_meeting(pool, "empty");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->transcripts.empty());

  // The second id shows that a lookup does not trim: " m1" finds nothing although "m1" exists.
  for (const char* missing : {"nobody", " m1"}) {
    auto r = MeetingsRepository::get_meeting(pool, missing);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "no rows returned by a query that expected to return at least one row");
  }
  auto by_id = MeetingsRepository::get_meeting_by_id(pool, "m1");
  ASSERT_TRUE(by_id.has_value() && by_id->has_value());
  EXPECT_EQ((*by_id)->folder_path, "/f");
  // The two lookups report absence differently: get_meeting returns an error, while this one
  // succeeds with an empty optional.
  EXPECT_EQ(MeetingsRepository::get_meeting_by_id(pool, "nobody").value(), std::nullopt);
}

TEST_F(RepositoryTest, UpdateTitleChangesOnlyTitleAndUpdatedAt) {
  add_meeting("m1");
  auto before = scalar_text(pool, "SELECT created_at || '|' || folder_path FROM meetings");
  // The result tells whether a meeting with that id was found, not whether the title changed: an
  // unknown id gives false, and writing the same title twice gives true both times. An empty title
  // is accepted.
  EXPECT_EQ(MeetingsRepository::update_meeting_title(pool, "nobody", "x").value(), false);
  EXPECT_EQ(MeetingsRepository::update_meeting_title(pool, "m1", "").value(), true);
  EXPECT_EQ(MeetingsRepository::update_meeting_title(pool, "m1", "").value(), true);  // same title again
  EXPECT_EQ(scalar_text(pool, "SELECT title FROM meetings"), "");
  EXPECT_EQ(scalar_text(pool, "SELECT created_at || '|' || folder_path FROM meetings"), before);
  auto updated = scalar_text(pool, "SELECT updated_at FROM meetings");
  // Here the update time is stored in the plain form, with no offset and with a fraction of 0, 3,
  // 6 or 9 digits.
  EXPECT_TRUE(std::regex_match(updated, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?)")))
      << updated;
  // The freshly written time stamp must still be readable by the repository.
  EXPECT_TRUE(MeetingsRepository::get_meeting(pool, "m1").has_value());
}

TEST_F(RepositoryTest, InsertSegmentStopsAtTheFirstFailureAndLeavesTheRestToTheCaller) {
  add_meeting("m1");
  {
    auto tx = pool.begin();
    // An empty list is a success and is still logged, with a count of 0.
    ASSERT_TRUE(TranscriptsRepository::insert_segment(*tx, "m1", {}).has_value());
    EXPECT_EQ(LogCapture::get().count("Successfully saved 0 transcript segments for meeting m1"), 1u);
    // A meeting that does not exist: the foreign key refuses the first row.
    auto r = TranscriptsRepository::insert_segment(*tx, "ghost", std::vector{segment("a", "1")});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "error returned from database: (code: 787) FOREIGN KEY constraint failed");
    EXPECT_EQ(LogCapture::get().count("Failed to save transcript segment for meeting ghost: "), 1u);
  }
  // The third insert fails (a trigger stands in for a full disk); two rows stay in the
  // caller's transaction until it decides.
  exec_or_fail(pool, R"sql(CREATE TRIGGER refuse_third BEFORE INSERT ON transcripts
                           WHEN NEW.transcript = 'third' BEGIN SELECT RAISE(ABORT, 'disk full'); END;)sql");
  // The trigger refuses only "third", so "fourth" would go in if the loop carried on. A count of 2
  // and not 3 shows that it stopped.
  std::vector segs = {segment("a", "first"), segment("b", "second"), segment("c", "third"), segment("d", "fourth")};
  {
    auto tx = pool.begin();
    auto r = TranscriptsRepository::insert_segment(*tx, "m1", segs);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "disk full");
    // The count is read through the open transaction, because other connections cannot see
    // uncommitted rows. RAISE(ABORT) undoes only the failing statement, which is why the first two
    // rows are still there.
    EXPECT_EQ((*tx)->fetch_optional("SELECT COUNT(*) FROM transcripts")->value().value(0), SqlValue(std::int64_t{2}));
    // The repository does not roll back by itself; after the caller does, no rows remain.
    ASSERT_TRUE(tx->rollback().has_value());
  }
  EXPECT_EQ(scalar_text(pool, "SELECT COUNT(*) FROM transcripts"), "0");
}

TEST_F(RepositoryTest, CancelRestoresTheBackupOrKeepsTheResult) {
  const std::string run = "2025-01-01T00:00:00+00:00";  // the runs' start time, their mark
  add_meeting("with-backup");
  add_meeting("no-backup");
  // Both runs are pending and carry the start time that the cancel calls pass in. Only the first
  // has a backup, so R2 should give way to R1 there, while R should stay in the second.
  exec_or_fail(pool, R"sql(
    INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, start_time, result, result_backup, result_backup_timestamp)
      VALUES ('with-backup', 'PENDING', '2025-01-01 00:00:00', '2025-01-01 00:00:00', '2025-01-01T00:00:00+00:00', 'R2', 'R1', '2025-01-01 00:00:00'),
             ('no-backup', 'PENDING', '2025-01-01 00:00:00', '2025-01-01 00:00:00', '2025-01-01T00:00:00+00:00', 'R', NULL, NULL);
  )sql");
  for (const char* id : {"with-backup", "no-backup"}) {
    EXPECT_EQ(SummaryRepository::cancel_and_restore_backup(pool, id, run).value(), SummaryCancelOutcome::Cancelled)
        << id;
  }
  // No summary row exists for this id, which is reported as an outcome and not as an error.
  EXPECT_EQ(SummaryRepository::cancel_and_restore_backup(pool, "no-run-at-all", run).value(),
            SummaryCancelOutcome::NotRunning);
  auto row = pool.fetch_optional("SELECT * FROM summary_processes WHERE meeting_id = 'with-backup'");
  auto p = SummaryProcess::from_row(**row);
  ASSERT_TRUE(p.has_value()) << p.error().text();
  EXPECT_EQ(p->status, "cancelled");
  EXPECT_EQ(p->result, "R1");
  // Restoring uses the backup up: its text and its time stamp are both cleared.
  EXPECT_EQ(p->result_backup, std::nullopt);
  EXPECT_EQ(p->result_backup_timestamp, std::nullopt);
  EXPECT_EQ(p->error, "Generation was cancelled by user");
  EXPECT_EQ(p->end_time, p->updated_at);
  EXPECT_TRUE(scalar_text(pool, "SELECT updated_at FROM summary_processes WHERE meeting_id = 'with-backup'")
                  .ends_with("+00:00"));
  EXPECT_EQ(scalar_text(pool, "SELECT result FROM summary_processes WHERE meeting_id = 'no-backup'"), "R");
  // A second cancellation of the run changes nothing and says it was cancelled already.
  const std::string first_end = scalar_text(pool, "SELECT end_time FROM summary_processes WHERE meeting_id = 'with-backup'");
  EXPECT_EQ(SummaryRepository::cancel_and_restore_backup(pool, "with-backup", run).value(),
            SummaryCancelOutcome::AlreadyCancelled);
  // Comparing the end time as well shows that the repeated call did not stamp the row again.
  EXPECT_EQ(scalar_text(pool, "SELECT result || '|' || end_time FROM summary_processes WHERE meeting_id = 'with-backup'"),
            "R1|" + first_end);
  // One line for each of the two real cancellations; the call without a run and the repeated one
  // add none.
  EXPECT_EQ(LogCapture::get().count("Marked summary process as cancelled and restored backup for meeting_id: "), 2u);
}

TEST_F(RepositoryTest, SummaryContextUpsertKeepsTheStoredTemplateUnlessGivenOne) {
  add_meeting("m1");
  using T = std::optional<std::string>;
  // An unknown meeting yields false and no row, so the caller gets no foreign key error.
  EXPECT_EQ(SummaryContextRepository::upsert(pool, "ghost", "a", "c", T("t")).value(), false);
  EXPECT_EQ(scalar_text(pool, "SELECT COUNT(*) FROM meeting_summary_context"), "0");

  EXPECT_EQ(SummaryContextRepository::upsert(pool, "m1", "Ann", "ctx", std::nullopt).value(), true);
  EXPECT_EQ(SummaryContextRepository::get(pool, "m1")->value().template_id, std::nullopt);
  EXPECT_EQ(SummaryContextRepository::upsert(pool, "m1", "Ann", "ctx", T("T1")).value(), true);
  // A missing template means "leave it as it is": attendees and context are replaced, while T1
  // from the call before survives. Only a given value, such as T2 below, overwrites it.
  EXPECT_EQ(SummaryContextRepository::upsert(pool, "m1", "Bob", "new", std::nullopt).value(), true);
  auto kept = SummaryContextRepository::get(pool, "m1");
  ASSERT_TRUE(kept.has_value() && kept->has_value());
  EXPECT_EQ(core::dump_json((*kept)->to_json()), R"({"attendees":"Bob","extraContext":"new","templateId":"T1"})");
  EXPECT_EQ(SummaryContextRepository::upsert(pool, "m1", "Bob", "new", T("T2")).value(), true);
  EXPECT_EQ(SummaryContextRepository::get(pool, "m1")->value().template_id, "T2");
  EXPECT_TRUE(scalar_text(pool, "SELECT updated_at FROM meeting_summary_context").ends_with("+00:00"));
  EXPECT_EQ(SummaryContextRepository::get(pool, "ghost").value(), std::nullopt);
}

TEST_F(RepositoryTest, EightThreadsUseTheRepositoriesWithoutLockErrors) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  for (int t = 0; t < kThreads; ++t) add_meeting("m" + std::to_string(t));
  std::atomic<int> failures{0};
  std::mutex m;
  std::string first;
  auto fail = [&](const DatabaseError& e) {
    ++failures;
    std::lock_guard lock(m);
    if (first.empty()) first = e.text();
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string own = "m" + std::to_string(t);
      // Each thread reads its neighbour's meeting while that neighbour may be writing it; the
      // remainder wraps thread 7 round to meeting 0.
      std::string other = "m" + std::to_string((t + 1) % kThreads);
      for (int i = 0; i < kRounds; ++i) {
        {
          auto tx = pool.begin();
          if (!tx) { fail(tx.error()); continue; }
          auto seen = (*tx)->fetch_optional("SELECT COUNT(*) FROM transcripts WHERE meeting_id = ?", own);
          if (!seen) fail(seen.error());
          // Every segment carries the same id "s", which works because the repository assigns ids
          // of its own.
          std::vector segs = {segment("s", std::to_string(i), i * 1.0)};
          if (auto r = TranscriptsRepository::insert_segment(*tx, own, segs); !r) fail(r.error());
          if (auto c = tx->commit(); !c) fail(c.error());
        }
        // These calls come after the block above, so this thread's transaction has ended and its
        // connection is back before they ask the pool for one.
        if (auto r = MeetingsRepository::get_meeting(pool, other); !r) fail(r.error());
        if (auto r = MeetingsRepository::update_meeting_title(pool, own, "round " + std::to_string(i)); !r) fail(r.error());
        if (auto r = SummaryContextRepository::upsert(pool, own, "a", "c", std::nullopt); !r) fail(r.error());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0) << first;
  // One segment per round makes 8 * 25 = 200 rows.
  EXPECT_EQ(scalar_text(pool, "SELECT COUNT(*) FROM transcripts"), std::to_string(kThreads * kRounds));
}

}  // namespace
}  // namespace velmora::database
