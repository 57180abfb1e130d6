// Where the program keeps its files. Built from the XDG folders, or rooted at a
// folder for tests and for the test host; no test touches the real home folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace velmora::core {

inline constexpr const char* kAppIdentifier = "com.velmora.app";

struct AppPaths {
  std::filesystem::path home;           // the user's home folder
  std::filesystem::path data_dir;       // $XDG_DATA_HOME/com.velmora.app (settings, database, models)
  std::filesystem::path log_dir;        // data_dir/logs
  std::filesystem::path user_data_dir;  // $XDG_DATA_HOME (holds "Velmora/models/..." model folders)
  std::filesystem::path music_dir;      // XDG music folder (recordings live under it); may be empty
  std::filesystem::path documents_dir;  // XDG documents folder; may be empty
  std::filesystem::path executable_dir; // folder of the running program

  // From the environment: HOME, XDG_DATA_HOME (default ~/.local/share), and the XDG
  // user folders (XDG_MUSIC_DIR / XDG_DOCUMENTS_DIR from the environment or
  // ~/.config/user-dirs.dirs). Fails with "unknown path" when no home folder is known.
  static std::expected<AppPaths, std::string> from_environment();

  // Everything under `root`: data_dir = root, log_dir = root/logs, user_data_dir =
  // root/share, music_dir = root/Music, documents_dir = root/Documents, home = root/home.
  static AppPaths rooted_at(const std::filesystem::path& root);
};

// The application data folder (`paths.data_dir`). It only gives the path: the folder
// is neither created nor tested. Fails with "unknown path" when it was not resolved.
std::expected<std::filesystem::path, std::string> app_data_folder(const AppPaths& paths);

// Creates `folder` and each of its missing parents readable by their owner only (mode
// 0700, as the XDG base directory rules ask of folders they make). Folders that exist
// already keep their mode. The error is the operating system's text for the first
// folder that could not be made.
std::expected<void, std::string> create_private_folders(const std::filesystem::path& folder);

// The same, for callers that word the failure themselves: the error is the errno value
// for the first folder that could not be made (ENOTDIR when something else stands at
// `folder`).
std::expected<void, int> make_private_folders(const std::filesystem::path& folder);

// Creates `folder` readable by its owner only (mode 0700), with its missing parents in the
// usual mode; a `folder` that exists already keeps its mode. For a folder whose entries'
// names are private (the recordings folder: meetings' titles and dates). The error is the
// operating system's text.
std::expected<void, std::string> create_private_folder(const std::filesystem::path& folder);

// The data folder (database, settings, models) and its logs folder, made with
// `create_private_folders` before anything is written there.
std::expected<void, std::string> create_data_folders(const AppPaths& paths);

}  // namespace velmora::core
