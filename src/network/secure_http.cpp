/*
 * Sends HTTP requests only to addresses that have passed the endpoint policy. secure_client_for
 * parses the URL, resolves the host, classifies the addresses and then finds or builds a client
 * pinned to them, cached in locked shards. secure_get repeats that whole path for each redirect,
 * and read_body_limited collects a response under a size limit. The default client is built once
 * on first need, and a failure to build it also stops the pinned clients. The free functions work
 * on one process-wide SecureHttpState.
 */
#include "network/secure_http.h"

#include "core/runtime.h"

#include <fmt/format.h>

#include <functional>

namespace velmora::network {
namespace {

NetworkPolicyError cancelled() {
  return NetworkPolicyError::response("request cancelled", TransportFailure::Cancelled);
}

bool visible_ascii(std::string_view value) {
  for (char ch : value) {
    // Where char is signed, bytes from 0x80 up are negative, so the conversion makes the range
    // test see their real value. Tab is the one control character accepted.
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

}  // namespace

const char* profile_name(HttpClientProfile profile) {
  return profile == HttpClientProfile::Download ? "Download" : "Standard";
}

ClientSettings profile_settings(HttpClientProfile profile) {
  ClientSettings s;
  if (profile == HttpClientProfile::Download) {
    s.connect_timeout = std::chrono::seconds(30);
    s.total_timeout = std::chrono::seconds(3600);
    s.max_idle_connections = 2;
  } else {
    s.connect_timeout = std::chrono::seconds(10);
    s.total_timeout = std::chrono::seconds(60);
    s.max_idle_connections = 8;
  }
  return s;
}

// Callers should pass the addresses in a fixed order, since a different order gives a different
// key and so a second client. addresses_for sorts resolved lists for this reason.
std::string client_cache_key(HttpClientProfile profile, std::string_view host,
                             const std::vector<SocketAddress>& addresses) {
  std::string key = fmt::format("{}|{}|", profile_name(profile), host);
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i) key += ',';
    key += addresses[i].to_string();
  }
  return key;
}

SecureHttpState::SecureHttpState(NetworkOptions options) : options_(std::move(options)) {
  // Filled in once here because addresses_for uses the resolver without a null check.
  if (!options_.resolver) options_.resolver = std::make_shared<SystemResolver>();
}

SecureHttpState& SecureHttpState::global() {
  // Lives until the process ends; never destroyed, so late users stay safe.
  static SecureHttpState* state = new SecureHttpState(NetworkOptions{});
  return *state;
}

void SecureHttpState::ensure_built() {
  // A build failure also counts as done: the error text is kept and later calls report it again
  // instead of retrying.
  std::call_once(built_, [this] {
    ClientSettings settings = profile_settings(HttpClientProfile::Standard);
    settings.ca_file = options_.ca_file;
    settings.use_environment_proxy = true;
    auto client = HttpClient::build(std::move(settings));
    if (client) {
      default_client_ = std::move(*client);
    } else {
      build_error_ = client.error();
    }
  });
}

std::expected<HttpClient, NetworkPolicyError> SecureHttpState::shared_http_client() {
  ensure_built();
  if (!default_client_) return std::unexpected(NetworkPolicyError::client(build_error_));
  return *default_client_;
}

std::size_t SecureHttpState::cached_clients() const {
  std::size_t n = 0;
  for (const auto& shard : shards_) {
    // Shards are locked one after another, so the sum may not match any single moment while other
    // threads add clients.
    std::shared_lock lock(shard.mutex);
    n += shard.clients.size();
  }
  return n;
}

std::expected<std::vector<SocketAddress>, NetworkPolicyError> SecureHttpState::addresses_for(
    const Url& url, const std::string& host, std::uint16_t port, std::stop_token stop) {
  const auto kind = core::host_kind(url);
  if (kind == core::HostKind::Ipv4 || kind == core::HostKind::Ipv6) {
    // Address literals need no lookup and never reach the resolver.
    return std::vector<SocketAddress>{SocketAddress{*IpAddress::parse(host), port}};
  }
  auto resolver = options_.resolver;
  // The lookup blocks, so it runs on the runtime while this thread waits on the stop token.
  // Captures are by value, so the task does not depend on this call's locals if the wait ends
  // first.
  auto task = core::Runtime::global().spawn_blocking([resolver, host, port] { return resolver->resolve(host, port); });
  auto outcome = task.wait(stop);
  if (!outcome) {
    if (outcome.error().kind == core::TaskError::Kind::Cancelled) return std::unexpected(cancelled());
    return std::unexpected(NetworkPolicyError::dns(outcome.error().message));
  }
  // The outer result tells whether the task ran, the inner one whether the name resolved. Both
  // kinds of failure become a Dns error, except cancellation.
  if (!*outcome) return std::unexpected(NetworkPolicyError::dns(outcome->error()));
  auto addresses = sorted_unique(std::move(**outcome));
  // An empty list must stop here, because classify_resolved_addresses finds nothing to object to
  // in one and would accept it.
  if (addresses.empty()) return std::unexpected(NetworkPolicyError::dns("no addresses returned"));
  return addresses;
}

std::expected<PinnedClient, NetworkPolicyError> SecureHttpState::secure_client_for(std::string_view text,
                                                                                   bool allow_private,
                                                                                   HttpClientProfile profile,
                                                                                   std::stop_token stop) {
  auto url = parse_endpoint_url(text);
  if (!url) return std::unexpected(url.error());
  const std::string host = core::host_without_brackets(*url);
  if (host.empty()) return std::unexpected(NetworkPolicyError::invalid_url("missing host"));
  auto port = url->port_or_default();
  if (!port) return std::unexpected(NetworkPolicyError::invalid_url("missing port"));

  auto addresses = addresses_for(*url, host, *port, stop);
  if (!addresses) return std::unexpected(addresses.error());
  // Runs on each call, ahead of the cache lookup. allow_private is not part of the key, so a
  // client cached for a caller that permits private addresses is still refused to one that does
  // not.
  if (auto decision = classify_resolved_addresses(*url, allow_private, *addresses); !decision) {
    return std::unexpected(decision.error());
  }

  ensure_built();
  if (!default_client_) return std::unexpected(NetworkPolicyError::client(build_error_));

  const std::string key = client_cache_key(profile, host, *addresses);
  Shard& shard = shards_[std::hash<std::string>{}(key) % shards_.size()];
  {
    // A shared lock lets cache hits in the same shard proceed together; only the insertion below
    // needs exclusive access.
    std::shared_lock lock(shard.mutex);
    if (auto it = shard.clients.find(key); it != shard.clients.end()) return PinnedClient{*url, it->second};
  }
  ClientSettings settings = profile_settings(profile);
  settings.ca_file = options_.ca_file;
  settings.pinned_host = host;
  // The client gets exactly the list that was just classified, so what was checked and what is
  // pinned cannot differ.
  settings.pinned_addresses = *addresses;
  auto client = HttpClient::build(std::move(settings));
  if (!client) return std::unexpected(NetworkPolicyError::client(client.error()));
  {
    std::unique_lock lock(shard.mutex);
    // No lock is held while building, so two threads may both miss and build. The later insertion
    // replaces the earlier one, and each caller still gets a working client of its own.
    shard.clients.insert_or_assign(key, *client);
  }
  return PinnedClient{*url, std::move(*client)};
}

std::expected<HttpResponse, NetworkPolicyError> SecureHttpState::secure_get(std::string_view text,
                                                                            std::optional<std::uint64_t> offset,
                                                                            bool allow_private,
                                                                            HttpClientProfile profile,
                                                                            std::stop_token stop) {
  auto current = parse_endpoint_url(text);
  if (!current) return std::unexpected(current.error());
  constexpr int kMaxRequests = 6;  // the first request and five redirects
  for (int request = 0; request < kMaxRequests; ++request) {
    // The redirect target goes through parsing, resolution and classification like the first URL,
    // so a redirect to a blocked address or to plain HTTP on a remote host fails here.
    auto pinned = secure_client_for(current->href(), allow_private, profile, stop);
    if (!pinned) return std::unexpected(pinned.error());
    auto builder = pinned->client.get(pinned->url);
    // Each hop uses a new request, so the header is set again. An offset of 500 sends
    // "bytes=500-", everything from byte 500 on.
    if (offset) builder.header("Range", fmt::format("bytes={}-", *offset));
    auto response = std::move(builder).send(stop);
    if (!response) return std::unexpected(response.error());
    // Statuses outside 300 to 399 go back to the caller as a success, including 404 and 500, so
    // the caller must check the status.
    if (response->status() < 300 || response->status() > 399) return std::move(*response);
    // Tested before Location is read: when the sixth response (request 5) is still a redirect, the
    // result is this error whatever its headers hold.
    if (request == kMaxRequests - 1) return std::unexpected(NetworkPolicyError::response("too many redirects"));
    auto location = response->header("Location");
    if (!location) return std::unexpected(NetworkPolicyError::response("redirect missing Location header"));
    if (!visible_ascii(*location)) {
      return std::unexpected(NetworkPolicyError::response("failed to convert header to a str"));
    }
    // Resolving against the response's URL allows a relative Location such as "/files/a".
    auto next = core::parse_url(*location, response->url());
    if (!next) return std::unexpected(NetworkPolicyError::invalid_url(next.error()));
    current = std::move(*next);
  }
  return std::unexpected(NetworkPolicyError::response("too many redirects"));
}

std::expected<HttpClient, NetworkPolicyError> shared_http_client() {
  return SecureHttpState::global().shared_http_client();
}

std::expected<PinnedClient, NetworkPolicyError> secure_client_for(std::string_view url, bool allow_private,
                                                                  HttpClientProfile profile, std::stop_token stop) {
  return SecureHttpState::global().secure_client_for(url, allow_private, profile, std::move(stop));
}

std::expected<HttpResponse, NetworkPolicyError> secure_get(std::string_view url, std::optional<std::uint64_t> offset,
                                                           bool allow_private, HttpClientProfile profile,
                                                           std::stop_token stop) {
  return SecureHttpState::global().secure_get(url, offset, allow_private, profile, std::move(stop));
}

std::expected<std::string, NetworkPolicyError> read_body_limited(HttpResponse response, std::uint64_t limit,
                                                                 std::stop_token stop) {
  // A declared length over the limit is refused before any of the body is read. The loop still
  // counts, since the length may be absent.
  if (auto declared = response.content_length(); declared && *declared > limit) {
    return std::unexpected(NetworkPolicyError::response_too_large(limit));
  }
  std::string body;
  while (true) {
    auto chunk = response.next_chunk(std::nullopt, stop);
    if (!chunk) return std::unexpected(chunk.error());
    // An empty optional marks the end of the body. An error part way through discards what was
    // collected.
    if (!*chunk) return body;
    const std::uint64_t size = (*chunk)->size();
    // Saturates on wrap-around, so an overflowing sum cannot look like a small total.
    const std::uint64_t total = body.size() + size < body.size() ? UINT64_MAX : body.size() + size;
    // Checked before appending, so body never grows past the limit. With a limit of 10 and 8 bytes
    // held, a 2-byte chunk is accepted and a 3-byte chunk refused.
    if (total > limit) return std::unexpected(NetworkPolicyError::response_too_large(limit));
    body += **chunk;
  }
}

}  // namespace velmora::network
