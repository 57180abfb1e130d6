// The test bridge: the program's command entry and events over HTTP on 127.0.0.1, for
// end-to-end tests and for running the real pages in a browser.
//
//   POST /invoke   Authorization: Bearer TOKEN
//                  {"window": "main", "cmd": "name", "args": {...}}
//                  -> 200 {"ok": value} or {"err": value}; 401 for a missing or wrong
//                  token (nothing runs); 400 for a body that is not such an object,
//                  and for arguments nested too deeply (`arguments_too_deep_text`).
//                  The page address of the call is the request's Origin header; a call
//                  without one counts as coming from the bridge's own origin.
//   GET /events?token=TOKEN&window=main
//                  server-sent events: "event: NAME" and "data: JSON" per event for that
//                  window; a comment line ": connected" once the stream is registered.
//   GET /<path>    a page from the page provider (given the raw request target, still
//                  percent-encoded, with its query, and whether the client takes brotli),
//                  with its status and headers; else 404.
//
// Nothing is compressed per request: an answer goes out as its provider or command gave
// it (a page may come brotli-compressed as stored, with its "Content-Encoding").
//
// Calls reach the call handler one at a time on one dispatch thread, as the desktop
// shell delivers them. HTTP connections get threads on demand, so open event streams
// and calls waiting for their answers never hold up new calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "commands/request.h"
#include "core/channel.h"
#include "hosts/bridge/event_hub.h"

namespace httplib {
class Server;
}

namespace velmora::platform::bridge {

struct Page {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string content_encoding;  // "br" when `body` is brotli-compressed; else empty
};

// Returns the answer for a raw request target ("/", "/settings?tab=x",
// "/recording%2Dprompt.html"), or nothing (404). `brotli_accepted`: the request's
// Accept-Encoding takes "br" (a body with `content_encoding` "br" goes only to such a
// client). Called on connection threads, several at once.
using PageProvider = std::function<std::optional<Page>(std::string_view target, bool brotli_accepted)>;

// Whether an Accept-Encoding value takes brotli: "br", or "*" when "br" is not named,
// with a quality above 0 ("gzip, deflate, br" and "*" do; "gzip", "br;q=0" and
// "*, br;q=0" do not). Names are compared without regard to case.
bool accepts_brotli(std::string_view accept_encoding);

class BridgeServer {
 public:
  using CallHandler = std::function<void(commands::CommandRequest)>;

  struct Options {
    std::string token;       // required on every call and event stream
    std::uint16_t port = 0;  // 0: any free port
    PageProvider pages;      // may be empty
  };

  BridgeServer(Options options, std::shared_ptr<BridgeEventHub> events);
  ~BridgeServer();  // stop()
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // Binds 127.0.0.1 (never another address) and listens, with room in the queue for
  // many connections waiting to be accepted. Returns the port.
  std::expected<std::uint16_t, std::string> bind();
  // Serves on the bound port; calls go to `handler` on the dispatch thread. Call once,
  // after `bind`.
  void start(CallHandler handler);
  // Ends event streams, answers waiting calls with 503, stops serving and joins every
  // thread. Idempotent.
  void stop();

  std::uint16_t port() const { return port_; }
  const std::string& token() const { return options_.token; }
  // "http://127.0.0.1:PORT"
  std::string base_url() const;

 private:
  void install_routes();

  Options options_;
  std::shared_ptr<BridgeEventHub> events_;
  std::unique_ptr<httplib::Server> server_;
  std::uint16_t port_ = 0;
  int listen_socket_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> listen_ended_{false};
  std::optional<core::Sender<commands::CommandRequest>> calls_;
  std::jthread dispatch_thread_;
  std::jthread listen_thread_;
};

}  // namespace velmora::platform::bridge
