// The program's own origin: the only page addresses whose pages may call commands (and,
// in the desktop shell, the only ones its windows may navigate to).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/url.h"

namespace velmora::core {

// The custom scheme under which the desktop shell serves the embedded pages
// ("velmora://localhost/...").
inline constexpr std::string_view APP_SCHEME = "velmora";
// The host formed from the scheme's name, for shells that serve the pages over http(s).
// This program's desktop shell does not: it serves `velmora://localhost` only.
inline constexpr std::string_view APP_HOST = "velmora.localhost";

// The origin from which a host really serves its pages. Scheme and host are compared
// exactly as the URL parser gives them; an empty `port` means any port (or none).
struct ServedOrigin {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
};

// The desktop shell's origin: `velmora://localhost`, any port.
ServedOrigin desktop_origin();
// A loopback HTTP server's own origin: `http://127.0.0.1:PORT`.
ServedOrigin loopback_origin(std::uint16_t port);

// True when `url` is a page of `own`: same scheme and host (exact, after parsing, which
// lower-cases the scheme and a domain host), and the same port when `own` names one
// (the scheme's default port counts as given). Path, query, fragment and user
// information are not looked at. Pure; safe from any thread.
bool is_app_origin(const Url& url, const ServedOrigin& own);
// The desktop shell's test: `is_app_origin(url, desktop_origin())`.
bool is_app_origin(const Url& url);

}  // namespace velmora::core
