#include "core/recordings_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <system_error>
#include <vector>

namespace velmora::core {
namespace {

bool usable(const std::filesystem::path& folder, const std::filesystem::path& home) {
  if (folder.empty() || !folder.is_absolute()) return false;
  return home.empty() || folder.lexically_normal() != home.lexically_normal();
}

std::filesystem::path home_from_password_database() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir) return {};
  return found->pw_dir;
}

}  // namespace

std::filesystem::path default_recordings_folder(const AppPaths& paths) {
  if (usable(paths.music_dir, paths.home)) return paths.music_dir / kRecordingsFolderName;
  if (usable(paths.documents_dir, paths.home)) return paths.documents_dir / kRecordingsFolderName;
  if (!paths.home.empty() && paths.home.is_absolute()) return paths.home / kRecordingsFolderName;
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  return (ec ? std::filesystem::path("/tmp") : temp) / kRecordingsFolderName;
}

std::filesystem::path get_default_recordings_folder() {
  if (auto paths = AppPaths::from_environment()) return default_recordings_folder(*paths);
  AppPaths paths;
  paths.home = home_from_password_database();
  return default_recordings_folder(paths);
}

}  // namespace velmora::core
