/*
 * Filters an address by scheme and embedded credentials before the opener sees it, judging the
 * parsed URL rather than the raw text.
 */
#include "api/external_url.h"

#include "core/url.h"

namespace velmora::api {

std::expected<void, std::string> open_external_url(const std::string& url, platform::UrlOpener& opener) {
  auto parsed = core::parse_url(url);
  if (!parsed) return std::unexpected("Invalid URL: " + parsed.error());
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return std::unexpected("Refusing to open non-web URL scheme: " + parsed->scheme);
  }
  if (!parsed->username.empty() || !parsed->password.empty()) {
    return std::unexpected(std::string("Refusing to open a URL with embedded credentials"));
  }
  // Passes the serialised form, so the opener gets the URL that was checked above.
  auto opened = opener.open_url(parsed->href());
  if (!opened) return std::unexpected("Failed to open URL: " + opened.error());
  return {};
}

}  // namespace velmora::api
