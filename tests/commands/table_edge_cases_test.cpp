// The command table as a page meets it through velmora-testhost: names matched byte for
// byte, keys by exact case, optional keys given null, extra keys ignored, and the
// database's state missing until the database exists.
#include <string>

#include <gtest/gtest.h>

#include "app/command_registry.h"
#include "command_table_fixture.h"
#include "support/testhost.h"

namespace velmora::commands {
namespace {

using velmora::testing::TestHost;

core::Json ok(core::Json v) { return core::Json{{"ok", std::move(v)}}; }
core::Json err(std::string text) { return core::Json{{"err", std::move(text)}}; }

std::string not_managed_text(const std::string& command) {
  return "state not managed for field `state` on command `" + command +
         "`. You must call `.manage()` before using this command";
}
std::string missing_key(const std::string& command, const std::string& key) {
  return "invalid args `" + key + "` for command `" + command + "`: command " + command + " missing required key " +
         key;
}

TestHost::Options with_database() {
  TestHost::Options options;
  options.before_start = [](const std::filesystem::path& data) {
    velmora::testing::write_file(data / "meeting_minutes.sqlite", "");
  };
  return options;
}

TEST(TableEdgeCases, BeforeTheDatabaseEveryRowOfItsStateIsRefused) {
  TestHost host;  // a first launch: no database file
  EXPECT_EQ(host.invoke("main", "check_first_launch"), ok(true));
  EXPECT_EQ(host.invoke("main", "api_get_meetings"), err(not_managed_text("api_get_meetings")));

  // Every row that reads the database's state fails on it, whether it reads the state
  // first or after its arguments; the required arguments read before it are given.
  int rows = 0;
  for (const auto& row : test::read_command_table_fixture()) {
    if (test::is_pending(row.name)) continue;
    core::Json args = core::Json::object();
    for (const auto& read : row.reads) {
      if (read.state) {
        if (read.type == "AppState") {
          EXPECT_EQ(host.invoke("main", row.name, args), err(not_managed_text(row.name))) << args.dump();
          ++rows;
        }
        break;
      }
      if (!read.optional) args[read.key] = read.type == "text" ? core::Json("m-1") : core::Json(0);
    }
  }
  EXPECT_EQ(rows, 32);  // every row of the database's state
  // The order shows: the arguments of a row that reads them first fail before its state.
  EXPECT_EQ(host.invoke("main", "api_get_meeting_transcripts", {{"meetingId", "m-1"}, {"offset", 0}}),
            err(missing_key("api_get_meeting_transcripts", "limit")));
  EXPECT_EQ(host.invoke("main", "api_get_meeting_transcripts", {{"meetingId", "m-1"}, {"limit", 2.5}, {"offset", 0}}),
            err("invalid args `limit` for command `api_get_meeting_transcripts`: invalid type: floating point `2.5`, "
                "expected i64"));
  // Rows without the state still answer.
  EXPECT_EQ(host.invoke("main", "check_first_launch"), ok(true));
}

TEST(TableEdgeCases, NamesAreMatchedByteForByte) {
  TestHost host;
  for (std::string name : {"API_GET_MEETINGS", "Check_first_launch", " check_first_launch", "check_first_launch ",
                           "check_first_launch\n", "check_first", "open_system_settings", ""}) {
    SCOPED_TRACE("[" + name + "]");
    EXPECT_EQ(host.invoke("main", name, {{"preferencePane", "privacy"}}), err("Command " + name + " not found"));
  }
}

TEST(TableEdgeCases, KeysRequiredOptionalAndIgnored) {
  TestHost host(with_database());
  struct Case {
    const char* command;
    const char* args;
    const char* same_as;  // args whose answer this one must equal; nullptr: `answer` below
    const char* error;    // the expected error; nullptr: any answer but an argument error
  };
  const Case cases[] = {
      // Keys in another case or in snake case are other keys.
      {"api_get_meeting", R"({"meeting_id":"m-1"})", nullptr, "missing meetingId"},
      {"api_get_meeting", R"({"MeetingId":"m-1"})", nullptr, "missing meetingId"},
      {"builtin_ai_is_model_ready", R"({"model_name":"gemma3:1b"})", nullptr, "missing modelName"},
      {"builtin_ai_is_model_ready", R"({"modelName":"gemma3:1b","Refresh":"yes"})", R"({"modelName":"gemma3:1b"})",
       nullptr},
      // Null for an optional key is the key left out; a wrong type is not.
      {"builtin_ai_is_model_ready", R"({"modelName":"gemma3:1b","refresh":null})", R"({"modelName":"gemma3:1b"})",
       nullptr},
      {"builtin_ai_is_model_ready", R"({"modelName":"gemma3:1b","refresh":"yes"})", nullptr,
       R"(invalid args `refresh` for command `builtin_ai_is_model_ready`: invalid type: string "yes", expected a boolean)"},
      {"api_get_summary", R"({"meetingId":"m-1","authToken":null})", R"({"meetingId":"m-1"})", nullptr},
      {"get_ollama_models", R"({"endpoint":null})", "{}", nullptr},
      {"get_ollama_models", R"({"endpoint":11434})", nullptr,
       "invalid args `endpoint` for command `get_ollama_models`: invalid type: integer `11434`, expected a string"},
      {"dismiss_recording_prompt", R"({"promptKey":null})", "{}", nullptr},
      // Required keys stay required, whatever the others.
      {"api_get_meeting_transcripts", R"({"meetingId":"m-1","offset":0})", nullptr, "missing limit"},
      {"start_import_audio_command",
       R"({"sourcePath":"/nowhere/a.wav","language":null,"model":null,"provider":null})", nullptr, "missing title"},
      // Any JSON value takes null too: the handler answers, not the decoding.
      {"api_save_meeting_summary", R"({"meetingId":"m-1","summary":null})", R"({"meetingId":"m-1","summary":{}})",
       nullptr},
      // Keys a command does not read are ignored.
      {"api_save_transcript_config", R"({"provider":"parakeet","model":"parakeet-tdt-0.6b-v3-int8","hasApiKey":true})",
       R"({"provider":"parakeet","model":"parakeet-tdt-0.6b-v3-int8"})", nullptr},
      {"api_save_summary_context", R"({"meetingId":"m-1","attendees":"Ana","extraContext":"","templateId":7})",
       R"({"meetingId":"m-1","attendees":"Ana","extraContext":""})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.command << " " << c.args);
    if (test::is_pending(c.command)) continue;
    auto answer = host.invoke("main", c.command, *core::parse_json(c.args));
    if (c.error) {
      std::string expected = c.error;
      if (expected.starts_with("missing ")) expected = missing_key(c.command, expected.substr(8));
      EXPECT_EQ(answer, err(expected));
      continue;
    }
    if (answer.contains("err")) {
      EXPECT_FALSE(answer["err"].get<std::string>().starts_with("invalid args")) << answer.dump();
    }
    if (c.same_as) {
      EXPECT_EQ(answer, host.invoke("main", c.command, *core::parse_json(c.same_as)));
    }
  }
  auto config = host.invoke("main", "api_get_transcript_config");
  ASSERT_TRUE(config.contains("ok")) << config.dump();
  EXPECT_EQ(config["ok"]["provider"], "parakeet");
  EXPECT_EQ(config["ok"]["model"], "parakeet-tdt-0.6b-v3-int8");
}

}  // namespace
}  // namespace velmora::commands
