// Meeting database throughput:
//  (a) 100,000 transcript segments across 1,000 meetings stored through the
//      repositories (one BEGIN IMMEDIATE transaction per meeting: the meeting row, then
//      its 100 segments through `TranscriptsRepository::insert_segment`), next to the
//      sqlite3 command-line program running the same inserts in the same transactions
//      on the same schema and connection settings;
//  (b) then, at that size, reading one meeting: `MeetingsRepository::get_meeting` and
//      the page read (count, then the first 50 lines ordered by start time) through the
//      pool, next to the same statements run straight on the SQLite C interface.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_report.h"
#include "core/random.h"
#include "database/manager.h"
#include "database/repositories/meetings_repository.h"
#include "database/repositories/transcripts_repository.h"

// Fills two databases with the same number of rows, one through the repositories and one by a
// generated script run in a child sqlite3 process, then times reads of one meeting from the first.
// The two sides are comparable because they share the helpers for ids and texts, the page
// statement and the way each database is created. The inserts have to come first, since the reads
// check for exact row counts. Failed checks throw, and main turns that into a message, a cleanup
// and exit code 1. This variable hands the child the environment of this process.
extern char** environ;

using namespace velmora;
using namespace velmora::database;
namespace fs = std::filesystem;

namespace {

constexpr int kMeetings = 1000;
constexpr int kSegmentsPerMeeting = 100;
// Both readers use this text, so they run the same query. The placeholders are bound in order:
// meeting id, limit, offset.
constexpr const char* kPageSql =
    "SELECT * FROM transcripts\nWHERE meeting_id = ?\nORDER BY audio_start_time ASC\nLIMIT ? OFFSET ?";

std::string meeting_id(int m) { return fmt::format("meeting-{:08}", m); }
// The text must stay free of single quotes, because `write_cli_script` pastes it straight into an
// SQL literal.
std::string segment_text(int m, int s) {
  return fmt::format("Segment {} of meeting {}: we agreed to ship the draft by Friday and review it.", s, m);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The script for sqlite3 creates no tables, so both databases rely on `connect` here for their
// schema.
SqlitePool fresh_database(const fs::path& dir) {
  fs::create_directories(dir);
  auto pool = DatabaseManager::connect((dir / kDatabaseFileName).string(), (dir / "none.db").string());
  if (!pool) throw std::runtime_error(pool.error().text());
  return *pool;
}

// The clock also covers building the segments and formatting their texts, not just the SQL.
double insert_through_repositories(const SqlitePool& pool) {
  auto t0 = std::chrono::steady_clock::now();
  for (int m = 0; m < kMeetings; ++m) {
    std::vector<TranscriptSegment> segments;
    segments.reserve(kSegmentsPerMeeting);
    for (int s = 0; s < kSegmentsPerMeeting; ++s) {
      // For s = 75 this gives the timestamp "00:01:15", a start of 225.0, an end of 227.5 and a
      // duration of 2.5.
      segments.push_back({"x", segment_text(m, s), fmt::format("00:{:02}:{:02}", s / 60, s % 60), s * 3.0, s * 3.0 + 2.5, 2.5});
    }
    auto tx = pool.begin();
    if (!tx) throw std::runtime_error(tx.error().text());
    std::string now = format_offset_form(now_utc());
    // The meeting row goes in before its segments, which refer to it by id. One `now` fills both
    // time columns.
    auto meeting = (*tx)->execute("INSERT INTO meetings (id, title, created_at, updated_at, folder_path) VALUES (?, ?, ?, ?, ?)",
                                  meeting_id(m), fmt::format("Meeting {}", m), now, now, kNull);
    if (!meeting) throw std::runtime_error(meeting.error().text());
    if (auto r = TranscriptsRepository::insert_segment(*tx, meeting_id(m), segments); !r) {
      throw std::runtime_error(r.error().text());
    }
    // Commit can fail by itself, so its result is checked like the inserts; otherwise a lost
    // meeting would still count in the rate.
    if (auto c = tx->commit(); !c) throw std::runtime_error(c.error().text());
  }
  return seconds_since(t0);
}

// The same inserts as one script for the sqlite3 program.
void write_cli_script(const fs::path& path) {
  std::ofstream out(path);
  // The sqlite3 program opens its own connection, and `synchronous` and `foreign_keys` apply per
  // connection, so the script must set them again.
  out << "PRAGMA journal_mode = WAL;\nPRAGMA synchronous = NORMAL;\nPRAGMA foreign_keys = ON;\n";
  for (int m = 0; m < kMeetings; ++m) {
    std::string now = format_offset_form(now_utc());
    out << "BEGIN IMMEDIATE;\n";
    out << fmt::format("INSERT INTO meetings (id, title, created_at, updated_at, folder_path) VALUES ('{}', 'Meeting {}', '{}', '{}', NULL);\n",
                       meeting_id(m), m, now, now);
    for (int s = 0; s < kSegmentsPerMeeting; ++s) {
      // Ids are generated while the script is written, outside the time `run_cli` measures. One
      // decimal is enough for exact times, since they are multiples of 0.5: segment 7 runs from
      // 21.0 to 23.5.
      out << fmt::format(
          "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, duration) "
          "VALUES ('transcript-{}', '{}', '{}', '00:{:02}:{:02}', {:.1f}, {:.1f}, 2.5);\n",
          core::uuid_v4(), meeting_id(m), segment_text(m, s), s / 60, s % 60, s * 3.0, s * 3.0 + 2.5);
    }
    out << "COMMIT;\n";
  }
}

double run_cli(const fs::path& db, const fs::path& script) {
  std::string read = ".read " + script.string();
  std::string db_arg = db.string();
  // The array points into `db_arg` and `read`, so both strings must stay alive and unchanged until
  // the spawn. `-bail` stops at the first SQL error instead of carrying on with the rest of the
  // script.
  std::vector<char*> argv = {const_cast<char*>("sqlite3"), const_cast<char*>("-bail"), db_arg.data(), read.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Setting the journal mode prints its result, which would otherwise mix with the benchmark's
  // report. Standard error stays connected, so SQL errors remain visible.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  // Returns an error number directly rather than setting `errno`. The program is looked up through
  // PATH.
  int rc = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start sqlite3 (install the sqlite3 package)");
  int status = 0;
  waitpid(pid, &status, 0);
  // Includes starting the process and parsing the script as well as the inserts.
  double s = seconds_since(t0);
  // The exit code means something only after a normal exit, so a child killed by a signal is ruled
  // out first.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("sqlite3 failed");
  return s;
}

// The page read and the whole-meeting read straight on the C interface.
struct RawReader {
  sqlite3* db = nullptr;
  explicit RawReader(const fs::path& path) {
    // Without the create flag, a wrong path does not leave a new empty database behind.
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  }
  ~RawReader() { sqlite3_close_v2(db); }
  // Prepares, runs and finalizes the statement on each call, so compiling it is part of the
  // measured time. `paged` must be true exactly when the SQL has the limit and offset
  // placeholders.
  std::size_t run(const char* sql, const std::string& id, bool paged) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    if (paged) {
      sqlite3_bind_int64(st, 2, 50);
      sqlite3_bind_int64(st, 3, 0);
    }
    std::size_t bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      // Asking for the size makes SQLite fetch each value, and convert numbers to text, so rows
      // are not merely stepped over. NULL adds 0.
      for (int i = 0; i < sqlite3_column_count(st); ++i) bytes += static_cast<std::size_t>(sqlite3_column_bytes(st, i));
    }
    sqlite3_finalize(st);
    return bytes;
  }
};

}  // namespace

int main() {
  fs::path root = fs::temp_directory_path() / fmt::format("velmora-bench-db-{}", core::uuid_v4());
  try {
    auto ours = fresh_database(root / "ours");
    double ours_s = insert_through_repositories(ours);

    auto cli_pool = fresh_database(root / "cli");
    // This pool serves only to set up the database; closing it leaves the file to the sqlite3
    // process.
    cli_pool.close();
    write_cli_script(root / "inserts.sql");
    double cli_s = run_cli(root / "cli" / kDatabaseFileName, root / "inserts.sql");

    // Counts the meeting rows too: 1000 * 101 = 101,000, so 2 s would be 50,500 rows/s.
    const double rows = kMeetings * (kSegmentsPerMeeting + 1);
    bench::report("database_insert_100k_segments", ours_s * 1e3, "ms", "sqlite3 CLI, same inserts and transactions",
                  cli_s * 1e3, "ms");
    bench::report("database_insert_rate", rows / ours_s, "rows/s", "sqlite3 CLI", rows / cli_s, "rows/s");

    std::string target = meeting_id(kMeetings / 2);
    // Opened on the database the repositories filled, so both readers see the same rows. It is
    // local to the try block and therefore closed before either `remove_all` runs.
    RawReader raw(root / "ours" / kDatabaseFileName);
    constexpr int kReads = 20;

    double page_ours = bench::best_wall_seconds(kReads, [&] {
      auto total = ours.fetch_optional("SELECT COUNT(*) FROM transcripts WHERE meeting_id = ?", target);
      auto page = ours.fetch_all(kPageSql, target, std::int64_t{50}, std::int64_t{0});
      // The meeting has 100 segments, so a full first page is exactly 50; anything else means the
      // inserts or the query went wrong.
      if (!total || !page || page->size() != 50) throw std::runtime_error("page read failed");
      for (const auto& r : *page) {
        // Decoding into `Transcript` counts towards this side's time; the C interface side only
        // sums column sizes.
        if (!Transcript::from_row(r)) throw std::runtime_error("decode failed");
      }
    });
    double page_raw = bench::best_wall_seconds(kReads, [&] {
      raw.run("SELECT COUNT(*) FROM transcripts WHERE meeting_id = ?", target, false);
      raw.run(kPageSql, target, true);
    });
    bench::report("database_page_read_50_of_100k", page_ours * 1e3, "ms", "same statements on the C interface",
                  page_raw * 1e3, "ms");

    double meeting_ours = bench::best_wall_seconds(kReads, [&] {
      auto m = MeetingsRepository::get_meeting(ours, target);
      if (!m || m->transcripts.size() != kSegmentsPerMeeting) throw std::runtime_error("get_meeting failed");
    });
    double meeting_raw = bench::best_wall_seconds(kReads, [&] {
      // Two statements stand for the whole-meeting read: the meeting row, then its 100 segments
      // without a limit.
      raw.run("SELECT id, title, created_at, updated_at, folder_path FROM meetings WHERE id = ?", target, false);
      raw.run("SELECT * FROM transcripts WHERE meeting_id = ?", target, false);
    });
    bench::report("database_get_meeting_100_of_100k", meeting_ours * 1e3, "ms", "same statements on the C interface",
                  meeting_raw * 1e3, "ms");
    ours.close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench database: %s\n", e.what());
    // The throw has already destroyed the pools and the reader declared in the try block by the
    // time the folder is removed.
    fs::remove_all(root);
    return 1;
  }
  fs::remove_all(root);
  return 0;
}
