/*
 * Runs a helper program as a child process and learns what it accepted from a JSON-lines log in
 * the object's own temporary folder. The constructor blocks until the child prints READY or the
 * wait runs out. After that the log is the only source of notifications, and each query reads it
 * again from the start.
 */
#include "support/fake_notification_service.h"

#include <sstream>
#include <thread>

#include "support/time_scale.h"

namespace velmora::testing {

FakeNotificationService::FakeNotificationService(const std::string& bus_address)
    : FakeNotificationService(bus_address, Options{}) {}

FakeNotificationService::FakeNotificationService(const std::string& bus_address, Options options) {
  std::vector<std::string> argv = {VELMORA_FAKE_DESKTOP_SERVICES_PATH, "--address", bus_address, "notifications",
                                   "--log=" + (dir_.path() / "notifications.jsonl").string()};
  if (!options.markup) argv.push_back("--no-markup");
  if (options.refuse) argv.push_back("--refuse");
  process_ = std::make_unique<ChildProcess>(argv);
  ready_ = process_->started() && process_->wait_for_stdout("READY", std::chrono::seconds(10));
}

std::string FakeNotificationService::problems() const { return process_ ? process_->err() : std::string(); }

std::vector<core::Json> FakeNotificationService::notifications() const {
  std::vector<core::Json> out;
  std::istringstream lines(read_file(dir_.path() / "notifications.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    // A line that does not parse, such as one still being written, is left out of this snapshot.
    if (auto value = core::parse_json(line)) out.push_back(std::move(*value));
  }
  return out;
}

// `count` is one-based: 2 returns element 1 of the log. The log is looked at before the deadline,
// so even a zero time-out gets one look.
core::Json FakeNotificationService::wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
  for (;;) {
    auto shown = notifications();
    if (shown.size() >= count) return shown[count - 1];
    if (std::chrono::steady_clock::now() >= deadline) return core::Json();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace velmora::testing
