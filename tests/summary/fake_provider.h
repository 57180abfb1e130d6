// A fake language-model provider on 127.0.0.1: records every request it receives and
// answers each with the next scripted answer (the last one repeats).
#pragma once

#include "core/json.h"
#include "network/provider_hosts.h"
#include "support/fake_http_server.h"

#include <httplib.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::summary::testing {

struct ReceivedRequest {
  std::string method;
  std::string path;
  httplib::Headers headers;
  std::string body;

  bool has_header(const std::string& name) const { return headers.count(name) > 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string("<absent>") : it->second;
  }
};

struct ScriptedAnswer {
  int status = 200;
  std::string body;
};

// An OpenAI-compatible reply whose first choice holds `text`.
inline std::string chat_reply(const std::string& text) {
  core::Json reply = {{"choices", core::Json::array({{{"message", {{"role", "assistant"}, {"content", text}}}}})}};
  return core::dump_json(reply);
}

class FakeProvider {
 public:
  FakeProvider() { start(); }  // plain HTTP
  explicit FakeProvider(const velmora::testing::TestCertificates& certificates)  // HTTPS
      : server_("127.0.0.1", certificates) {
    start();
  }

  // Answers in order; the last repeats. Default: one chat reply "ok".
  void script(std::vector<ScriptedAnswer> answers) {
    std::lock_guard lock(mutex_);
    answers_ = std::move(answers);
  }
  // Answers through `handler` instead (runs on the server's thread).
  void handle_with(std::function<void(const httplib::Request&, httplib::Response&)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  std::string base_url() const { return server_.base_url(); }
  int port() const { return server_.port(); }
  std::vector<ReceivedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }

 private:
  void start() {
    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
      std::function<void(const httplib::Request&, httplib::Response&)> handler;
      ScriptedAnswer answer;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back({req.method, req.path, {req.headers.begin(), req.headers.end()}, req.body});
        handler = handler_;
        if (!handler) answer = answers_[std::min(requests_.size(), answers_.size()) - 1];
      }
      if (handler) return handler(req, res);
      res.status = answer.status;
      res.set_content(answer.body, "application/json");
    };
    server_.server().Post(".*", serve);
    server_.server().Get(".*", serve);
    server_.start();
  }

  velmora::testing::FakeHttpServer server_;
  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
  std::vector<ScriptedAnswer> answers_{{200, chat_reply("ok")}};
  std::function<void(const httplib::Request&, httplib::Response&)> handler_;
};

// Points one hosted service at `base` while it lives.
class ScopedHostedBase {
 public:
  ScopedHostedBase(network::HostedProvider provider, std::string base) : provider_(provider) {
    network::override_hosted_provider_base(provider, std::move(base));
  }
  ~ScopedHostedBase() { network::override_hosted_provider_base(provider_, ""); }
  ScopedHostedBase(const ScopedHostedBase&) = delete;
  ScopedHostedBase& operator=(const ScopedHostedBase&) = delete;

 private:
  network::HostedProvider provider_;
};

}  // namespace velmora::summary::testing
