// `open_external_url`: opens a plain web address from the pages in the default browser.
#pragma once

#include <expected>
#include <string>

#include "platform/desktop/url_opener.h"

namespace velmora::api {

// Parses `url` as an absolute URL and hands its serialised form to `opener` as one
// argument. Errors, in this order: "Invalid URL: {parser text}", "Refusing to open
// non-web URL scheme: {scheme}" (anything but http and https), "Refusing to open a URL
// with embedded credentials", "Failed to open URL: {system text}". Logs nothing.
std::expected<void, std::string> open_external_url(const std::string& url, platform::UrlOpener& opener);

}  // namespace velmora::api
