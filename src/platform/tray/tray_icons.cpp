/*
 * Turns a tray menu into one readable line, such as "Open | --- | [Busy]".
 */
#include "platform/tray/tray_icons.h"

namespace velmora::platform {

std::string describe_tray_menu(const TrayMenu& menu) {
  std::string out;
  for (const auto& item : menu.items) {
    if (!out.empty()) out += " | ";
    // Tested before `enabled`, because `separator()` also sets that to false.
    if (item.kind == TrayMenuItem::Kind::Separator) {
      out += "---";
    } else if (!item.enabled) {
      out += "[" + item.label + "]";
    } else {
      out += item.label;
    }
  }
  return out;
}

}  // namespace velmora::platform
