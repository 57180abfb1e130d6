// Desktop notifications: a title and a body shown by the desktop's notification service.
//
// Subsystems see only `DesktopNotifier`. `dbus_desktop_notifier()` sends
// org.freedesktop.Notifications.Notify over D-Bus; `FakeDesktopNotifier` records what it
// was asked to show. Both programs register one as managed state (type
// `DesktopNotifier`).
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::platform {

class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;

  // Shows one notification with `title` as its summary and `body` as its text; nothing
  // else (no icon, actions, hints or sound). Answers once the service has accepted it, or
  // fails with the service's (or the bus's) error text. Blocks at most a few seconds.
  // Safe from any thread.
  virtual std::expected<void, std::string> show(const std::string& title, const std::string& body) = 0;
};

// The notifier on the D-Bus session bus, or on the bus at `bus_address` when given. It
// opens its own connection on first use (never the process's shared one) and opens a new
// one after the bus has closed it. Each call waits at most 5 seconds for the service.
// The application name is "Velmora", with no icon, actions or hints and the service's
// own time-out. When the service lists "body-markup" among its capabilities (asked once
// per connection), '&', '<' and '>' in the body are sent escaped, so that the text shows
// as given.
std::shared_ptr<DesktopNotifier> dbus_desktop_notifier(std::optional<std::string> bus_address = std::nullopt);

// Escapes '&', '<' and '>' as the notification body markup wants them.
std::string escape_body_markup(const std::string& body);

// Records each notification; answers success, or the failure set with `fail_with`.
class FakeDesktopNotifier final : public DesktopNotifier {
 public:
  struct Shown {
    std::string title;
    std::string body;
  };

  std::expected<void, std::string> show(const std::string& title, const std::string& body) override;

  // Later calls fail with `text` (nothing: they succeed again). Failed calls are not
  // recorded as shown.
  void fail_with(std::optional<std::string> text);
  std::vector<Shown> shown() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
  std::vector<Shown> shown_;
};

}  // namespace velmora::platform
