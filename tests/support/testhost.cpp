/*
 * Starts the host program as a child process, learns its address and token from its output, and
 * talks to it over HTTP. A TestHost runs one thread that appends the child's output to `output_`;
 * the constructor and wait_for_output wait on that text under `output_mutex_`. An EventReader runs
 * another thread that holds a GET request open and passes its chunks to feed(), which queues whole
 * events for next(), next_named() and until(). Both destructors join their thread, so what it
 * reads from must be made to end first.
 */
#include "support/testhost.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

#include "support/time_scale.h"

extern char** environ;

namespace velmora::testing {

using namespace std::chrono_literals;

// Keeps httplib out of the header. `stop` is atomic because the destructor sets it while the
// reader thread tests it.
struct EventReader::Client {
  Client(const std::string& host, std::uint16_t port) : http(host, port) {}
  httplib::Client http;
  std::atomic<bool> stop{false};
};

EventReader::EventReader(std::string host, std::uint16_t port, std::string path)
    : client_(std::make_unique<Client>(host, port)) {
  // A stream may stay silent for long between events, so the read limit is an hour.
  client_->http.set_read_timeout(3600, 0);
  thread_ = std::thread([this, path = std::move(path)] {
    // A status other than 200 makes the response handler return false, which drops the request
    // before any body reaches feed(). Returning false from the data handler cancels it in the same
    // way.
    client_->http.Get(
        path, [](const httplib::Response& response) { return response.status == 200; },
        [this](const char* data, std::size_t length) {
          feed(std::string_view(data, length));
          return !client_->stop.load();
        });
    // Reached however the request ended, so a refused stream wakes wait_connected() at once
    // instead of letting it run to its time-out.
    std::lock_guard lock(mutex_);
    ended_ = true;
    cv_.notify_all();
  });
}

EventReader::~EventReader() {
  // The flag ends the request at the next chunk, and http.stop() breaks a read that is waiting for
  // one. The join must come before the members go, since the thread uses them.
  client_->stop = true;
  client_->http.stop();
  if (thread_.joinable()) thread_.join();
}

// Chunks can break anywhere, so `buffer_` keeps the unfinished tail until its blank line arrives.
// For example, "data: 1\n" queues nothing, and a following "\n" completes the block and queues one
// event.
void EventReader::feed(std::string_view data) {
  std::lock_guard lock(mutex_);
  buffer_.append(data);
  std::size_t end;
  while ((end = buffer_.find("\n\n")) != std::string::npos) {
    std::string block = buffer_.substr(0, end);
    buffer_.erase(0, end + 2);
    SseEvent event;
    std::string data_text;
    bool has_data = false;
    std::size_t pos = 0;
    while (pos <= block.size()) {
      std::size_t nl = block.find('\n', pos);
      std::string line = block.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      // The last line of a block has no newline, so `pos` is moved past the size to end the loop;
      // stopping at the size itself would run it once more on an empty line.
      pos = nl == std::string::npos ? block.size() + 1 : nl + 1;
      if (line == ": connected") connected_ = true;
      if (line.rfind("event: ", 0) == 0) event.name = line.substr(7);
      if (line.rfind("data: ", 0) == 0) {
        data_text = line.substr(6);
        has_data = true;
      }
    }
    // A block without data, such as the ": connected" comment, may set the flag but queues no
    // event.
    if (!has_data) continue;
    auto parsed = core::parse_json(data_text);
    // Data that is not valid JSON is kept as a JSON string, so a test can still see it.
    event.data = parsed ? *parsed : core::Json(data_text);
    events_.push_back(std::move(event));
  }
  cv_.notify_all();
}

bool EventReader::wait_connected(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, scaled(timeout), [&] { return connected_ || ended_; });
  return connected_;
}

std::optional<SseEvent> EventReader::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, scaled(timeout), [&] { return !events_.empty(); })) return std::nullopt;
  SseEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

std::optional<SseEvent> EventReader::next_named(std::string_view name, std::chrono::milliseconds timeout) {
  // The filter turns down every other name, so `seen` holds either the wanted event alone or
  // nothing. Events passed over are gone from the queue.
  auto seen = until(name, timeout, [name](const SseEvent& e) { return e.name == name; });
  if (seen.empty()) return std::nullopt;
  return std::move(seen.back());
}

std::vector<SseEvent> EventReader::until(std::string_view last, std::chrono::milliseconds timeout,
                                         const std::function<bool(const SseEvent&)>& keep) {
  std::vector<SseEvent> out;
  // One deadline covers the whole search: each next() gets only the time that is left. On a
  // time-out the events already taken are dropped.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    auto e = next(left);
    if (!e) return {};
    // `keep` is asked before the name is compared, so an event named `last` that it turns down
    // does not end the search.
    if (keep && !keep(*e)) continue;
    out.push_back(std::move(*e));
    if (out.back().name == last) return out;
  }
}

TestHost::TestHost() : TestHost(Options{}) {}

TestHost::TestHost(Options options) {
  data_dir_ = temp_.path() / "data";
  std::filesystem::create_directories(data_dir_);
  std::filesystem::create_directories(temp_.path() / "home");
  if (options.before_start) options.before_start(data_dir_);

  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Nothing the host does may reach the real home folder.
  env["HOME"] = (temp_.path() / "home").string();
  env["XDG_DATA_HOME"] = (temp_.path() / "home" / ".local" / "share").string();
  env["XDG_CONFIG_HOME"] = (temp_.path() / "home" / ".config").string();
  // Outside the test services the host must not reach the desktop's own keyring.
  if (env["VELMORA_TEST_SERVICES"] != "1") env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/velmora-no-bus";
  // Applied last, so a test's own entries win over the inherited ones and over the folders set
  // above.
  for (auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> env_strings;
  for (auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  // Pointers are taken only once `env_strings` is complete, because growing the vector would move
  // the strings and leave them dangling. The arguments below follow the same order.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> args = {VELMORA_TESTHOST_PATH, "--data-dir", data_dir_.string()};
  if (options.test_commands) args.push_back("--with-test-commands");
  if (options.available_space) {
    args.push_back("--available-space");
    args.push_back(std::to_string(*options.available_space));
  }
  for (auto& a : options.extra_args) args.push_back(a);
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  int out[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child. The copies made by dup2 as 1
  // and 2 do not carry that flag and stay open there.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // If the parent kept its write end, read_output() would never see the end of the output and
  // joining its thread would hang.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error(std::string("cannot start velmora-testhost: ") + std::strerror(rc));
  }
  pid_ = pid;
  output_thread_ = std::thread([this, fd = out[0]] { read_output(fd); });

  // The line "VELMORA_BRIDGE http://127.0.0.1:PORT TOKEN".
  std::unique_lock lock(output_mutex_);
  std::string line;
  output_cv_.wait_for(lock, scaled(options.start_timeout), [&] {
    auto at = output_.find("VELMORA_BRIDGE ");
    if (at == std::string::npos) return false;
    // The pipe may deliver the line in pieces, so it counts only once its newline is there;
    // otherwise the token could be cut short.
    auto nl = output_.find('\n', at);
    if (nl == std::string::npos) return false;
    line = output_.substr(at, nl - at);
    return true;
  });
  if (line.empty()) {
    std::string seen = output_;
    // The reader needs this mutex to store what is still coming, so joining it with the lock held
    // could deadlock.
    lock.unlock();
    terminate(5s);
    // The host has ended, so its output closes and the reader returns.
    if (output_thread_.joinable()) output_thread_.join();
    throw std::runtime_error("velmora-testhost did not announce its bridge; output:\n" + seen);
  }
  lock.unlock();
  auto first = line.find(' ');
  auto second = line.find(' ', first + 1);
  base_url_ = line.substr(first + 1, second - first - 1);
  token_ = line.substr(second + 1);
  // The last colon is the one before the port, as the first belongs to the scheme: a URL ending in
  // ":4000" gives 4000.
  port_ = static_cast<std::uint16_t>(std::stoi(base_url_.substr(base_url_.rfind(':') + 1)));
}

TestHost::~TestHost() {
  if (pid_ > 0) {
    // terminate() also returns -1 for a host ended by a signal, but then it has cleared `pid_`.
    // Only a host that is still running gets SIGKILL.
    if (terminate(20s) == -1 && pid_ > 0) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
  if (output_thread_.joinable()) output_thread_.join();
}

// Runs on the output thread and owns `fd`. A read of 0 comes once every write end is closed, which
// includes those of processes that inherited the host's output.
void TestHost::read_output(int fd) {
  char buffer[4096];
  while (true) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(output_mutex_);
    output_.append(buffer, static_cast<std::size_t>(n));
    output_cv_.notify_all();
  }
  close(fd);
}

int TestHost::terminate(std::chrono::milliseconds timeout, int signal) {
  // After the process has been reaped its id may be reused, so later calls return the stored
  // status and send no signal.
  if (pid_ <= 0) return exit_status_;
  kill(pid_, signal);
  auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
  while (true) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return exit_status_;
    }
    // On a time-out `pid_` stays set, so the caller can try again with another signal.
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(10ms);
  }
}

std::string TestHost::output() const {
  std::lock_guard lock(output_mutex_);
  return output_;
}

bool TestHost::wait_for_output(std::string_view text, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(output_mutex_);
  return output_cv_.wait_for(lock, scaled(timeout), [&] { return output_.find(text) != std::string::npos; });
}

// Each call has its own client, so calls from several threads share no connection.
TestHost::HttpReply TestHost::post_invoke(const std::string& body, const std::map<std::string, std::string>& headers) {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(300, 0);
  httplib::Headers h;
  for (auto& [k, v] : headers) h.emplace(k, v);
  auto result = client.Post("/invoke", h, body, "application/json");
  if (!result) return {0, "(no answer: " + httplib::to_string(result.error()) + ")", ""};
  return {result->status, result->body, result->get_header_value("Content-Type")};
}

TestHost::HttpReply TestHost::get(const std::string& path) {
  httplib::Client client("127.0.0.1", port_);
  auto result = client.Get(path);
  if (!result) return {};
  return {result->status, result->body, result->get_header_value("Content-Type")};
}

core::Json TestHost::invoke(std::string_view window, std::string_view cmd, const core::Json& args) {
  core::Json body = {{"window", std::string(window)}, {"cmd", std::string(cmd)}, {"args", args}};
  auto reply = post_invoke(core::dump_json(body), {{"Authorization", "Bearer " + token_}});
  if (reply.status != 200) {
    throw std::runtime_error("invoke " + std::string(cmd) + ": HTTP " + std::to_string(reply.status) + " " + reply.body);
  }
  auto parsed = core::parse_json(reply.body);
  if (!parsed) throw std::runtime_error("invoke " + std::string(cmd) + ": unreadable answer " + reply.body);
  return *parsed;
}

std::unique_ptr<EventReader> TestHost::events(std::string_view window) {
  auto reader = events_with_query("token=" + token_ + "&window=" + std::string(window));
  if (!reader->wait_connected(30s)) throw std::runtime_error("the event stream did not open");
  return reader;
}

std::unique_ptr<EventReader> TestHost::events_with_query(const std::string& query) {
  return std::make_unique<EventReader>("127.0.0.1", port_, "/events?" + query);
}

}  // namespace velmora::testing
