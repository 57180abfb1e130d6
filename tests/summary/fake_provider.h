// A fake language-model provider on 127.0.0.1: records every request it receives and
// answers each with the next scripted answer (the last one repeats).
#pragma once

#include "core/json.h"
#include "network/provider_hosts.h"
#include "support/fake_http_server.h"
#include "support/gate.h"

#include <httplib.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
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

// Makes `provider` answer with a chat reply of `text` whose body is held back: the
// head and a first part go out, then `body_started` opens and the rest waits for
// `release`. The first part is more than loopback sockets buffer, so it is all sent
// only once the client reads the body: when `body_started` opens, the client has the
// response head and is inside the body.
inline void hold_reply_body(FakeProvider& provider, const std::string& text, velmora::testing::Gate body_started,
                            velmora::testing::Gate release) {
  auto padding = std::make_shared<const std::string>(6 * 1024 * 1024, ' ');
  auto tail = std::make_shared<const std::string>(chat_reply(text));
  provider.handle_with([=](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(padding->size() + tail->size(), "application/json",
                             [=](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0) {
                                 sink.write(padding->data(), padding->size());
                                 body_started.open();
                                 release.wait();
                               } else {
                                 sink.write(tail->data(), tail->size());
                               }
                               return true;
                             });
  });
}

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
