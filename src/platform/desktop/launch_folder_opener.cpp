#include "core/process.h"
#include "platform/desktop/folder_opener.h"

namespace velmora::platform {
namespace {

class LaunchFolderOpener final : public FolderOpener {
 public:
  explicit LaunchFolderOpener(std::string program) : program_(std::move(program)) {}

  std::expected<void, std::string> open_folder(const std::filesystem::path& folder) override {
    return core::start_detached_process(program_, {folder.string()});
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
