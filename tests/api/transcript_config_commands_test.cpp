// The two transcription settings commands through the command entry, on a real
// database file.
#include <string>

#include "api/meeting_test_support.h"

namespace velmora::api {
namespace {

class TranscriptSettingsCommands : public testing::MeetingCommands {
 protected:
  void SetUp() override {
    MeetingCommands::SetUp();
    open_database();
  }
};

TEST_F(TranscriptSettingsCommands, SaveAndReadThroughTheDispatcher) {
  exec("DELETE FROM transcript_settings");
  EXPECT_EQ(ok("api_get_transcript_config").dump(),
            R"({"provider":"parakeet","model":"parakeet-tdt-0.6b-v3-int8","hasApiKey":false})");
  // An extra key from the page is not read; the key columns are never written.
  EXPECT_EQ(ok("api_save_transcript_config", {{"provider", "groq"}, {"model", "whisper-large"}, {"hasApiKey", true}})
                .dump(),
            R"({"status":"success","message":"Transcript configuration saved successfully"})");
  EXPECT_EQ(scalar("SELECT provider || ' ' || model || ' ' || IFNULL(groqApiKey, 'NULL') FROM transcript_settings"),
            "groq whisper-large NULL");
  exec("UPDATE transcript_settings SET groqApiKey = 'enc:v1:abc'");
  EXPECT_EQ(ok("api_get_transcript_config").dump(), R"({"provider":"groq","model":"whisper-large","hasApiKey":true})");
  ok("api_save_transcript_config", {{"provider", "parakeet"}, {"model", ""}});
  EXPECT_EQ(scalar("SELECT IFNULL(groqApiKey, 'NULL') FROM transcript_settings"), "enc:v1:abc");

  // A provider outside the known five is stored; reading fails until a known one is saved.
  ok("api_save_transcript_config", {{"provider", "whisper"}, {"model", "m"}});
  EXPECT_EQ(err("api_get_transcript_config"), "encountered unexpected or invalid data: Invalid transcript provider");
  ok("api_save_transcript_config", {{"provider", "openai"}, {"model", "m"}});
  EXPECT_EQ(ok("api_get_transcript_config")["provider"], "openai");

  EXPECT_EQ(err("api_save_transcript_config", {{"provider", "groq"}}),
            "invalid args `model` for command `api_save_transcript_config`: command api_save_transcript_config missing "
            "required key model");
  exec("ALTER TABLE transcript_settings RENAME TO transcript_settings_gone");
  EXPECT_EQ(err("api_save_transcript_config", {{"provider", "groq"}, {"model", "m"}}),
            "error returned from database: (code: 1) no such table: transcript_settings");
}

}  // namespace
}  // namespace velmora::api
