// Launch at login: whether the program starts when the user signs in.
//
// `AutostartEntry` is this platform's form: a desktop entry "Velmora.desktop" in the
// user's autostart folder ($XDG_CONFIG_HOME/autostart), whose Exec line runs the
// program by its absolute path with no arguments, so a start at login is exactly a
// manual start. Both the folder and the program path are given by the caller.
// `FakeLaunchAtLogin` keeps the answer in memory for tests.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>

namespace velmora::platform {

class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;

  // Registers the program to start at login (again, when it already is). The error is
  // a short text naming the cause.
  virtual std::expected<void, std::string> enable() = 0;
  // Removes the registration; not being registered is no failure.
  virtual std::expected<void, std::string> disable() = 0;
  // Whether the program is registered.
  virtual std::expected<bool, std::string> is_enabled() = 0;
};

inline constexpr const char* kAutostartFileName = "Velmora.desktop";
// The largest autostart entry read (the program's own is a few hundred bytes).
inline constexpr std::size_t kMaxAutostartEntryBytes = 64 * 1024;

class AutostartEntry final : public LaunchAtLogin {
 public:
  // `autostart_dir`: the folder the session reads at login (created on enable);
  // `program`: the absolute path of the program to start.
  AutostartEntry(std::filesystem::path autostart_dir, std::filesystem::path program);

  std::expected<void, std::string> enable() override;
  std::expected<void, std::string> disable() override;
  // True when the entry exists and does not say "Hidden=true" (the desktop's way of
  // switching an autostart entry off). The folder is shared by every program of the
  // desktop, and `enable` only ever writes a small regular file: anything else at the
  // entry's name (a link, which is not followed, a pipe, a device, a file of more than
  // `kMaxAutostartEntryBytes`) is not this program's entry, and answers false at once
  // without being read.
  std::expected<bool, std::string> is_enabled() override;

  std::filesystem::path entry_path() const { return autostart_dir_ / kAutostartFileName; }

 private:
  std::filesystem::path autostart_dir_;
  std::filesystem::path program_;
};

// The text of the entry for `program`.
std::string autostart_entry_text(const std::filesystem::path& program);

// `program` as one argument of a desktop entry's Exec key: always in double quotes, with
// '"', '`', '$' and '\' escaped inside them, '%' doubled, and then written as a desktop
// entry string value (backslashes doubled again; newline, tab and carriage return as
// \n, \t, \r).
std::string desktop_exec_argument(const std::string& program);

class FakeLaunchAtLogin final : public LaunchAtLogin {
 public:
  std::expected<void, std::string> enable() override;
  std::expected<void, std::string> disable() override;
  std::expected<bool, std::string> is_enabled() override;

 private:
  std::mutex mutex_;
  bool enabled_ = false;
};

}  // namespace velmora::platform
