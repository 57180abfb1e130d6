// Guarded outbound requests: clients pinned to the addresses that passed the
// outbound policy, the process-wide client cache, the shared default client, the
// guarded GET that follows redirects itself, and bounded body reads.
//
// Every function here blocks (name resolution runs on the runtime's blocking pool
// and is awaited; requests run on the calling thread). Call from the blocking pool
// or a thread of your own. A stop token abandons the work in flight (a `Response`
// error with `TransportFailure::Cancelled`).
#pragma once

#include "network/http_client.h"
#include "network/policy.h"
#include "network/resolver.h"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmora::network {

enum class HttpClientProfile {
  Standard,  // connect 10 s, total 60 s, 8 idle connections: API calls, lists, checks
  Download,  // connect 30 s, total 3,600 s, 2 idle connections: model files
};

// "Standard" or "Download", as in the cache key.
const char* profile_name(HttpClientProfile profile);
// Time-outs and idle cap of a profile (everything else default).
ClientSettings profile_settings(HttpClientProfile profile);

struct NetworkOptions {
  std::shared_ptr<Resolver> resolver;  // null: the system resolver
  std::string ca_file;                 // extra trust anchors (tests); "" for the system store
};

// A client pinned to the checked addresses of `url`'s host. Send to `url`: it is the
// normalised URL whose host matches the pin.
struct PinnedClient {
  Url url;
  HttpClient client;
};

class SecureHttpState {
 public:
  explicit SecureHttpState(NetworkOptions options = {});
  SecureHttpState(const SecureHttpState&) = delete;
  SecureHttpState& operator=(const SecureHttpState&) = delete;

  // The process-wide state, created on first use.
  static SecureHttpState& global();

  // The shared default client (no pinning; honours proxy settings from the
  // environment), or `Client` when it could not be built (then for good).
  std::expected<HttpClient, NetworkPolicyError> shared_http_client();

  // Parses and checks `url`, resolves its host (an address literal is not resolved),
  // checks every address, and gives a client pinned to exactly those addresses,
  // cached by profile, host and addresses.
  std::expected<PinnedClient, NetworkPolicyError> secure_client_for(std::string_view url, bool allow_private,
                                                                    HttpClientProfile profile,
                                                                    std::stop_token stop = {});

  // GET through pinned clients, following up to five redirects (any 3xx, 304
  // included), each hop checked again. `offset` sends "Range: bytes=<offset>-" on
  // every hop. Any non-3xx status is returned with its unread body.
  std::expected<HttpResponse, NetworkPolicyError> secure_get(std::string_view url,
                                                             std::optional<std::uint64_t> offset,
                                                             bool allow_private, HttpClientProfile profile,
                                                             std::stop_token stop = {});

  // How many pinned clients the cache holds.
  std::size_t cached_clients() const;

 private:
  void ensure_built();
  std::expected<std::vector<SocketAddress>, NetworkPolicyError> addresses_for(const Url& url,
                                                                              const std::string& host,
                                                                              std::uint16_t port,
                                                                              std::stop_token stop);

  struct Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<std::string, HttpClient> clients;
  };

  NetworkOptions options_;
  std::once_flag built_;
  std::optional<HttpClient> default_client_;
  std::string build_error_;
  std::array<Shard, 16> shards_;
};

// The cache key: "<profile>|<host>|<address>,<address>" (addresses sorted, unique).
std::string client_cache_key(HttpClientProfile profile, std::string_view host,
                             const std::vector<SocketAddress>& addresses);

// The process-wide forms of the operations above.
std::expected<HttpClient, NetworkPolicyError> shared_http_client();
std::expected<PinnedClient, NetworkPolicyError> secure_client_for(std::string_view url, bool allow_private,
                                                                  HttpClientProfile profile,
                                                                  std::stop_token stop = {});
std::expected<HttpResponse, NetworkPolicyError> secure_get(std::string_view url,
                                                           std::optional<std::uint64_t> offset,
                                                           bool allow_private, HttpClientProfile profile,
                                                           std::stop_token stop = {});

// Reads the whole body, at most `limit` bytes: a declared length over the limit fails
// before reading; otherwise the first chunk that would pass the limit fails; both
// `ResponseTooLarge(limit)`. Exactly `limit` bytes pass. Read failures are `Response`.
// The status is not looked at.
std::expected<std::string, NetworkPolicyError> read_body_limited(HttpResponse response, std::uint64_t limit,
                                                                 std::stop_token stop = {});

}  // namespace velmora::network
