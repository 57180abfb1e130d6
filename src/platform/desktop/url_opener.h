// Opening a web address in the user's default browser.
//
// Commands see only `UrlOpener`. `system_url_opener()` starts `xdg-open` with the
// address as its one argument (an argument vector, never a shell, so no character of
// the address can change what runs); `FakeUrlOpener` records what it was asked to open.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::platform {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;

  // Asks the desktop to open `url` and returns without waiting for the browser. Fails
  // with the operating system's text when the helper program cannot be started; what
  // the helper does afterwards is not reported. Safe from any thread.
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
};

// Starts `program` (looked up on PATH unless it holds a '/') with the address as its
// only argument, not waited for; the child reads /dev/null and is reaped in the
// background once it ends.
std::shared_ptr<UrlOpener> launch_url_opener(std::string program);

// This platform's opener: `launch_url_opener("xdg-open")`.
std::shared_ptr<UrlOpener> system_url_opener();

// Records each address; answers success, or the failure text set with `fail_with`.
class FakeUrlOpener final : public UrlOpener {
 public:
  std::expected<void, std::string> open_url(const std::string& url) override;

  // Later calls fail with `text` (nothing: they succeed again). Failed calls are recorded too.
  void fail_with(std::optional<std::string> text);
  std::vector<std::string> opened() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
  std::vector<std::string> opened_;
};

}  // namespace velmora::platform
