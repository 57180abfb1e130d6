// The final report request: its prompts made from the summary template and the
// optional custom system prompt, and the clean-up of the model's reply.
#pragma once

#include "summary/templates/template.h"

#include <optional>
#include <string>
#include <string_view>

namespace velmora::summary {

// The title line, then per section "- **For the '<title>' section:** <instruction>.",
// followed by the table line (columns joined with " | ", untrimmed) or else the item
// format line (item format, else example item format). Every line ends with "\n".
std::string build_section_instructions(const Template& summary_template);

// "# <Add Title here>\n\n", then per section "**<title>**\n\n" and, for a section
// with columns, its table head ("| **a** | **b** |\n| --- | --- |\n\n", names trimmed).
std::string build_markdown_skeleton(const Template& summary_template);

// The trimmed custom prompt when it is given and not blank, else
// DEFAULT_SUMMARY_SYSTEM_PROMPT; "{SECTION_INSTRUCTIONS}" and then "{TEMPLATE}" are
// replaced everywhere, or the instructions and the skeleton appended in their
// frames when the prompt lacks a placeholder.
std::string build_final_system_prompt(const std::optional<std::string>& custom_system_prompt,
                                      std::string_view section_instructions, std::string_view skeleton);

// `context_prefix`, then the content between "<transcript_chunks>\n" and
// "\n</transcript_chunks>\n".
std::string build_final_user_prompt(std::string_view context_prefix, std::string_view content);

// Removes reasoning blocks (<think>/<thinking> ... </think>/</thinking>) and thought
// channels, trims, and unwraps a reply wrapped whole in a code fence ("```markdown\n"
// or "```\n" ... "```").
std::string clean_final_report(std::string_view reply);

// Every occurrence of `from` in `text` replaced by `to` (left to right, without
// looking at replaced text again).
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace velmora::summary
