/*
 * Answers the page's store commands, each in the same shape: `open` finds the store by its name in
 * the data folder, a failure goes back as the command's error text, and otherwise one method of
 * the store gives the result. No handler keeps a store between calls, so a `set` followed by a
 * `save` depends on `open_store` giving both commands the same store for the same name. The
 * extractors after each lambda stand in the order of its parameters.
 */
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "app/plugins/plugins.h"
#include "platform/store/store.h"

namespace velmora::app::plugins {
namespace {

using StoreResult = std::expected<std::shared_ptr<platform::store::Store>, std::string>;

// Both failures, no data folder and a store that cannot be opened, come back as the same kind of
// text error, so a handler needs one check before it dereferences the store.
StoreResult open(core::AppHandle& app, const std::string& name) {
  auto folder = core::app_data_folder(app.paths);
  if (!folder) return std::unexpected(folder.error());
  return platform::store::open_store(*folder, name);
}

}  // namespace

void register_store_commands(commands::CommandTable& table) {
  using namespace commands;
  using Json = core::Json;
  table.task(
      "plugin:store|load",
      [](const std::string& name, core::AppHandle& app) -> std::expected<void, std::string> {
        // The opened store is not used further: the command succeeds as soon as `open` does.
        auto store = open(app, name);
        if (!store) return std::unexpected(store.error());
        return {};
      },
      arg<std::string>("store"), app_handle());
  table.task(
      "plugin:store|get",
      [](const std::string& name, const std::string& key, core::AppHandle& app) -> std::expected<Json, std::string> {
        auto store = open(app, name);
        if (!store) return std::unexpected(store.error());
        // An absent key becomes a JSON null, so the page cannot tell it from a stored null by this
        // answer alone.
        return (*store)->get(key).value_or(Json(nullptr));
      },
      arg<std::string>("store"), arg<std::string>("key"), app_handle());
  table.task(
      "plugin:store|set",
      [](const std::string& name, const std::string& key, Json value,
         core::AppHandle& app) -> std::expected<void, std::string> {
        auto store = open(app, name);
        if (!store) return std::unexpected(store.error());
        // The lambda takes the value by value, so it can be moved into the store without another
        // copy.
        return (*store)->set(key, std::move(value));
      },
      arg<std::string>("store"), arg<std::string>("key"), arg<Json>("value"), app_handle());
  table.task(
      "plugin:store|has",
      [](const std::string& name, const std::string& key, core::AppHandle& app) -> std::expected<bool, std::string> {
        auto store = open(app, name);
        if (!store) return std::unexpected(store.error());
        return (*store)->has(key);
      },
      arg<std::string>("store"), arg<std::string>("key"), app_handle());
  table.task(
      "plugin:store|delete",
      [](const std::string& name, const std::string& key, core::AppHandle& app) -> std::expected<bool, std::string> {
        auto store = open(app, name);
        if (!store) return std::unexpected(store.error());
        return (*store)->remove(key);
      },
      arg<std::string>("store"), arg<std::string>("key"), app_handle());
  table.task(
      "plugin:store|keys",
      [](const std::string& name, core::AppHandle& app) -> std::expected<std::vector<std::string>, std::string> {
        auto store = open(app, name);
        if (!store) return std::unexpected(store.error());
        return (*store)->keys();
      },
      arg<std::string>("store"), app_handle());
  table.task(
      "plugin:store|save",
      [](const std::string& name, core::AppHandle& app) -> std::expected<void, std::string> {
        auto store = open(app, name);
        if (!store) return std::unexpected(store.error());
        // A failed write reaches the page as the command's own error.
        return (*store)->save();
      },
      arg<std::string>("store"), app_handle());
  table.task(
      "plugin:store|reload",
      [](const std::string& name, core::AppHandle& app) -> std::expected<void, std::string> {
        auto store = open(app, name);
        if (!store) return std::unexpected(store.error());
        return (*store)->reload();
      },
      arg<std::string>("store"), app_handle());
}

}  // namespace velmora::app::plugins
