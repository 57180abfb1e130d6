/*
 * Turns a summary template into the prompts of the final report request and cleans the text the
 * model sends back. The sections pass through `build_section_instructions` and
 * `build_markdown_skeleton`, and `build_final_system_prompt` sets both results into the custom or
 * built-in prompt. `build_final_user_prompt` frames the content, and `clean_final_report` is the
 * last step, run on the reply. The only state kept between calls is the pair of compiled clean-up
 * patterns, each made on first use.
 */
#include "summary/final_report.h"

#include "core/log.h"
#include "core/unicode.h"
#include "summary/default_system_prompt.h"

#include <fmt/format.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <stdexcept>

namespace velmora::summary {
namespace {

constexpr std::string_view kTitleLine =
    "- **For the main title (`# [AI-Generated Title]`):** Analyze the entire transcript and create a concise, "
    "descriptive title for the meeting.\n";
constexpr std::string_view kSectionPlaceholder = "{SECTION_INSTRUCTIONS}";
constexpr std::string_view kTemplatePlaceholder = "{TEMPLATE}";
constexpr std::string_view kFence = "```";

// `(?s)` lets the dot cross line ends, and the lazy `.*?` stops at the first closing tag, so text
// between two blocks survives. A block that is never closed does not match and stays.
constexpr const char* THINK_BLOCK_PATTERN = "(?s)<think(?:ing)?>.*?</think(?:ing)?>";
// A thought channel without its closing marker is removed through the end of the text; a lone
// `<|think|>` marker is removed by itself.
constexpr const char* CHANNEL_THOUGHT_PATTERN = "(?s)<\\|channel>thought(?:.*?<channel\\|>|.*$)|<\\|think\\|>";

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// Compiled once per process and shared; a matcher is made per use (matchers are not
// safe to share between threads).
const icu::RegexPattern& compiled(const char* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  icu::RegexPattern* made = icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), where, status);
  if (U_FAILURE(status) || made == nullptr) {
    throw std::logic_error(fmt::format("clean-up pattern {} does not compile: {}", pattern, u_errorName(status)));
  }
  // Not freed here: the callers keep the reference in a static, so the pattern has to live as long
  // as the process.
  return *made;
}

const icu::RegexPattern& think_block_pattern() {
  // Initialised once even when threads arrive together; if `compiled` throws, the next call tries
  // again.
  static const icu::RegexPattern& pattern = compiled(THINK_BLOCK_PATTERN);
  return pattern;
}

const icu::RegexPattern& channel_thought_pattern() {
  static const icu::RegexPattern& pattern = compiled(CHANNEL_THOUGHT_PATTERN);
  return pattern;
}

icu::UnicodeString remove_matches(const icu::RegexPattern& pattern, const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
  // A regex failure gives the text back unchanged, so the reply is kept even when it cannot be
  // cleaned.
  if (U_FAILURE(status)) return text;
  icu::UnicodeString out = matcher->replaceAll(icu::UnicodeString(), status);
  return U_FAILURE(status) ? text : out;
}

}  // namespace

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // An empty `from` would be found at `at` again and again without moving on, and the loop would
  // not end.
  if (from.empty()) return std::string(text);
  std::string out;
  std::size_t at = 0;
  while (true) {
    std::size_t found = text.find(from, at);
    if (found == std::string_view::npos) break;
    out.append(text.substr(at, found - at));
    out.append(to);
    // Continues behind the whole match: replacing "aa" by "b" in "aaa" gives "ba".
    at = found + from.size();
  }
  out.append(text.substr(at));
  return out;
}

std::string build_section_instructions(const Template& summary_template) {
  std::string out(kTitleLine);
  for (const auto& section : summary_template.sections) {
    out += fmt::format("- **For the '{}' section:** {}.\n", section.title, section.instruction);
    // Columns win over an item format; with neither columns nor a format the section gets its
    // first line only.
    if (!section.columns.empty()) {
      out += fmt::format("  - Write this section as a Markdown table with columns: {}. One row per item.\n",
                         join(section.columns, " | "));
    } else if (const auto& format = section.item_format ? section.item_format : section.example_item_format) {
      out += fmt::format("  - Items in this section should follow the format: `{}`.\n", *format);
    }
  }
  return out;
}

std::string build_markdown_skeleton(const Template& summary_template) {
  std::string out = "# <Add Title here>\n\n";
  for (const auto& section : summary_template.sections) {
    out += fmt::format("**{}**\n\n", section.title);
    if (section.columns.empty()) continue;
    std::vector<std::string> heads;
    std::vector<std::string> separators;
    for (const auto& column : section.columns) {
      heads.push_back(fmt::format("**{}**", core::trim_unicode_white_space(column)));
      separators.emplace_back("---");
    }
    // Columns "Owner" and " Due " give "| **Owner** | **Due** |" above "| --- | --- |".
    out += fmt::format("| {} |\n| {} |", join(heads, " | "), join(separators, " | "));
    out += "\n\n";
  }
  return out;
}

std::string build_final_system_prompt(const std::optional<std::string>& custom_system_prompt,
                                      std::string_view section_instructions, std::string_view skeleton) {
  std::string_view base = DEFAULT_SUMMARY_SYSTEM_PROMPT;
  if (custom_system_prompt) {
    // A view into the caller's string, which outlives its use here.
    std::string_view trimmed = core::trim_unicode_white_space(*custom_system_prompt);
    if (!trimmed.empty()) base = trimmed;
  }
  std::string prompt;
  if (base.find(kSectionPlaceholder) != std::string_view::npos) {
    prompt = replace_all(base, kSectionPlaceholder, section_instructions);
  } else {
    prompt = fmt::format("{}\n\n**SECTION-SPECIFIC INSTRUCTIONS:**\n{}", base, section_instructions);
  }
  // The skeleton goes in last and is not searched again, so placeholder text inside it stays as
  // written.
  if (prompt.find(kTemplatePlaceholder) != std::string::npos) {
    return replace_all(prompt, kTemplatePlaceholder, skeleton);
  }
  return fmt::format("{}\n<template>\n{}\n</template>\n", prompt, skeleton);
}

std::string build_final_user_prompt(std::string_view context_prefix, std::string_view content) {
  // No separator is needed after the prefix: `build_context_prefix` ends it with a blank line or
  // leaves it empty.
  return fmt::format("{}<transcript_chunks>\n{}\n</transcript_chunks>\n", context_prefix, content);
}

std::string clean_final_report(std::string_view reply) {
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(reply.data(), static_cast<int32_t>(reply.size())));
  // Reasoning goes first because it may stand before the fence, which is only recognised at the
  // very start of the trimmed text.
  text = remove_matches(think_block_pattern(), text);
  text = remove_matches(channel_thought_pattern(), text);
  std::string cleaned;
  text.toUTF8String(cleaned);

  std::string_view trimmed = core::trim_unicode_white_space(cleaned);
  for (std::string_view opener : {std::string_view("```markdown\n"), std::string_view("```\n")}) {
    if (!trimmed.starts_with(opener)) continue;
    std::string_view inner = trimmed.substr(opener.size());
    // Without a closing fence the reply is not wrapped whole and keeps its opener. "```markdown\n#
    // T\n```" becomes "# T".
    if (!inner.ends_with(kFence)) continue;
    inner.remove_suffix(kFence.size());
    return std::string(core::trim_unicode_white_space(inner));
  }
  return std::string(trimmed);
}

}  // namespace velmora::summary
