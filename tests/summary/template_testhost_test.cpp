// The template and prompt commands through velmora-testhost, as the pages call them.
#include <gtest/gtest.h>

#include "summary/template_fixture.h"
#include "support/testhost.h"

namespace velmora::summary {
namespace {

using test::template_json;
using velmora::testing::TestHost;

// Builds the reply a successful command gives, {"ok": value}; a failed one carries "err" instead.
// ok(nullptr) is a command that succeeded with nothing to return.
core::Json ok(core::Json value) { return core::Json{{"ok", std::move(value)}}; }

TEST(TemplatesThroughTheHost, SaveListReadValidateDeleteImportAndExport) {
  TestHost host;
  const std::string text = template_json("Field Visit", "Site notes");
  // Validation answers with the template's name and runs before anything is saved, so it needs no
  // stored copy.
  EXPECT_EQ(host.invoke("main", "api_validate_template", {{"templateJson", text}}), ok("Field Visit"));
  EXPECT_EQ(host.invoke("main", "api_save_custom_template", {{"templateId", "field_visit"}, {"templateJson", text}}),
            ok(nullptr));
  // The id becomes the file name, and the text is kept byte for byte rather than written out again
  // from parsed JSON.
  EXPECT_EQ(velmora::testing::read_file(host.data_dir() / "templates" / "field_visit.json"), text);
  auto list = host.invoke("main", "api_list_templates");
  // Seven entries include the one just saved, so six others are listed beside it. The saved one
  // comes second, not at either end.
  ASSERT_EQ(list["ok"].size(), 7u);
  EXPECT_EQ(list["ok"][1]["id"], "field_visit");
  EXPECT_EQ(host.invoke("main", "api_get_template_json", {{"templateId", "field_visit"}}),
            ok({{"id", "field_visit"}, {"json", text}, {"source", "custom"}, {"isBuiltin", false}}));
  EXPECT_EQ(host.invoke("main", "api_get_template_details", {{"templateId", "field_visit"}}),
            ok({{"id", "field_visit"}, {"name", "Field Visit"}, {"description", "Site notes"}, {"sections", {"Notes"}}}));
  EXPECT_EQ(host.invoke("main", "api_list_template_errors"), ok(core::Json::array()));

  // Import through the test host's dialog: the next answer is the file to take.
  const auto picked = host.data_dir() / ".." / "picked.json";
  // The picked file has the same template name as the saved one. The import below takes its id
  // from that name, not from picked.json, and since field_visit is in use it becomes
  // field_visit_2.
  velmora::testing::write_file(picked, template_json("Field Visit", "Second copy"));
  // The answer has to be queued before the command that opens the dialog, and one answer serves
  // one dialog.
  ASSERT_EQ(host.invoke("main", "testhost_queue_file_dialog_answer", {{"path", picked.string()}}), ok(nullptr));
  EXPECT_EQ(host.invoke("main", "api_import_template"), ok({{"id", "field_visit_2"},
                                                           {"name", "Field Visit"},
                                                           {"description", "Second copy"},
                                                           {"isBuiltin", false},
                                                           {"hasCustomFile", true}}));
  // Export to a chosen file; then a cancelled export.
  const auto exported = host.data_dir() / ".." / "exported.json";
  ASSERT_EQ(host.invoke("main", "testhost_queue_file_dialog_answer", {{"path", exported.string()}}), ok(nullptr));
  EXPECT_EQ(host.invoke("main", "api_export_template", {{"templateId", "field_visit"}}), ok(exported.string()));
  EXPECT_EQ(velmora::testing::read_file(exported), text);
  // The queued answer was used up by the export above, so this dialog counts as cancelled: the
  // reply is a null success, not an error.
  EXPECT_EQ(host.invoke("main", "api_export_template", {{"templateId", "field_visit"}}), ok(nullptr));

  EXPECT_EQ(host.invoke("main", "api_delete_custom_template", {{"templateId", "field_visit"}}), ok(nullptr));
  // The first delete removed the file, so repeating it is an error and not a silent success.
  EXPECT_EQ(host.invoke("main", "api_delete_custom_template", {{"templateId", "field_visit"}}),
            core::Json({{"err", "No custom template file exists for 'field_visit'"}}));
  // An argument of the wrong type is refused with a message naming both the argument and the
  // command, before any template is looked up.
  EXPECT_EQ(host.invoke("main", "api_get_template_json", {{"templateId", 5}})["err"],
            "invalid args `templateId` for command `api_get_template_json`: invalid type: integer `5`, expected a "
            "string");
}

TEST(TemplatesThroughTheHost, PromptSettingsRoundTrip) {
  TestHost host;
  // Until the database is initialized the prompt settings cannot be read, so this call has to stay
  // ahead of the next one.
  EXPECT_TRUE(host.invoke("main", "api_get_summary_prompt_config").contains("err"));
  ASSERT_EQ(host.invoke("main", "initialize_fresh_database"), ok(nullptr));
  // The blanks around the prompt are there to be trimmed; the config read below shows the text
  // without them.
  EXPECT_EQ(host.invoke("main", "api_save_summary_system_prompt", {{"prompt", "  Keep it short.  "}}), ok(nullptr));
  EXPECT_EQ(host.invoke("main", "api_save_default_template_id", {{"templateId", "retrospective"}}), ok(nullptr));
  auto config = host.invoke("main", "api_get_summary_prompt_config");
  EXPECT_EQ(config["ok"]["customPrompt"], "Keep it short.");
  EXPECT_EQ(config["ok"]["defaultTemplateId"], "retrospective");
  // Pins the built-in prompt by its length in bytes, so any edit that changes that length must
  // change this number too.
  EXPECT_EQ(config["ok"]["defaultPrompt"].get<std::string>().size(), 2315u);
  // Leaving out templateId clears the stored default: the config then gives null instead of
  // "retrospective".
  EXPECT_EQ(host.invoke("main", "api_save_default_template_id", core::Json::object()), ok(nullptr));
  EXPECT_EQ(host.invoke("main", "api_get_summary_prompt_config")["ok"]["defaultTemplateId"], nullptr);
}

}  // namespace
}  // namespace velmora::summary
