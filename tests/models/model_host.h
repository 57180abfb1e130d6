// A stand-in for the model host on 127.0.0.1, in two forms:
// - `ModelHost(behaviour)`: plain HTTP, one file at "/model.bin" through a behaviour that
//   each test picks (honest ranges, ignored ranges, early ends, stalls ...);
// - `ModelHost(certificates)`: HTTPS with a test authority's certificate, serving each
//   path that `serve` adds through its own behaviour (404 for any other path), so that
//   a model's files are fetched from their manifest addresses.
// Both record the Range header of every request.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "network/http_client.h"
#include "support/fake_http_server.h"
#include "support/test_tls.h"

namespace velmora::models::testing {

// What a behaviour sees of a request: its Range header, if any.
using Behaviour = std::function<void(const std::optional<std::string>& range, httplib::Response& res)>;

class ModelHost {
 public:
  explicit ModelHost(Behaviour behaviour) : server_(std::make_unique<velmora::testing::FakeHttpServer>()) {
    paths_["/model.bin"] = std::move(behaviour);
    start();
  }
  explicit ModelHost(const velmora::testing::TestCertificates& certificates)
      : server_(std::make_unique<velmora::testing::FakeHttpServer>("127.0.0.1", certificates)) {
    start();
  }
  ~ModelHost() {
    released_ = true;
    server_->stop();
  }
  ModelHost(const ModelHost&) = delete;
  ModelHost& operator=(const ModelHost&) = delete;

  // The behaviour of "/model.bin".
  void set_behaviour(Behaviour behaviour) { serve("/model.bin", std::move(behaviour)); }
  // Serves `path` through `behaviour` from now on (replacing an earlier one).
  void serve(const std::string& path, Behaviour behaviour) {
    std::lock_guard lock(mutex_);
    paths_[path] = std::move(behaviour);
  }
  std::string base_url() const { return server_->base_url(); }
  std::string url() const { return base_url() + "/model.bin"; }
  // The Range header of each request so far ("" for none).
  std::vector<std::string> ranges() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [path, range] : requests_) out.push_back(range.value_or(""));
    return out;
  }
  // The Range header of each request for `path` so far ("" for none).
  std::vector<std::string> ranges(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [requested, range] : requests_) {
      if (requested == path) out.push_back(range.value_or(""));
    }
    return out;
  }
  std::size_t request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }
  // Set when the test ends; stalled behaviours return then.
  const std::atomic<bool>& released() const { return released_; }

 private:
  void start() {
    network::set_connect_guard(network::loopback_only_guard());
    server_->server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::optional<std::string> range;
      if (req.has_header("Range")) range = req.get_header_value("Range");
      // The library would otherwise cut the body to the range itself; each behaviour
      // decides what to answer.
      const_cast<httplib::Request&>(req).ranges.clear();
      Behaviour behaviour;
      {
        std::lock_guard lock(mutex_);
        requests_.emplace_back(req.path, range);
        if (auto it = paths_.find(req.path); it != paths_.end()) behaviour = it->second;
      }
      if (!behaviour) {
        res.status = 404;
        return;
      }
      behaviour(range, res);
    });
    server_->start();
  }

  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::optional<std::string>>> requests_;
  std::map<std::string, Behaviour> paths_;
  std::atomic<bool> released_{false};
  std::unique_ptr<velmora::testing::FakeHttpServer> server_;
};

// The offset N of "bytes=N-", or nothing.
inline std::optional<std::uint64_t> range_offset(const std::optional<std::string>& range) {
  if (!range || !range->starts_with("bytes=") || !range->ends_with("-")) return std::nullopt;
  return std::stoull(range->substr(6, range->size() - 7));
}

// Answers a range with 206 and its Content-Range, a request without one with 200; a
// range at or past the end with 416.
inline Behaviour honest(std::string body) {
  return [body = std::move(body)](const std::optional<std::string>& range, httplib::Response& res) {
    auto offset = range_offset(range);
    if (!offset) {
      res.status = 200;
      res.set_content(body, "application/octet-stream");
      return;
    }
    if (*offset >= body.size()) {
      res.status = 416;
      return;
    }
    res.status = 206;
    res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", *offset, body.size() - 1, body.size()));
    res.set_content(body.substr(*offset), "application/octet-stream");
  };
}

// Always the whole file with 200.
inline Behaviour ignores_range(std::string body) {
  return [body = std::move(body)](const std::optional<std::string>&, httplib::Response& res) {
    res.status = 200;
    res.set_content(body, "application/octet-stream");
  };
}

// A fixed status and body, whatever was asked; `content_range` is sent when not empty.
inline Behaviour fixed(int status, std::string body, std::string content_range = {}) {
  return [=](const std::optional<std::string>&, httplib::Response& res) {
    res.status = status;
    if (!content_range.empty()) res.set_header("Content-Range", content_range);
    res.set_content(body, "application/octet-stream");
  };
}

// The bytes from the requested offset on, without a declared length (chunked), in
// pieces of `piece` bytes with `pause` between them, then a clean end. Answers 206 with
// a correct Content-Range to a range request.
inline Behaviour chunked(std::string body, std::size_t piece = 4096,
                         std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
  return [=](const std::optional<std::string>& range, httplib::Response& res) {
    std::size_t offset = range_offset(range).value_or(0);
    res.status = offset > 0 ? 206 : 200;
    if (offset > 0) res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", offset, body.size() - 1, body.size()));
    res.set_chunked_content_provider("application/octet-stream", [=](std::size_t sent, httplib::DataSink& sink) {
      std::size_t at = offset + sent;
      if (at >= body.size()) {
        sink.done();
        return true;
      }
      if (pause.count() > 0 && sent > 0) std::this_thread::sleep_for(pause);
      std::size_t n = std::min(piece, body.size() - at);
      return sink.write(body.data() + at, n);
    });
  };
}

// Declares the whole length but sends only the first `cut` bytes, then drops the
// connection (a broken stream).
inline Behaviour breaks_after(std::string body, std::size_t cut) {
  return [=](const std::optional<std::string>&, httplib::Response& res) {
    res.status = 200;
    res.set_content_provider(body.size(), "application/octet-stream",
                             [=](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               if (offset >= cut) return false;
                               std::size_t n = std::min({length, cut - offset, std::size_t{64 * 1024}});
                               return sink.write(body.data() + offset, n);
                             });
  };
}

// Sends the first `cut` bytes (chunked) and then nothing until `released` is set.
inline Behaviour stalls_after(std::string body, std::size_t cut, const std::atomic<bool>& released) {
  return [=, &released](const std::optional<std::string>&, httplib::Response& res) {
    res.status = 200;
    res.set_chunked_content_provider("application/octet-stream", [=, &released](std::size_t sent, httplib::DataSink& sink) {
      if (sent < cut) return sink.write(body.data() + sent, cut - sent);
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!released && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return false;
    });
  };
}

}  // namespace velmora::models::testing
