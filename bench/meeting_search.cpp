// Transcript search: `api_search_transcripts` over 100,000 lines in 1,000 meetings (the
// data of bench/database.cpp, with a word that about one line in ten holds), next to the
// sqlite3 command-line program running the same statement with the same pattern on the
// same file, and next to the bare statement on the SQLite C interface. The command's
// figure includes reading the rows, the excerpts and the JSON answer.
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/meeting_editing.h"
#include "bench_report.h"
#include "core/random.h"
#include "database/app_state.h"
#include "database/manager.h"
#include "database/repositories/transcripts_repository.h"

// Fills a database in a temporary directory and times one search over it in three ways: through
// api_search_transcripts, in a spawned sqlite3 process, and by stepping the statement inside this
// process. fill has to finish first, since all three read the rows it saves. The API's hit count
// is checked against the number of lines segment_text planted, and the in-process row count
// against the API's, before anything is reported. Errors thrown on the way end in main's catch,
// which deletes the directory and returns 1.
extern char** environ;

using namespace velmora;
using namespace velmora::database;
namespace fs = std::filesystem;

namespace {

constexpr int kMeetings = 1000;
constexpr int kSegmentsPerMeeting = 100;
constexpr const char* kQuery = "budget";
constexpr int kRepeats = 7;
// The command's statement, with the pattern it binds written in.
constexpr const char* kCliSql =
    "SELECT m.id, m.title, t.transcript, t.timestamp FROM meetings m JOIN transcripts t ON m.id = t.meeting_id "
    "WHERE LOWER(t.transcript) LIKE '%budget%';";

std::string segment_text(int m, int s) {
  std::string text = fmt::format("Segment {} of meeting {}: we agreed to ship the draft by Friday and review it.", s, m);
  // Segments 3, 13, ... 93 get the word, ten in each meeting. It is capitalised here and lower
  // case in kQuery, so the search finds it only by ignoring case.
  if (s % 10 == 3) text += " The Budget needs a second look before the board sees it.";
  return text;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void fill(const SqlitePool& pool) {
  for (int m = 0; m < kMeetings; ++m) {
    std::vector<TranscriptSegment> segments;
    segments.reserve(kSegmentsPerMeeting);
    for (int s = 0; s < kSegmentsPerMeeting; ++s) {
      segments.push_back({"x", segment_text(m, s), fmt::format("00:{:02}:{:02}", s / 60, s % 60), s * 3.0,
                          s * 3.0 + 2.5, 2.5});
    }
    auto saved = TranscriptsRepository::save_transcript(pool, fmt::format("Meeting {}", m), segments, std::nullopt);
    if (!saved) throw std::runtime_error(saved.error().text());
  }
}

double run_cli_once(const fs::path& db) {
  std::string db_arg = db.string();
  std::string sql = kCliSql;
  // The array points into db_arg and sql, so both must outlive the spawn. With -bail the program
  // stops at the first SQL error, which the exit status check then turns into an exception.
  std::vector<char*> argv = {const_cast<char*>("sqlite3"), const_cast<char*>("-bail"), db_arg.data(), sql.data(),
                             nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // sqlite3 still formats its rows, but no reader is needed, so a full pipe cannot stall it.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // Started before the spawn: the figure includes process start and opening the database, not the
  // statement alone.
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself. The file actions are already destroyed, so
  // throwing here leaves nothing to release.
  if (rc != 0) throw std::runtime_error("cannot start sqlite3 (install the sqlite3 package)");
  int status = 0;
  waitpid(pid, &status, 0);
  double s = seconds_since(t0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("sqlite3 failed");
  return s;
}

// The bare statement on the C interface: every row stepped and its four texts touched.
std::size_t run_raw(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  // Prepared and finalized in each call, so every timed run also pays for compiling the statement.
  sqlite3_prepare_v2(db, kCliSql, -1, &st, nullptr);
  std::size_t rows = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    // Columns 0 to 3 are the four of the SELECT list; a change to kCliSql's columns must be
    // followed here.
    for (int i = 0; i < 4; ++i) (void)sqlite3_column_text(st, i);
    ++rows;
  }
  sqlite3_finalize(st);
  return rows;
}

}  // namespace

int main() {
  fs::path root = fs::temp_directory_path() / fmt::format("velmora-bench-search-{}", core::uuid_v4());
  try {
    fs::create_directories(root);
    const fs::path db = root / kDatabaseFileName;
    // The second path names a file in the new directory that this program does not create.
    auto pool = DatabaseManager::connect(db.string(), (root / "none.db").string());
    if (!pool) throw std::runtime_error(pool.error().text());
    fill(*pool);
    AppState state{DatabaseManager(*pool)};

    std::size_t hits = 0;
    double ours = bench::best_wall_seconds(kRepeats, [&] {
      auto answer = api::api_search_transcripts(state, kQuery);
      if (!answer) throw std::runtime_error(answer.error());
      hits = answer->size();
    });
    // 1000 * 100 / 10 = 10,000 lines expected. hits is overwritten by each run, so this checks the
    // last one.
    if (hits != kMeetings * kSegmentsPerMeeting / 10) throw std::runtime_error(fmt::format("{} hits", hits));

    // Larger than any real run, so the first result replaces it.
    double cli = 1e9;
    for (int i = 0; i < kRepeats; ++i) cli = std::min(cli, run_cli_once(db));

    sqlite3* raw_db = nullptr;
    sqlite3_open_v2(db.c_str(), &raw_db, SQLITE_OPEN_READONLY, nullptr);
    std::size_t raw_rows = 0;
    double raw = bench::best_wall_seconds(kRepeats, [&] { raw_rows = run_raw(raw_db); });
    sqlite3_close_v2(raw_db);
    if (raw_rows != hits) throw std::runtime_error("the reference found other rows");

    bench::report("api_search_transcripts_10k_of_100k", ours * 1e3, "ms", "sqlite3 CLI, same statement and pattern",
                  cli * 1e3, "ms");
    bench::report("api_search_transcripts_vs_c_interface", ours * 1e3, "ms", "same statement on the C interface", raw * 1e3,
                  "ms");
    // Closed before the directory holding the database is removed. When something throws instead,
    // pool is destroyed on leaving the try block, also ahead of the removal.
    pool->close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench meeting_search: %s\n", e.what());
    fs::remove_all(root);
    return 1;
  }
  fs::remove_all(root);
  return 0;
}
