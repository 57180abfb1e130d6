// The whole command table as the pages know it (command_table_rows.txt), read into rows
// for the tests that hold the program's registered table to it.
#pragma once

#include <algorithm>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "commands/table.h"

namespace velmora::commands::test {

// One thing a command reads, in reading order: a value of the page's argument object,
// or a managed state object (`key` the handler's field for it, `type` its type's name).
struct FixtureRead {
  bool state = false;
  std::string key;
  std::string type;
  bool optional = false;
  friend bool operator==(const FixtureRead&, const FixtureRead&) = default;
};

struct FixtureRow {
  std::string name;
  RunMode mode = RunMode::Task;
  std::vector<FixtureRead> reads;
  std::string group;  // the comment line above the row's group
  int line = 0;
};

// Every row of the fixture file, in file order; a malformed line fails the calling test
// (naming its line) and is left out.
inline std::vector<FixtureRow> read_command_table_fixture() {
  const std::string path = std::string(VELMORA_SOURCE_DIR) + "/tests/commands/command_table_rows.txt";
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  auto trim = [](std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
  };
  std::vector<FixtureRow> rows;
  std::string group;
  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    std::string_view line = trim(text);
    if (line.empty()) continue;
    if (line.front() == '#') {
      group = std::string(trim(line.substr(1)));
      continue;
    }
    auto bad = [&](std::string_view why) { ADD_FAILURE() << path << ":" << number << ": " << why << ": " << text; };
    FixtureRow row;
    row.group = group;
    row.line = number;
    auto name_end = line.find(' ');
    if (name_end == std::string_view::npos) {
      bad("a row needs a name, a run mode and its reads");
      continue;
    }
    row.name = line.substr(0, name_end);
    line = trim(line.substr(name_end));
    auto mode_end = line.find(' ');
    std::string_view mode = line.substr(0, mode_end);
    if (mode == "task") {
      row.mode = RunMode::Task;
    } else if (mode == "immediate") {
      row.mode = RunMode::Immediate;
    } else {
      bad("the run mode is task or immediate");
      continue;
    }
    std::string_view reads = mode_end == std::string_view::npos ? "" : trim(line.substr(mode_end));
    bool ok = true;
    if (reads != "-") {
      while (ok && !reads.empty()) {
        auto comma = reads.find(", ");
        std::string_view item = trim(reads.substr(0, comma));
        reads = comma == std::string_view::npos ? "" : reads.substr(comma + 2);
        FixtureRead read;
        if (item.size() > 2 && item.front() == '[' && item.back() == ']') {
          std::string_view inside = item.substr(1, item.size() - 2);
          auto as = inside.find(" as ");
          read = {true, "state", std::string(inside.substr(0, as)), false};
          if (as != std::string_view::npos) read.key = inside.substr(as + 4);
        } else if (auto colon = item.find(": "); colon != std::string_view::npos && colon > 0) {
          std::string_view key = item.substr(0, colon);
          read.optional = key.back() == '?';
          if (read.optional) key.remove_suffix(1);
          read.key = key;
          read.type = trim(item.substr(colon + 2));
          ok = !read.key.empty() && !read.type.empty();
        } else {
          ok = false;
        }
        if (ok) row.reads.push_back(std::move(read));
      }
    }
    if (!ok) {
      bad("a read is `key: type`, `key?: type`, `[State]` or `[State as field]`");
      continue;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The row in the fixture's own notation ("task  [AppState], meetingId: text").
inline std::string describe_fixture_row(RunMode mode, const std::vector<FixtureRead>& reads) {
  std::string out = mode == RunMode::Task ? "task " : "immediate ";
  if (reads.empty()) return out + "-";
  for (std::size_t i = 0; i < reads.size(); ++i) {
    const auto& r = reads[i];
    if (i > 0) out += ", ";
    if (r.state) {
      out += "[" + r.type + "]";
      if (r.key != "state") out += " as " + r.key;
    } else {
      out += r.key + (r.optional ? "?: " : ": ") + r.type;
    }
  }
  return out;
}

// A registered row in the same notation; the application handle and the calling window
// are not read from the page or the state and are left out.
inline std::string describe_registered_row(const CommandRow& row) {
  std::vector<FixtureRead> reads;
  for (const ArgInfo& info : row.args) {
    if (info.source == ArgInfo::Source::Page) reads.push_back({false, info.key, info.type, info.optional});
    if (info.source == ArgInfo::Source::State) reads.push_back({true, info.key, info.type, false});
  }
  return describe_fixture_row(row.mode, reads);
}

// Rows not registered yet, each with the work that registers it. The table test fails
// for a pending row that is registered, so each entry goes when its command lands.
struct PendingRow {
  std::string_view name;
  std::string_view registered_by;
};
inline const std::vector<PendingRow>& pending_rows() {
  // Every row is registered now.
  static const std::vector<PendingRow> rows = {};
  return rows;
}
inline bool is_pending(std::string_view name) {
  return std::ranges::any_of(pending_rows(), [&](const PendingRow& p) { return p.name == name; });
}

// Registered rows that differ from the fixture until their owners mend them, each with
// the reason. The table test fails once such a row matches the fixture.
struct KnownDifference {
  std::string_view name;
  std::string_view reason;
};
inline const std::vector<KnownDifference>& known_differences() {
  // Every registered row matches its fixture row.
  static const std::vector<KnownDifference> rows = {};
  return rows;
}

}  // namespace velmora::commands::test
