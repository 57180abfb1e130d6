// The program's windows, as far as commands from the pages reach them.
//
// The desktop shell implements `WindowLayer` on its GTK windows; hosts without windows
// (the test host) use `FakeWindowLayer`, which only records what it was asked. The
// interface is deliberately narrow: it grows only when a command needs a new operation.
//
// Threads: every call arrives on the host's dispatch thread (in the desktop shell, the
// GTK main thread), must return at once and must not wait for work posted to that
// thread.
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

class WindowLayer {
 public:
  virtual ~WindowLayer() = default;

  // Starts a move of the window labelled `label`, driven by the pointer from the
  // button press that the page is handling. Fails with a short text when no window has
  // that label or no press is known; nothing changes then.
  virtual std::expected<void, std::string> start_dragging(std::string_view label) = 0;

  // Maximises the window labelled `label`, or restores it when it is maximised. Fails
  // with a short text when no window has that label.
  virtual std::expected<void, std::string> toggle_maximize(std::string_view label) = 0;
};

// Records every call as "<operation> <label>" ("start_dragging main") and answers
// success, or the failure text set with `fail_with`.
class FakeWindowLayer final : public WindowLayer {
 public:
  std::expected<void, std::string> start_dragging(std::string_view label) override;
  std::expected<void, std::string> toggle_maximize(std::string_view label) override;

  // Later calls fail with `text` (nothing: they succeed again). Failed calls are recorded too.
  void fail_with(std::optional<std::string> text);
  std::vector<std::string> calls() const;

 private:
  std::expected<void, std::string> record(std::string call);
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
  std::vector<std::string> calls_;
};

}  // namespace velmora::platform
