/*
 * Turns a request address into a complete answer from the embedded asset table.
 * serve_embedded_asset drives the rest: resolve_asset_path picks a key and decompresses its bytes,
 * asset_content_type labels them, and for pages page_security_policy renders the policy with that
 * page's script hashes. The key that was found, not the path that was asked for, decides whether
 * the answer is treated as a page.
 */
#include "context/asset_server.h"

#include <array>
#include <map>

#include "core/app_origin.h"
#include "core/log.h"
#include "core/unicode.h"
#include "core/url_host.h"

namespace velmora::context {
namespace {

constexpr const char* kAssetServerTarget = "app_lib::assets";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `prefix` must already be lower case, since only `text` is folded.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// An HTML document by its first tag, as browsers sniff it: after leading white space,
// one of these (any case) followed by a space or ">".
bool looks_like_html(std::string_view content) {
  std::size_t i = 0;
  while (i < content.size() && (content[i] == ' ' || content[i] == '\t' || content[i] == '\n' || content[i] == '\r' ||
                                content[i] == '\f')) {
    ++i;
  }
  content.remove_prefix(i);
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  if (content.starts_with("<!--")) return true;
  static constexpr std::array<std::string_view, 16> kTags = {
      "<!doctype html", "<html", "<head", "<script", "<iframe", "<h1", "<div", "<font",
      "<table",         "<a",    "<style", "<title", "<b",      "<body", "<br", "<p"};
  for (auto tag : kTags) {
    // The size test keeps the next-byte read in range, so content that ends right after a tag name
    // does not count. The byte check stops short names from matching longer ones: "<a" does not
    // accept "<article>".
    if (starts_with_nocase(content, tag) && content.size() > tag.size() &&
        (content[tag.size()] == ' ' || content[tag.size()] == '>')) {
      return true;
    }
  }
  return false;
}

std::string_view extension_of(std::string_view path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "/v1.2/readme" has its dot at 3 and its last
  // slash at 5, so it has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot);
}

std::vector<std::string> split_sources(std::string_view sources) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < sources.size()) {
    while (i < sources.size() && sources[i] == ' ') ++i;
    std::size_t end = sources.find(' ', i);
    if (end == std::string_view::npos) end = sources.size();
    // Trailing spaces leave `end` equal to `i`; the test keeps them from adding an empty source.
    if (end > i) out.emplace_back(sources.substr(i, end - i));
    i = end;
  }
  return out;
}

}  // namespace

std::string app_address_prefix() { return std::string(core::APP_SCHEME) + "://localhost"; }

std::expected<ResolvedAsset, std::string> resolve_asset_path(const EmbeddedAssets& assets, std::string_view address) {
  // Cutting before decoding keeps an escaped "%3F" as part of the file name instead of the start
  // of a query.
  address = address.substr(0, address.find_first_of("?#"));
  std::string prefix = app_address_prefix();
  std::string_view path;
  if (address.starts_with(prefix)) path = address.substr(prefix.size());
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = core::lossy_utf8(core::url_detail::percent_decode(path));
  if (decoded.empty()) {
    decoded = "index.html";
  } else if (decoded.front() == '/') {
    decoded.erase(0, 1);
  }

  auto found = [&](std::string key) -> std::optional<ResolvedAsset> {
    // get also returns nothing for a stream that does not decompress, so such an entry falls
    // through to the next candidate like an absent one. `key` may be moved only after the lookup
    // has used it.
    if (auto bytes = assets.get(key)) return ResolvedAsset{std::move(key), std::move(*bytes)};
    return std::nullopt;
  };
  if (auto hit = found("/" + decoded)) return std::move(*hit);
  VL_DEBUG(kAssetServerTarget, "Asset `{}` not found; fallback to {}.html", decoded, decoded);
  if (auto hit = found("/" + decoded + ".html")) return std::move(*hit);
  VL_DEBUG(kAssetServerTarget, "Asset `{}` not found; fallback to {}/index.html", decoded, decoded);
  if (auto hit = found("/" + decoded + "/index.html")) return std::move(*hit);
  VL_DEBUG(kAssetServerTarget, "Asset `{}` not found; fallback to index.html", decoded);
  if (auto hit = found("/index.html")) return std::move(*hit);
  return std::unexpected("asset not found: " + decoded);
}

std::string asset_content_type(std::string_view content, std::string_view path) {
  if (looks_like_html(content)) return "text/html";
  if (content.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  // The explicit length is needed because the literal starts with a zero byte; without it the view
  // would be empty and match all content.
  if (content.starts_with(std::string_view("\0\0\1\0", 4))) return "image/vnd.microsoft.icon";
  if (content.starts_with("wOFF") || content.starts_with("wOF2")) return "application/font-woff";
  static const std::map<std::string, std::string, std::less<>> kByExtension = {
      {".html", "text/html"},
      {".txt", "text/plain"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".woff2", "application/font-woff"},
      {".woff", "application/font-woff"},
      {".png", "image/png"},
      {".ico", "image/vnd.microsoft.icon"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
  };
  std::string extension;
  for (char c : extension_of(path.substr(0, path.find_first_of("?#")))) extension.push_back(ascii_lower(c));
  auto it = kByExtension.find(extension);
  return it == kByExtension.end() ? "application/octet-stream" : it->second;
}

std::string page_security_policy(const ContentSecurityPolicy& policy, std::span<const std::string_view> hashes) {
  std::map<std::string, std::vector<std::string>> directives;
  for (const auto& [name, sources] : policy) directives[name] = split_sources(sources);
  if (!hashes.empty()) {
    // Once "script-src" exists, browsers stop applying "default-src" to scripts, so "'self'" must
    // be listed here for script files of the page's own origin. A policy of "default-src 'self'"
    // with one hash H renders as "default-src 'self'; script-src 'self' H".
    auto& scripts = directives["script-src"];
    if (std::find(scripts.begin(), scripts.end(), "'self'") == scripts.end()) scripts.emplace_back("'self'");
    scripts.insert(scripts.end(), hashes.begin(), hashes.end());
  }
  std::string out;
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& source : sources) out += " " + source;
  }
  return out;
}

ServedAsset serve_embedded_asset(const EmbeddedAssets& assets, const ContentSecurityPolicy& policy,
                                 std::string_view address, std::string_view origin, bool brotli_accepted) {
  ServedAsset served;
  // Added before the lookup so that the 500 answer carries it too.
  served.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  auto resolved = resolve_asset_path(assets, address);
  if (!resolved) {
    served.status = 500;
    served.content_type = "text/plain";
    served.body = resolved.error();
    return served;
  }
  std::string_view request_path = address.substr(0, address.find_first_of("?#"));
  // The bytes outrank the path: a request for "/missing.js" that falls back to an index page
  // starting with "<!doctype html>" is labelled text/html.
  served.content_type = asset_content_type(resolved->bytes, request_path);
  if (resolved->key.ends_with(".html")) {
    // Looked up by the resolved key, so a request for "/settings" gets the hashes of
    // "/settings.html".
    auto hashes = assets.script_hashes_for_page(resolved->key);
    served.headers.emplace_back("Content-Security-Policy", page_security_policy(policy, hashes));
    served.body = core::lossy_utf8(resolved->bytes);
  } else {
    served.body = std::move(resolved->bytes);
  }
  // The stored stream decodes to the body only when the page text needed no replacement.
  const EmbeddedFile* file = brotli_accepted ? assets.find(resolved->key) : nullptr;
  // The key test must come first: for other files `bytes` was moved into the body and can no
  // longer be compared, while for pages it is still intact.
  if (file && (!resolved->key.ends_with(".html") || served.body == resolved->bytes)) {
    auto stored = assets.compressed(*file);
    served.body.assign(reinterpret_cast<const char*>(stored.data()), stored.size());
    served.content_encoding = "br";
  }
  return served;
}

}  // namespace velmora::context
