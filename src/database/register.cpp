#include "database/register.h"

#include "database/summary_context_commands.h"

namespace velmora::database {

void register_commands(commands::CommandTable& table) {
  using namespace commands;
  table.task(
      "api_get_summary_context",
      [](const std::shared_ptr<AppState>& state, const std::string& meeting_id) {
        return api_get_summary_context(*state, meeting_id);
      },
      state<AppState>("state", "AppState"), arg<std::string>("meetingId"));
  table.task(
      "api_save_summary_context",
      [](const std::shared_ptr<AppState>& state, const std::string& meeting_id, const std::string& attendees,
         const std::string& extra_context) {
        return api_save_summary_context(*state, meeting_id, attendees, extra_context);
      },
      state<AppState>("state", "AppState"), arg<std::string>("meetingId"), arg<std::string>("attendees"),
      arg<std::string>("extraContext"));
}

}  // namespace velmora::database
