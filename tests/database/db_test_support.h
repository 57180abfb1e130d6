// Shared pieces of the database tests: captured log lines, a data folder in a private
// temporary directory, and small SQL helpers.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/app_handle.h"
#include "core/events.h"
#include "core/log.h"
#include "database/manager.h"
#include "support/temp_dir.h"

namespace velmora::database::testing {

// Collects every log line of this process (installed once per process).
class LogCapture {
 public:
  static LogCapture& get() {
    static LogCapture* capture = [] {
      auto* c = new LogCapture();
      static velmora::testing::TempDir dir;
      log::LoggerOptions options;
      options.log_dir = dir.path();
      options.level = log::Level::Debug;
      options.console = [c](std::string_view line) {
        std::lock_guard lock(c->mutex_);
        c->lines_.emplace_back(line);
      };
      (void)log::install_logger(std::move(options));
      log::set_max_level(log::Level::Debug);
      return c;
    }();
    return *capture;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Lines that contain `text`.
  std::size_t count(const std::string& text) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// An application handle whose data folder is `root/data` (not created).
inline std::shared_ptr<core::AppHandle> make_app(const std::filesystem::path& root) {
  auto app = std::make_shared<core::AppHandle>();
  app->paths = core::AppPaths::rooted_at(root / "data");
  return app;
}

// A test with an application handle whose data folder is `root/data` (not created), its
// events recorded in `sink`; the log capture starts empty.
class AppInTempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::get().clear();
    app = make_app(root.path());
    app->events = sink;
  }
  std::filesystem::path data() const { return app->paths.data_dir; }

  velmora::testing::TempDir root;
  std::shared_ptr<core::RecordingEventSink> sink = std::make_shared<core::RecordingEventSink>();
  std::shared_ptr<core::AppHandle> app;
};

// A database in `dir`, opened and migrated.
inline SqlitePool open_test_database(const std::filesystem::path& dir, PoolOptions options = {}) {
  auto db = (dir / kDatabaseFileName).string();
  auto pool = DatabaseManager::connect(db, (dir / kLegacyDatabaseFileName).string(), options);
  if (!pool) throw std::runtime_error(pool.error().text());
  return *pool;
}

// The single value of a one-row, one-column query, as text ("NULL" for NULL).
inline std::string scalar_text(const SqlitePool& pool, const std::string& sql) {
  auto row = pool.fetch_optional(sql);
  if (!row) return "error: " + row.error().text();
  if (!*row) return "no row";
  const auto& v = (*row)->value(0);
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&v)) return std::to_string(*d);
  if (std::holds_alternative<std::monostate>(v)) return "NULL";
  return "blob";
}

inline void exec_or_fail(const SqlitePool& pool, const std::string& sql) {
  auto conn = pool.acquire();
  ASSERT_TRUE(conn.has_value()) << conn.error().text();
  auto r = (*conn)->execute_script(sql);
  ASSERT_TRUE(r.has_value()) << r.error().text();
}

// A database of an earlier version at `<folder>/meeting_minutes.db`, holding the meeting
// 'm1' titled "From before".
inline void write_legacy_database(const std::filesystem::path& folder) {
  auto pool = open_test_database(folder);
  exec_or_fail(pool,
               "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m1', 'From before', "
               "'2025-01-01 00:00:00', '2025-01-01 00:00:00')");
  pool.close();
  std::filesystem::rename(folder / kDatabaseFileName, folder / kLegacyDatabaseFileName);
}

}  // namespace velmora::database::testing
