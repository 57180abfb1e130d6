// Dispatch and argument decoding through the whole entry: names, keys, types, state,
// and the texts a page sees.
#include "commands/dispatch.h"

#include <gtest/gtest.h>

#include "command_harness.h"
#include "commands/entry.h"

namespace velmora::commands {
namespace {

using test::call_entry;
using test::error_of;

// Stand-in for the database state: registered only after "the database is open".
struct DatabaseState {
  // The default value is what `api_get_meetings` reports, which is why the tests expect
  // `{"count":3}`.
  int meetings = 3;
};

// A structured argument with one required and one optional field, decoded by the specialization
// below.
struct Record {
  std::string name;
  std::optional<std::int64_t> size;
};

}  // namespace

// A specialization has to be declared in a namespace that encloses its template, so the unnamed
// namespace is closed before it and opened again after it.
template <>
struct ArgType<Record> {
  static std::string name() { return "Record"; }
  static std::expected<Record, std::string> decode(const core::Json& v) {
    // The shape is checked before any field, so `[]` is reported as a sequence where a struct was
    // expected and not as a missing `name`. After that the fields are read in turn and the first
    // failure is returned.
    if (auto ok = expect_record(v, "Record"); !ok) return std::unexpected(ok.error());
    auto name = read_field<std::string>(v, "name");
    if (!name) return std::unexpected(name.error());
    // There are two layers here: the outer result says whether decoding worked, the inner optional
    // whether there was a value. `"size": null` succeeds with an empty optional, while `"size":
    // "big"` fails.
    auto size = read_optional_field<std::int64_t>(v, "size");
    if (!size) return std::unexpected(size.error());
    return Record{*name, *size};
  }
};

namespace {

// GoogleTest builds a new fixture object for each test, so every test starts with its own table
// and application handle and without the database state. A test that needs that state calls
// `open_database` first.
class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() {
    app_ = std::make_shared<core::AppHandle>();
    // `window_and_app` reports whether this pointer is set, so its expected `"has_events":true`
    // depends on this line.
    app_->events = std::make_shared<core::NullEventSink>();
    auto table = std::make_shared<CommandTable>();
    // State read first.
    table->task(
        "api_get_meetings", [](std::shared_ptr<DatabaseState> db) { return core::Json{{"count", db->meetings}}; },
        state<DatabaseState>("state", "AppState"));
    // State read after the argument.
    table->task(
        "api_get_meeting",
        [](const std::string& id, std::shared_ptr<DatabaseState>) { return core::Json{{"id", id}}; },
        arg<std::string>("meetingId"), state<DatabaseState>("state", "AppState"));
    // Reads the state before three arguments, the reverse of `api_get_meeting`. The tests use the
    // pair to show that declaration order decides which failure is reported.
    table->task(
        "api_get_meeting_transcripts",
        [](std::shared_ptr<DatabaseState>, const std::string& id, std::int64_t limit, std::int64_t offset) {
          return core::Json{{"id", id}, {"limit", limit}, {"offset", offset}};
        },
        state<DatabaseState>("state", "AppState"), arg<std::string>("meetingId"), arg<std::int64_t>("limit"),
        arg<std::int64_t>("offset"));
    // All three arguments are optional, and the handler writes an empty one as null, so the answer
    // has the same three keys whatever the page sent.
    table->task(
        "start_recording",
        [](const std::optional<std::string>& mic, const std::optional<std::string>& system,
           const std::optional<std::string>& name) {
          auto show = [](const std::optional<std::string>& v) { return v ? core::Json(*v) : core::Json(); };
          return core::Json{{"mic", show(mic)}, {"system", show(system)}, {"name", show(name)}};
        },
        optional_arg<std::string>("micDeviceName"), optional_arg<std::string>("systemDeviceName"),
        optional_arg<std::string>("meetingName"));
    // `summary` is declared as plain JSON, so it is handed over undecoded and may be null, but its
    // key must still be present.
    table->task(
        "api_save_meeting_summary",
        [](const std::string& id, const core::Json& summary) { return core::Json{{"id", id}, {"summary", summary}}; },
        arg<std::string>("meetingId"), arg<core::Json>("summary"));
    // One argument for each scalar type, read in the order a, b, c, d. A case that aims at a later
    // argument therefore needs valid values for the ones before it.
    table->task(
        "typed", [](std::int32_t a, std::uint32_t b, float c, bool d) {
          return core::Json{{"a", a}, {"b", b}, {"c", core::json_f32(c)}, {"d", d}};
        },
        arg<std::int32_t>("a"), arg<std::uint32_t>("b"), arg<float>("c"), arg<bool>("d"));
    // Only the number of samples is returned, so this command shows that a list of floats was
    // accepted, not which values arrived.
    table->task(
        "lists", [](const std::vector<std::string>& names, const std::vector<float>& samples) {
          return core::Json{{"names", names}, {"samples", samples.size()}};
        },
        arg<std::vector<std::string>>("names"), arg<std::vector<float>>("samples"));
    // A size of -1 in the answer stands for a record without a size.
    table->task(
        "record", [](const Record& r) { return core::Json{{"name", r.name}, {"size", r.size ? *r.size : -1}}; },
        arg<Record>("record"));
    // The empty optional is answered with a string and a present one with a number, so the two
    // outcomes cannot be confused.
    table->task(
        "optional_int", [](std::optional<std::int32_t> v) { return v ? core::Json(*v) : core::Json("absent"); },
        optional_arg<std::int32_t>("value"));
    // Neither parameter comes from the page's arguments: the window label is the one the request
    // carries, and the handle is the application's own.
    table->task(
        "window_and_app", [](CallingWindow w, core::AppHandle& app) {
          return core::Json{{"window", w.label}, {"has_events", app.events != nullptr}};
        },
        calling_window(), app_handle());
    // Without parameters or a result, this handler shows two things: any payload will do, and a
    // void return is answered as null.
    table->task("nothing", [] {});
    // The error side of the returned `expected` becomes an error answer that carries the text as a
    // JSON string.
    table->task("fails", []() -> std::expected<int, std::string> { return std::unexpected("Failed to do it: cause"); });
    // The table is filled through a non-const pointer and kept through a const one, so commands
    // can only be added before this point.
    table_ = table;
    entry_ = std::make_unique<CommandEntry>(table_, app_, core::desktop_origin());
  }

  // The entry was built with this same handle, so the state is there for the next call without
  // rebuilding anything.
  void open_database() { app_->state.try_manage(std::make_shared<DatabaseState>()); }
  // Goes through the whole entry and blocks until the answer comes or the harness deadline passes.
  // The page address is not passed, so the harness default applies; the payload defaults to an
  // empty object, which leaves every argument key missing.
  Answer call(std::string name, std::variant<core::Json, Bytes> payload = core::Json::object(),
              std::string window = "main") {
    return call_entry(*entry_, std::move(name), std::move(payload), std::move(window));
  }

  std::shared_ptr<core::AppHandle> app_;
  std::shared_ptr<const CommandTable> table_;
  std::unique_ptr<CommandEntry> entry_;
};


// The field in the text is always `state` because each command here registers its state under that
// name. The type name `AppState` does not appear in the message.
std::string not_managed(std::string_view command) {
  return "state not managed for field `state` on command `" + std::string(command) +
         "`. You must call `.manage()` before using this command";
}

// Lookup takes the name exactly as sent: other letter case, a space at either end or a mere prefix
// does not match. For the empty name the expected text has two spaces in a row, `Command  not
// found`.
TEST_F(DispatchTest, UnknownNamesGetTheNotFoundTextWithTheNameAsSent) {
  for (std::string name : {"API_GET_MEETINGS", "api_get_meetings ", " api_get_meetings", "api_get", "open_system_settings", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error_of(call(name)), "Command " + name + " not found");
  }
}

// The same entry is called before and after the state is registered, which shows that the state is
// looked up at each call and not fixed when the table is built.
TEST_F(DispatchTest, MissingStateIsRefusedUntilRegistered) {
  EXPECT_EQ(error_of(call("api_get_meetings")), not_managed("api_get_meetings"));
  open_database();
  auto answer = call("api_get_meetings");
  ASSERT_TRUE(answer.ok) << error_of(answer);
  EXPECT_EQ(answer.json_text(), R"({"count":3})");
}

// Each of the first calls has both its state and its arguments missing, so the one error returned
// shows which was read first.
TEST_F(DispatchTest, ReadOrderDecidesWhichFailureThePageSees) {
  // State after the argument: the missing key is reported first.
  EXPECT_EQ(error_of(call("api_get_meeting")),
            "invalid args `meetingId` for command `api_get_meeting`: command api_get_meeting missing required key meetingId");
  // With the argument present, decoding gets as far as the state, and the same command now fails
  // for the other reason.
  EXPECT_EQ(error_of(call("api_get_meeting", core::Json{{"meetingId", "m-1"}})), not_managed("api_get_meeting"));
  // State first: the missing state is reported although the arguments are missing too.
  EXPECT_EQ(error_of(call("api_get_meeting_transcripts")), not_managed("api_get_meeting_transcripts"));
  open_database();
  EXPECT_EQ(call("api_get_meeting", core::Json{{"meetingId", "m-1"}}).json_text(), R"({"id":"m-1"})");
}

TEST_F(DispatchTest, DecodingFailuresCarryKeyCommandAndCause) {
  // Needed before the cases run: `api_get_meeting_transcripts` reads its state first, and without
  // it every one of its cases would end in the missing-state error.
  open_database();
  struct Case {
    const char* command;
    const char* args;
    const char* error;  // nullptr: succeeds
  };
  // The cases separate a wrong kind of value (`invalid type`) from an integer out of range
  // (`invalid value`). For i64, 9223372036854775808 is one past the maximum and refused, while
  // -9223372036854775808 is the minimum and accepted. Numbers written as `40.0` or `1e3` count as
  // floating point and are refused although they are whole; the other way round, the integer 7 is
  // accepted for an f32. Keys must match exactly, and extra keys are ignored.
  const Case cases[] = {
      {"api_get_meeting", R"({"meetingId": 5})",
       "invalid args `meetingId` for command `api_get_meeting`: invalid type: integer `5`, expected a string"},
      {"api_get_meeting", R"({"meetingId": null})",
       "invalid args `meetingId` for command `api_get_meeting`: invalid type: null, expected a string"},
      {"api_get_meeting", R"({"meeting_id": "m-1"})",
       "invalid args `meetingId` for command `api_get_meeting`: command api_get_meeting missing required key meetingId"},
      {"api_get_meeting", R"({"MeetingId": "m-1"})",
       "invalid args `meetingId` for command `api_get_meeting`: command api_get_meeting missing required key meetingId"},
      {"api_get_meeting", R"(["m-1"])",
       "invalid args `meetingId` for command `api_get_meeting`: command api_get_meeting missing required key meetingId"},
      {"api_get_meeting", R"({"meetingId": "m-1", "extra": [1, 2], "hasApiKey": true})", nullptr},
      {"api_get_meeting_transcripts", R"({"meetingId": "m", "offset": 0})",
       "invalid args `limit` for command `api_get_meeting_transcripts`: command api_get_meeting_transcripts missing required key limit"},
      {"api_get_meeting_transcripts", R"({"meetingId": "m", "limit": 2.5, "offset": 0})",
       "invalid args `limit` for command `api_get_meeting_transcripts`: invalid type: floating point `2.5`, expected i64"},
      {"api_get_meeting_transcripts", R"({"meetingId": "m", "limit": 40.0, "offset": 0})",
       "invalid args `limit` for command `api_get_meeting_transcripts`: invalid type: floating point `40.0`, expected i64"},
      {"api_get_meeting_transcripts", R"({"meetingId": "m", "limit": 1e3, "offset": 0})",
       "invalid args `limit` for command `api_get_meeting_transcripts`: invalid type: floating point `1000.0`, expected i64"},
      {"api_get_meeting_transcripts", R"({"meetingId": "m", "limit": 9223372036854775808, "offset": 0})",
       "invalid args `limit` for command `api_get_meeting_transcripts`: invalid value: integer `9223372036854775808`, expected i64"},
      {"api_get_meeting_transcripts", R"({"meetingId": "m", "limit": -9223372036854775808, "offset": 0})", nullptr},
      {"typed", R"({"a": 2147483648, "b": 0, "c": 0, "d": true})",
       "invalid args `a` for command `typed`: invalid value: integer `2147483648`, expected i32"},
      {"typed", R"({"a": -2147483648, "b": -1, "c": 0, "d": true})",
       "invalid args `b` for command `typed`: invalid value: integer `-1`, expected u32"},
      {"typed", R"({"a": 1, "b": 4294967296, "c": 0, "d": true})",
       "invalid args `b` for command `typed`: invalid value: integer `4294967296`, expected u32"},
      {"typed", R"({"a": 1, "b": 4294967295, "c": "0.5", "d": true})",
       "invalid args `c` for command `typed`: invalid type: string \"0.5\", expected f32"},
      {"typed", R"({"a": 1, "b": 1, "c": 0.5, "d": 1})",
       "invalid args `d` for command `typed`: invalid type: integer `1`, expected a boolean"},
      {"typed", R"({"a": 1, "b": 1, "c": 7, "d": false})", nullptr},
      {"lists", R"({"names": "a", "samples": []})",
       "invalid args `names` for command `lists`: invalid type: string \"a\", expected a sequence"},
      {"lists", R"({"names": ["a", 2], "samples": []})",
       "invalid args `names` for command `lists`: invalid type: integer `2`, expected a string"},
      {"lists", R"({"names": [], "samples": [1, 0.5, -2]})", nullptr},
      {"record", R"({"record": {"size": 1}})", "invalid args `record` for command `record`: missing field `name`"},
      {"record", R"({"record": []})",
       "invalid args `record` for command `record`: invalid type: sequence, expected struct Record"},
      {"record", R"({"record": {"name": "x", "size": "big"}})",
       "invalid args `record` for command `record`: invalid type: string \"big\", expected i64"},
      {"record", R"({"record": {"name": "x", "size": null}})", nullptr},
      {"optional_int", R"({"value": true})",
       "invalid args `value` for command `optional_int`: invalid type: boolean `true`, expected i32"},
      {"api_save_meeting_summary", R"({"meetingId": "m"})",
       "invalid args `summary` for command `api_save_meeting_summary`: command api_save_meeting_summary missing required key summary"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.command << " " << c.args);
    // The arguments are kept as text and parsed here so that the number's spelling matters: `40`
    // and `40.0` lead to different outcomes.
    auto args = core::parse_json(c.args);
    ASSERT_TRUE(args.has_value());
    auto answer = call(c.command, *args);
    // For a case that should succeed only success is checked, not the content of the answer.
    if (c.error) {
      EXPECT_EQ(error_of(answer), c.error);
    } else {
      EXPECT_TRUE(answer.ok) << error_of(answer);
    }
  }
}

// A missing key and an explicit null must give the same answer. The second call also leaves out
// `meetingName` altogether, so it mixes both forms.
TEST_F(DispatchTest, OptionalArgumentsAbsentNullOrOtherCase) {
  auto absent = call("start_recording", core::Json::object());
  auto null = call("start_recording", core::Json{{"micDeviceName", nullptr}, {"systemDeviceName", nullptr}});
  EXPECT_EQ(absent.json_text(), R"({"mic":null,"system":null,"name":null})");
  EXPECT_EQ(null.json_text(), absent.json_text());
  // A snake_case key is another key: the microphone stays absent.
  auto snake = call("start_recording", core::Json{{"mic_device_name", "USB"}, {"meetingName", "Standup"}});
  EXPECT_EQ(snake.json_text(), R"({"mic":null,"system":null,"name":"Standup"})");
  // `json_text` is serialized JSON, so a string answer includes its quotes, unlike the number on
  // the next line.
  EXPECT_EQ(call("optional_int", core::Json{{"value", nullptr}}).json_text(), R"("absent")");
  EXPECT_EQ(call("optional_int", core::Json{{"value", -3}}).json_text(), "-3");
}

// Null is refused for a string argument such as `meetingId`, but for a plain JSON argument it is a
// value like any other and reaches the handler.
TEST_F(DispatchTest, AnyJsonValueAcceptsNull) {
  EXPECT_EQ(call("api_save_meeting_summary", core::Json{{"meetingId", "m"}, {"summary", nullptr}}).json_text(),
            R"({"id":"m","summary":null})");
  // The keys are given as b, then a, and expected back in that order; a JSON type that sorted its
  // keys would fail here.
  EXPECT_EQ(call("api_save_meeting_summary", core::Json{{"meetingId", "m"}, {"summary", {{"b", 1}, {"a", 2}}}})
                .json_text(),
            R"({"id":"m","summary":{"b":1,"a":2}})");
}

// With a bytes payload there is no object to look keys up in. Even optional arguments fail then,
// although the same keys missing from an object would simply be empty. The error names the first
// key in reading order.
TEST_F(DispatchTest, BytesPayloadFailsEveryDeclaredKey) {
  Bytes body{1, 2, 3};
  // No database is opened for this test; the argument is read before the state, so its error comes
  // first.
  EXPECT_EQ(error_of(call("api_get_meeting", body)),
            "invalid args `meetingId` for command `api_get_meeting`: command api_get_meeting expected a value for key "
            "meetingId but the IPC call used a bytes payload");
  EXPECT_EQ(error_of(call("start_recording", body)),
            "invalid args `micDeviceName` for command `start_recording`: command start_recording expected a value for "
            "key micDeviceName but the IPC call used a bytes payload");
  // A command that reads nothing from the page does not care.
  EXPECT_TRUE(call("nothing", body).ok);
}

// The answers are compared as text, so a change in the order of the fields fails the test even if
// the values are the same.
TEST_F(DispatchTest, AnswersKeepFieldOrderAndErrorsAreStrings) {
  auto window = call("window_and_app");
  EXPECT_EQ(window.json_text(), R"({"window":"main","has_events":true})");
  EXPECT_EQ(call("nothing").json_text(), "null");
  auto failed = call("fails");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json_text(), R"("Failed to do it: cause")");
}

// Inspects the table directly, without a call: each row describes its arguments and state in the
// order in which they were declared at registration.
TEST_F(DispatchTest, TableListsArgumentsInReadingOrder) {
  const CommandRow* row = table_->find("api_get_meeting");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->mode, RunMode::Task);
  ASSERT_EQ(row->args.size(), 2u);
  EXPECT_EQ(row->args[0].key, "meetingId");
  // This is the type name used in the table's listing; decoding errors call the same type `a
  // string`.
  EXPECT_EQ(row->args[0].type, "text");
  EXPECT_EQ(row->args[1].source, ArgInfo::Source::State);
  EXPECT_EQ(row->args[1].key, "state");
  EXPECT_EQ(row->args[1].type, "AppState");
  const CommandRow* rec = table_->find("start_recording");
  ASSERT_NE(rec, nullptr);
  EXPECT_TRUE(rec->args[0].optional);
  EXPECT_EQ(table_->find("API_GET_MEETING"), nullptr);

  // Uses a table of its own so that the fixture's stays untouched. The second registration uses
  // the other run mode, which shows that a name must be unique across both modes.
  CommandTable twice;
  twice.task("x", [] {});
  EXPECT_THROW(twice.immediate("x", [] {}), std::logic_error);
}

}  // namespace
}  // namespace velmora::commands
