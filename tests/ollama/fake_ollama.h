// A stand-in for an Ollama server on 127.0.0.1: each path answers through a handler
// the test sets, and every request is logged. Handlers that stall wait on `released()`,
// which opens when the test ends, so that the server can always stop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "core/json.h"
#include "network/http_client.h"
#include "support/fake_http_server.h"

namespace velmora::ollama::testing {

struct LoggedRequest {
  std::string method;
  std::string path;
  std::string content_type;
  std::string body;
};

// Opens once; waiting returns early when it opens.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // True when it opened within `limit`.
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

class FakeOllama {
 public:
  FakeOllama() {
    network::set_connect_guard(network::loopback_only_guard());
    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        log_.push_back({req.method, req.path, req.get_header_value("Content-Type"), req.body});
        auto it = handlers_.find(req.path);
        if (it != handlers_.end()) handler = it->second;
      }
      if (handler) return handler(req, res);
      res.status = 404;
      res.set_content(R"({"error":"not found"})", "application/json");
    };
    server_.server().Get(".*", serve);
    server_.server().Post(".*", serve);
    server_.server().Delete(".*", serve);
    server_.start();
  }
  ~FakeOllama() {
    released_.open();
    server_.stop();
  }

  // `path` as the server sees it, for example "/api/show".
  void on(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[path] = std::move(handler);
  }
  // Answers `path` with `status` and a JSON body.
  void answer(const std::string& path, int status, std::string body) {
    on(path, [status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  }

  std::string url() const { return server_.base_url(); }
  int port() const { return server_.port(); }
  std::vector<LoggedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  std::size_t count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& r : log_) n += r.path == path;
    return n;
  }
  Gate& released() { return released_; }

 private:
  mutable std::mutex mutex_;
  std::vector<LoggedRequest> log_;
  std::map<std::string, Handler> handlers_;
  Gate released_;
  velmora::testing::FakeHttpServer server_;
};

// An address on 127.0.0.1 where nothing listens (a server bound, then stopped).
inline std::string refused_endpoint() {
  velmora::testing::FakeHttpServer server;
  server.start();
  std::string url = server.base_url();
  server.stop();
  return url;
}

}  // namespace velmora::ollama::testing
