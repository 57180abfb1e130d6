#include "summary/templates/builtin_templates.h"

#include <array>

namespace velmora::summary {

// Defined in the source generated from builtin/<id>.json (see embed.cmake).
namespace embedded_templates {
extern const std::string_view daily_standup;
extern const std::string_view standard_meeting;
extern const std::string_view project_sync;
extern const std::string_view retrospective;
extern const std::string_view sales_marketing_client_call;
extern const std::string_view psychatric_session;
}  // namespace embedded_templates

std::span<const BuiltinTemplate> builtin_templates() {
  // "psychatric_session" is spelled without an "i" after "psych": saved settings and
  // meetings refer to the template by exactly this id.
  static const std::array<BuiltinTemplate, 6> kTable = {{
      {"daily_standup", embedded_templates::daily_standup},
      {"standard_meeting", embedded_templates::standard_meeting},
      {"project_sync", embedded_templates::project_sync},
      {"retrospective", embedded_templates::retrospective},
      {"sales_marketing_client_call", embedded_templates::sales_marketing_client_call},
      {"psychatric_session", embedded_templates::psychatric_session},
  }};
  return kTable;
}

std::optional<std::string_view> find_builtin_template(std::string_view id) {
  for (const auto& builtin : builtin_templates()) {
    if (builtin.id == id) return builtin.json;
  }
  return std::nullopt;
}

}  // namespace velmora::summary
