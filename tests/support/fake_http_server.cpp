#include "support/fake_http_server.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace velmora::testing {

FakeHttpServer::FakeHttpServer(std::string host)
    : host_(std::move(host)), server_(std::make_unique<httplib::Server>()) {
  note_listening_socket();
  server_->set_keep_alive_max_count(1);
}

FakeHttpServer::FakeHttpServer(std::string host, const TestCertificates& certificates)
    : host_(std::move(host)),
      tls_(true),
      server_(std::make_unique<httplib::SSLServer>(certificates.server_cert.c_str(),
                                                    certificates.server_key.c_str())) {
  if (!server_->is_valid()) throw std::runtime_error("fake HTTPS server: bad certificate");
  note_listening_socket();
  server_->set_keep_alive_max_count(1);
}

void FakeHttpServer::note_listening_socket() {
  // The library's own options; the last socket made is the one that gets bound.
  server_->set_socket_options([this](socket_t sock) {
    httplib::default_socket_options(sock);
    listen_socket_ = sock;
  });
}

FakeHttpServer::~FakeHttpServer() { stop(); }

void FakeHttpServer::start() {
  port_ = server_->bind_to_any_port(host_);
  if (port_ <= 0) throw std::runtime_error("fake HTTP server: cannot bind " + host_);
  // The library listens with a backlog of 5, which a test's clients connecting at once
  // overflow: the system then drops their handshakes, so a connection waits a second or
  // more, or is reset. A remote service has a queue of the system's size.
  if (::listen(listen_socket_, SOMAXCONN) != 0) {
    throw std::runtime_error(std::string("fake HTTP server: cannot listen: ") + std::strerror(errno));
  }
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    listen_ended_ = true;
  });
  // Connections queue from bind on; wait for the accept loop so that stop() finds it to
  // end (a stop before the loop runs ends nothing, and the loop would then wait for ever).
  while (!server_->is_running() && !listen_ended_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FakeHttpServer::stop() {
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string FakeHttpServer::base_url(std::string_view host_name) const {
  std::string host = host_name.empty() ? (host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_)
                                       : std::string(host_name);
  return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

}  // namespace velmora::testing
