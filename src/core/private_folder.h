// A folder of its own for a file that another program, or a library, writes by name.
//
// Files of a meeting are written where others may write too (a shared or synced
// recordings folder): a name made beside them first and written by name later could be
// swapped for a link in between, and the bytes would go to the link's target. A folder
// that this process makes afresh, under a random name and readable by its owner only
// (mode 0700), cannot be entered by anyone else, so the names inside it stay the ones
// this process made.
//
// While it lives, the folder is held by a `PathLock` (core/path_lock.h): another copy of
// the program starting meanwhile sees that it is in use and leaves it, and once this
// process has ended, however it ended, that copy's start may remove it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/path_lock.h"

namespace velmora::core {

class PrivateFolder {
 public:
  // Makes "<parent>/<prefix><six letters or digits><suffix>" (mode 0700) and takes its
  // lock; a name that is taken, or a folder that a start's sweep removed before the lock
  // was taken, is replaced by another random one. A `parent` that is a link is refused
  // ("<parent> is a link, which is not followed"): what is written there would land
  // wherever it points. Otherwise the error is the operating system's text ("No such
  // file or directory (os error 2)").
  static std::expected<PrivateFolder, std::string> create(const std::filesystem::path& parent, std::string_view prefix,
                                                          std::string_view suffix = {});

  PrivateFolder(PrivateFolder&& other) noexcept : path_(std::move(other.path_)), lock_(std::move(other.lock_)) {
    other.path_.clear();
  }
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  // Removes the folder with everything still in it, ignoring errors, then drops its lock.
  ~PrivateFolder();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  PrivateFolder(std::filesystem::path path, PathLock lock) : path_(std::move(path)), lock_(std::move(lock)) {}
  std::filesystem::path path_;
  PathLock lock_;
};

// Six characters drawn evenly from the 62 letters and digits A-Z, a-z, 0-9.
std::string random_name_part();

// True for what `random_name_part` gives: six of those letters and digits.
bool is_random_name_part(std::string_view part);

}  // namespace velmora::core
