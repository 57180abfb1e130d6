// The shell as a whole process (the probe program): page storage under the data folder
// outlives the process, and the process ends cleanly when its last window closes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/json.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kWrite = R"JS(
  localStorage.setItem("velmora.kept", "local value");
  const db = await new Promise((resolve, reject) => {
    const open = indexedDB.open("probe", 1);
    open.onupgradeneeded = () => open.result.createObjectStore("notes");
    open.onsuccess = () => resolve(open.result);
    open.onerror = () => reject(String(open.error));
  });
  await new Promise((resolve, reject) => {
    const tx = db.transaction("notes", "readwrite");
    tx.objectStore("notes").put({ text: "indexed value" }, "first");
    tx.oncomplete = resolve;
    tx.onerror = () => reject(String(tx.error));
  });
  db.close();
  return "written";
)JS";

constexpr const char* kRead = R"JS(
  const local = localStorage.getItem("velmora.kept");
  const db = await new Promise((resolve, reject) => {
    const open = indexedDB.open("probe", 1);
    open.onupgradeneeded = () => open.result.createObjectStore("notes");
    open.onsuccess = () => resolve(open.result);
    open.onerror = () => reject(String(open.error));
  });
  const record = await new Promise((resolve, reject) => {
    const get = db.transaction("notes").objectStore("notes").get("first");
    get.onsuccess = () => resolve(get.result === undefined ? null : get.result);
    get.onerror = () => reject(String(get.error));
  });
  db.close();
  return { local, indexed: record, origin: location.origin };
)JS";

struct Run {
  velmora::testing::ProcessResult result;
  core::Json value;
};

// Runs the probe on `web_data`; skips the calling test without a display.
Run probe(const fs::path& web_data, const char* script) {
  Run run;
  run.result = velmora::testing::run_process({VELMORA_SHELL_PROBE_PATH, web_data.string(), script}, {}, 90s);
  auto start = run.result.out.find("value: ");
  if (start != std::string::npos) {
    auto end = run.result.out.find('\n', start);
    run.value = core::Json::parse(run.result.out.substr(start + 7, end - start - 7), nullptr, false);
  }
  return run;
}

TEST(ShellLifetime, PageStorageSurvivesARestartOnTheSameDataFolder) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  velmora::testing::TempDir dir;
  auto first = probe(dir / "webview", kWrite);
  ASSERT_EQ(first.result.exit_status, 0) << first.result.out << first.result.err;
  ASSERT_EQ(first.value, "written") << first.result.out << first.result.err;
  // The program ends when its last window closes: the exit handler ran, then the loop
  // returned its status.
  EXPECT_NE(first.result.out.find("exit handler ran"), std::string::npos) << first.result.out;
  EXPECT_FALSE(fs::is_empty(dir / "webview")) << "the pages' storage lives under the data folder";

  auto again = probe(dir / "webview", kRead);
  ASSERT_EQ(again.result.exit_status, 0) << again.result.out << again.result.err;
  EXPECT_EQ(again.value,
            core::Json::parse(R"({"local": "local value", "indexed": {"text": "indexed value"}, "origin": "velmora://localhost"})"))
      << again.result.out << again.result.err;

  // Another data folder starts empty.
  auto other = probe(dir / "other", kRead);
  ASSERT_EQ(other.result.exit_status, 0) << other.result.out << other.result.err;
  EXPECT_EQ(other.value, core::Json::parse(R"({"local": null, "indexed": null, "origin": "velmora://localhost"})"));
}

}  // namespace
}  // namespace velmora
