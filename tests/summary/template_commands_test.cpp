/*
 * Checks which templates the list offers, in what order and with which flags, first by calling
 * api_list_templates directly and then through the test host's bridge. The direct tests set up
 * their own folders, place files in them, call the function and compare ids or whole items. Where
 * log lines matter, the capture is created before the call and the log is flushed before counting.
 * Files that can't be used must drop out without spoiling the rest of the list, and a built-in
 * must still show when the file under its id is unusable.
 */
#include "summary/template_commands.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "audio/log_capture.h"
#include "summary/template_fixture.h"
#include "support/testhost.h"

namespace velmora::summary {
namespace {

using test::template_json;
using test::TemplateDirs;

constexpr const char* kCommands = "app_lib::summary::template_commands";

// Puts all five fields on one line, so a single string comparison covers the whole item and a
// mismatch is readable, as in "one_on_one | One on One | Mine | - | custom".
std::string describe(const TemplateListItem& item) {
  return item.id + " | " + item.name + " | " + item.description + " | " + (item.is_builtin ? "builtin" : "-") + " | " +
         (item.has_custom_file ? "custom" : "-");
}

// Keeps the order of the list, so comparing the result checks the sorting too.
std::vector<std::string> describe_all(const std::vector<TemplateListItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(describe(item));
  return out;
}

// No template files are put in the folders, so the six built-ins are the whole list, ordered by
// id: "project_sync" comes before "psychatric_session" because 'r' sorts before 's'.
TEST(ApiListTemplates, OnlyTheBuiltIns) {
  TemplateDirs dirs;
  dirs.set_both();
  auto items = api_list_templates(dirs.folders);
  EXPECT_EQ(describe_all(items),
            (std::vector<std::string>{
                "daily_standup | Daily Standup | Time-boxed daily updates for engineering/product teams. | builtin | -",
                "project_sync | Project Sync / Status Update | Weekly or bi-weekly project status meeting focusing on "
                "milestones and risks. | builtin | -",
                "psychatric_session | Psychiatric Session Note (SOAP + AI Hybrid) | AI-assisted psychiatric progress "
                "note template based on SOAP, with clinical metadata and AI summary. | builtin | -",
                "retrospective | Retrospective (Agile) | Sprint retrospective template for continuous improvement. | "
                "builtin | -",
                "sales_marketing_client_call | Client / Sales Meeting | Capture client goals, deliverables, and next "
                "steps. | builtin | -",
                "standard_meeting | Standard Meeting Notes | A standard template for general meetings, focusing on key "
                "outcomes and actions. | builtin | -"}));
  core::Json json = items[0];
  // Compared as text, which fixes the order of the keys and their spelling (isBuiltin,
  // hasCustomFile) as well as the values.
  EXPECT_EQ(core::dump_json(json),
            R"({"id":"daily_standup","name":"Daily Standup","description":"Time-boxed daily updates for )"
            R"(engineering/product teams.","isBuiltin":true,"hasCustomFile":false})");
}

// Of the seven files, three are usable. One of them takes over a built-in's id, so the list grows
// from six to eight.
TEST(ApiListTemplates, FlagsOfOverridesResourceAndCustomTemplatesAndBrokenFilesLeftOut) {
  TemplateDirs dirs;
  dirs.set_both();
  // Reusing a built-in's id replaces the name and description but keeps the entry flagged as
  // built-in, now with a custom file as well.
  TemplateDirs::put(dirs.default_dir, "standard_meeting.json", template_json("House Notes", "Our own layout"));
  // A template from the resource folder counts as built-in and has no custom file, although its id
  // isn't among the six.
  TemplateDirs::put(dirs.resource_dir, "board_meeting.json", template_json("Board Meeting", "Shipped with the program"));
  TemplateDirs::put(dirs.custom_dir, "one_on_one.json", template_json("One on One", "Mine"));
  // Valid JSON, but without a description or sections; the next file has all three keys and an
  // empty section list. Both must be left out.
  TemplateDirs::put(dirs.custom_dir, "broken.json", "{\"name\": \"Broken\"}");
  TemplateDirs::put(dirs.custom_dir, "invalid_rules.json", "{\"name\": \"X\", \"description\": \"Y\", \"sections\": []}");
  // The content is a good template, so only the space in the id can keep it off the list.
  TemplateDirs::put(dirs.custom_dir, "bad name.json", template_json("Bad name"));
  TemplateDirs::put(dirs.custom_dir, "retrospective.json", "\xFF\xFE not UTF-8");  // passed over: the built-in shows

  velmora::testing::LogCapture capture;
  auto items = api_list_templates(dirs.folders);
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"board_meeting", "daily_standup", "one_on_one", "project_sync",
                                           "psychatric_session", "retrospective", "sales_marketing_client_call",
                                           "standard_meeting"}));
  // Returns "(missing)" for an absent id, so the comparison fails with a readable text while the
  // other checks go on.
  auto find = [&](const std::string& id) {
    for (const auto& item : items) {
      if (item.id == id) return describe(item);
    }
    return std::string("(missing)");
  };
  EXPECT_EQ(find("standard_meeting"), "standard_meeting | House Notes | Our own layout | builtin | custom");
  EXPECT_EQ(find("board_meeting"), "board_meeting | Board Meeting | Shipped with the program | builtin | -");
  EXPECT_EQ(find("one_on_one"), "one_on_one | One on One | Mine | - | custom");
  EXPECT_EQ(find("retrospective"),
            "retrospective | Retrospective (Agile) | Sprint retrospective template for continuous improvement. | "
            "builtin | -");

  log::flush();
  EXPECT_EQ(capture.count("INFO", kCommands, "api_list_templates called"), 1u);
  EXPECT_EQ(capture.count("INFO", kCommands, "Found 8 available templates"), 1u);
  // Four files are unusable but three such warnings are expected: the id retrospective still
  // yields a template, the built-in one.
  EXPECT_EQ(capture.count("WARN", "app_lib::summary::templates::loader", "Failed to load template"), 3u);
}

// The list reads template files as regular files only, never waiting on them and never
// following a link (the program writes its template files itself): what is no template
// file is left out at once, with its reason in the log, and an id that is also a
// built-in's shows the built-in.
TEST(ApiListTemplates, WhatIsNoTemplateFileIsLeftOutAtOnceWithItsReason) {
  TemplateDirs dirs;
  dirs.set_both();
  // A valid template outside the custom folder, so the links to it can be refused only for being
  // links, not for their content.
  const std::filesystem::path good = dirs.root.path() / "good.json";
  velmora::testing::write_file(good, template_json("Linked", "Somewhere else"));
  std::filesystem::create_directories(dirs.custom_dir);
  // Reading through this link would never reach an end, so a reader that followed it and read the
  // whole file would hang the test.
  std::filesystem::create_symlink("/dev/zero", dirs.custom_dir / "zero.json");
  // Nothing ever writes to this pipe, so an ordinary blocking open for reading would wait forever.
  ASSERT_EQ(::mkfifo((dirs.custom_dir / "pipe.json").c_str(), 0600), 0);
  TemplateDirs::put(dirs.custom_dir, "large.json", template_json("Large"));
  // Grows the file to 10485760 bytes, 40 times the limit of 262144 named in the expected reason.
  std::filesystem::resize_file(dirs.custom_dir / "large.json", 10u << 20);
  std::filesystem::create_symlink(good, dirs.custom_dir / "linked.json");
  // Has a built-in's id, so the entry must remain, with the built-in's name and not "Linked", and
  // without the custom flag.
  std::filesystem::create_symlink(good, dirs.custom_dir / "standard_meeting.json");

  velmora::testing::LogCapture capture;
  auto items = api_list_templates(dirs.folders);
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"daily_standup", "project_sync", "psychatric_session", "retrospective",
                                           "sales_marketing_client_call", "standard_meeting"}));
  for (const auto& item : items) EXPECT_FALSE(item.has_custom_file) << item.id;
  // The last item is standard_meeting, the highest id in the order checked above.
  EXPECT_EQ(items.back().name, "Standard Meeting Notes");
  log::flush();
  const std::string folder = dirs.custom_dir.string();
  // Each id is paired with the end of its log line, for example "Custom template 'pipe' left out:
  // <folder>/pipe.json is not a regular file". The reason shows which check turned the file away,
  // which the list alone can't tell.
  for (const auto& [id, why] :
       std::vector<std::pair<std::string, std::string>>{{"zero", "is a link, which is not followed"},
                                                        {"pipe", "is not a regular file"},
                                                        {"large", "is larger than 262144 bytes"},
                                                        {"linked", "is a link, which is not followed"},
                                                        {"standard_meeting", "is a link, which is not followed"}}) {
    // At least one line is asked for, so the test doesn't depend on how often a file is looked at
    // during one call.
    EXPECT_GE(capture.count("WARN", "app_lib::summary::templates::loader",
                            "Custom template '" + id + "' left out: " + folder + "/" + id + ".json " + why),
              1u)
        << id;
  }
}

TEST(ApiListTemplates, AnswersThroughTheBridgeWithCustomFilesOfTheDataFolder) {
  velmora::testing::TestHost::Options options;
  // Writes the file before the host starts, into the templates folder under its data directory, so
  // the listing has to find that folder by itself.
  options.before_start = [](const std::filesystem::path& data_dir) {
    velmora::testing::write_file(data_dir / "templates" / "field_visit.json", template_json("Field Visit", "Site notes"));
  };
  velmora::testing::TestHost host(options);
  auto answer = host.invoke("main", "api_list_templates");
  ASSERT_TRUE(answer.contains("ok")) << core::dump_json(answer);
  const auto& list = answer["ok"];
  ASSERT_TRUE(list.is_array());
  // Six built-ins plus field_visit. This has to be an ASSERT, because the checks below index up to
  // list[6].
  ASSERT_EQ(list.size(), 7u) << core::dump_json(list);
  // Second in the list, since "field_visit" sorts between "daily_standup" and "project_sync".
  EXPECT_EQ(core::dump_json(list[1]),
            R"({"id":"field_visit","name":"Field Visit","description":"Site notes","isBuiltin":false,"hasCustomFile":true})");
  EXPECT_EQ(list[0]["id"], "daily_standup");
  EXPECT_EQ(list[6]["id"], "standard_meeting");
  EXPECT_EQ(list[6]["isBuiltin"], true);
  EXPECT_EQ(list[6]["hasCustomFile"], false);
}

}  // namespace
}  // namespace velmora::summary
