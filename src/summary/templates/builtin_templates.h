// The six templates built into the program. Their texts are constants compiled in from
// src/summary/templates/builtin/<id>.json; nothing is read from disk at run time.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace velmora::summary {

// The default template of the system.
inline constexpr std::string_view kDefaultTemplateId = "standard_meeting";

struct BuiltinTemplate {
  std::string_view id;
  std::string_view json;  // the document's text, byte for byte as the file holds it
};

// The (id, JSON text) pairs in their fixed order: "daily_standup", "standard_meeting",
// "project_sync", "retrospective", "sales_marketing_client_call", "psychatric_session".
// Each text is parsed like any other template whenever it is used.
std::span<const BuiltinTemplate> builtin_templates();

// The JSON text of the built-in whose id equals `id` exactly (case-sensitive), or none.
std::optional<std::string_view> find_builtin_template(std::string_view id);

}  // namespace velmora::summary
