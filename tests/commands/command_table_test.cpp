// The program's registered command table held to the one list of every command the
// pages may call (command_table_rows.txt): the same names and no other, and for each row
// its run mode, its page arguments with their types and optionality, and its managed
// state, all in reading order.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_registry.h"
#include "command_table_fixture.h"
#include "core/json.h"
#include "support/subprocess.h"

namespace velmora::commands {
namespace {

using test::describe_fixture_row;
using test::describe_registered_row;
using test::FixtureRow;

// Holds the fixture to its own rules. A name listed twice would leave only its later row in the
// lookup map of the next test, so duplicates have to fail here.
TEST(CommandTable, FixtureListsEveryCommandOnce) {
  auto rows = test::read_command_table_fixture();
  std::set<std::string> names;
  int immediate = 0;
  for (const auto& row : rows) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name << " is listed twice";
    if (row.mode == RunMode::Immediate) ++immediate;
  }
  // Both totals are exact: a command added to or taken out of the text file, or moved between run
  // modes, needs these numbers changed with it.
  EXPECT_EQ(rows.size(), 176u);
  EXPECT_EQ(immediate, 6);
  // The next test walks the fixture's rows, so an entry whose name is not among them would never
  // be looked at there and could go stale unnoticed.
  for (const auto& pending : test::pending_rows()) {
    EXPECT_TRUE(names.contains(std::string(pending.name))) << pending.name << " is pending but not a command";
  }
  for (const auto& known : test::known_differences()) {
    EXPECT_TRUE(names.contains(std::string(known.name))) << known.name << " is a known difference but not a command";
    // For a pending name the next test moves on before it looks up known differences, so an entry
    // in both lists would never have its difference checked.
    EXPECT_FALSE(test::is_pending(known.name)) << known.name << " cannot be pending and registered at once";
  }
}

TEST(CommandTable, RegisteredRowsAreTheFixturesRows) {
  auto table = app::build_command_table();
  auto fixture = test::read_command_table_fixture();
  std::map<std::string, const FixtureRow*> by_name;
  // The map points into `fixture`, which must stay alive and unchanged while the map is in use.
  for (const auto& row : fixture) by_name[row.name] = &row;

  // This loop finds registered commands that the fixture lacks; the loop over the fixture below
  // finds the opposite.
  for (const CommandRow* row : table->rows()) {
    EXPECT_TRUE(by_name.contains(row->name)) << "registered but not a command of the pages: " << row->name << "  "
                                             << describe_registered_row(*row);
  }
  std::map<std::string, std::string> known;
  for (const auto& k : test::known_differences()) known[std::string(k.name)] = k.reason;

  for (const auto& expected : fixture) {
    SCOPED_TRACE(::testing::Message() << "command_table_rows.txt:" << expected.line << " (" << expected.group << ")");
    const CommandRow* row = table->find(expected.name);
    if (test::is_pending(expected.name)) {
      EXPECT_TRUE(row == nullptr) << expected.name << " is registered now: take it out of the pending rows";
      continue;
    }
    if (row == nullptr) {
      ADD_FAILURE() << "not registered: " << expected.name;
      continue;
    }
    // Both sides are turned into one notation, such as `task [AppState], meetingId: text`, so a
    // single string comparison covers mode, order, keys, types and optionality, and a failure
    // prints both rows readably.
    std::string listed = describe_fixture_row(expected.mode, expected.reads);
    std::string registered = describe_registered_row(*row);
    if (auto k = known.find(expected.name); k != known.end()) {
      EXPECT_NE(registered, listed) << expected.name << " matches now: take it out of the known differences (" << k->second
                            << ")";
    } else {
      EXPECT_EQ(registered, listed) << expected.name;
    }
  }
}

TEST(CommandTable, SystemSettingsRequestIsNoCommand) {
  // The page shows its own instructions when this name is not found.
  EXPECT_EQ(app::build_command_table()->find("open_system_settings"), nullptr);
}

// Runs the test host as a separate process and compares the command names it prints with the table
// built in this process.
TEST(CommandTable, TestHostServesTheSameRows) {
  auto listed = velmora::testing::run_process({VELMORA_TESTHOST_PATH, "--print-command-table"});
  ASSERT_EQ(listed.exit_status, 0) << listed.err;
  auto printed = core::parse_json(listed.out);
  ASSERT_TRUE(printed.has_value());
  std::vector<std::string> names;
  for (const auto& row : *printed) names.push_back(row.at("name").get<std::string>());

  std::vector<std::string> expected;
  auto table = app::build_command_table();
  for (const CommandRow* row : table->rows()) expected.push_back(row->name);
  // Comparing vectors makes the order count as well as the names; run modes and arguments are not
  // part of this comparison.
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace velmora::commands
