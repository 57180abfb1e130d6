// A real database file behind the meeting data commands, called through a full command
// entry (guard, argument decoding, state lookup) as a host calls them.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "api/register.h"
#include "commands/command_harness.h"
#include "commands/entry.h"
#include "database/app_state.h"
#include "database/db_test_support.h"

namespace velmora::api::testing {

struct Reply {
  bool ok = false;
  core::Json value;  // the success value, or the error text as a JSON string
  std::string error() const { return ok || !value.is_string() ? std::string() : value.get<std::string>(); }
};

class MeetingCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    database::testing::LogCapture::get();
    app_ = std::make_shared<core::AppHandle>();
    app_->paths = core::AppPaths::rooted_at(dir_.path() / "data");
    pool_ = database::testing::open_test_database(dir_.path());
    auto table = std::make_shared<commands::CommandTable>();
    register_commands(*table, {.folder_opener = opener_});
    entry_ = std::make_unique<commands::CommandEntry>(std::move(table), app_, core::desktop_origin());
  }
  void TearDown() override { pool_->close(); }

  // Registers the database, as the start-up step does once it is open.
  void open_database() { database::manage_app_state(*app_, database::DatabaseManager(*pool_)); }

  Reply call(const std::string& name, core::Json args = core::Json::object()) {
    auto answer = commands::test::call_entry(*entry_, name, std::move(args));
    return Reply{answer.ok, answer.json()};
  }
  // The success value; a failure is reported with the command's name.
  core::Json ok(const std::string& name, core::Json args = core::Json::object()) {
    const std::string sent = args.dump();
    auto reply = call(name, std::move(args));
    EXPECT_TRUE(reply.ok) << name << " " << sent << ": " << reply.value.dump();
    return reply.value;
  }
  std::string err(const std::string& name, core::Json args = core::Json::object()) {
    auto reply = call(name, std::move(args));
    EXPECT_FALSE(reply.ok) << name << " answered " << reply.value.dump();
    return reply.error();
  }

  const database::SqlitePool& pool() { return *pool_; }
  std::string scalar(const std::string& sql) { return database::testing::scalar_text(*pool_, sql); }
  void exec(const std::string& sql) { database::testing::exec_or_fail(*pool_, sql); }

  velmora::testing::TempDir dir_;
  std::shared_ptr<core::AppHandle> app_;
  std::optional<database::SqlitePool> pool_;
  std::shared_ptr<platform::FakeFolderOpener> opener_ = std::make_shared<platform::FakeFolderOpener>();
  std::unique_ptr<commands::CommandEntry> entry_;
};

}  // namespace velmora::api::testing
