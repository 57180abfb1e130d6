// The argument types of the command table, checked by decoding: for each type the JSON
// values it accepts (and what the handler then receives) and those it refuses; then every
// argument of every registered command, through velmora-testhost, refuses the wrong
// values of its type with its own key and command named.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_registry.h"
#include "command_harness.h"
#include "command_table_fixture.h"
#include "commands/entry.h"
#include "support/testhost.h"

namespace velmora::commands {
namespace {

using test::call_entry;
using test::error_of;

core::Json echo(const std::string& v) { return v; }
core::Json echo(bool v) { return v; }
core::Json echo(std::int64_t v) { return v; }
core::Json echo(std::int32_t v) { return v; }
core::Json echo(std::uint32_t v) { return v; }
// Widened without rounding, so the single-precision value shows.
core::Json echo(float v) { return core::json_f32_widened(v); }
core::Json echo(const core::Json& v) { return v; }
template <class T>
core::Json echo(const std::vector<T>& list) {
  core::Json out = core::Json::array();
  for (const auto& v : list) out.push_back(echo(v));
  return out;
}

// One command per type and optionality, answering what its handler received.
class ProbeTable {
 public:
  ProbeTable() {
    app_->events = std::make_shared<core::NullEventSink>();
    add<std::string>();
    add<bool>();
    add<std::int64_t>();
    add<std::int32_t>();
    add<std::uint32_t>();
    add<float>();
    add<core::Json>();
    add<std::vector<std::string>>();
    add<std::vector<float>>();
    entry_ = std::make_unique<CommandEntry>(table_, app_, core::desktop_origin());
  }

  // {"ok": received} or {"err": text} for `value` sent as the argument `value`; nullopt
  // sends no key at all.
  core::Json call(const std::string& type, bool optional, const std::optional<core::Json>& value) {
    core::Json args = core::Json::object();
    if (value) args["value"] = *value;
    auto answer = call_entry(*entry_, command(type, optional), args);
    if (answer.ok) return core::Json{{"ok", answer.json()}};
    return core::Json{{"err", error_of(answer)}};
  }
  static std::string command(const std::string& type, bool optional) {
    std::string name = (optional ? "optional_" : "required_") + type;
    for (char& c : name) {
      if (c == ' ') c = '_';
    }
    return name;
  }

 private:
  template <class T>
  void add() {
    const std::string type = ArgType<T>::name();
    table_->immediate(command(type, false), [](const T& v) { return echo(v); }, arg<T>("value"));
    table_->immediate(
        command(type, true), [](const std::optional<T>& v) { return v ? echo(*v) : core::Json("absent"); },
        optional_arg<T>("value"));
  }

  std::shared_ptr<core::AppHandle> app_ = std::make_shared<core::AppHandle>();
  std::shared_ptr<CommandTable> table_ = std::make_shared<CommandTable>();
  std::unique_ptr<CommandEntry> entry_;
};

TEST(ArgumentTypes, EachTypeAcceptsAndRefusesByItsRules) {
  struct Case {
    const char* type;
    const char* sent;
    const char* received;  // the handler's value as JSON, or nullptr when refused
    const char* refusal;   // the cause after "invalid args `value` for command `...`: "
  };
  const Case cases[] = {
      {"text", R"("Weekly sync")", R"("Weekly sync")", nullptr},
      {"text", R"("")", R"("")", nullptr},
      {"text", "5", nullptr, "invalid type: integer `5`, expected a string"},
      {"text", "true", nullptr, "invalid type: boolean `true`, expected a string"},
      {"text", R"(["a"])", nullptr, "invalid type: sequence, expected a string"},
      {"text", "{}", nullptr, "invalid type: map, expected a string"},
      {"boolean", "false", "false", nullptr},
      {"boolean", "1", nullptr, "invalid type: integer `1`, expected a boolean"},
      {"boolean", R"("true")", nullptr, R"(invalid type: string "true", expected a boolean)"},
      {"64-bit integer", "-9223372036854775808", "-9223372036854775808", nullptr},
      {"64-bit integer", "9223372036854775807", "9223372036854775807", nullptr},
      {"64-bit integer", "9223372036854775808", nullptr, "invalid value: integer `9223372036854775808`, expected i64"},
      {"64-bit integer", "2.5", nullptr, "invalid type: floating point `2.5`, expected i64"},
      {"64-bit integer", "40.0", nullptr, "invalid type: floating point `40.0`, expected i64"},
      {"64-bit integer", "1e3", nullptr, "invalid type: floating point `1000.0`, expected i64"},
      {"64-bit integer", R"("7")", nullptr, R"(invalid type: string "7", expected i64)"},
      {"32-bit integer", "-2147483648", "-2147483648", nullptr},
      {"32-bit integer", "2147483647", "2147483647", nullptr},
      {"32-bit integer", "2147483648", nullptr, "invalid value: integer `2147483648`, expected i32"},
      {"32-bit integer", "-2147483649", nullptr, "invalid value: integer `-2147483649`, expected i32"},
      {"32-bit integer", "2.5", nullptr, "invalid type: floating point `2.5`, expected i32"},
      {"32-bit integer", "1e3", nullptr, "invalid type: floating point `1000.0`, expected i32"},
      {"unsigned 32-bit integer", "0", "0", nullptr},
      {"unsigned 32-bit integer", "4294967295", "4294967295", nullptr},
      {"unsigned 32-bit integer", "-1", nullptr, "invalid value: integer `-1`, expected u32"},
      {"unsigned 32-bit integer", "4294967296", nullptr, "invalid value: integer `4294967296`, expected u32"},
      {"unsigned 32-bit integer", "16000.0", nullptr, "invalid type: floating point `16000.0`, expected u32"},
      // The handler receives single precision: 0.1 arrives as the float nearest to it.
      {"32-bit float", "0.1", "0.10000000149011612", nullptr},
      {"32-bit float", "0.7", "0.699999988079071", nullptr},
      {"32-bit float", "7", "7.0", nullptr},
      {"32-bit float", "-2", "-2.0", nullptr},
      {"32-bit float", R"("0.5")", nullptr, R"(invalid type: string "0.5", expected f32)"},
      {"32-bit float", "false", nullptr, "invalid type: boolean `false`, expected f32"},
      {"any JSON value", R"({"b":1,"a":[null,2.5,"x"]})", R"({"b":1,"a":[null,2.5,"x"]})", nullptr},
      {"list of text", "[]", "[]", nullptr},
      {"list of text", R"(["Built-in mic","Monitor of Speakers"])", R"(["Built-in mic","Monitor of Speakers"])",
       nullptr},
      {"list of text", R"("Built-in mic")", nullptr, R"(invalid type: string "Built-in mic", expected a sequence)"},
      {"list of text", R"(["a",2])", nullptr, "invalid type: integer `2`, expected a string"},
      {"list of text", R"(["a",null])", nullptr, "invalid type: null, expected a string"},
      {"list of 32-bit float", "[0.1,1,-0.5]", "[0.10000000149011612,1.0,-0.5]", nullptr},
      {"list of 32-bit float", "0.5", nullptr, "invalid type: floating point `0.5`, expected a sequence"},
      {"list of 32-bit float", R"([0.5,"x"])", nullptr, R"(invalid type: string "x", expected f32)"},
      {"list of 32-bit float", "[0.5,null]", nullptr, "invalid type: null, expected f32"},
  };
  ProbeTable probe;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.type << " given " << c.sent);
    auto sent = core::parse_json(c.sent);
    ASSERT_TRUE(sent.has_value());
    for (bool optional : {false, true}) {
      SCOPED_TRACE(optional ? "optional" : "required");
      auto answer = probe.call(c.type, optional, *sent);
      if (c.received) {
        EXPECT_EQ(core::dump_json(answer), core::dump_json(core::Json{{"ok", *core::parse_json(c.received)}}));
      } else {
        EXPECT_EQ(answer, (core::Json{{"err", "invalid args `value` for command `" +
                                                  ProbeTable::command(c.type, optional) + "`: " + c.refusal}}));
      }
    }
  }
}

TEST(ArgumentTypes, NullAndMissingKeysBySortOfArgument) {
  // Null is refused by every required type but "any JSON value"; an optional argument
  // given null or left out reaches the handler as absent.
  struct Case {
    const char* type;
    const char* refused_null;  // cause for a required argument given null
  };
  const Case cases[] = {
      {"text", "invalid type: null, expected a string"},
      {"boolean", "invalid type: null, expected a boolean"},
      {"64-bit integer", "invalid type: null, expected i64"},
      {"32-bit integer", "invalid type: null, expected i32"},
      {"unsigned 32-bit integer", "invalid type: null, expected u32"},
      {"32-bit float", "invalid type: null, expected f32"},
      {"any JSON value", nullptr},
      {"list of text", "invalid type: null, expected a sequence"},
      {"list of 32-bit float", "invalid type: null, expected a sequence"},
  };
  ProbeTable probe;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string required = ProbeTable::command(c.type, false);
    const std::string prefix = "invalid args `value` for command `" + required + "`: ";
    if (c.refused_null) {
      EXPECT_EQ(probe.call(c.type, false, core::Json(nullptr)), (core::Json{{"err", prefix + c.refused_null}}));
    } else {
      EXPECT_EQ(probe.call(c.type, false, core::Json(nullptr)), (core::Json{{"ok", nullptr}}));
    }
    EXPECT_EQ(probe.call(c.type, false, std::nullopt),
              (core::Json{{"err", prefix + "command " + required + " missing required key value"}}));
    EXPECT_EQ(probe.call(c.type, true, core::Json(nullptr)), (core::Json{{"ok", "absent"}}));
    EXPECT_EQ(probe.call(c.type, true, std::nullopt), (core::Json{{"ok", "absent"}}));
  }
}

// A value each type refuses that is not null, and for a required argument null as well;
// records (named types, lists of records) refuse anything but their JSON kind.
std::vector<core::Json> refused_values(const ArgInfo& arg) {
  std::vector<core::Json> values;
  const std::string& t = arg.type;
  if (t == "text") values = {5};
  else if (t == "boolean") values = {"true"};
  else if (t == "64-bit integer" || t == "32-bit integer") values = {2.5};
  else if (t == "unsigned 32-bit integer") values = {-1};
  else if (t == "32-bit float") values = {"0.5"};
  else if (t == "list of text") values = {core::Json::array({"a", 2})};
  else if (t == "list of 32-bit float") values = {core::Json::array({"x"})};
  else if (t.starts_with("list of ")) values = {core::Json::object()};
  else if (t != "any JSON value") values = {5, core::Json::array()};
  if (!arg.optional && t != "any JSON value") values.push_back(nullptr);
  return values;
}

// A value of `type` that decodes, for the required arguments read before the one tested.
std::optional<core::Json> accepted_value(const std::string& type) {
  if (type == "text") return "x";
  if (type == "boolean") return false;
  if (type == "64-bit integer" || type == "32-bit integer" || type == "unsigned 32-bit integer") return 0;
  if (type == "32-bit float") return 0.5;
  if (type == "any JSON value") return nullptr;
  if (type.starts_with("list of ")) return core::Json::array();
  return std::nullopt;
}

TEST(ArgumentTypes, EveryRegisteredArgumentRefusesWrongValuesThroughTheTestHost) {
  // A host with a database, so that every managed state is there and the arguments decide.
  velmora::testing::TestHost::Options options;
  options.before_start = [](const std::filesystem::path& data) {
    velmora::testing::write_file(data / "meeting_minutes.sqlite", "");
  };
  velmora::testing::TestHost host(options);
  int checked = 0;
  auto table = app::build_command_table();
  for (const CommandRow* row : table->rows()) {
    core::Json before = core::Json::object();  // the required arguments read so far
    for (const ArgInfo& arg : row->args) {
      if (arg.source != ArgInfo::Source::Page) continue;
      for (const core::Json& wrong : refused_values(arg)) {
        SCOPED_TRACE(::testing::Message() << row->name << " with " << arg.key << " = " << wrong.dump());
        core::Json args = before;
        args[arg.key] = wrong;
        auto answer = host.invoke("main", row->name, args);
        const std::string prefix = "invalid args `" + arg.key + "` for command `" + row->name + "`: invalid ";
        EXPECT_TRUE(answer.contains("err") && answer["err"].get<std::string>().starts_with(prefix)) << answer.dump();
        ++checked;
      }
      if (arg.optional) continue;
      auto value = accepted_value(arg.type);
      if (!value) break;  // a record: the fixture's rows read no argument after one
      before[arg.key] = *value;
    }
  }
  EXPECT_GT(checked, 150);
}

}  // namespace
}  // namespace velmora::commands
