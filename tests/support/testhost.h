// Runs velmora-testhost for a test and talks to it as a page would: calls over
// POST /invoke and events over GET /events.
//
//   testing::TestHost host;                        // own temporary data folder
//   auto events = host.events("main");             // returns once the stream is open
//   auto answer = host.invoke("main", "api_get_meetings");  // {"ok": ...} or {"err": ...}
//   auto event = events->next();                   // {name, data} or empty on time-out
#pragma once

#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.h"
#include "support/temp_dir.h"

namespace velmora::testing {

struct SseEvent {
  std::string name;
  core::Json data;
};

// One open event stream. Events are kept in arrival order until read.
class EventReader {
 public:
  EventReader(std::string host, std::uint16_t port, std::string path);
  ~EventReader();
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  // Waits until the server has registered the stream; false on time-out or failure.
  bool wait_connected(std::chrono::milliseconds timeout);
  // The next event; empty after `timeout`.
  std::optional<SseEvent> next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The next event named `name`, the ones before it passed over; empty after `timeout`.
  std::optional<SseEvent> next_named(std::string_view name, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The events up to and including the first named `last`, less those `keep` (when
  // given) turns down; empty when `last` does not come within `timeout`.
  std::vector<SseEvent> until(std::string_view last, std::chrono::milliseconds timeout = std::chrono::seconds(120),
                              const std::function<bool(const SseEvent&)>& keep = {});

 private:
  void feed(std::string_view data);

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::string buffer_;
  std::deque<SseEvent> events_;
  bool connected_ = false;
  bool ended_ = false;
  struct Client;
  std::unique_ptr<Client> client_;
  std::thread thread_;
};

class TestHost {
 public:
  struct Options {
    bool test_commands = true;  // --with-test-commands
    std::vector<std::string> extra_args;
    std::map<std::string, std::string> env;
    std::chrono::milliseconds start_timeout{30'000};
    // What the recording start's free-space check sees on every volume (--available-space):
    // plenty, so that a start does not depend on the machine's disks. Nothing: the
    // machine's own volumes, for a test that mounts the disk it records onto.
    std::optional<std::uint64_t> available_space = std::uint64_t{100} << 30;
    // Runs before the host starts, with its (empty) data folder: for fixture files.
    std::function<void(const std::filesystem::path& data_dir)> before_start;
  };

  TestHost();
  explicit TestHost(Options options);  // throws std::runtime_error when the host does not start
  ~TestHost();                         // SIGTERM, then SIGKILL after a while
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  const std::string& base_url() const { return base_url_; }
  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  // The host's process id (for reading its /proc entries).
  int pid() const { return pid_; }

  // Calls `cmd` from `window` (no Origin header) and returns the answer body,
  // {"ok": value} or {"err": value}. Throws std::runtime_error for any HTTP status but 200.
  core::Json invoke(std::string_view window, std::string_view cmd, const core::Json& args = core::Json::object());

  struct HttpReply {
    int status = 0;  // 0: no answer
    std::string body;
    std::string content_type;
  };
  // POST /invoke with exactly this body and these headers (no token added).
  HttpReply post_invoke(const std::string& body, const std::map<std::string, std::string>& headers);
  // GET `path` with no extra headers.
  HttpReply get(const std::string& path);

  // Opens GET /events for `window` and waits until the stream is registered.
  std::unique_ptr<EventReader> events(std::string_view window);
  // Opens GET /events with this exact query (for refused streams); does not wait.
  std::unique_ptr<EventReader> events_with_query(const std::string& query);

  // Sends `signal` (SIGTERM unless told) and waits; the exit status, or -1 when it ended
  // by a signal or did not end.
  int terminate(std::chrono::milliseconds timeout = std::chrono::seconds(20), int signal = SIGTERM);
  // Everything the host wrote to standard output and standard error so far.
  std::string output() const;
  // Waits until the output holds `text`.
  bool wait_for_output(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  void read_output(int fd);

  TempDir temp_;
  std::filesystem::path data_dir_;
  int pid_ = -1;
  int exit_status_ = -1;
  std::string base_url_;
  std::uint16_t port_ = 0;
  std::string token_;
  mutable std::mutex output_mutex_;
  mutable std::condition_variable output_cv_;
  std::string output_;
  std::thread output_thread_;
};

}  // namespace velmora::testing
