// An HTTP(S) server on a loopback address and a free port, standing in for a remote
// service. Add handlers through `server()` before `start()`; the destructor stops it.
// Each connection serves one request and closes, so that stopping never waits for a
// client's idle keep-alive connection. Many clients may connect at once: the queue of
// connections waiting to be accepted has the system's size.
#pragma once

#include "support/test_tls.h"

#include <httplib.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace velmora::testing {

class FakeHttpServer {
 public:
  // Plain HTTP on `host` (127.0.0.1, 127.0.0.2, ::1 ...).
  explicit FakeHttpServer(std::string host = "127.0.0.1");
  // HTTPS with the given server certificate.
  FakeHttpServer(std::string host, const TestCertificates& certificates);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  httplib::Server& server() { return *server_; }
  // Binds a free port and serves on a thread of its own.
  void start();
  void stop();
  int port() const { return port_; }
  // "http://127.0.0.1:PORT" (or https, or with `host_name` in place of the address).
  std::string base_url(std::string_view host_name = {}) const;

 private:
  void note_listening_socket();

  std::string host_;
  bool tls_ = false;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<bool> listen_ended_{false};
  int port_ = 0;
  int listen_socket_ = -1;
};

}  // namespace velmora::testing
