/*
 * Runs blocking HTTP requests through libcurl's multi interface on the caller's own thread. Copies
 * of a client share one ClientCore, which lends a Slot to a Transfer and gets it back when that
 * Transfer is destroyed. RequestBuilder::send sets up a Transfer, drives it until the response
 * head is in and hands it to an HttpResponse, whose next_chunk drives the same Transfer on for
 * body bytes. The curl callbacks run inside those calls and write into the Transfer, so its fields
 * need no lock. The mutable state shared between threads is the idle slot list and the connect
 * guard, each under its own mutex.
 */
#include "network/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/credentials/secret_bytes.h"

namespace velmora::network {

namespace detail {

// One connection cache: a curl multi handle that runs one transfer at a time and
// keeps at most one idle connection between transfers.
struct Slot {
  CURLM* multi = nullptr;
  std::string origin;  // of the last transfer, to reuse its connection
};

struct ClientCore {
  explicit ClientCore(ClientSettings s) : settings(std::move(s)) {}
  // Only idle slots are left to clean up. A slot in use belongs to a Transfer that holds a
  // shared_ptr to this core, so the core outlives it.
  ~ClientCore() {
    for (auto& slot : idle) curl_multi_cleanup(slot.multi);
  }
  ClientCore(const ClientCore&) = delete;
  ClientCore& operator=(const ClientCore&) = delete;

  // Prefers an idle slot last used for this origin, whose kept connection may still be open.
  // Failing that, it takes the front one, released longest ago: with slots for A and B idle, a
  // request to C gets A's slot relabelled C. The slot leaves the list, so two transfers never
  // drive one multi handle at once.
  Slot acquire(const std::string& origin) {
    {
      std::lock_guard lock(mutex);
      auto it = std::find_if(idle.begin(), idle.end(), [&](const Slot& s) { return s.origin == origin; });
      if (it == idle.end() && !idle.empty()) it = idle.begin();
      if (it != idle.end()) {
        Slot slot = std::move(*it);
        idle.erase(it);
        slot.origin = origin;
        return slot;
      }
    }
    // Reached when no slot is idle, and done without the lock. If the init fails, multi is null,
    // which send reports and release ignores.
    Slot slot{curl_multi_init(), origin};
    if (slot.multi) curl_multi_setopt(slot.multi, CURLMOPT_MAXCONNECTS, 1L);
    return slot;
  }

  // Takes ownership of the slot, whose easy handle must already be detached. With a limit of 8 and
  // 8 slots idle, the ninth is destroyed, outside the lock so that closing its connection does not
  // hold up other threads.
  void release(Slot slot) {
    if (!slot.multi) return;
    {
      std::lock_guard lock(mutex);
      if (idle.size() < settings.max_idle_connections) {
        idle.push_back(std::move(slot));
        return;
      }
    }
    curl_multi_cleanup(slot.multi);
  }

  const ClientSettings settings;
  std::mutex mutex;
  std::vector<Slot> idle;
};

// One request and its response. It stays at one heap address from send until the response goes,
// because curl keeps raw pointers to it, its error buffer, its lists and its request body.
struct Transfer {
  // The order matters. The easy handle goes first, since it still refers to the lists and to the
  // multi handle. Header lines may carry keys, so they are zeroed before their memory is freed.
  // The slot is returned last, with nothing attached to it.
  ~Transfer() {
    if (easy) {
      if (slot.multi) curl_multi_remove_handle(slot.multi, easy);
      curl_easy_cleanup(easy);
    }
    for (curl_slist* entry = header_list; entry != nullptr; entry = entry->next) {
      if (entry->data != nullptr) platform::secure_zero(entry->data, std::strlen(entry->data));
    }
    curl_slist_free_all(header_list);
    curl_slist_free_all(resolve_list);
    if (core) core->release(std::move(slot));
  }

  std::shared_ptr<ClientCore> core;
  Slot slot;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_slist* resolve_list = nullptr;
  std::string request_body;
  std::string method;
  Url url;
  char errbuf[CURL_ERROR_SIZE] = {};
  // Set by on_open_socket when it turns an address down; transfer_error appends it to curl's text.
  // A later refusal replaces an earlier one.
  std::optional<std::string> refused_socket;

  std::uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  bool head_done = false;
  std::string pending;  // body bytes received and not yet handed out
  // True while curl holds back bytes that on_body did not accept. No more body arrives until
  // next_chunk resumes the transfer.
  bool paused = false;
  bool done = false;
  // Meaningful only once done is true.
  CURLcode result = CURLE_OK;
};

}  // namespace detail

namespace {

using detail::Transfer;

// Body bytes held before the transfer is paused: what bounds read-ahead.
constexpr std::size_t kChunkCap = 64 * 1024;

std::mutex g_guard_mutex;
std::shared_ptr<const ConnectGuard> g_guard;

// Hands out a shared reference, so the guard is called without the mutex held and stays alive even
// if another thread replaces it meanwhile.
std::shared_ptr<const ConnectGuard> current_guard() {
  std::lock_guard lock(g_guard_mutex);
  return g_guard;
}

// curl_global_init has to finish before other curl calls; call_once makes concurrent builds wait
// for the first one.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The casts matter: passing a negative char to tolower is undefined behaviour.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool is_token_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  // strchr also finds the string's terminator, so without the last test a NUL byte would count as
  // a token character.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

// Bytes from 0x80 up pass, so UTF-8 text is accepted.
bool header_value_byte(unsigned char c) { return (c >= 0x20 || c == '\t') && c != 0x7F; }

// Returns the problem, or nothing if the header may be sent. The text gives the header name and
// the offending byte, such as 0x0a for a line feed, but leaves out the value, which may be a key.
std::optional<std::string> check_header(std::string_view name, std::string_view value) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
        return is_token_char(static_cast<unsigned char>(c));
      })) {
    return fmt::format("invalid header name \"{}\"", std::string(name));
  }
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (!header_value_byte(c)) {
      return fmt::format("invalid value for header {}: control character 0x{:02x}", name, c);
    }
  }
  return std::nullopt;
}

NetworkPolicyError cancelled_error() {
  return NetworkPolicyError::response("request cancelled", TransportFailure::Cancelled);
}

// Expects a finished transfer. Failures to resolve, connect or set up TLS count as Connect; a
// connection that breaks later falls under Other.
NetworkPolicyError transfer_error(const Transfer& t) {
  TransportFailure kind = TransportFailure::Other;
  switch (t.result) {
    case CURLE_OPERATION_TIMEDOUT:
      kind = TransportFailure::Timeout;
      break;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      kind = TransportFailure::Connect;
      break;
    default:
      break;
  }
  // curl may leave the buffer empty, in which case the generic text for the code is used.
  std::string detail = t.errbuf[0] ? std::string(t.errbuf) : curl_easy_strerror(t.result);
  if (t.refused_socket) detail += " (" + *t.refused_socket + ")";
  return NetworkPolicyError::response(std::move(detail), kind);
}

// Copies into typed structs instead of casting, which avoids alignment and aliasing problems; the
// length tests keep each copy within what curl supplied. Address and port are converted from
// network byte order.
std::optional<SocketAddress> to_socket_address(const curl_sockaddr* addr) {
  if (addr->family == AF_INET && addr->addrlen >= sizeof(sockaddr_in)) {
    sockaddr_in in{};
    std::memcpy(&in, &addr->addr, sizeof in);
    return SocketAddress{IpAddress::v4(ntohl(in.sin_addr.s_addr)), ntohs(in.sin_port)};
  }
  if (addr->family == AF_INET6 && addr->addrlen >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, &addr->addr, sizeof in6);
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), in6.sin6_addr.s6_addr, 16);
    return SocketAddress{IpAddress::v6_bytes(bytes), ntohs(in6.sin6_port)};
  }
  return std::nullopt;
}

// curl calls this with the address it is about to connect to, so the checks apply to the real
// target and not to a name. When pinning is on, the target must equal a pinned entry, and the
// guard is asked only after that. CURL_SOCKET_BAD makes this connection attempt fail.
curl_socket_t on_open_socket(void* clientp, curlsocktype, curl_sockaddr* addr) {
  auto* t = static_cast<Transfer*>(clientp);
  auto target = to_socket_address(addr);
  if (!target) {
    t->refused_socket = "connection refused: unsupported address family";
    return CURL_SOCKET_BAD;
  }
  const auto& pinned = t->core->settings.pinned_addresses;
  if (!pinned.empty() && std::find(pinned.begin(), pinned.end(), *target) == pinned.end()) {
    t->refused_socket = "connection to " + target->to_string() + " refused: not a checked address";
    return CURL_SOCKET_BAD;
  }
  if (auto guard = current_guard(); guard && *guard && !(*guard)(*target)) {
    t->refused_socket = "connection to " + target->to_string() + " refused by the connect guard";
    return CURL_SOCKET_BAD;
  }
  // SOCK_CLOEXEC keeps programs started by this process from inheriting the connection.
  return socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Receives one complete header line per call. Returning anything but n would make curl abort the
// transfer, so lines it cannot parse are skipped.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  const std::size_t n = size * count;
  if (t->head_done) return n;  // trailers
  std::string_view line = trim(std::string_view(data, n));
  if (line.starts_with("HTTP/")) {
    // A status line opens a new block, so the fields of an earlier 1xx block are dropped.
    t->headers.clear();
    t->status = 0;
    auto space = line.find(' ');
    // In "HTTP/1.1 404 Not Found" the space is at index 8, so indexes 9 to 11 are read and code
    // goes 4, 40, 404. A non-digit there leaves status at 0, which send reports as no HTTP
    // response.
    if (space != std::string_view::npos && line.size() >= space + 4) {
      std::uint16_t code = 0;
      for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return n;
        code = static_cast<std::uint16_t>(code * 10 + (line[i] - '0'));
      }
      t->status = code;
    }
  } else if (line.empty()) {
    // The end of a header block; informational (1xx) blocks are followed by another.
    if (t->status >= 200 || t->status == 0) t->head_done = true;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    // Splits at the first colon, so later ones stay in the value. Repeated names are kept in order
    // of arrival.
    t->headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  t->head_done = true;
  // The cap is tested before appending, so pending can pass it by one delivery: with 60 KiB held,
  // 16 KiB more is taken, and the next call pauses at 76 KiB. curl keeps the refused bytes and
  // delivers them again after the resume.
  if (t->pending.size() >= kChunkCap) {
    t->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  t->pending.append(data, size * count);
  return size * count;
}

// Runs the transfer until `ready()` holds, the transfer ends, `deadline` passes
// (Timeout) or `stop` fires (Cancelled).
template <class Pred>
std::expected<void, NetworkPolicyError> drive(Transfer& t, Pred ready,
                                              std::optional<std::chrono::steady_clock::time_point> deadline,
                                              const std::stop_token& stop) {
  CURLM* multi = t.slot.multi;
  // curl_multi_wakeup may be called from another thread, so a stop request interrupts the poll
  // below. Destroying the callback waits for a running call, so the handle is not released under
  // it.
  std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
  while (true) {
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) return std::unexpected(NetworkPolicyError::response(curl_multi_strerror(mc)));
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == t.easy) {
        t.done = true;
        t.result = msg->data.result;
      }
    }
    // A transfer that ended counts as success here even if it failed; callers must check result
    // themselves.
    if (ready() || t.done) return {};
    int wait_ms = 1000;
    if (deadline) {
      auto now = std::chrono::steady_clock::now();
      if (now >= *deadline) {
        return std::unexpected(NetworkPolicyError::response("no data before the wait ran out", TransportFailure::Timeout));
      }
      // Rounding up matters: 0.4 ms left becomes 1 ms, where 0 would make the loop spin. With 4000
      // ms left the wait is capped at 1000.
      auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
      wait_ms = static_cast<int>(std::min<long long>(wait_ms, left_ms));
    }
    // Returns early on socket activity or a wakeup. A wakeup sent just before the poll starts is
    // not lost; it ends this poll at once.
    curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
  }
}

// Gives nothing where the response has no body by rule or where Transfer-Encoding decides the
// framing.
std::optional<std::uint64_t> declared_length(const Transfer& t) {
  if (t.method == "HEAD" || t.status < 200 || t.status == 204 || t.status == 304) return std::nullopt;
  std::optional<std::uint64_t> length;
  for (const auto& [name, value] : t.headers) {
    if (iequals(name, "Transfer-Encoding")) return std::nullopt;
    if (!iequals(name, "Content-Length")) continue;
    // Nineteen digits always fit in 64 bits, so stoull cannot throw. A sign, a space or a list
    // such as "5, 5" is rejected as a non-digit.
    if (value.empty() || value.size() > 19 || value.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    std::uint64_t v = std::stoull(value);
    // Repeated equal lengths are accepted; 5 followed by 7 gives nothing.
    if (length && *length != v) return std::nullopt;
    length = v;
  }
  return length;
}

// CURLOPT_RESOLVE entries mapping the pinned name to its checked addresses.
curl_slist* resolve_entries(const ClientSettings& s) {
  // A literal IP address needs no lookup, so there is nothing to map; on_open_socket still
  // enforces the pinned list.
  if (s.pinned_host.empty() || s.pinned_addresses.empty() || IpAddress::parse(s.pinned_host)) {
    return nullptr;
  }
  std::vector<std::string> names{s.pinned_host};
  // The library looks names up without a trailing dot; pin both spellings.
  if (s.pinned_host.size() > 1 && s.pinned_host.back() == '.') {
    names.push_back(s.pinned_host.substr(0, s.pinned_host.size() - 1));
  }
  // One entry is built per name and port. Addresses A and B on port 443 and C on 8443 give
  // "host:443:A,B" and "host:8443:C".
  std::vector<std::uint16_t> ports;
  for (const auto& a : s.pinned_addresses) {
    if (std::find(ports.begin(), ports.end(), a.port) == ports.end()) ports.push_back(a.port);
  }
  curl_slist* list = nullptr;
  for (const auto& name : names) {
    for (auto port : ports) {
      std::string entry = fmt::format("{}:{}:", name, port);
      bool first = true;
      for (const auto& a : s.pinned_addresses) {
        if (a.port != port) continue;
        if (!first) entry += ",";
        entry += a.host_text();
        first = false;
      }
      list = curl_slist_append(list, entry.c_str());
    }
  }
  return list;
}

}  // namespace

bool is_valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return header_value_byte(static_cast<unsigned char>(c)); });
}

// An empty function is stored as null, which lifts the check.
void set_connect_guard(ConnectGuard guard) {
  std::lock_guard lock(g_guard_mutex);
  g_guard = guard ? std::make_shared<const ConnectGuard>(std::move(guard)) : nullptr;
}

ConnectGuard loopback_only_guard() {
  return [](const SocketAddress& a) {
    if (a.ip.v6) return a.ip.to_string() == "::1";
    return a.ip.bytes[0] == 127;
  };
}

// --- HttpClient ---

std::expected<HttpClient, std::string> HttpClient::build(ClientSettings settings) {
  global_init();
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!info || !(info->features & CURL_VERSION_SSL)) {
    return std::unexpected("the HTTP library was built without TLS support");
  }
  if (!settings.ca_file.empty()) {
    // Tested here so that an unreadable file fails the build instead of the first HTTPS request.
    if (::access(settings.ca_file.c_str(), R_OK) != 0) return std::unexpected(fmt::format("could not read the CA certificate file {}", settings.ca_file));
  }
  // With a limit of 0, release would destroy each slot and no connection could be reused.
  if (settings.max_idle_connections == 0) settings.max_idle_connections = 1;
  return HttpClient(std::make_shared<detail::ClientCore>(std::move(settings)));
}

// The builder takes its own reference to the core, so it and its response may outlive this client.
RequestBuilder HttpClient::request(std::string_view method, const Url& url) const {
  return RequestBuilder(core_, std::string(method), url);
}

RequestBuilder HttpClient::get(const Url& url) const { return request("GET", url); }

const ClientSettings& HttpClient::settings() const { return core_->settings; }

RequestBuilder http_client_request(const HttpClient& client, std::string_view method, const Url& url) {
  return client.request(method, url);
}

RequestBuilder add_request_header(RequestBuilder request, std::string_view name, std::string_view value) {
  request.header(name, value);
  return request;
}

// --- RequestBuilder ---

RequestBuilder::RequestBuilder(std::shared_ptr<detail::ClientCore> core, std::string method, Url url)
    : core_(std::move(core)), method_(std::move(method)), url_(std::move(url)) {
  // send compares the method with "GET", "HEAD" and "POST", so "get" has to become "GET" here.
  for (char& c : method_) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (method_.empty() || !std::all_of(method_.begin(), method_.end(), [](char c) {
        return is_token_char(static_cast<unsigned char>(c));
      })) {
    invalid_ = "invalid HTTP method";
  }
  if (url_.scheme != "http" && url_.scheme != "https") invalid_ = "URL scheme is not http or https";
}

RequestBuilder::~RequestBuilder() {
  for (auto& header : headers_) platform::secure_zero(header.second);
}

// The old header values are zeroed before they are replaced, which a defaulted assignment would
// not do. Without the self test, assigning a builder to itself would wipe its own headers.
RequestBuilder& RequestBuilder::operator=(RequestBuilder&& other) noexcept {
  if (this == &other) return *this;
  for (auto& header : headers_) platform::secure_zero(header.second);
  core_ = std::move(other.core_);
  method_ = std::move(other.method_);
  url_ = std::move(other.url_);
  headers_ = std::move(other.headers_);
  body_ = std::move(other.body_);
  timeout_ = std::move(other.timeout_);
  invalid_ = std::move(other.invalid_);
  return *this;
}

// Keeps the first problem found, for send to report. Adding a name twice sends it twice, as
// nothing is replaced.
RequestBuilder& RequestBuilder::header(std::string_view name, std::string_view value) & {
  if (auto problem = check_header(name, value)) {
    if (!invalid_) invalid_ = std::move(problem);
  } else {
    headers_.emplace_back(std::string(name), std::string(value));
  }
  return *this;
}

RequestBuilder& RequestBuilder::timeout(std::chrono::milliseconds total) & {
  timeout_ = total;
  return *this;
}

RequestBuilder& RequestBuilder::body(std::string bytes) & {
  body_ = std::move(bytes);
  return *this;
}

std::expected<HttpResponse, NetworkPolicyError> RequestBuilder::send(std::stop_token stop) && {
  if (invalid_) return std::unexpected(NetworkPolicyError::response(*invalid_, TransportFailure::Request));
  if (stop.stop_requested()) return std::unexpected(cancelled_error());
  const ClientSettings& s = core_->settings;

  // Early returns below destroy the Transfer, which also gives the slot back.
  auto t = std::make_unique<Transfer>();
  t->core = core_;
  t->method = method_;
  t->url = url_;
  t->url.fragment.reset();
  t->slot = core_->acquire(t->url.origin());
  t->easy = curl_easy_init();
  if (!t->slot.multi || !t->easy) {
    return std::unexpected(NetworkPolicyError::response("could not start a transfer", TransportFailure::Other));
  }
  CURL* e = t->easy;
  const std::string href = t->url.href();
  // curl copies string options, so the local href may go out of scope. Lists and POSTFIELDS are
  // not copied and therefore live in the Transfer.
  curl_easy_setopt(e, CURLOPT_URL, href.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Through an HTTPS proxy the proxy's reply to the tunnel request is not the answer:
  // keep it out of the header callback, which takes the first header block as the head.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Keeps curl from using signals for its time-outs, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, s.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.value_or(s.total_timeout).count()));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!s.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, s.ca_file.c_str());
  // An empty proxy string makes curl ignore the proxy environment variables; leaving the option
  // unset would honour them.
  if (!s.use_environment_proxy) curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, t.get());
  t->resolve_list = resolve_entries(s);
  if (t->resolve_list) curl_easy_setopt(e, CURLOPT_RESOLVE, t->resolve_list);

  bool has_accept = false;
  bool has_content_type = false;
  for (const auto& [name, value] : headers_) {
    has_accept |= iequals(name, "Accept");
    has_content_type |= iequals(name, "Content-Type");
    // "Name;" is the library's spelling of a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    t->header_list = curl_slist_append(t->header_list, line.c_str());
    // curl_slist_append made its own copy, so this one is wiped now; the list's copy is wiped by
    // ~Transfer.
    platform::secure_zero(line);
  }
  if (!has_accept) t->header_list = curl_slist_append(t->header_list, "Accept: */*");
  if (body_) {
    // A name with nothing after the colon removes a header curl would add itself: here the wait
    // for "100 Continue", and below the default form content type.
    t->header_list = curl_slist_append(t->header_list, "Expect:");
    if (!has_content_type) t->header_list = curl_slist_append(t->header_list, "Content-Type:");
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);

  if (method_ == "GET" && !body_) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (method_ == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    // A GET or DELETE with a body travels as a POST under its own method name. Without a body only
    // the name is changed, while a bare POST sends an empty body of length 0.
    if (method_ != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method_.c_str());
    if (body_ || method_ == "POST") {
      t->request_body = body_.value_or("");
      // The explicit size lets the body contain NUL bytes.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request_body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->request_body.data());
    }
  }

  if (curl_multi_add_handle(t->slot.multi, e) != CURLM_OK) {
    return std::unexpected(NetworkPolicyError::response("could not start a transfer", TransportFailure::Other));
  }
  // No deadline is passed because curl enforces the total time-out itself and then ends the
  // transfer.
  auto head = drive(*t, [&] { return t->head_done; }, std::nullopt, stop);
  if (!head) return std::unexpected(head.error());
  // An error that comes after the head does not fail send; next_chunk reports it once the bytes
  // already received are handed out.
  if (!t->head_done && t->result != CURLE_OK) return std::unexpected(transfer_error(*t));
  if (t->status == 0) {
    if (t->result != CURLE_OK) return std::unexpected(transfer_error(*t));
    return std::unexpected(NetworkPolicyError::response("the server sent no HTTP response"));
  }
  t->head_done = true;
  return HttpResponse(std::move(t));
}

// --- HttpResponse ---

HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
// Defined here because the header only declares Transfer, and unique_ptr needs the complete type
// to delete it.
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

std::uint16_t HttpResponse::status() const { return transfer_->status; }

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : transfer_->headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

const Url& HttpResponse::url() const { return transfer_->url; }

std::optional<std::uint64_t> HttpResponse::content_length() const { return declared_length(*transfer_); }

std::expected<std::optional<std::string>, NetworkPolicyError> HttpResponse::next_chunk(
    std::optional<std::chrono::milliseconds> wait, std::stop_token stop) {
  Transfer& t = *transfer_;
  // The order matters: resuming can call on_body at once, which appends to pending and may set
  // paused again. Both must be reset first, or new bytes and a new pause would be lost.
  auto take = [&t]() -> std::string {
    std::string chunk = std::move(t.pending);
    t.pending.clear();
    if (t.paused) {
      t.paused = false;
      // May hand over held-back bytes at once, through on_body.
      curl_easy_pause(t.easy, CURLPAUSE_CONT);
    }
    return chunk;
  };
  // Held bytes go out first, even if the transfer has since failed or a stop was requested.
  if (!t.pending.empty()) return take();
  if (!t.done) {
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // The limit covers this call alone. When it passes, the transfer is left as it was and a later
    // call can carry on.
    if (wait) deadline = std::chrono::steady_clock::now() + *wait;
    auto driven = drive(t, [&t] { return !t.pending.empty(); }, deadline, stop);
    if (!driven) return std::unexpected(driven.error());
    if (!t.pending.empty()) return take();
  }
  // Reached with nothing pending and the transfer over, so further calls give the same answer.
  if (t.result != CURLE_OK) return std::unexpected(transfer_error(t));
  return std::optional<std::string>();
}

}  // namespace velmora::network
