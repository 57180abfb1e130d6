/*
 * Expresses launch at login as the presence and content of one file in the autostart folder.
 * Enabling builds the entry text, with the program path quoted for the Exec key, and writes the
 * file; disabling unlinks it; the query reads it back and looks for a Hidden key in its main
 * group. Nothing is cached between calls, so a change made by the desktop or the user shows in the
 * next query. The in-memory variant answers from one flag under a mutex instead.
 */
#include "platform/autostart/launch_at_login.h"

#include <cerrno>
#include <sstream>
#include <system_error>

#include <unistd.h>

#include "core/file_io.h"
#include "core/paths.h"
#include "core/unicode.h"

namespace velmora::platform {

// Two passes, because a reader decodes twice: first the string value, then the Exec quoting. For
// /opt/a$b the first pass gives "/opt/a\$b" and the second writes "/opt/a\\$b" to the file.
std::string desktop_exec_argument(const std::string& program) {
  // First the Exec key's own quoting...
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    // Exec expands field codes such as %f, so a literal percent sign must be doubled.
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // ...then the escapes of a string value in the file.
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

std::string autostart_entry_text(const std::filesystem::path& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Velmora\n"
         "Exec=" +
         desktop_exec_argument(program.string()) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

AutostartEntry::AutostartEntry(std::filesystem::path autostart_dir, std::filesystem::path program)
    : autostart_dir_(std::move(autostart_dir)), program_(std::move(program)) {}

namespace {

std::expected<void, std::string> check_folder(const std::filesystem::path& folder) {
  if (folder.empty() || !folder.is_absolute()) return std::unexpected(std::string("the autostart folder is unknown"));
  return {};
}

}  // namespace

std::expected<void, std::string> AutostartEntry::enable() {
  if (auto known = check_folder(autostart_dir_); !known) return known;
  if (program_.empty() || !program_.is_absolute()) {
    return std::unexpected(std::string("the program's own path is unknown"));
  }
  if (auto made = core::make_private_folders(autostart_dir_); !made)
    return std::unexpected(core::os_error_text(made.error()));
  auto written = core::write_file_atomically(entry_path(), autostart_entry_text(program_));
  if (!written) return std::unexpected(written.error().message());
  return {};
}

std::expected<void, std::string> AutostartEntry::disable() {
  if (auto known = check_folder(autostart_dir_); !known) return known;
  // A missing file counts as success, so disabling twice works. If the name is a link, the link
  // itself goes and its target stays.
  if (::unlink(entry_path().c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(core::os_error_text(errno));
  }
  return {};
}

std::expected<bool, std::string> AutostartEntry::is_enabled() {
  if (auto known = check_folder(autostart_dir_); !known) return std::unexpected(known.error());
  auto content = core::read_regular_file(entry_path(), kMaxAutostartEntryBytes);
  if (!content) {
    using Kind = core::FileReadError::Kind;
    const core::FileReadError& why = content.error();
    if (why.kind == Kind::Missing || why.kind == Kind::NotRegular || why.kind == Kind::TooLarge) return false;
    // ENOTDIR means that a part of the folder path is no folder, so no entry can exist below it.
    // Other failures leave the answer open and stay errors.
    if (why.error_number == ENOTDIR) return false;
    return std::unexpected(std::string("the autostart entry cannot be read"));
  }
  std::istringstream in(*content);
  std::string line;
  bool in_main_group = false;
  while (std::getline(in, line)) {
    auto text = core::trim_unicode_white_space(line);
    if (!text.empty() && text.front() == '[') {
      // Each group header sets the flag anew, so a Hidden key in another group of the file has no
      // effect.
      in_main_group = text == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    // Spaces around the equals sign are accepted, but case counts: "Hidden = true" switches the
    // entry off, "Hidden=True" does not. The first match decides, whatever follows.
    if (core::trim_unicode_white_space(text.substr(0, equals)) == "Hidden" && core::trim_unicode_white_space(text.substr(equals + 1)) == "true") return false;
  }
  return true;
}

std::expected<void, std::string> FakeLaunchAtLogin::enable() {
  std::lock_guard lock(mutex_);
  enabled_ = true;
  return {};
}

std::expected<void, std::string> FakeLaunchAtLogin::disable() {
  std::lock_guard lock(mutex_);
  enabled_ = false;
  return {};
}

std::expected<bool, std::string> FakeLaunchAtLogin::is_enabled() {
  std::lock_guard lock(mutex_);
  return enabled_;
}

}  // namespace velmora::platform
