// The summary prompt settings over a real settings database, and through the command
// entry as a host calls them.
#include "summary/prompt_commands.h"

#include <openssl/sha.h>

#include <gtest/gtest.h>

#include "audio/log_capture.h"
#include "commands/command_harness.h"
#include "database/db_test_support.h"
#include "summary/default_system_prompt.h"
#include "summary/template_fixture.h"

namespace velmora::summary {
namespace {

using test::template_json;
using test::TemplateDirs;

// Saves and reads back the custom summary prompt and the default template id against a real
// settings table. The fixture opens a database and sets up template folders. The tests save
// through the command functions, then check the raw columns or the config as it is read back, and
// some also count the log lines written under this target. The last test leaves the fixture out
// and sends the three commands through a command entry whose app has no database state.
constexpr const char* kPrompt = "app_lib::summary::prompt_commands";

// Each byte becomes two lower-case hex digits, zero-padded, so 0x0a gives "0a" and the result is
// 64 characters long.
std::string sha256_of(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string hex;
  for (unsigned char byte : digest) hex += fmt::format("{:02x}", byte);
  return hex;
}

class PromptSettings : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so dir_ has to stay above pool_, and
  // pool_ above state_: each is built from the one before.
  PromptSettings()
      : pool_(database::testing::open_test_database(dir_.path())), state_(database::DatabaseManager(pool_)) {
    dirs_.set_both();
  }
  // Runs before the members are destroyed, so the database is closed while its folder still
  // exists. DatabaseFailuresAreNamed has closed the pool by then, so a second close has to be
  // harmless.
  ~PromptSettings() override { pool_.close(); }

  // The text goes into the SQL as it stands, so it may be an expression. Joining columns with ||
  // gives NULL as soon as one of them is NULL. A missing row comes back as "no row" and a NULL as
  // "NULL".
  std::string row(const std::string& columns) {
    return database::testing::scalar_text(pool_, "SELECT " + columns + " FROM settings WHERE id = '1'");
  }
  // A failed read marks the test as failed but still returns an empty config, so the checks that
  // follow can run.
  SummaryPromptConfig config() {
    auto read = api_get_summary_prompt_config(state_);
    EXPECT_TRUE(read) << read.error();
    return read ? *read : SummaryPromptConfig{};
  }

  velmora::testing::TempDir dir_;
  TemplateDirs dirs_;
  database::SqlitePool pool_;
  database::AppState state_;
};

TEST_F(PromptSettings, SavesCreateTheRowWithTheirOwnDefaultsAndChangeOnlyTheirColumn) {
  // The table starts without a settings row, so the first save has to insert one.
  EXPECT_EQ(row("1"), "no row");
  ASSERT_TRUE(api_save_summary_system_prompt(state_, "\n\n  Write tersely.\n  \n"));
  // Only the outer blanks and line breaks are gone from the prompt. The other columns hold what
  // the save itself fills in for a new row.
  EXPECT_EQ(row("provider || '|' || model || '|' || whisperModel || '|' || summarySystemPrompt"),
            "builtin-ai|gemma4:e2b|unused|Write tersely.");
  EXPECT_EQ(row("defaultTemplateId"), "NULL");
  // The id is trimmed before it is looked up and stored: "  daily_standup " becomes
  // "daily_standup".
  ASSERT_TRUE(api_save_default_template_id(state_, std::string("  daily_standup "), dirs_.folders));
  EXPECT_EQ(row("defaultTemplateId || '|' || summarySystemPrompt"), "daily_standup|Write tersely.");

  // An existing row keeps every other column.
  database::testing::exec_or_fail(pool_, "UPDATE settings SET provider = 'openai', model = 'gpt-4o', "
                                         "whisperModel = 'large-v3', openaiApiKey = 'enc:v1:abc'");
  ASSERT_TRUE(api_save_summary_system_prompt(state_, std::string("Be brief")));
  ASSERT_TRUE(api_save_default_template_id(state_, std::string("retrospective"), dirs_.folders));
  // Saving to an existing row must not put the new-row defaults back over the user's provider,
  // model or key.
  EXPECT_EQ(row("provider || '|' || model || '|' || whisperModel || '|' || openaiApiKey"),
            "openai|gpt-4o|large-v3|enc:v1:abc");
  auto read = config();
  EXPECT_EQ(read.custom_prompt, "Be brief");
  EXPECT_EQ(read.default_template_id, "retrospective");
}

TEST_F(PromptSettings, BlankValuesStoreNullWithoutALookup) {
  velmora::testing::LogCapture log;
  ASSERT_TRUE(api_save_summary_system_prompt(state_, std::string("custom")));
  ASSERT_TRUE(api_save_default_template_id(state_, std::string("project_sync"), dirs_.folders));
  // Blank covers no value, an empty string and whitespace alone, including the wide space U+3000.
  // Each round stores real values again at its end, so the NULL seen in the next round comes from
  // that round's own save.
  for (const std::optional<std::string>& blank :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>(" \n\t\u3000")}) {
    ASSERT_TRUE(api_save_summary_system_prompt(state_, blank));
    EXPECT_EQ(row("summarySystemPrompt"), "NULL");
    ASSERT_TRUE(api_save_summary_system_prompt(state_, std::string("custom")));
    // No template folder at all: a lookup would fail, so none is made.
    TemplateFolders nowhere{std::nullopt};
    ASSERT_TRUE(api_save_default_template_id(state_, blank, nowhere));
    EXPECT_EQ(row("defaultTemplateId"), "NULL");
    ASSERT_TRUE(api_save_default_template_id(state_, std::string("project_sync"), dirs_.folders));
  }
  EXPECT_EQ(log.count("INFO", kPrompt, "api_save_summary_system_prompt called (reset to default)"), 3u);
  // One custom save before the loop and one in each of the three rounds make four.
  EXPECT_EQ(log.count("INFO", kPrompt, "api_save_summary_system_prompt called (custom prompt)"), 4u);
  EXPECT_EQ(log.count("INFO", kPrompt, "api_save_default_template_id called: None"), 1u);
  EXPECT_EQ(log.count("INFO", kPrompt, "api_save_default_template_id called: Some(\"\")"), 1u);
  // The log shows the value as it was passed in, before trimming. Newline and tab are escaped,
  // while U+3000 is printed as it is.
  EXPECT_EQ(log.count("INFO", kPrompt, "api_save_default_template_id called: Some(\" \\n\\t\u3000\")"), 1u);
  EXPECT_EQ(log.count("INFO", kPrompt, "api_save_default_template_id called: Some(\"project_sync\")"), 4u);

  // Stored blanks (written by someone else) read as none.
  database::testing::exec_or_fail(pool_, "UPDATE settings SET summarySystemPrompt = '  ', defaultTemplateId = ''");
  auto read = config();
  EXPECT_EQ(read.custom_prompt, std::nullopt);
  EXPECT_EQ(read.default_template_id, std::nullopt);
}

TEST_F(PromptSettings, AnUnknownTemplateIsRefusedAndTheStoredOneStays) {
  velmora::testing::LogCapture log;
  ASSERT_TRUE(api_save_default_template_id(state_, std::string("daily_standup"), dirs_.folders));
  // The error names 'weekly' without its blanks, so trimming comes before the lookup.
  auto refused = api_save_default_template_id(state_, std::string(" weekly "), dirs_.folders);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::string("Unknown template 'weekly': Template 'weekly' not found. Available templates: ") +
                                 test::kBuiltinIds);
  // An id with a character outside the permitted set gets the rule as its error instead of the
  // list of templates.
  refused = api_save_default_template_id(state_, std::string("bad id"), dirs_.folders);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Unknown template 'bad id': Template id may only contain letters, digits, '_' and '-'");
  EXPECT_EQ(row("defaultTemplateId"), "daily_standup");
  EXPECT_EQ(log.count("INFO", kPrompt, "weekly"), 0u);

  // A custom template as the default; deleting its file leaves the stored id.
  TemplateDirs::put(dirs_.custom_dir, "field_visit.json", template_json("Field Visit"));
  ASSERT_TRUE(api_save_default_template_id(state_, std::string("field_visit"), dirs_.folders));
  std::filesystem::remove(dirs_.custom_dir / "field_visit.json");
  // The id is checked when it is saved, not when it is read, so a template that has since been
  // deleted is still reported.
  EXPECT_EQ(config().default_template_id, "field_visit");
  // Quotes, backslashes and control characters are escaped in the log.
  (void)api_save_default_template_id(state_, std::string("a\"b\\c\x01"), dirs_.folders);
  EXPECT_EQ(debug_optional_text(std::string("a\"b\\c\x01\x7f\u00e9")), "Some(\"a\\\"b\\\\c\\u{1}\\u{7f}\u00e9\")");
}

TEST_F(PromptSettings, TheDefaultPromptIsTheBuiltInText) {
  const auto read = config();
  EXPECT_EQ(read.custom_prompt, std::nullopt);
  EXPECT_EQ(read.default_template_id, std::nullopt);
  // Length and hash together pin the built-in text byte for byte, so a deliberate change to the
  // prompt has to update both.
  EXPECT_EQ(read.default_prompt.size(), 2315u);
  EXPECT_EQ(sha256_of(read.default_prompt), "afd7f66109aaeb8fff1e0d3f423a1dbd977f21e76a9bf91b7fb9e4cdfa172481");
  core::Json json = read;
  // The first 35 characters end inside the second key, which is enough to show the key order and
  // that a missing prompt is written as null, not left out.
  EXPECT_EQ(core::dump_json(json).substr(0, 35), R"({"customPrompt":null,"defaultPrompt)");
  EXPECT_EQ(json["defaultTemplateId"], nullptr);

  // A prompt of any length and content is kept as given, trimmed.
  const std::string long_prompt = std::string(100'000, 'p') + " no placeholders";
  ASSERT_TRUE(api_save_summary_system_prompt(state_, "\t" + long_prompt + "\n"));
  EXPECT_EQ(config().custom_prompt, long_prompt);
  // A saved custom prompt does not replace the default one in the answer, so a caller gets both.
  EXPECT_EQ(config().default_prompt, DEFAULT_SUMMARY_SYSTEM_PROMPT);
}

TEST_F(PromptSettings, DatabaseFailuresAreNamed) {
  pool_.close();
  auto saved = api_save_summary_system_prompt(state_, std::string("x"));
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Failed to save summary system prompt: ")) << saved.error();
  // No id means no template lookup, so the error can only come from the closed database.
  saved = api_save_default_template_id(state_, std::nullopt, dirs_.folders);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Failed to save default template id: ")) << saved.error();
  auto read = api_get_summary_prompt_config(state_);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with("Failed to read summary system prompt: ")) << read.error();
}

TEST(PromptCommands, WithoutADatabaseEachAnswersTheMissingState) {
  auto table = std::make_shared<commands::CommandTable>();
  register_prompt_commands(*table);
  auto app = std::make_shared<core::AppHandle>();
  commands::CommandEntry entry(table, app, core::desktop_origin());
  for (const char* command :
       {"api_save_default_template_id", "api_save_summary_system_prompt", "api_get_summary_prompt_config"}) {
    // One argument object serves all three commands and carries both a template id and a prompt,
    // so a missing argument cannot be what fails.
    auto answer = commands::test::call_entry(entry, command, core::Json{{"templateId", "x"}, {"prompt", "y"}});
    EXPECT_EQ(commands::test::error_of(answer), std::string("state not managed for field `state` on command `") +
                                                    command + "`. You must call `.manage()` before using this command");
  }
}

}  // namespace
}  // namespace velmora::summary
