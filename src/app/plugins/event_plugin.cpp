/*
 * Provides the commands to listen for, stop listening for and emit events. Listening checks the
 * name and hands out an id without recording a listener here, so `unlisten` checks the name too
 * and leaves the id unused. Emitting passes straight to the app's events, with JSON null for an
 * absent payload.
 */
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "app/plugins/plugins.h"
#include "core/events.h"

namespace velmora::app::plugins {
namespace {

std::expected<void, std::string> check_name(const std::string& event) {
  if (!core::is_valid_event_name(event)) return std::unexpected(std::string(core::kInvalidEventNameMessage));
  return {};
}

}  // namespace

void register_event_commands(commands::CommandTable& table) {
  using namespace commands;
  table.immediate(
      "plugin:event|listen",
      [](const std::string& event) -> std::expected<std::uint32_t, std::string> {
        // One counter for the whole process, shared by all command tables. Being atomic, it gives
        // concurrent calls different ids: 1, then 2, and so on.
        static std::atomic<std::uint32_t> next_id{1};
        // Checked before the counter moves, so a refused name uses up no id.
        if (auto checked = check_name(event); !checked) return std::unexpected(checked.error());
        return next_id.fetch_add(1);
      },
      arg<std::string>("event"));
  table.immediate(
      "plugin:event|unlisten",
      [](const std::string& event, std::uint32_t) -> std::expected<void, std::string> { return check_name(event); },
      arg<std::string>("event"), arg<std::uint32_t>("eventId"));
  table.immediate(
      "plugin:event|emit",
      [](const std::string& event, const std::optional<core::Json>& payload, core::AppHandle& app) {
        // The name is not checked at this point; the command's result is whatever `emit` returns.
        return app.events->emit(event, payload.value_or(core::Json(nullptr)));
      },
      arg<std::string>("event"), optional_arg<core::Json>("payload"), app_handle());
  table.immediate(
      "plugin:event|emit_to",
      [](const std::string& target, const std::string& event, const std::optional<core::Json>& payload,
         core::AppHandle& app) { return app.events->emit_to(target, event, payload.value_or(core::Json(nullptr))); },
      arg<std::string>("target"), arg<std::string>("event"), optional_arg<core::Json>("payload"), app_handle());
}

}  // namespace velmora::app::plugins
