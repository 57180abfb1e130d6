// The program's icons in the desktop's status area ("tray"), each with its menu.
//
// A menu is plain data (`TrayMenu`); each change hands over the whole menu, and the
// desktop form changes only the lines that differ from the shown one: a line that both
// menus have (the same id, or without an id the same text) stays the same line for the
// desktop, so a click on it that crosses a change is not lost. Choosing an enabled item
// that carries an id calls the icon's `on_menu_event` with that id on the window thread.
//
// Forms: the StatusNotifier form on libayatana-appindicator (ayatana/ayatana_tray.h,
// `velmora` only) and `FakeTrayIcons` for tests and hosts without a desktop. Without a
// StatusNotifier host on the session bus (stock GNOME, CI) the desktop form shows
// nothing and fails nothing.
#pragma once

#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

struct TrayMenuItem {
  enum class Kind { Action, Separator };
  Kind kind = Kind::Action;
  // Reported to `on_menu_event` when chosen; empty for a line that only informs.
  std::string id;
  std::string label;
  bool enabled = true;

  static TrayMenuItem action(std::string id, std::string label) { return {Kind::Action, std::move(id), std::move(label), true}; }
  static TrayMenuItem disabled(std::string label) { return {Kind::Action, {}, std::move(label), false}; }
  static TrayMenuItem separator() { return {Kind::Separator, {}, {}, false}; }
  bool operator==(const TrayMenuItem&) const = default;
};

struct TrayMenu {
  std::vector<TrayMenuItem> items;
  bool operator==(const TrayMenu&) const = default;
};

// The menu as one line of text, for logs and tests: the labels joined by " | ", a
// separator as "---", a disabled line in square brackets ("[⏹ Stopping...]").
std::string describe_tray_menu(const TrayMenu& menu);

struct TrayIconSpec {
  std::string id;       // the program's name for the icon ("main-tray")
  std::string tooltip;  // the title the desktop shows for it
  // The image: a square RGBA picture (8 bits a channel, rows from the top), written once
  // as a PNG file into `icon_folder` for the desktop to read.
  std::vector<std::uint8_t> icon_rgba;
  std::filesystem::path icon_folder;
  TrayMenu menu;
  // Called on the window thread with the chosen item's id.
  std::function<void(std::string_view item_id)> on_menu_event;
};

class TrayIcons {
 public:
  virtual ~TrayIcons() = default;

  // Creates the icon with its first menu. Call on the window thread. Fails with a short
  // text when the icon cannot be made or its id is taken; no icon exists then.
  virtual std::expected<void, std::string> create(TrayIconSpec spec) = 0;

  // Whether an icon with this id exists. Any thread.
  virtual bool exists(std::string_view id) = 0;

  // Replaces the icon's whole menu. Any thread: the change is posted to the window
  // thread and never awaited, so a caller may hold any lock. Fails only with "no tray
  // with id <id>" when there is no such icon; success means the change was posted.
  virtual std::expected<void, std::string> set_menu(std::string_view id, TrayMenu menu) = 0;

  // Replaces the title the desktop shows for the icon, as `set_menu` does the menu.
  virtual std::expected<void, std::string> set_tooltip(std::string_view id, std::string tooltip) = 0;
};

// Keeps icons and their menus in memory. `choose` plays the user's choice of an item.
// Safe for concurrent use; handlers run outside its lock.
class FakeTrayIcons final : public TrayIcons {
 public:
  std::expected<void, std::string> create(TrayIconSpec spec) override;
  bool exists(std::string_view id) override;
  std::expected<void, std::string> set_menu(std::string_view id, TrayMenu menu) override;
  std::expected<void, std::string> set_tooltip(std::string_view id, std::string tooltip) override;

  // Later creations fail with `text` (nothing: they succeed again).
  void fail_create_with(std::optional<std::string> text);
  // Every menu the icon has had, the first one included.
  std::vector<TrayMenu> history(std::string_view id) const;
  // Waits until the icon has had at least `count` menus; false on timeout.
  bool wait_for_menus(std::string_view id, std::size_t count, std::chrono::milliseconds timeout) const;
  // Calls the icon's handler with `item_id`, as a click on that item would. False
  // when there is no such icon.
  bool choose(std::string_view id, std::string_view item_id);
  std::optional<TrayIconSpec> spec(std::string_view id) const;

 private:
  struct Icon {
    TrayIconSpec spec;
    std::vector<TrayMenu> menus;
  };
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::optional<std::string> create_failure_;
  std::map<std::string, Icon, std::less<>> icons_;
};

}  // namespace velmora::platform
