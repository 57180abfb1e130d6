// The summary prompt settings of the pages: the default template and the user's own
// system prompt for the final report, both in the settings row, and the built-in prompt
// beside them so that the pages can show it and reset to it.
//
// The commands take `AppState`: before the database exists they fail with the
// dispatcher's missing-state error. Log records go out under
// "app_lib::summary::prompt_commands".
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "commands/table.h"
#include "core/json.h"
#include "database/app_state.h"
#include "summary/templates/loader.h"

namespace velmora::summary {

inline constexpr const char* kPromptCommandsLogTarget = "app_lib::summary::prompt_commands";

// {"customPrompt", "defaultPrompt", "defaultTemplateId"}.
struct SummaryPromptConfig {
  std::optional<std::string> custom_prompt;
  std::string default_prompt;  // always DEFAULT_SUMMARY_SYSTEM_PROMPT
  std::optional<std::string> default_template_id;
};
void to_json(core::Json& j, const SummaryPromptConfig& config);

// Stores the trimmed id as the default template after checking that it loads ("Unknown
// template '{}': {}"); absent or blank clears it without a lookup. Database failure:
// "Failed to save default template id: {}".
std::expected<void, std::string> api_save_default_template_id(const database::AppState& state,
                                                              const std::optional<std::string>& template_id,
                                                              const TemplateFolders& folders = template_folders());

// Stores the trimmed prompt; absent or blank stores NULL (the built-in prompt applies).
// Database failure: "Failed to save summary system prompt: {}".
std::expected<void, std::string> api_save_summary_system_prompt(const database::AppState& state,
                                                                const std::optional<std::string>& prompt);

// Both stored settings (blank counts as none) and the built-in prompt. Errors: "Failed
// to read summary system prompt: {}", "Failed to read default template id: {}".
std::expected<SummaryPromptConfig, std::string> api_get_summary_prompt_config(const database::AppState& state);

// How a possibly absent text appears in the log: None, or Some("...") with quotes,
// backslashes and control characters escaped.
std::string debug_optional_text(const std::optional<std::string>& text);

// `api_save_default_template_id`, `api_save_summary_system_prompt`,
// `api_get_summary_prompt_config`: tasks taking `AppState` before their arguments.
void register_prompt_commands(commands::CommandTable& table);

}  // namespace velmora::summary
