#include "core/process.h"
#include "core/url.h"
#include "platform/desktop/folder_opener.h"

namespace velmora::platform {
namespace {

class LaunchFolderOpener final : public FolderOpener {
 public:
  explicit LaunchFolderOpener(std::string program) : program_(std::move(program)) {}

  std::expected<void, std::string> open_folder(const std::filesystem::path& folder) override {
    // An address, never a bare path: the helper could take a path that starts with "-"
    // for an option, or one that looks like "smb://host" for an address of its own.
    auto url = core::file_url_from_path(folder);
    if (!url) return std::unexpected("not an absolute path: " + folder.string());
    return core::start_detached_process(program_, {*url});
  }

 private:
  std::string program_;
};

}  // namespace

std::shared_ptr<FolderOpener> launch_folder_opener(std::string program) {
  return std::make_shared<LaunchFolderOpener>(std::move(program));
}

std::shared_ptr<FolderOpener> system_folder_opener() { return launch_folder_opener("xdg-open"); }

}  // namespace velmora::platform
