/*
 * Names the origins pages are served from and compares parsed URLs with them.
 */
#include "core/app_origin.h"

namespace velmora::core {

ServedOrigin desktop_origin() { return ServedOrigin{std::string(APP_SCHEME), "localhost", std::nullopt}; }

ServedOrigin loopback_origin(std::uint16_t port) { return ServedOrigin{"http", "127.0.0.1", port}; }

bool is_app_origin(const Url& url, const ServedOrigin& own) {
  // Refuses a URL without a host even if the origin's own host is empty.
  if (url.host.empty()) return false;
  if (url.scheme != own.scheme || url.host != own.host) return false;
  if (own.port && url.port_or_default() != own.port) return false;
  return true;
}

bool is_app_origin(const Url& url) { return is_app_origin(url, desktop_origin()); }

}  // namespace velmora::core
