/*
 * Pins, character for character, the text a final report is built from and the way a model's reply
 * is cleaned. Templates made by the small helpers go through the instruction and skeleton
 * builders, whose output in turn feeds the system prompt, so the last prompt check runs that whole
 * chain. The expectations are complete literals, so a changed blank or line feed in a builder
 * fails here.
 */
#include "summary/final_report.h"

#include "summary/default_system_prompt.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fmt/format.h>

namespace velmora::summary {
namespace {


// One call digests the whole input and sets the length, 32 bytes for SHA-256. Each byte becomes
// two lower-case digits, zero-padded, so the result has 64 characters; without the padding a byte
// such as 0x0a would shorten it.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

TemplateSection section(std::string title, std::string instruction, std::vector<std::string> columns = {},
                        std::optional<std::string> item_format = {},
                        std::optional<std::string> example_item_format = {}) {
  // The kind follows from the columns: none gives "list", one or more gives "table". Elements of a
  // braced list are evaluated left to right, so the columns are tested before they are moved from.
  return {std::move(title), std::move(instruction), columns.empty() ? "list" : "table", std::move(columns),
          std::move(item_format), std::move(example_item_format)};
}

// The two-section example: Summary without columns, Action Items with Owner and Task.
Template two_sections() {
  return {"Standard", "Notes",
          {section("Summary", "Summarise the meeting"), section("Action Items", "List the tasks", {"Owner", "Task"})},
          std::nullopt};
}

// Opens the instructions whatever the template holds; with no sections it is the entire result.
constexpr std::string_view kTitleLine =
    "- **For the main title (`# [AI-Generated Title]`):** Analyze the entire transcript and create a concise, "
    "descriptive title for the meeting.\n";

// The length shows at once that text was added or lost, and the digest catches edits that keep the
// length. A deliberate change to the prompt has to update both values.
TEST(DefaultSummaryPrompt, IsPinned) {
  EXPECT_EQ(DEFAULT_SUMMARY_SYSTEM_PROMPT.size(), 2315u);
  EXPECT_EQ(sha256_hex(DEFAULT_SUMMARY_SYSTEM_PROMPT),
            "afd7f66109aaeb8fff1e0d3f423a1dbd977f21e76a9bf91b7fb9e4cdfa172481");
}

// The builder adds the full stop after each instruction. A section with columns gains a second,
// indented line, and in the skeleton a head row and a divider row without body rows.
TEST(FinalReport, InstructionsAndSkeletonOfTheTwoSectionExample) {
  const Template t = two_sections();
  EXPECT_EQ(build_section_instructions(t),
            std::string(kTitleLine) +
                "- **For the 'Summary' section:** Summarise the meeting.\n"
                "- **For the 'Action Items' section:** List the tasks.\n"
                "  - Write this section as a Markdown table with columns: Owner | Task. One row per item.\n");
  EXPECT_EQ(build_markdown_skeleton(t),
            "# <Add Title here>\n\n"
            "**Summary**\n\n"
            "**Action Items**\n\n"
            "| **Owner** | **Task** |\n| --- | --- |\n\n");
}

// Tasks has columns, a format and an example, and just the columns show; Decisions has a format
// and an example, and the format wins; Risks falls back to its example; Notes has none and gets no
// second line.
TEST(FinalReport, SectionLinesFollowColumnsThenItemFormatThenExample) {
  Template t{"T", "D",
             {section("Tasks", "Write tasks.", {" Who ", "What"}, "- {who}: {what}", "- Ann: slides"),
              section("Decisions", "Decide", {}, "- {decision}", "- ignored"),
              section("Risks", "Name risks", {}, std::nullopt, "- risk: owner"),
              section("Notes", "Anything else")},
             std::nullopt};
  EXPECT_EQ(build_section_instructions(t),
            std::string(kTitleLine) +
                // An instruction ending with a full stop gets a second one.
                "- **For the 'Tasks' section:** Write tasks..\n"
                // Columns win over item formats; names unchanged here...
                "  - Write this section as a Markdown table with columns:  Who  | What. One row per item.\n"
                "- **For the 'Decisions' section:** Decide.\n"
                "  - Items in this section should follow the format: `- {decision}`.\n"
                "- **For the 'Risks' section:** Name risks.\n"
                "  - Items in this section should follow the format: `- risk: owner`.\n"
                "- **For the 'Notes' section:** Anything else.\n");
  // ...and trimmed in the skeleton's head cells.
  EXPECT_EQ(build_markdown_skeleton(t),
            "# <Add Title here>\n\n**Tasks**\n\n| **Who** | **What** |\n| --- | --- |\n\n"
            "**Decisions**\n\n**Risks**\n\n**Notes**\n\n");

  const Template empty{"T", "D", {}, std::nullopt};
  EXPECT_EQ(build_section_instructions(empty), kTitleLine);
  EXPECT_EQ(build_markdown_skeleton(empty), "# <Add Title here>\n\n");
}

TEST(FinalReport, SystemPromptFromDefaultOrCustomPrompt) {
  const std::string instructions = "INSTR\n";
  const std::string skeleton = "# SKEL\n\n";
  // Fills the default prompt independently of the function under test. The numbers 22 and 10 are
  // the lengths of the two placeholders with their braces, so they must change together with the
  // placeholder names.
  const std::string filled_default = [&] {
    std::string p(DEFAULT_SUMMARY_SYSTEM_PROMPT);
    p.replace(p.find("{SECTION_INSTRUCTIONS}"), 22, instructions);
    p.replace(p.find("{TEMPLATE}"), 10, skeleton);
    return p;
  }();
  struct Case {
    const char* name;
    std::optional<std::string> custom;
    std::string expected;
  };
  // A custom prompt of nothing but white space, the ideographic space included, counts as none.
  // Otherwise it is trimmed, each placeholder it has is filled, repeats too, and a block is
  // appended for each one it lacks, instructions before template.
  const Case cases[] = {
      {"none", std::nullopt, filled_default},
      {"blank", std::string(" \t\n\u3000"), filled_default},
      {"no placeholders", std::string("  Write short notes.\n"),
       "Write short notes.\n\n**SECTION-SPECIFIC INSTRUCTIONS:**\nINSTR\n\n<template>\n# SKEL\n\n\n</template>\n"},
      {"template only", std::string("Fill this:\n{TEMPLATE}\nDone."),
       "Fill this:\n# SKEL\n\n\nDone.\n\n**SECTION-SPECIFIC INSTRUCTIONS:**\nINSTR\n"},
      {"instructions only", std::string("{SECTION_INSTRUCTIONS}{SECTION_INSTRUCTIONS}"),
       "INSTR\nINSTR\n\n<template>\n# SKEL\n\n\n</template>\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_final_system_prompt(c.custom, instructions, skeleton), c.expected) << c.name;
  }
  // The default's frame: two empty lines between the instructions and "<template>",
  // two before "</template>", and the trailing line feed kept.
  const std::string real = build_final_system_prompt(std::nullopt, build_section_instructions(two_sections()),
                                                     build_markdown_skeleton(two_sections()));
  // The first of the three line feeds ends the last instruction line itself; the other two are the
  // prompt's.
  EXPECT_NE(real.find("One row per item.\n\n\n<template>\n# <Add Title here>"), std::string::npos);
  // Here two of the three line feeds before the closing tag belong to the skeleton and one to the
  // prompt.
  EXPECT_TRUE(real.ends_with("| --- | --- |\n\n\n</template>\n"));
}

// Neither argument is trimmed. A line feed is added before the closing tag even when the text
// already ends with one, so " raw \n" leaves an empty line there.
TEST(FinalReport, UserPromptFramesTheContent) {
  EXPECT_EQ(build_final_user_prompt("", "text"), "<transcript_chunks>\ntext\n</transcript_chunks>\n");
  EXPECT_EQ(build_final_user_prompt("<attendees>\nAnn\n</attendees>\n\n", " raw \n"),
            "<attendees>\nAnn\n</attendees>\n\n<transcript_chunks>\n raw \n\n</transcript_chunks>\n");
}

TEST(FinalReport, CleansReplies) {
  struct Case {
    const char* name;
    std::string reply;
    std::string expected;
  };
  // Reasoning goes first and the fence second, or "fence after think" would keep its fence. A
  // block ends at the nearest closing tag of either spelling: matching up to the last one would
  // lose "keep". Without a closing tag, think text stays but a thought channel is cut to the end.
  // A fence is removed when it wraps the whole reply and is plain or marked "markdown".
  const Case cases[] = {
      {"plain", "  # Title\nBody \n", "# Title\nBody"},
      {"think block", "<think>plan it</think>\n# Heading", "# Heading"},
      {"thinking tags mixed", "<thinking>a\nb</think># A\n<think>x</thinking>B", "# A\nB"},
      {"nearest closing tag", "<think>1</think>keep<think>2</think>", "keep"},
      {"unclosed think kept", "<think>never closed\n# Title", "<think>never closed\n# Title"},
      {"only reasoning", "<think>all of it</think>", ""},
      {"closed channel", "<|channel>thought plan<channel|># Report", "# Report"},
      {"unclosed channel", "# Report\n<|channel>thought and the rest\nmore", "# Report"},
      {"bare think marker", "<|think|># Report<|think|>", "# Report"},
      {"channel of another kind kept", "<|channel>final# R", "<|channel>final# R"},
      {"markdown fence", "```markdown\n# Report\n- a\n```", "# Report\n- a"},
      {"plain fence", "\n```\n  # Report  \n```\n", "# Report"},
      {"md fence kept", "```md\n# Report\n```", "```md\n# Report\n```"},
      {"text after closing fence", "```markdown\n# R\n```\nNotes after", "```markdown\n# R\n```\nNotes after"},
      {"fence after think", "<think>x</think>\n```markdown\n# R\n```", "# R"},
      {"empty fence", "```\n```", ""},
      {"unicode blanks", "\u3000# R\u00a0", "# R"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_final_report(c.reply), c.expected) << c.name;
}

}  // namespace
}  // namespace velmora::summary
