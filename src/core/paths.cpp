/*
 * Works out the program's folders from the environment, or below a given root, and creates them on
 * request with owner-only access. Resolving touches nothing on disk beyond reading the user-dirs
 * file, so the folders need not exist until one of the creating functions is called. Two of those
 * share one helper that makes a path part by part and reports the errno value; they differ only in
 * how they word the failure.
 */
#include "core/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <utility>

#include "core/executable.h"
#include "core/file_io.h"

namespace velmora::core {
namespace {

// An unset variable and an empty one look the same to callers: both give an empty string.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Reads XDG_<NAME>_DIR from ~/.config/user-dirs.dirs ("$HOME/Music" form).
std::filesystem::path user_dir(const std::filesystem::path& home, const std::string& config_home,
                               const std::string& key) {
  if (auto v = env(key.c_str()); !v.empty()) return v;
  std::filesystem::path file = std::filesystem::path(config_home) / "user-dirs.dirs";
  // A file that cannot be read counts as empty, so the result is then an empty path and not an
  // error.
  std::istringstream in(read_whole_file(file).value_or(std::string()));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // With home /home/u, the line XDG_MUSIC_DIR="$HOME/Music" loses its quotes, then the five
    // characters of $HOME, and gives /home/u/Music. A value that starts with neither $HOME nor a
    // slash is passed over and the search goes on.
    if (value.rfind("$HOME", 0) == 0) return home.string() + value.substr(5);
    if (!value.empty() && value.front() == '/') return value;
  }
  return {};
}

}  // namespace

namespace {

// Makes `folder` and its missing parents (mode 0700); on a failure the folder that could
// not be made and the errno value.
std::expected<void, std::pair<std::filesystem::path, int>> make_folders(const std::filesystem::path& folder) {
  std::filesystem::path made;
  for (const auto& part : folder.lexically_normal()) {
    made /= part;
    // The root cannot be made, and a trailing slash yields an empty last part: /a/b/ is walked as
    // /, a, b and an empty one.
    if (part == made.root_path() || part.empty()) continue;
    if (::mkdir(made.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return std::unexpected(std::pair(made, errno));
  }
  std::error_code ec;
  // EEXIST is accepted above for whatever stands at the name, even a plain file, so the final path
  // is tested here. A link to a folder passes.
  if (!std::filesystem::is_directory(folder, ec)) return std::unexpected(std::pair(folder, ENOTDIR));
  return {};
}

}  // namespace

std::expected<void, std::string> create_private_folders(const std::filesystem::path& folder) {
  auto made = make_folders(folder);
  if (!made) return std::unexpected(made.error().first.string() + ": " + os_error_text(made.error().second));
  return {};
}

std::expected<void, int> make_private_folders(const std::filesystem::path& folder) {
  auto made = make_folders(folder);
  if (!made) return std::unexpected(made.error().second);
  return {};
}

std::expected<void, std::string> create_private_folder(const std::filesystem::path& folder) {
  std::filesystem::path made = folder.lexically_normal();
  // Normalising keeps a trailing slash, and the parent of /r/rec/ is /r/rec itself. Without this
  // step create_directories would make the private folder in the usual mode and the mkdir below
  // would find it already there.
  if (!made.has_filename() && made.has_parent_path()) made = made.parent_path();
  std::error_code ec;
  if (std::filesystem::is_directory(made, ec)) return {};
  // The test above may leave a not-found error in ec, and for a name without a parent nothing
  // would overwrite it before it is checked.
  ec.clear();
  if (made.has_parent_path()) std::filesystem::create_directories(made.parent_path(), ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error_text(errno));
  return {};
}

std::expected<void, std::string> create_data_folders(const AppPaths& paths) {
  if (paths.data_dir.empty()) return std::unexpected(std::string("unknown path"));
  if (auto made = create_private_folders(paths.data_dir); !made) return made;
  if (!paths.log_dir.empty()) return create_private_folders(paths.log_dir);
  return {};
}

std::expected<std::filesystem::path, std::string> app_data_folder(const AppPaths& paths) {
  if (paths.data_dir.empty()) return std::unexpected(std::string("unknown path"));
  return paths.data_dir;
}

std::expected<AppPaths, std::string> AppPaths::from_environment() {
  std::string home = env("HOME");
  if (home.empty()) return std::unexpected(std::string("unknown path"));
  AppPaths p;
  p.home = home;
  std::string data_home = env("XDG_DATA_HOME");
  // A relative value is ignored like a missing one: with home /home/u, "share" leads to
  // /home/u/.local/share.
  if (data_home.empty() || data_home.front() != '/') data_home = home + "/.local/share";
  std::string config_home = env("XDG_CONFIG_HOME");
  if (config_home.empty() || config_home.front() != '/') config_home = home + "/.config";
  p.user_data_dir = data_home;
  p.data_dir = p.user_data_dir / kAppIdentifier;
  p.log_dir = p.data_dir / "logs";
  p.music_dir = user_dir(p.home, config_home, "XDG_MUSIC_DIR");
  p.documents_dir = user_dir(p.home, config_home, "XDG_DOCUMENTS_DIR");
  p.executable_dir = velmora::core::executable_dir();
  return p;
}

AppPaths AppPaths::rooted_at(const std::filesystem::path& root) {
  AppPaths p;
  p.home = root / "home";
  p.data_dir = root;
  p.log_dir = root / "logs";
  p.user_data_dir = root / "share";
  p.music_dir = root / "Music";
  p.documents_dir = root / "Documents";
  // The one path not placed under the root: it is still the running program's own folder.
  p.executable_dir = velmora::core::executable_dir();
  return p;
}

}  // namespace velmora::core
