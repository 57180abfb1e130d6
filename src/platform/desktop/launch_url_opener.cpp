#include "platform/desktop/folder_opener.h"
#include "platform/desktop/url_opener.h"

namespace velmora::platform {
namespace {

class LaunchUrlOpener final : public UrlOpener {
 public:
  explicit LaunchUrlOpener(std::string program) : launcher_(launch_folder_opener(std::move(program))) {}

  std::expected<void, std::string> open_url(const std::string& url) override { return launcher_->open_folder(url); }

 private:
  std::shared_ptr<FolderOpener> launcher_;
};

}  // namespace

std::shared_ptr<UrlOpener> launch_url_opener(std::string program) {
  return std::make_shared<LaunchUrlOpener>(std::move(program));
}

std::shared_ptr<UrlOpener> system_url_opener() { return launch_url_opener("xdg-open"); }

}  // namespace velmora::platform
