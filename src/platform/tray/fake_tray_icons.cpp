/*
 * Keeps tray icons in a map by id, so tests can drive and inspect them without a desktop. Changes
 * take effect at once on the calling thread under one mutex and wake `wait_for_menus`. Each icon
 * holds its latest spec and the list of menus it has had, which `set_menu` updates together.
 */
#include "platform/tray/tray_icons.h"

namespace velmora::platform {

std::expected<void, std::string> FakeTrayIcons::create(TrayIconSpec spec) {
  std::lock_guard lock(mutex_);
  if (create_failure_) return std::unexpected(*create_failure_);
  if (icons_.contains(spec.id)) return std::unexpected("a tray with id " + spec.id + " already exists");
  Icon icon;
  // The first menu counts as history: after `create` and one `set_menu`, a wait for 2 menus
  // succeeds.
  icon.menus.push_back(spec.menu);
  // Copied first, because the next line moves `spec` away while the map still needs its key.
  std::string id = spec.id;
  icon.spec = std::move(spec);
  icons_.emplace(std::move(id), std::move(icon));
  changed_.notify_all();
  return {};
}

bool FakeTrayIcons::exists(std::string_view id) {
  std::lock_guard lock(mutex_);
  return icons_.contains(id);
}

std::expected<void, std::string> FakeTrayIcons::set_menu(std::string_view id, TrayMenu menu) {
  std::lock_guard lock(mutex_);
  auto it = icons_.find(id);
  if (it == icons_.end()) return std::unexpected("no tray with id " + std::string(id));
  it->second.spec.menu = menu;
  it->second.menus.push_back(std::move(menu));
  changed_.notify_all();
  return {};
}

std::expected<void, std::string> FakeTrayIcons::set_tooltip(std::string_view id, std::string tooltip) {
  std::lock_guard lock(mutex_);
  auto it = icons_.find(id);
  if (it == icons_.end()) return std::unexpected("no tray with id " + std::string(id));
  it->second.spec.tooltip = std::move(tooltip);
  changed_.notify_all();
  return {};
}

void FakeTrayIcons::fail_create_with(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  create_failure_ = std::move(text);
}

std::vector<TrayMenu> FakeTrayIcons::history(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = icons_.find(id);
  return it == icons_.end() ? std::vector<TrayMenu>{} : it->second.menus;
}

bool FakeTrayIcons::wait_for_menus(std::string_view id, std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    // Looked up afresh on each wake-up, so a wait may begin before the icon is created.
    auto it = icons_.find(id);
    return it != icons_.end() && it->second.menus.size() >= count;
  });
}

bool FakeTrayIcons::choose(std::string_view id, std::string_view item_id) {
  // The handler is copied out and run after the lock is released; a handler that calls `set_menu`
  // would otherwise lock the same mutex twice.
  std::function<void(std::string_view)> handler;
  {
    std::lock_guard lock(mutex_);
    auto it = icons_.find(id);
    if (it == icons_.end()) return false;
    handler = it->second.spec.on_menu_event;
  }
  if (handler) handler(item_id);
  return true;
}

std::optional<TrayIconSpec> FakeTrayIcons::spec(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = icons_.find(id);
  if (it == icons_.end()) return std::nullopt;
  return it->second.spec;
}

}  // namespace velmora::platform
