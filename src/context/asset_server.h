// Answering a page request from an `EmbeddedAssets` table: the path rule, the content
// type, and for pages the content-security policy with the page's script hashes. One
// function for both hosts: the desktop shell hands it `velmora://localhost/...`, the test
// host `velmora://localhost` followed by the raw request target. Nothing is cached.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/app_context.h"
#include "context/embedded_assets.h"

namespace velmora::context {

// "velmora://localhost": the prefix every request address starts with.
std::string app_address_prefix();

struct ResolvedAsset {
  std::string key;    // "/settings.html"
  std::string bytes;  // decompressed
};

// The path rule: the address cut at its first "?" or "#"; the prefix removed (another
// address, or nothing after the prefix, is the empty path); one trailing "/" removed;
// percent-decoded (invalid UTF-8 becomes U+FFFD); empty -> "index.html", else the
// leading "/" dropped; then the first of "/P", "/P.html", "/P/index.html" and
// "/index.html" that the table has (each fallback logged at debug level). Error "asset
// not found: {P}" when not even "/index.html" is there.
std::expected<ResolvedAsset, std::string> resolve_asset_path(const EmbeddedAssets& assets, std::string_view address);

// By signature (HTML, PNG, ICO, WOFF, WOFF2), then by the extension of `path`: ".html"
// text/html, ".txt" text/plain, ".js" text/javascript, ".css" text/css, ".woff2" and
// ".woff" application/font-woff, ".png" image/png, ".ico" image/vnd.microsoft.icon,
// ".svg" image/svg+xml, ".json" application/json; otherwise application/octet-stream.
std::string asset_content_type(std::string_view content, std::string_view path);

// `policy` with "'self'" (unless present) and `hashes` added to "script-src" (created
// when missing) when there is at least one hash, rendered as "name sources" joined by
// "; ".
std::string page_security_policy(const ContentSecurityPolicy& policy, std::span<const std::string_view> hashes);

struct ServedAsset {
  int status = 200;
  std::string content_type;
  // "Access-Control-Allow-Origin" (`origin`), and "Content-Security-Policy" on pages.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // "br" when `body` is the file's stored brotli stream; empty when it is the plain bytes.
  std::string content_encoding;
};

// The whole answer to a request for `address`: 200 with the file; a page (key ending in
// ".html") as UTF-8 text (invalid sequences replaced) with its policy; 500 with the
// error's text when nothing resolves. With `brotli_accepted` (a client that takes brotli
// streams), a file whose plain answer is exactly its stored content is answered with the
// stored stream as it is and `content_encoding` "br": nothing is compressed per request.
// Status, content type and headers are the same either way.
ServedAsset serve_embedded_asset(const EmbeddedAssets& assets, const ContentSecurityPolicy& policy,
                                 std::string_view address, std::string_view origin, bool brotli_accepted = false);

}  // namespace velmora::context
