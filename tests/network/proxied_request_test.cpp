// The shared client through an HTTPS proxy from the environment: the answer it gives is
// the server's own, never the proxy's reply to the tunnel request.
#include "network/http_client.h"

#include "support/fake_http_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_tls.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace velmora::network;
using namespace std::chrono_literals;
using velmora::testing::FakeHttpServer;
using velmora::testing::ScopedEnv;

namespace {

// A tunnelling (CONNECT) proxy on 127.0.0.1 that only ever connects to 127.0.0.1.
class ConnectProxy {
 public:
  ConnectProxy() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~ConnectProxy() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    for (auto& t : tunnels_) t.join();
    ::close(listener_);
  }

  int port() const { return port_; }
  // The targets of the CONNECT requests so far ("127.0.0.1:PORT").
  std::vector<std::string> targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      tunnels_.emplace_back([this, client] { tunnel(client); });
    }
  }

  void tunnel(int client) {
    std::string head;
    char buffer[16384];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return (void)::close(client);
      head.append(buffer, static_cast<std::size_t>(n));
    }
    // "CONNECT 127.0.0.1:PORT HTTP/1.1"
    std::string target = head.substr(8, head.find(' ', 8) - 8);
    {
      std::lock_guard lock(mutex_);
      targets_.push_back(target);
    }
    int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(target.substr(target.rfind(':') + 1))));
    if (!head.starts_with("CONNECT 127.0.0.1:") ||
        ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(upstream);
      return (void)::close(client);
    }
    const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    ::send(client, established.data(), established.size(), MSG_NOSIGNAL);
    pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    while (!stopping_ && ::poll(fds, 2, 100) >= 0) {
      bool closed = false;
      for (int i = 0; i < 2 && !closed; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0 || ::send(fds[1 - i].fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) closed = true;
      }
      if (closed) break;
    }
    ::close(upstream);
    ::close(client);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> tunnels_;  // touched by the acceptor only, joined after it
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
};

TEST(HttpClient, ThroughAnHttpsProxyTheServersOwnStatusAndHeadersArrive) {
  set_connect_guard(loopback_only_guard());
  velmora::testing::TempDir dir;
  auto certs = velmora::testing::make_test_certificates(dir.path(), {"service.test"}, {"127.0.0.1"});
  FakeHttpServer server("127.0.0.1", certs);
  server.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_header("X-Served-By", "origin");
    res.set_content("gone", "text/plain");
  });
  server.start();
  ConnectProxy proxy;
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  ScopedEnv https_proxy("https_proxy", proxy_url);
  ScopedEnv upper_https_proxy("HTTPS_PROXY", proxy_url);
  ScopedEnv no_proxy("no_proxy", "");
  ScopedEnv upper_no_proxy("NO_PROXY", "");

  ClientSettings settings;
  settings.ca_file = certs.ca_cert.string();
  settings.use_environment_proxy = true;
  auto client = HttpClient::build(settings);
  ASSERT_TRUE(client.has_value()) << client.error();
  auto url = velmora::core::parse_url("https://127.0.0.1:" + std::to_string(server.port()) + "/missing");
  auto response = client->get(*url).send();
  ASSERT_TRUE(response.has_value()) << describe(response.error());

  EXPECT_EQ(proxy.targets(), std::vector<std::string>{"127.0.0.1:" + std::to_string(server.port())});
  EXPECT_EQ(response->status(), 404);
  EXPECT_EQ(response->header("X-Served-By"), "origin");
  EXPECT_EQ(response->content_length(), 4u);
  std::string body;
  while (true) {
    auto chunk = response->next_chunk(10s);
    ASSERT_TRUE(chunk.has_value()) << describe(chunk.error());
    if (!*chunk) break;
    body += **chunk;
  }
  EXPECT_EQ(body, "gone");
}

}  // namespace
