#include "hosts/bridge/bridge_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "core/log.h"
#include "core/runtime.h"
#include "core/thread.h"

namespace velmora::platform::bridge {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLog = "app_lib::bridge";

// One thread per connection, created on demand and kept a while when idle.
class ElasticTaskQueue final : public httplib::TaskQueue {
 public:
  ElasticTaskQueue() : pool_(std::make_unique<core::ThreadPool>("bridge-http", 2, 512, 5s)) {}
  void enqueue(std::function<void()> fn) override {
    if (pool_) pool_->submit(std::move(fn));
  }
  void shutdown() override { pool_.reset(); }

 private:
  std::unique_ptr<core::ThreadPool> pool_;
};

bool same_secret(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size() || expected.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < given.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return diff == 0;
}

void answer_json(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
}

std::string error_body(std::string_view message) {
  return core::dump_json(core::Json{{"err", std::string(message)}});
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The quality of one Accept-Encoding entry's parameters ("q=0.5"); 1 without one, 0 for
// one that does not read as a number.
double quality_of(std::string_view parameters) {
  while (!parameters.empty()) {
    auto end = parameters.find(';');
    auto parameter = trimmed(parameters.substr(0, end));
    parameters = end == std::string_view::npos ? std::string_view() : parameters.substr(end + 1);
    auto equals = parameter.find('=');
    if (equals == std::string_view::npos || !same_name(trimmed(parameter.substr(0, equals)), "q")) continue;
    std::string value(trimmed(parameter.substr(equals + 1)));
    char* stop = nullptr;
    double q = std::strtod(value.c_str(), &stop);
    return stop != value.c_str() && *stop == '\0' ? q : 0;
  }
  return 1;
}

// Takes the Accept-Encoding header off the request, so that the library compresses
// nothing of the answer, and answers whether it took brotli. The request object is ours
// to change (the server made it).
bool take_accept_encoding(const httplib::Request& req) {
  bool brotli = accepts_brotli(req.get_header_value("Accept-Encoding"));
  const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
  return brotli;
}

// The answer of one call, filled by the command's reply (any thread).
struct PendingCall {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<commands::Answer> answer;
};

}  // namespace

bool accepts_brotli(std::string_view accept_encoding) {
  std::optional<double> brotli;
  std::optional<double> any;
  while (!accept_encoding.empty()) {
    auto end = accept_encoding.find(',');
    auto entry = accept_encoding.substr(0, end);
    accept_encoding = end == std::string_view::npos ? std::string_view() : accept_encoding.substr(end + 1);
    auto semicolon = entry.find(';');
    auto name = trimmed(entry.substr(0, semicolon));
    double q = semicolon == std::string_view::npos ? 1 : quality_of(entry.substr(semicolon + 1));
    if (same_name(name, "br")) brotli = q;
    if (name == "*") any = q;
  }
  return brotli ? *brotli > 0 : any && *any > 0;
}

BridgeServer::BridgeServer(Options options, std::shared_ptr<BridgeEventHub> events)
    : options_(std::move(options)), events_(std::move(events)), server_(std::make_unique<httplib::Server>()) {
  server_->new_task_queue = [] { return new ElasticTaskQueue(); };
  // The library's own options, and the listening socket noted for `bind` (the last
  // socket made is the one that was bound).
  server_->set_socket_options([this](socket_t sock) {
    httplib::default_socket_options(sock);
    listen_socket_ = sock;
  });
  // The server waits this long for each request on a connection, the first included: on
  // a loaded machine a client may connect and send its request seconds later, and a
  // connection closed before then ends that call without an answer.
  server_->set_keep_alive_timeout(10);
  install_routes();
}

BridgeServer::~BridgeServer() { stop(); }

std::string BridgeServer::base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::expected<std::uint16_t, std::string> BridgeServer::bind() {
  if (options_.port == 0) {
    int port = server_->bind_to_any_port("127.0.0.1");
    if (port <= 0) return std::unexpected(std::string("could not bind 127.0.0.1"));
    port_ = static_cast<std::uint16_t>(port);
  } else {
    if (!server_->bind_to_port("127.0.0.1", options_.port)) {
      return std::unexpected(fmt::format("could not bind 127.0.0.1:{}", options_.port));
    }
    port_ = options_.port;
  }
  // The library listens with a backlog of 5. Connections that come faster than the accept
  // loop takes them (a page's calls at once, more so on a loaded machine) overflow it, and
  // the system then drops their handshakes: such a connection is answered seconds late,
  // or is reset once the system gives up on it, and its call gets no answer. Listening
  // again on the bound socket only enlarges its queue.
  if (::listen(listen_socket_, SOMAXCONN) != 0) {
    return std::unexpected(fmt::format("could not listen on 127.0.0.1:{}: {}", port_, std::strerror(errno)));
  }
  return port_;
}

void BridgeServer::start(CallHandler handler) {
  auto [sender, receiver] = core::unbounded_channel<commands::CommandRequest>();
  calls_.emplace(std::move(sender));
  auto calls = std::make_shared<core::Receiver<commands::CommandRequest>>(std::move(receiver));
  dispatch_thread_ = core::start_thread(
      "bridge-dispatch", [handler = std::move(handler), calls](std::stop_token stop) {
        while (true) {
          auto request = calls->recv(stop);
          if (!request) return;
          handler(std::move(*request));
        }
      });
  // The socket is bound and listening already: connections made before the accept loop
  // runs wait in the backlog.
  listen_thread_ = core::start_thread("bridge-listen", [this](std::stop_token) {
    server_->listen_after_bind();
    listen_ended_ = true;
  });
  // Return only once the accept loop runs: a `stop` before that would find no loop to
  // end, and the loop, starting later, would then wait for connections for ever.
  while (!server_->is_running() && !listen_ended_) std::this_thread::sleep_for(1ms);
}

void BridgeServer::stop() {
  if (stopping_.exchange(true)) return;
  events_->close_all();
  server_->stop();
  if (listen_thread_.joinable()) listen_thread_.join();
  if (dispatch_thread_.joinable()) {
    dispatch_thread_.request_stop();
    dispatch_thread_.join();
  }
  calls_.reset();
}

void BridgeServer::install_routes() {
  server_->Post("/invoke", [this](const httplib::Request& req, httplib::Response& res) {
    // Answers go out uncompressed: the library's brotli at its highest quality takes a
    // quarter of a second for a list of a thousand meetings, a thousand times the copy.
    take_accept_encoding(req);
    std::string auth = req.get_header_value("Authorization");
    constexpr std::string_view kBearer = "Bearer ";
    if (auth.rfind(kBearer, 0) != 0 || !same_secret(std::string_view(auth).substr(kBearer.size()), options_.token)) {
      answer_json(res, 401, error_body("unauthorized"));
      return;
    }
    core::JsonReadOptions read_options;
    read_options.reject_duplicate_keys = false;
    // The body holds the arguments one level down: they get the same limit as on the
    // desktop bridge.
    read_options.max_depth = core::kJsonMaxDepth + 1;
    auto body = core::parse_json(req.body, read_options);
    if (!body && body.error().too_deep) {
      answer_json(res, 400, error_body(commands::arguments_too_deep_text()));
      return;
    }
    if (!body || !body->is_object() || !body->contains("cmd") || !(*body)["cmd"].is_string() ||
        !body->contains("window") || !(*body)["window"].is_string()) {
      answer_json(res, 400, error_body("the body must be a JSON object with the texts \"window\" and \"cmd\""));
      return;
    }
    auto pending = std::make_shared<PendingCall>();
    commands::CommandRequest request;
    request.name = (*body)["cmd"].get<std::string>();
    request.window = (*body)["window"].get<std::string>();
    auto args = body->find("args");
    request.payload = (args == body->end() || args->is_null()) ? core::Json::object() : *args;
    request.page_url = req.has_header("Origin") ? req.get_header_value("Origin") : base_url();
    request.reply = commands::Reply(request.name, [pending](commands::Answer answer) {
      {
        std::lock_guard lock(pending->mutex);
        pending->answer = std::move(answer);
      }
      pending->cv.notify_all();
    });

    if (stopping_ || !calls_ || !calls_->try_send(std::move(request))) {
      answer_json(res, 503, error_body("the bridge is shutting down"));
      return;
    }
    std::unique_lock lock(pending->mutex);
    while (!pending->answer) {
      if (stopping_) {
        answer_json(res, 503, error_body("the bridge is shutting down"));
        return;
      }
      pending->cv.wait_for(lock, 200ms);
    }
    const commands::Answer& answer = *pending->answer;
    if (const auto* bytes = answer.bytes()) {
      res.status = 200;
      res.set_content(reinterpret_cast<const char*>(bytes->data()), bytes->size(), "application/octet-stream");
      return;
    }
    answer_json(res, 200, fmt::format("{{\"{}\":{}}}", answer.ok ? "ok" : "err", answer.json_text()));
  });

  server_->Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
    if (!same_secret(req.get_param_value("token"), options_.token)) {
      answer_json(res, 401, error_body("unauthorized"));
      return;
    }
    std::string window = req.has_param("window") ? req.get_param_value("window") : std::string("main");
    // Compressing the stream would hold events back in the compressor.
    take_accept_encoding(req);
    auto stream = events_->subscribe(window);
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, stream, greeted = false, idle = std::chrono::steady_clock::now()](std::size_t,
                                                                                httplib::DataSink& sink) mutable {
          auto write = [&](const std::string& text) { return sink.write(text.data(), text.size()); };
          if (!greeted) {
            greeted = true;
            return write(": connected\n\n");
          }
          if (stopping_ || stream->closed()) {
            sink.done();
            return true;
          }
          if (auto event = stream->next(250ms)) {
            idle = std::chrono::steady_clock::now();
            return write(fmt::format("event: {}\ndata: {}\n\n", event->name, event->data));
          }
          // A comment now and then finds connections that the reader has closed.
          if (std::chrono::steady_clock::now() - idle > 2s) {
            idle = std::chrono::steady_clock::now();
            return write(": keep-alive\n\n");
          }
          return true;
        },
        [stream](bool) { stream->close(); });
  });

  server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    // Pages go out as the provider gives them: a stored brotli stream as it is, plain
    // bytes uncompressed (compressing them anew takes seconds for a large script).
    bool brotli = take_accept_encoding(req);
    if (options_.pages) {
      if (auto page = options_.pages(req.target, brotli)) {
        res.status = page->status;
        for (const auto& [name, value] : page->headers) res.set_header(name, value);
        res.set_header("Vary", "Accept-Encoding");
        if (!page->content_encoding.empty()) res.set_header("Content-Encoding", page->content_encoding);
        res.set_content(std::move(page->body), page->content_type);
        return;
      }
    }
    res.status = 404;
    res.set_content("Not found", "text/plain");
  });
}

}  // namespace velmora::platform::bridge
