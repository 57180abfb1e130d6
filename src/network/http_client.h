// The program's HTTP client (libcurl underneath): clients with their own connection
// pool, time-outs and optional address pinning; a request builder; responses whose
// body is pulled chunk by chunk.
//
// Threads: every call here is blocking and does the network work on the calling
// thread while it waits (there is no background I/O thread and no read-ahead beyond
// one chunk). Call from the blocking pool (`Runtime::spawn_blocking`) or a thread of
// your own, never from the task pool. Clients are cheap copyable handles, safe to use
// from several threads at once; a response belongs to one thread at a time.
#pragma once

#include "core/url.h"
#include "network/policy_error.h"
#include "network/socket_address.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::network {

using core::Url;

// The user agent of every client.
inline constexpr const char* kUserAgent = "Velmora/0.4.0";

struct ClientSettings {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{60'000};  // from connecting to the body's end
  std::size_t max_idle_connections = 8;
  std::string user_agent = kUserAgent;
  std::string ca_file;  // PEM bundle to trust instead of the system store; "" for the system's
  // When true the client honours http_proxy / https_proxy / no_proxy from the
  // environment; otherwise it always connects directly.
  bool use_environment_proxy = false;
  // Pinning: requests to `pinned_host` connect only to `pinned_addresses` (the name is
  // never resolved, and kept for TLS and the Host header). Any socket to another
  // address is refused.
  std::string pinned_host;
  std::vector<SocketAddress> pinned_addresses;
};

// Process-wide check run before every socket the clients open (the tests allow only
// loopback with it). Returns true to allow. Install before the first request.
using ConnectGuard = std::function<bool(const SocketAddress&)>;
void set_connect_guard(ConnectGuard guard);
// A guard that allows only 127.0.0.0/8 and ::1.
ConnectGuard loopback_only_guard();

// Whether `value` may be sent as a header value: no control character but tab (no CR,
// LF, NUL or DEL). A request given another value fails before anything is sent.
bool is_valid_header_value(std::string_view value);

// "404 Not Found"; "599 <unknown status code>" for codes without a standard phrase.
std::string status_text(std::uint16_t status);

class HttpResponse;
class RequestBuilder;

namespace detail {
struct ClientCore;
struct Transfer;
}  // namespace detail

class HttpClient {
 public:
  // Builds a client; the error text says why it could not be built (for example an
  // unreadable CA file).
  static std::expected<HttpClient, std::string> build(ClientSettings settings);

  RequestBuilder request(std::string_view method, const Url& url) const;
  RequestBuilder get(const Url& url) const;

  const ClientSettings& settings() const;
  // Whether both handles share one client (one connection pool).
  bool same_client(const HttpClient& other) const { return core_ == other.core_; }

 private:
  explicit HttpClient(std::shared_ptr<detail::ClientCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::ClientCore> core_;
  friend class RequestBuilder;
};

// A request being built. An invalid header name or value (a value with CR, LF, NUL or
// another control character except tab) marks the request as failed: `send` then
// returns a `Response` error with `TransportFailure::Request` and sends nothing.
// Header values, keys among them, are overwritten with zeros when the builder is
// released; the transfer does the same with its copies when the response goes.
class RequestBuilder {
 public:
  RequestBuilder(RequestBuilder&& other) noexcept = default;
  RequestBuilder& operator=(RequestBuilder&& other) noexcept;
  RequestBuilder(const RequestBuilder&) = delete;
  RequestBuilder& operator=(const RequestBuilder&) = delete;
  ~RequestBuilder();

  RequestBuilder& header(std::string_view name, std::string_view value) &;
  RequestBuilder&& header(std::string_view name, std::string_view value) && {
    return std::move(header(name, value));
  }
  // Replaces the client's total time-out for this request.
  RequestBuilder& timeout(std::chrono::milliseconds total) &;
  RequestBuilder&& timeout(std::chrono::milliseconds total) && { return std::move(timeout(total)); }
  RequestBuilder& body(std::string bytes) &;
  RequestBuilder&& body(std::string bytes) && { return std::move(body(std::move(bytes))); }

  // Sends the request and waits for the response head. The body is not read: pull it
  // with `HttpResponse::next_chunk` or `read_body_limited`. Any HTTP status is a
  // response; transport failures, time-outs and `stop` are `Response` errors with
  // their `TransportFailure`. Redirects are never followed.
  std::expected<HttpResponse, NetworkPolicyError> send(std::stop_token stop = {}) &&;

 private:
  friend class HttpClient;
  RequestBuilder(std::shared_ptr<detail::ClientCore> core, std::string method, Url url);

  std::shared_ptr<detail::ClientCore> core_;
  std::string method_;
  Url url_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::optional<std::string> body_;
  std::optional<std::chrono::milliseconds> timeout_;
  std::optional<std::string> invalid_;  // why the request cannot be sent
};

// The request builder for `method` and `url` on `client`.
RequestBuilder http_client_request(const HttpClient& client, std::string_view method, const Url& url);
// `request` with the header added (an invalid one marks the request as failed).
RequestBuilder add_request_header(RequestBuilder request, std::string_view name, std::string_view value);

class HttpResponse {
 public:
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();  // an unread body is abandoned and its connection closed

  std::uint16_t status() const;
  std::string status_text() const { return network::status_text(status()); }
  // The first header of that name (case-insensitive), or nothing.
  std::optional<std::string> header(std::string_view name) const;
  // The URL this response answered.
  const Url& url() const;
  // The body length the server declared exactly (Content-Length), or nothing when
  // the body is chunked, closed-delimited or absent by rule.
  std::optional<std::uint64_t> content_length() const;

  // The next piece of the body; nothing once the body has ended. Waits at most
  // `wait` for data (a `Timeout` error after that; the response stays usable), and
  // gives up when `stop` fires (`Cancelled`). The client's total time-out keeps
  // running while the caller does not pull.
  std::expected<std::optional<std::string>, NetworkPolicyError> next_chunk(
      std::optional<std::chrono::milliseconds> wait = std::nullopt, std::stop_token stop = {});

 private:
  friend class RequestBuilder;
  explicit HttpResponse(std::unique_ptr<detail::Transfer> transfer);
  std::unique_ptr<detail::Transfer> transfer_;
};

}  // namespace velmora::network
