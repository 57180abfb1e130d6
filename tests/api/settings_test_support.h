// Shared pieces of the settings-command tests: an application handle with an opened
// database in a private folder, secure storage over the in-memory credential store, and
// a fake HTTP service on 127.0.0.1 that records what it receives.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/secrets/secure_storage.h"
#include "database/app_state.h"
#include "database/db_test_support.h"
#include "database/secret_codec.h"
#include "platform/credentials/fake_credential_store.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"

namespace velmora::api::testing {

using database::testing::exec_or_fail;
using database::testing::LogCapture;
using database::testing::scalar_text;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::get().clear();
    app = database::testing::make_app(dir.path());
    use_credential_store(credentials);
    auto manager = database::DatabaseManager::create(*app);
    ASSERT_TRUE(manager) << manager.error().text();
    database::manage_app_state(*app, std::move(*manager));
  }
  void TearDown() override { database::install_secret_codec(nullptr); }

  // A fresh secure storage (empty master-key cell) over `store`.
  void use_credential_store(std::shared_ptr<platform::FakeCredentialStore> store) {
    secrets::configure_secure_storage(secrets::SecretStoreConfig{std::move(store), app->paths.data_dir / ".master-key"});
  }
  // Secure storage whose credential store cannot be reached: nothing encrypts or decrypts.
  void lose_credential_store() {
    auto broken = std::make_shared<platform::FakeCredentialStore>();
    broken->set_unreachable("The name org.freedesktop.secrets was not provided by any .service files");
    use_credential_store(broken);
  }

  const database::AppState& state() { return *app->state.get<database::AppState>(); }
  const database::SqlitePool& pool() { return state().pool(); }
  std::string column(const std::string& name) {
    return scalar_text(pool(), "SELECT " + name + " FROM settings WHERE id = '1'");
  }

  velmora::testing::TempDir dir;
  std::shared_ptr<core::AppHandle> app;
  std::shared_ptr<platform::FakeCredentialStore> credentials = std::make_shared<platform::FakeCredentialStore>();
};

struct Received {
  std::string path;
  httplib::Headers headers;
  std::string body;

  bool has(const std::string& name) const { return headers.count(name) > 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string("<absent>") : it->second;
  }
};

// Answers every GET and POST with `status`, `body` and `content_type`, after `delay`.
class RecordingServer {
 public:
  RecordingServer() {
    auto serve = [this](const httplib::Request& request, httplib::Response& response) {
      int status;
      std::string body;
      std::chrono::milliseconds delay;
      {
        std::lock_guard lock(mutex_);
        received_.push_back({request.path, request.headers, request.body});
        status = status_;
        body = body_;
        delay = delay_;
      }
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      response.status = status;
      response.set_content(body, "application/json");
    };
    server_.server().Get(".*", serve);
    server_.server().Post(".*", serve);
    server_.start();
  }

  void answer(int status, std::string body, std::chrono::milliseconds delay = {}) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
    delay_ = delay;
  }
  std::vector<Received> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::string base_url() const { return server_.base_url(); }

 private:
  mutable std::mutex mutex_;
  std::vector<Received> received_;
  int status_ = 200;
  std::string body_ = "{}";
  std::chrono::milliseconds delay_{0};
  velmora::testing::FakeHttpServer server_;
};

// A plain TCP service on 127.0.0.1 that keeps the raw head of every request it gets
// and answers "204 No Content" (the HTTP servers of the tests drop headers whose value
// is empty; this one shows them as sent).
class RawHeadServer {
 public:
  RawHeadServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("RawHeadServer: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawHeadServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  void serve() {
    for (;;) {
      int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      std::string head;
      char buffer[1024];
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        heads_.push_back(head);
      }
      const std::string reply = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(connection);
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

// "http://127.0.0.1:PORT" with nothing listening on PORT.
inline std::string closed_port_url() {
  velmora::testing::FakeHttpServer server;
  server.start();
  std::string url = server.base_url();
  server.stop();
  return url;
}

}  // namespace velmora::api::testing
