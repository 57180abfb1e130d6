// The database-creating commands of a first launch sent from several callers at once, as
// two windows (or a double click) can: they take turns, every one that finds the
// database made answers as the first did, and what is saved meanwhile stays saved, also
// through a kill of the program.
#include <csignal>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/manager.h"
#include "db_test_support.h"
#include "support/testhost.h"

namespace velmora::database {
namespace {

namespace fs = std::filesystem;
using velmora::testing::TestHost;

core::Json save_args(int n) {
  return {{"meetingTitle", "Saved " + std::to_string(n)},
          {"transcripts",
           core::Json::array({{{"id", "line"}, {"text", "words " + std::to_string(n)}, {"timestamp", "10:00:00"}}})},
          {"folderPath", nullptr}};
}

TEST(FirstLaunchRace, CreatorsAtOnceTakeTurnsAndWhatIsSavedSurvivesAKill) {
  constexpr int kRounds = 3;
  constexpr int kSaves = 8;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TestHost::Options options;
    options.before_start = [](const fs::path& data) { testing::write_legacy_database(data / "old"); };
    auto host = std::make_unique<TestHost>(options);
    const fs::path data = host->data_dir();
    const std::string legacy = (data / "old" / kLegacyDatabaseFileName).string();
    const std::string missing = (data / "old" / "gone.db").string();
    struct Creator {
      const char* cmd;
      core::Json args;
    };
    const std::vector<Creator> creators = {
        {"initialize_fresh_database", core::Json::object()},
        {"import_and_initialize_database", {{"legacyDbPath", legacy}}},
        {"initialize_fresh_database", core::Json::object()},
        {"import_and_initialize_database", {{"legacyDbPath", missing}}},
        {"import_and_initialize_database", {{"legacyDbPath", legacy}}},
        {"initialize_fresh_database", core::Json::object()},
    };
    std::vector<std::future<core::Json>> answers;
    for (const auto& c : creators) {
      answers.push_back(std::async(std::launch::async, [&host, &c] { return host->invoke("main", c.cmd, c.args); }));
    }
    // Saves from the moment the database is there, while the other creators still run.
    while (host->invoke("main", "check_first_launch") == core::Json({{"ok", true}})) std::this_thread::yield();
    std::vector<std::future<core::Json>> saves;
    for (int n = 0; n < kSaves; ++n) {
      saves.push_back(std::async(std::launch::async, [&host, n] {
        // Until the database is registered the command is refused: it is tried again.
        for (;;) {
          auto saved = host->invoke("main", "api_save_transcript", save_args(n));
          if (saved.contains("ok") || !saved["err"].get<std::string>().starts_with("state not managed")) return saved;
          std::this_thread::yield();
        }
      }));
    }
    for (std::size_t i = 0; i < creators.size(); ++i) {
      SCOPED_TRACE(std::string(creators[i].cmd) + " " + creators[i].args.dump());
      const auto answer = answers[i].get();
      if (creators[i].args.value("legacyDbPath", "") == missing) {
        ASSERT_TRUE(answer.contains("err")) << answer;
        EXPECT_TRUE(answer["err"].get<std::string>().starts_with("Failed to import database: ")) << answer;
      } else {
        EXPECT_EQ(answer, core::Json({{"ok", nullptr}}));
      }
    }
    std::set<std::string> saved_ids;
    for (auto& save : saves) {
      const auto saved = save.get();
      ASSERT_TRUE(saved.contains("ok")) << saved;
      saved_ids.insert(saved["ok"]["meeting_id"].get<std::string>());
    }
    ASSERT_EQ(saved_ids.size(), static_cast<std::size_t>(kSaves));

    // Killed at once: nothing is checkpointed or closed.
    EXPECT_EQ(host->terminate(std::chrono::seconds(20), SIGKILL), -1);
    TestHost::Options again;
    again.extra_args = {"--data-dir", data.string()};
    TestHost restarted(again);
    EXPECT_EQ(restarted.invoke("main", "check_first_launch"), core::Json({{"ok", false}}));
    const auto listed = restarted.invoke("main", "api_get_meetings");
    ASSERT_TRUE(listed.contains("ok")) << listed;
    std::set<std::string> found;
    for (const auto& meeting : listed["ok"]) found.insert(meeting["id"].get<std::string>());
    for (const auto& id : saved_ids) EXPECT_TRUE(found.contains(id)) << id << " is gone after the kill";
    EXPECT_TRUE(restarted.invoke("main", "api_save_transcript", save_args(kSaves)).contains("ok"));
  }
}

}  // namespace
}  // namespace velmora::database
