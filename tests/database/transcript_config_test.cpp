// Reading the stored transcription settings from a real database file.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "database/app_state.h"
#include "database/db_test_support.h"
#include "database/repositories/settings_repository.h"
#include "database/transcript_config.h"

namespace velmora::database {
namespace {

using database::testing::LogCapture;

// Checks what is reported about the stored transcription settings: provider, model and whether a
// key exists, but never the key itself. Each test starts with an empty settings table, stores at
// most one row through the fixture and reads it back through the app handle and state. An empty
// table gives a default, an unknown provider gives an error, and the key flag depends on the
// column that belongs to the chosen provider.
class TranscriptConfigRead : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::get();
    app_ = database::testing::make_app(dir_.path());
    // The state gets its own pool, opened in the directory the app was made with.
    state_ = std::make_shared<database::AppState>(
        database::DatabaseManager(database::testing::open_test_database(dir_.path())));
    // Removes whatever row setup may have left, so that the default case really has nothing
    // stored.
    ASSERT_TRUE(state_->pool().execute("DELETE FROM transcript_settings").has_value());
  }
  // Row '1' with the given provider, model and one key column set (or none).
  void store(const std::string& provider, const std::string& model, const char* key_column = nullptr,
             std::optional<std::string> key = std::nullopt) {
    ASSERT_TRUE(database::SettingsRepository::save_transcript_config(state_->pool(), provider, model).has_value());
    if (key_column) {
      // SQL cannot bind a column name as a parameter, so it is pasted into the text, while the key
      // itself is bound.
      auto sql = std::string("UPDATE transcript_settings SET ") + key_column + " = ? WHERE id = '1'";
      // A missing key is written as SQL NULL, which is a different case from an empty string.
      auto done = key ? state_->pool().execute(sql, *key) : state_->pool().execute(sql, nullptr);
      ASSERT_TRUE(done.has_value()) << done.error().text();
    }
  }

  velmora::testing::TempDir dir_;
  std::shared_ptr<core::AppHandle> app_;
  std::shared_ptr<database::AppState> state_;
};

TEST_F(TranscriptConfigRead, NothingStoredGivesTheDefaultWithoutAKeyQuery) {
  auto config = get_transcript_config(*app_, *state_);
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(*config, (TranscriptConfig{"parakeet", "parakeet-tdt-0.6b-v3-int8", false}));
  EXPECT_EQ(core::dump_json(to_json(*config)),
            R"({"provider":"parakeet","model":"parakeet-tdt-0.6b-v3-int8","hasApiKey":false})");
}

// One row of the key table. The name also becomes part of the test's name, so it must be unique
// and made of letters, digits and underscores.
struct KeyCase {
  const char* name;
  const char* provider;
  const char* key_column;
  std::optional<std::string> key;
  bool expected;
};
// GoogleTest finds this by overload when it prints a parameter; otherwise it would show the raw
// bytes of the struct.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class TranscriptKeyStatus : public TranscriptConfigRead, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(TranscriptKeyStatus, ReportsOnlyTheProvidersOwnNonBlankKey) {
  const auto& c = GetParam();
  store(c.provider, "some-model", c.key_column, c.key);
  auto config = get_transcript_config(*app_, *state_);
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->provider, c.provider);
  EXPECT_EQ(config->model, "some-model");
  EXPECT_EQ(config->has_api_key, c.expected);
}

// A key counts only in its own provider's column and only if it is more than white space: groq
// with a key in openaiApiKey gives false. The content is not judged further, and a key in
// whisperApiKey counts for no provider listed here.
INSTANTIATE_TEST_SUITE_P(
    Table, TranscriptKeyStatus,
    ::testing::Values(KeyCase{"parakeet_ignores_a_groq_key", "parakeet", "groqApiKey", "k", false},
                      KeyCase{"groq_null", "groq", "groqApiKey", std::nullopt, false},
                      KeyCase{"groq_empty", "groq", "groqApiKey", "", false},
                      KeyCase{"groq_blank", "groq", "groqApiKey", " \t ", false},
                      KeyCase{"groq_stored", "groq", "groqApiKey", "ENC:abc", true},
                      KeyCase{"groq_other_column_only", "groq", "openaiApiKey", "k", false},
                      KeyCase{"openai", "openai", "openaiApiKey", "k", true},
                      KeyCase{"deepgram", "deepgram", "deepgramApiKey", "k", true},
                      KeyCase{"elevenLabs", "elevenLabs", "elevenLabsApiKey", "k", true},
                      KeyCase{"whisper_key_belongs_to_no_provider", "openai", "whisperApiKey", "k", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Provider names are matched exactly, so Groq with a capital is refused although groq is known. A
// stored empty name is refused as well; the default applies only when there is no row.
TEST_F(TranscriptConfigRead, UnknownProvidersAreRefusedUntilAKnownOneIsSaved) {
  for (const char* provider : {"Groq", "whisper", ""}) {
    store(provider, "m");
    auto config = get_transcript_config(*app_, *state_);
    ASSERT_FALSE(config.has_value()) << provider;
    EXPECT_EQ(config.error(), "encountered unexpected or invalid data: Invalid transcript provider") << provider;
  }
  // Saving again replaces the provider in row 1, so a refused setting is repaired by an ordinary
  // save.
  store("groq", "m");
  EXPECT_TRUE(get_transcript_config(*app_, *state_).has_value());
}

TEST_F(TranscriptConfigRead, AnUnreadableTableIsTheDatabaseError) {
  // A missing table must surface as an error, not pass for an empty one and yield the default.
  ASSERT_TRUE(state_->pool().execute("DROP TABLE transcript_settings").has_value());
  auto config = get_transcript_config(*app_, *state_);
  ASSERT_FALSE(config.has_value());
  EXPECT_NE(config.error().find("no such table: transcript_settings"), std::string::npos) << config.error();
}

}  // namespace
}  // namespace velmora::database
