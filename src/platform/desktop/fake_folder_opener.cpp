/*
 * Stores requested folders in memory under one mutex and then works out the answer.
 */
#include "platform/desktop/folder_opener.h"

namespace velmora::platform {

std::expected<void, std::string> FakeFolderOpener::open_folder(const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  // Recorded before both checks, so a relative path such as "music" also appears in opened()
  // although its call fails.
  opened_.push_back(folder);
  if (failure_) return std::unexpected(*failure_);
  if (!folder.is_absolute()) return std::unexpected("not an absolute path: " + folder.string());
  return {};
}

void FakeFolderOpener::fail_with(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

std::vector<std::filesystem::path> FakeFolderOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

}  // namespace velmora::platform
