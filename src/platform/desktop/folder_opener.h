// Showing a folder to the user in the desktop's file manager.
//
// Commands see only `FolderOpener`. `system_folder_opener()` starts `xdg-open` with the
// folder's "file://" address as its one argument (an argument vector, no shell);
// `FakeFolderOpener` records what it was asked to open.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::platform {

class FolderOpener {
 public:
  virtual ~FolderOpener() = default;

  // Asks the desktop to show `folder` (an absolute path) and returns without waiting for
  // the file manager to appear or to end. Fails with the operating system's text when
  // the helper program cannot be started, and with "not an absolute path: {path}" for a
  // relative one; what the helper does afterwards is not reported. Safe from any thread.
  virtual std::expected<void, std::string> open_folder(const std::filesystem::path& folder) = 0;
};

// Starts `program` (looked up on PATH unless it holds a '/') with the folder's
// "file://" address (`core::file_url_from_path`) as its only argument. The child gets standard input from /dev/null, this process's
// standard output and error, an empty signal mask and default signal actions; it is
// reaped by blocking work on the runtime once it ends.
std::shared_ptr<FolderOpener> launch_folder_opener(std::string program);

// This platform's opener: `launch_folder_opener("xdg-open")`.
std::shared_ptr<FolderOpener> system_folder_opener();

// Records each folder; answers success, or the failure text set with `fail_with`.
class FakeFolderOpener final : public FolderOpener {
 public:
  std::expected<void, std::string> open_folder(const std::filesystem::path& folder) override;

  // Later calls fail with `text` (nothing: they succeed again). Failed calls are recorded too.
  void fail_with(std::optional<std::string> text);
  std::vector<std::filesystem::path> opened() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
  std::vector<std::filesystem::path> opened_;
};

}  // namespace velmora::platform
