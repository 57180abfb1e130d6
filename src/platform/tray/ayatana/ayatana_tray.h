// The status-area icons of the desktop program on libayatana-appindicator: each icon is
// a StatusNotifier item on the session bus with its menu exported over D-Bus, so any
// desktop with a StatusNotifier host shows it. Without a StatusNotifier watcher on the
// bus the library falls back to a GtkStatusIcon (an XEmbed system tray). Needs GTK
// started (`gtk_init`) and the GTK loop running on the window thread; linked only into
// `velmora` and the tray tests.
#pragma once

#include <memory>
#include <string>

#include "platform/tray/tray_icons.h"

namespace velmora::platform::ayatana {

class AyatanaTrayIcons final : public TrayIcons {
 public:
  // `application_name` prefixes the ids the desktop sees ("velmora" gives the icon
  // "main-tray" the item id "velmora-main-tray").
  explicit AyatanaTrayIcons(std::string application_name);
  ~AyatanaTrayIcons() override;
  AyatanaTrayIcons(const AyatanaTrayIcons&) = delete;
  AyatanaTrayIcons& operator=(const AyatanaTrayIcons&) = delete;

  std::expected<void, std::string> create(TrayIconSpec spec) override;
  bool exists(std::string_view id) override;
  std::expected<void, std::string> set_menu(std::string_view id, TrayMenu menu) override;
  std::expected<void, std::string> set_tooltip(std::string_view id, std::string tooltip) override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace velmora::platform::ayatana
