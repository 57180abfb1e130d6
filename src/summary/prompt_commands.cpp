/*
 * Reads and writes two summary settings, the default template id and the custom system prompt,
 * through the settings repository. Both save paths first reduce their input to trimmed text or
 * nothing, so clearing a setting and sending blanks are the same operation. The template id is
 * also checked by loading the template before it is stored. Repository errors are turned into
 * texts that name the failed step, and the registration at the end binds the functions to their
 * command names.
 */
#include "summary/prompt_commands.h"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "core/unicode.h"
#include "database/repositories/settings_repository.h"
#include "summary/default_system_prompt.h"

namespace velmora::summary {
namespace {

constexpr const char* kPromptCommandsTarget = kPromptCommandsLogTarget;

// The trimmed text, or nothing when absent or blank.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // The view points into `text`, which outlives it here; the return makes an owned copy.
  std::string_view trimmed = core::trim_unicode_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

void to_json(core::Json& j, const SummaryPromptConfig& config) {
  j = core::Json::object();
  // An unset value is written as null rather than left out, so the object has the same three keys
  // either way.
  j["customPrompt"] = config.custom_prompt ? core::Json(*config.custom_prompt) : core::Json(nullptr);
  j["defaultPrompt"] = config.default_prompt;
  j["defaultTemplateId"] = config.default_template_id ? core::Json(*config.default_template_id) : core::Json(nullptr);
}

// Keeps a logged value on one line and makes an absent text distinguishable from an empty one:
// None against Some(""). The text a"b is shown as Some("a\"b").
std::string debug_optional_text(const std::optional<std::string>& text) {
  if (!text) return "None";
  std::string out = "Some(\"";
  // The loop header has no increment because `next_code_point` moves `i` past the bytes it reads.
  for (std::size_t i = 0; i < text->size();) {
    const char32_t c = core::next_code_point(*text, i);
    switch (c) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          core::append_utf8(out, c);
        }
    }
  }
  out += "\")";
  return out;
}

std::expected<void, std::string> api_save_default_template_id(const database::AppState& state,
                                                              const std::optional<std::string>& template_id,
                                                              const TemplateFolders& folders) {
  const std::optional<std::string> id = trimmed_or_none(template_id);
  if (id) {
    // Loading comes before the write, so an id that cannot be loaded leaves the stored default as
    // it was.
    if (auto loaded = get_template(*id, folders); !loaded) {
      return std::unexpected(fmt::format("Unknown template '{}': {}", *id, loaded.error()));
    }
  }
  VL_INFO(kPromptCommandsTarget, "api_save_default_template_id called: {}", debug_optional_text(template_id));
  // Passes the trimmed `id`, while the log line above shows the text as it was received.
  if (auto saved = database::SettingsRepository::save_default_template_id(state.pool(), id); !saved) {
    return std::unexpected("Failed to save default template id: " + saved.error().text());
  }
  return {};
}

std::expected<void, std::string> api_save_summary_system_prompt(const database::AppState& state,
                                                                const std::optional<std::string>& prompt) {
  const std::optional<std::string> stored = trimmed_or_none(prompt);
  VL_INFO(kPromptCommandsTarget, "api_save_summary_system_prompt called ({})", stored ? "custom prompt" : "reset to default");
  if (auto saved = database::SettingsRepository::save_summary_system_prompt(state.pool(), stored); !saved) {
    return std::unexpected("Failed to save summary system prompt: " + saved.error().text());
  }
  return {};
}

std::expected<SummaryPromptConfig, std::string> api_get_summary_prompt_config(const database::AppState& state) {
  auto prompt = database::SettingsRepository::get_summary_system_prompt(state.pool());
  if (!prompt) return std::unexpected("Failed to read summary system prompt: " + prompt.error().text());
  auto template_id = database::SettingsRepository::get_default_template_id(state.pool());
  if (!template_id) return std::unexpected("Failed to read default template id: " + template_id.error().text());
  // Each result is an optional inside an expected: the checks above dealt with failed reads, and
  // an unset value passes through as nothing.
  return SummaryPromptConfig{std::move(*prompt), std::string(DEFAULT_SUMMARY_SYSTEM_PROMPT), std::move(*template_id)};
}

void register_prompt_commands(commands::CommandTable& table) {
  using namespace commands;
  using State = std::shared_ptr<database::AppState>;
  // In these registrations the descriptors after the handler follow the order of its parameters.
  // The handler omits the folders, so the default template folders apply.
  table.task(
      "api_save_default_template_id",
      [](const State& state, const std::optional<std::string>& id) { return api_save_default_template_id(*state, id); },
      state<database::AppState>("state", "AppState"), optional_arg<std::string>("templateId"));
  table.task(
      "api_save_summary_system_prompt",
      [](const State& state, const std::optional<std::string>& prompt) {
        return api_save_summary_system_prompt(*state, prompt);
      },
      state<database::AppState>("state", "AppState"), optional_arg<std::string>("prompt"));
  table.task(
      "api_get_summary_prompt_config", [](const State& state) { return api_get_summary_prompt_config(*state); },
      state<database::AppState>("state", "AppState"));
}

}  // namespace velmora::summary
