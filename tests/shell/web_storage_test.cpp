// The pages' IndexedDB in the real web view under velmora://localhost: a record written
// by one run of the shell is read back by the next run on the same data folder. Each run
// is a child process of this test program (one shell per process).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/executable.h"
#include "harness.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

using testing::ShellHarness;

constexpr const char* kPhaseVariable = "VELMORA_WEB_STORAGE_PHASE";
constexpr const char* kFolderVariable = "VELMORA_WEB_STORAGE_DIR";

// Opens the recovery store's database as the pages do, creating it when missing.
constexpr const char* kOpen = R"(
  const db = await new Promise((resolve, reject) => {
    const request = indexedDB.open("VelmoraRecoveryDB", 1);
    request.onupgradeneeded = () => {
      const meetings = request.result.createObjectStore("meetings", { keyPath: "meetingId" });
      meetings.createIndex("lastUpdated", "lastUpdated");
      request.result.createObjectStore("transcripts", { keyPath: "id", autoIncrement: true });
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(String(request.error));
  });
)";

// One run of the shell: "write" stores a meeting record, "read" answers its title on
// standard output. Does nothing unless started by the test below.
TEST(WebStorageChildPhase, Run) {
  const char* phase = std::getenv(kPhaseVariable);
  const char* folder = std::getenv(kFolderVariable);
  if (!phase || !folder) GTEST_SKIP() << "a child run of WebStorage tests only";
  std::string why;
  ShellHarness::Options options;
  options.web_data_dir = folder;
  auto* harness = ShellHarness::start(options, &why);
  ASSERT_NE(harness, nullptr) << why;
  harness->set_assets([](const std::string&) { return testing::html_page("<p>storage</p>"); });
  ASSERT_TRUE(harness->open("main", "recording"));
  ASSERT_EQ(harness->eval("main", "return location.origin;").value(), "velmora://localhost");
  if (std::string(phase) == "write") {
    auto written = harness->eval("main", std::string(kOpen) + R"(
      const tx = db.transaction("meetings", "readwrite");
      tx.objectStore("meetings").put({ meetingId: "meeting-1", title: "Kept across runs", lastUpdated: 1, savedToSQLite: false });
      await new Promise((resolve, reject) => { tx.oncomplete = resolve; tx.onerror = () => reject(String(tx.error)); });
      db.close();
      return true;)");
    ASSERT_TRUE(written.has_value()) << written.error();
  } else {
    auto read = harness->eval("main", std::string(kOpen) + R"(
      const record = await new Promise((resolve, reject) => {
        const request = db.transaction("meetings").objectStore("meetings").get("meeting-1");
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(String(request.error));
      });
      db.close();
      return record ? record.title : null;)");
    ASSERT_TRUE(read.has_value()) << read.error();
    std::printf("STORED-TITLE %s\n", read->dump().c_str());
  }
  harness->close_all();
}

TEST(WebStorage, AnIndexedDbRecordOutlivesTheProgramOnTheSameDataFolder) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  const auto self = velmora::core::executable_path().string();
  velmora::testing::TempDir folder;
  auto run = [&](const char* phase) {
    return velmora::testing::run_process(
        {self, "--gtest_filter=WebStorageChildPhase.Run"},
        {{kPhaseVariable, phase}, {kFolderVariable, (folder.path() / "webview").string()}});
  };
  auto written = run("write");
  ASSERT_EQ(written.exit_status, 0) << written.out << written.err;
  auto read = run("read");
  ASSERT_EQ(read.exit_status, 0) << read.out << read.err;
  EXPECT_NE(read.out.find("STORED-TITLE \"Kept across runs\""), std::string::npos) << read.out;

  // A run on another data folder starts empty.
  velmora::testing::TempDir other;
  auto fresh =
      velmora::testing::run_process({self, "--gtest_filter=WebStorageChildPhase.Run"},
                                    {{kPhaseVariable, "read"}, {kFolderVariable, (other.path() / "webview").string()}});
  ASSERT_EQ(fresh.exit_status, 0) << fresh.out << fresh.err;
  EXPECT_NE(fresh.out.find("STORED-TITLE null"), std::string::npos) << fresh.out;
}

}  // namespace
}  // namespace velmora
