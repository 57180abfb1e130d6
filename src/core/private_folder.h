// A folder of its own for a file that another program, or a library, writes by name.
//
// Files of a meeting are written where others may write too (a shared or synced
// recordings folder): a name made beside them first and written by name later could be
// swapped for a link in between, and the bytes would go to the link's target. A folder
// that this process makes afresh, under a random name and readable by its owner only
// (mode 0700), cannot be entered by anyone else, so the names inside it stay the ones
// this process made.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::core {

class PrivateFolder {
 public:
  // Makes "<parent>/<prefix><six letters or digits><suffix>" (mode 0700); a name that
  // is taken is replaced by another random one. The error is the operating system's
  // text ("No such file or directory (os error 2)").
  static std::expected<PrivateFolder, std::string> create(const std::filesystem::path& parent, std::string_view prefix,
                                                          std::string_view suffix = {});

  PrivateFolder(PrivateFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  // Removes the folder with everything still in it, ignoring errors.
  ~PrivateFolder();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  explicit PrivateFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Six characters drawn evenly from the 62 letters and digits A-Z, a-z, 0-9.
std::string random_name_part();

}  // namespace velmora::core
