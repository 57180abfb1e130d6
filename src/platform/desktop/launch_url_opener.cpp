/*
 * Hands an address to a separate program through core::start_detached_process and passes that
 * call's result straight back.
 */
#include "core/process.h"
#include "platform/desktop/url_opener.h"

namespace velmora::platform {
namespace {

class LaunchUrlOpener final : public UrlOpener {
 public:
  explicit LaunchUrlOpener(std::string program) : program_(std::move(program)) {}

  std::expected<void, std::string> open_url(const std::string& url) override {
    return core::start_detached_process(program_, {url});
  }

 private:
  // Set in the constructor and only read afterwards, so concurrent open_url calls need no lock
  // here.
  std::string program_;
};

}  // namespace

std::shared_ptr<UrlOpener> launch_url_opener(std::string program) {
  return std::make_shared<LaunchUrlOpener>(std::move(program));
}

std::shared_ptr<UrlOpener> system_url_opener() { return launch_url_opener("xdg-open"); }

}  // namespace velmora::platform
