// A fresh folder under the system's temporary folder, removed with its content.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes `content` to `path` (creating parent folders).
void write_file(const std::filesystem::path& path, const std::string& content);
// The whole content of `path` ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);
// The names in `folder` of what a write in progress makes beside its file (a temporary
// file or private folder ".<name>.<random>.tmp", or a fixed ".<name>.tmp"), sorted: none
// is left once a write has ended, whichever way.
std::vector<std::string> temporaries_in(const std::filesystem::path& folder);

}  // namespace velmora::testing
