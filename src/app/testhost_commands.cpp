#include "app/testhost_commands.h"

#include <chrono>
#include <thread>

#include "database/app_state.h"

namespace velmora::app {

void register_testhost_commands(commands::CommandTable& table) {
  using namespace commands;
  table.task(
      "testhost_emit_event",
      [](core::AppHandle& app, const std::string& event, const std::optional<core::Json>& payload,
         const std::optional<std::string>& window) -> std::expected<void, std::string> {
        core::Json value = payload.value_or(core::Json());
        return window ? app.events->emit_to(*window, event, value) : app.events->emit(event, value);
      },
      app_handle(), arg<std::string>("event"), optional_arg<core::Json>("payload"), optional_arg<std::string>("window"));
  table.task(
      "testhost_sleep",
      [](std::uint32_t ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return ms;
      },
      arg<std::uint32_t>("ms"));
  table.task(
      "testhost_open_database",
      [](core::AppHandle& app) -> std::expected<void, std::string> {
        auto manager = database::DatabaseManager::create(app);
        if (!manager) return std::unexpected(manager.error().text());
        database::manage_app_state(app, std::move(*manager));
        return {};
      },
      app_handle());
}

}  // namespace velmora::app
