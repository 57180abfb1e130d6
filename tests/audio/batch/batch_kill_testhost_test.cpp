// An import and a retranscription through velmora-testhost killed (SIGKILL) while their
// rows wait for the database (the test holds its write lock), then a new start on the
// same folders: the folder and the rows agree, and no listed meeting lacks its files. The
// stand-in speech model answers " hello" to whatever it hears; the audio is spoken by
// espeak-ng. A kill a moment later, once the rows were stored, is the same kill with the
// test storing the rows as the run would have.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>

#include "audio/batch/batch_test_support.h"
#include "audio/import/audio_file_fixtures.h"
#include "audio/import/unfinished_imports.h"
#include "audio/saving/saver_test_support.h"
#include "core/json.h"
#include "database/row_decode.h"
#include "database/sqlite.h"
#include "support/eventually.h"
#include "support/testhost.h"
#include "support/time_scale.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;
using velmora::testing::read_file;
using velmora::testing::scaled;
using velmora::testing::TestHost;
using velmora::testing::write_file;

const fs::path kStandins = VELMORA_PARAKEET_STANDINS_DIR;

// A host on `data` with the stand-in model that says " hello" to everything.
TestHost::Options speaking_host(const fs::path& data) {
  TestHost::Options options;
  options.extra_args = {"--data-dir", data.string(), "--manifest", (kStandins / "metronome-manifest.json").string()};
  options.before_start = [data](const fs::path&) {
    const fs::path model = data / "models" / "parakeet" / "parakeet-tdt-0.6b-v3-int8";
    fs::create_directories(model);
    for (const auto& file : fs::directory_iterator(kStandins / "metronome")) {
      fs::copy_file(file.path(), model / file.path().filename(), fs::copy_options::overwrite_existing);
    }
  };
  return options;
}

// The database's write lock, held by the test: the host's transactions wait for it.
class HeldDatabase {
 public:
  explicit HeldDatabase(const fs::path& file) {
    auto opened = database::Connection::open(file, {});
    if (!opened) throw std::runtime_error(opened.error().text());
    connection_ = std::move(*opened);
    if (auto begun = connection_->execute_script("BEGIN IMMEDIATE"); !begun)
      throw std::runtime_error(begun.error().text());
  }
  // Ends the hold; `sql` (when given) is what the waiting transaction would have stored.
  void release(const std::string& sql = {}) {
    if (!sql.empty()) {
      auto done = connection_->execute_script(sql);
      EXPECT_TRUE(done) << (done ? "" : done.error().text());
    }
    auto ended = connection_->execute_script(sql.empty() ? "ROLLBACK" : "COMMIT");
    EXPECT_TRUE(ended) << (ended ? "" : ended.error().text());
  }
  database::Connection& connection() { return *connection_; }

 private:
  std::unique_ptr<database::Connection> connection_;
};

// The text of the rows of `meeting` in order, joined by "|".
std::string stored_rows(database::Connection& db, const std::string& meeting) {
  auto row = db.fetch_optional(
      "SELECT coalesce(group_concat(transcript, '|'), '') AS t FROM (SELECT transcript FROM transcripts WHERE "
      "meeting_id = ? ORDER BY audio_start_time, id)",
      meeting);
  if (!row || !*row) return "(unreadable)";
  return database::decode_text(**row, "t").value_or("(unreadable)");
}

std::string sql_text(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

struct KillPoint {
  const char* name;
  bool import;       // else a retranscription
  bool rows_stored;  // the kill came once the rows were stored
};

const KillPoint kKillPoints[] = {
    {"an import whose rows wait", true, false},
    {"an import killed once its rows were stored", true, true},
    {"a retranscription whose rows wait", false, false},
    {"a retranscription killed once its rows were stored", false, true},
};

TEST(BatchKilled, TheNextStartLeavesTheFolderAndTheRowsAgreeing) {
  for (const auto& k : kKillPoints) {
    SCOPED_TRACE(k.name);
    velmora::testing::TempDir dir;
    const fs::path data = dir / "data";
    const fs::path recordings = data / "Music" / "Velmora Recordings";
    const fs::path speech = velmora::testing::speech_file(
        dir / "call.wav", {"Good morning everyone.", "The release is due on Friday."}, {"-c:a", "pcm_s16le"});
    std::string meeting_id;
    fs::path folder;
    std::optional<HeldDatabase> held;
    {
      TestHost host(speaking_host(data));
      auto call = [&](std::string_view cmd, const Json& args = Json::object()) {
        return host.invoke("main", cmd, args);
      };
      ASSERT_EQ(call("initialize_fresh_database"), (Json{{"ok", nullptr}}));
      if (!k.import) {
        // A stored meeting with its transcript, in the recordings folder.
        folder = recordings / "Review";
        fs::create_directories(folder);
        fs::copy_file(speech, folder / "audio.wav");
        const Json saved =
            call("api_save_transcript", {{"meetingTitle", "Review"},
                                         {"transcripts", Json::array({{{"id", "old-1"},
                                                                       {"text", "Words from the first pass"},
                                                                       {"timestamp", "2025-03-07T09:15:01Z"},
                                                                       {"audio_start_time", 0.0},
                                                                       {"audio_end_time", 2.0},
                                                                       {"duration", 2.0}}})},
                                         {"folderPath", folder.string()}});
        ASSERT_TRUE(saved.contains("ok")) << saved;
        meeting_id = saved["ok"]["meeting_id"].get<std::string>();
        write_file(folder / "transcripts.json", R"({"segments": ["Words from the first pass"]})");
        write_file(folder / "metadata.json", R"({"meeting_id": ")" + meeting_id + R"(", "status": "completed"})");
      }
      held.emplace(data / "meeting_minutes.sqlite");
      if (k.import) {
        ASSERT_EQ(call("start_import_audio_command", {{"sourcePath", speech.string()}, {"title", "Call"}}),
                  (Json{{"ok", {{"message", "Import started"}}}}));
      } else {
        ASSERT_EQ(call("start_retranscription_command",
                       {{"meetingId", meeting_id}, {"meetingFolderPath", folder.string()}})["ok"]["message"],
                  "Retranscription started");
      }
      // Its files are written and its rows wait for the lock: metadata.json is the last file.
      ASSERT_TRUE(velmora::testing::eventually(
          [&] {
            if (k.import) {
              std::error_code ec;
              for (const auto& entry : fs::directory_iterator(recordings, ec)) {
                if (fs::exists(entry.path() / "metadata.json")) folder = entry.path();
              }
              return !folder.empty();
            }
            return read_file(folder / "metadata.json").find("retranscribed_at") != std::string::npos;
          },
          scaled(120s), 5ms))
          << host.output();
      EXPECT_EQ(host.terminate(20s, SIGKILL), -1);
    }
    // What the run had made when it was killed.
    const std::string new_transcript = read_file(folder / "transcripts.json");
    const std::string new_metadata = read_file(folder / "metadata.json");
    ASSERT_NE(new_transcript.find("hello"), std::string::npos) << new_transcript;
    const auto metadata = core::parse_json(new_metadata);
    ASSERT_TRUE(metadata);
    if (k.import) meeting_id = (*metadata)["meeting_id"].get<std::string>();
    const auto transcript = core::parse_json(new_transcript);
    ASSERT_TRUE(transcript);
    const Json& first = (*transcript)["segments"][0];

    if (!k.rows_stored) {
      held->release();
    } else if (k.import) {
      // Stored as the import stores them; its metadata.json as an earlier version left it:
      // still under its temporary name, whole.
      held->release("INSERT INTO meetings (id, title, created_at, updated_at, folder_path) VALUES (" +
                    sql_text(meeting_id) + ", 'Call', '2025-03-07T09:15:00+00:00', '2025-03-07T09:15:00+00:00', " +
                    sql_text(folder.string()) +
                    "); INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES (" +
                    sql_text(first["id"].get<std::string>()) + ", " + sql_text(meeting_id) + ", 'hello', '09:15:01');");
      fs::rename(folder / "metadata.json", folder / ".metadata.json.tmp");
    } else {
      held->release("DELETE FROM transcripts WHERE meeting_id = " + sql_text(meeting_id) +
                    "; INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES (" +
                    sql_text(first["id"].get<std::string>()) + ", " + sql_text(meeting_id) + ", 'hello', '09:15:01');");
    }
    held.reset();

    // The next start.
    TestHost again(speaking_host(data));
    const Json meetings = again.invoke("main", "api_get_meetings")["ok"];
    auto db = database::Connection::open(data / "meeting_minutes.sqlite", {});
    ASSERT_TRUE(db);
    if (k.import) {
      if (k.rows_stored) {
        ASSERT_EQ(meetings.size(), 1u) << meetings;
        EXPECT_EQ(meetings[0]["id"], meeting_id);
        for (const char* file : {"audio.wav", "transcripts.json", "metadata.json"}) {
          EXPECT_TRUE(fs::is_regular_file(folder / file)) << file;
        }
        EXPECT_EQ(read_file(folder / "metadata.json"), new_metadata);
        EXPECT_FALSE(fs::exists(folder / kUnfinishedImportMarker));
        EXPECT_TRUE(testing::temporaries_in(folder).empty());
      } else {
        EXPECT_TRUE(meetings.empty()) << meetings;
        EXPECT_FALSE(fs::exists(folder)) << "the folder of an import that stored nothing";
      }
      continue;
    }
    ASSERT_EQ(meetings.size(), 1u) << meetings;
    const bool kept_new = k.rows_stored;
    EXPECT_EQ(stored_rows(**db, meeting_id), kept_new ? "hello" : "Words from the first pass");
    EXPECT_EQ(read_file(folder / "transcripts.json"),
              kept_new ? new_transcript : R"({"segments": ["Words from the first pass"]})");
    EXPECT_EQ(read_file(folder / "metadata.json"),
              kept_new ? new_metadata : R"({"meeting_id": ")" + meeting_id + R"(", "status": "completed"})");
    EXPECT_TRUE(testing::temporaries_in(folder).empty());
    EXPECT_TRUE(velmora::testing::names_starting_with(folder, ".previous.").empty());
  }
}

}  // namespace
}  // namespace velmora::audio
