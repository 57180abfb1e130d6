// A WHATWG URL parser: the basic URL parser's state machine (without state
// override), the host parser with its IPv4/IPv6/opaque/domain branches, and the
// serialiser. The input is processed as Unicode code points; invalid UTF-8 becomes
// U+FFFD.
#include "core/url.h"

#include "core/unicode.h"
#include "core/url_host.h"

#include <algorithm>
#include <vector>

namespace velmora::core {
namespace {

using url_detail::is_ascii_alpha;
using url_detail::is_ascii_digit;
using url_detail::parse_host;
using url_detail::percent_encode;
using url_detail::PercentSet;

// Lies above U+10FFFF, so no decoded code point equals it; the states handle the end of input as
// one more character.
constexpr char32_t kEof = 0xFFFFFFFF;

// The parser's working record: the path is a list of segments unless opaque.
struct Record {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  // Segments are held without their slashes. An empty last segment stands for a trailing slash.
  std::vector<std::string> path;
  // When set, `opaque_path` holds the whole path and the segment list isn't used.
  bool opaque = false;
  std::string opaque_path;
  // Unset and empty differ here too: an empty query still writes its "?". The same goes for the
  // fragment and "#".
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// "file" and schemes outside this list have no default port.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// With `normalized_only` just "C:" passes; without it "C|" does too.
bool is_windows_drive_letter(std::u32string_view s, bool normalized_only) {
  if (s.size() != 2 || !is_ascii_alpha(s[0])) return false;
  return s[1] == U':' || (!normalized_only && s[1] == U'|');
}

bool is_windows_drive_letter(std::string_view s, bool normalized_only) {
  if (s.size() != 2) return false;
  // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended where char
  // is signed.
  std::u32string u{static_cast<char32_t>(static_cast<unsigned char>(s[0])),
                   static_cast<char32_t>(static_cast<unsigned char>(s[1]))};
  return is_windows_drive_letter(u, normalized_only);
}

// The letter pair must also end the input or be followed by a delimiter: "C|/x" matches, "C:x"
// doesn't.
bool starts_with_windows_drive_letter(const std::u32string& in, std::size_t p) {
  if (in.size() < p + 2) return false;
  if (!is_windows_drive_letter(std::u32string_view(in).substr(p, 2), false)) return false;
  if (in.size() == p + 2) return true;
  char32_t c = in[p + 2];
  return c == U'/' || c == U'\\' || c == U'?' || c == U'#';
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A percent-encoded dot counts as a dot in either letter case, so "%2E" can't slip past the path's
// dot handling.
bool is_single_dot(std::string_view s) { return s == "." || ascii_lower(s) == "%2e"; }

bool is_double_dot(std::string_view s) {
  std::string l = ascii_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

void shorten_path(Record& url) {
  // A lone drive letter in a file path stays, so ".." can't climb above "C:". On an empty path the
  // call does nothing.
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_windows_drive_letter(url.path[0], true)) {
    return;
  }
  if (!url.path.empty()) url.path.pop_back();
}


// Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
std::u32string preprocess(std::string_view input) {
  // Trimming by bytes before decoding can't damage a character, as the bytes of a multi-byte UTF-8
  // sequence are all 0x80 or above.
  std::size_t b = 0;
  std::size_t e = input.size();
  while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
  std::u32string out;
  for (char32_t c : to_code_points(input.substr(b, e - b))) {
    if (c != U'\t' && c != U'\n' && c != U'\r') out.push_back(c);
  }
  return out;
}

std::string encode_string(std::u32string_view s, PercentSet set) {
  std::string out;
  for (char32_t c : s) out += percent_encode(c, set);
  return out;
}

Record record_from(const Url& url) {
  Record r;
  r.scheme = url.scheme;
  r.username = url.username;
  r.password = url.password;
  // `has_host` is what tells an empty host from none; a non-empty host counts even if the flag
  // wasn't set.
  if (url.has_host || !url.host.empty()) r.host = url.host;
  r.port = url.port;
  r.query = url.query;
  r.fragment = url.fragment;
  // Without a host, a path that doesn't start with '/' can't be split into segments. An empty path
  // counts as opaque as well.
  if (!r.host && (url.path.empty() || url.path[0] != '/')) {
    r.opaque = true;
    r.opaque_path = url.path;
  } else if (!url.path.empty()) {
    // The first slash is dropped, then each further one separates two segments: "/a/b/" gives "a",
    // "b" and "", and "/" gives a single empty segment.
    std::string_view rest = std::string_view(url.path).substr(1);
    std::size_t start = 0;
    while (true) {
      std::size_t slash = rest.find('/', start);
      r.path.emplace_back(rest.substr(start, slash - start));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  }
  return r;
}

Url url_from(Record&& r) {
  Url u;
  u.scheme = std::move(r.scheme);
  u.username = std::move(r.username);
  u.password = std::move(r.password);
  u.has_host = r.host.has_value();
  u.host = r.host.value_or("");
  u.port = r.port;
  if (r.opaque) {
    u.path = std::move(r.opaque_path);
  } else {
    // Undoes the split in `record_from`: each segment gets its slash back, and an empty list gives
    // an empty path.
    for (const auto& seg : r.path) {
      u.path += '/';
      u.path += seg;
    }
  }
  u.query = std::move(r.query);
  u.fragment = std::move(r.fragment);
  return u;
}

// An absolute URL usually runs from the scheme states through the slash states to Authority, Host,
// Port, PathStart, Path, Query and Fragment. The relative and file states fill in parts from the
// base and join that line further along.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// Feeds one code point at a time to the current state. A state that only decides where to go does
// `--p`, so that the loop's `++p` hands the same code point to the next state. The first error
// ends the parse; otherwise the finished record becomes a Url.
std::expected<Url, std::string> basic_parse(std::string_view text, const Url* base_url) {
  const std::u32string in = preprocess(text);
  std::optional<Record> base;
  if (base_url) base = record_from(*base_url);

  Record url;
  State state = State::SchemeStart;
  // Shared by the scheme, authority, host, port, file host and query states, so each must leave it
  // empty for the next. `path_buffer` is separate and holds the current path segment, already
  // encoded.
  std::u32string buffer;
  std::string path_buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  auto special = [&] { return special_scheme(url.scheme); };
  // Looks at the code point after `p`, not at `p` itself.
  auto remaining_starts_with = [&](std::size_t p, char32_t c) {
    return p + 1 < in.size() && in[p + 1] == c;
  };

  // The pointer may step back below zero ("start over"), hence signed.
  for (std::ptrdiff_t p = 0;; ++p) {
    const char32_t c = p < static_cast<std::ptrdiff_t>(in.size()) ? in[p] : kEof;
    const auto up = static_cast<std::size_t>(p);
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          // Setting bit 0x20 lower-cases an ASCII letter ('A' 0x41 becomes 'a' 0x61); it is valid
          // only after the letter test.
          buffer.push_back(c | 0x20);
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;
      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == U'+' || c == U'-' || c == U'.') {
          buffer.push_back(is_ascii_alpha(c) ? (c | 0x20) : c);
        } else if (c == U':') {
          url.scheme = encode_string(buffer, PercentSet::None);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (special() && base && base->scheme == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with(up, U'/')) {
            state = State::PathOrAuthority;
            // Steps over the slash that the look-ahead has seen.
            ++p;
          } else {
            url.opaque = true;
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // What looked like a scheme wasn't one, as in "a/b", so reading starts over at index 0.
          // This also holds at the end of the input, since -1 keeps the end test below from
          // stopping the loop.
          p = -1;
        }
        break;
      case State::NoScheme:
        // An opaque base has no segments to resolve against, so only a fragment can be added to
        // it: "#x" on "mailto:a" gives "mailto:a#x".
        if (!base || (base->opaque && c != U'#')) return std::unexpected("relative URL without a base");
        if (base->opaque && c == U'#') {
          url.scheme = base->scheme;
          url.opaque = true;
          url.opaque_path = base->opaque_path;
          url.query = base->query;
          url.fragment = "";
          state = State::Fragment;
        } else if (base->scheme != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;
      case State::SpecialRelativeOrAuthority:
        if (c == U'/' && remaining_starts_with(up, U'/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;
      case State::PathOrAuthority:
        if (c == U'/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::Relative:
        // Both ways into this state have checked that there is a base, so the dereference holds.
        url.scheme = base->scheme;
        if (c == U'/' || (special() && c == U'\\')) {
          state = State::RelativeSlash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          // An empty reference keeps the base's query, "?" replaces it, and path text drops it
          // below. The base's fragment is never taken over.
          url.query = base->query;
          if (c == U'?') {
            url.query = "";
            state = State::Query;
          } else if (c == U'#') {
            url.fragment = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            // Drops the base's last segment, so that "c" against "/a/b" gives "/a/c".
            shorten_path(url);
            state = State::Path;
            --p;
          }
        }
        break;
      case State::RelativeSlash:
        if (special() && (c == U'/' || c == U'\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == U'/') {
          state = State::Authority;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::Path;
          --p;
        }
        break;
      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == U'/' && remaining_starts_with(up, U'/')) {
          ++p;
        } else {
          --p;
        }
        break;
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != U'/' && c != U'\\') {
          state = State::Authority;
          --p;
        }
        break;
      case State::Authority:
        if (c == U'@') {
          // A further '@' shows that the previous one belonged to the credentials, so it goes back
          // in encoded. Only the last '@' separates the credentials from the host.
          if (at_sign_seen) buffer = U"%40" + buffer;
          at_sign_seen = true;
          for (char32_t b : buffer) {
            // Only the first colon separates user name and password; later ones are part of the
            // password. The flag outlives the loop because a second '@' may bring more password
            // text.
            if (b == U':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            (password_token_seen ? url.password : url.username) +=
                percent_encode(b, PercentSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == U'/' || c == U'?' || c == U'#' ||
                   (special() && c == U'\\')) {
          if (at_sign_seen && buffer.empty()) return std::unexpected("empty host");
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(c);
        }
        break;
      case State::Host:
        // A colon inside brackets belongs to an IPv6 address; in "[::1]:80" only the last one
        // starts the port.
        if (c == U':' && !inside_brackets) {
          if (buffer.empty()) return std::unexpected("empty host");
          auto host = parse_host(buffer, !special());
          if (!host) return std::unexpected(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == U'/' || c == U'?' || c == U'#' ||
                   (special() && c == U'\\')) {
          --p;
          // Only special schemes insist on a host; for the others the empty buffer goes on to
          // `parse_host`.
          if (special() && buffer.empty()) return std::unexpected("empty host");
          auto host = parse_host(buffer, !special());
          if (!host) return std::unexpected(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == U'[') inside_brackets = true;
          if (c == U']') inside_brackets = false;
          buffer.push_back(c);
        }
        break;
      case State::Port:
        if (is_ascii_digit(c)) {
          buffer.push_back(c);
        } else if (c == kEof || c == U'/' || c == U'?' || c == U'#' ||
                   (special() && c == U'\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char32_t d : buffer) {
              port = port * 10 + (d - U'0');
              // Testing after each digit keeps the value small enough that the next multiplication
              // can't overflow, however many digits follow. Leading zeros are accepted.
              if (port > 65535) return std::unexpected("invalid port number");
            }
            if (default_port(url.scheme) == port) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return std::unexpected("invalid port number");
        }
        break;
      case State::File:
        url.scheme = "file";
        url.host = "";
        if (c == U'/' || c == U'\\') {
          state = State::FileSlash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == U'?') {
            url.query = "";
            state = State::Query;
          } else if (c == U'#') {
            url.fragment = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            // A reference that names its own drive, such as "D|/x", replaces the whole base path;
            // others drop only its last segment.
            if (!starts_with_windows_drive_letter(in, up)) {
              shorten_path(url);
            } else {
              url.path.clear();
            }
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::FileSlash:
        if (c == U'/' || c == U'\\') {
          state = State::FileHost;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(in, up) && !base->path.empty() &&
                is_windows_drive_letter(base->path[0], true)) {
              url.path.push_back(base->path[0]);
            }
          }
          state = State::Path;
          --p;
        }
        break;
      case State::FileHost:
        if (c == kEof || c == U'/' || c == U'\\' || c == U'?' || c == U'#') {
          --p;
          if (is_windows_drive_letter(buffer, false)) {
            // The buffer is kept: the path state takes it as the first segment.
            path_buffer = encode_string(buffer, PercentSet::Path);
            // The query state appends to this buffer, so anything left here would end up in the
            // query.
            buffer.clear();
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::unexpected(host.error());
            url.host = *host == "localhost" ? std::string() : std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(c);
        }
        break;
      case State::PathStart:
        if (special()) {
          state = State::Path;
          if (c != U'/' && c != U'\\') --p;
        } else if (c == U'?') {
          url.query = "";
          state = State::Query;
        } else if (c == U'#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != U'/') --p;
        }
        break;
      case State::Path:
        if (c == kEof || c == U'/' || (special() && c == U'\\') || c == U'?' || c == U'#') {
          const bool slash = c == U'/' || (special() && c == U'\\');
          if (is_double_dot(path_buffer)) {
            shorten_path(url);
            // Without a following slash the path must still end in one: "/a/b/.." drops "b" and
            // adds an empty segment, giving "/a/". A single dot at the end does the same, and one
            // before a slash just vanishes.
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(path_buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(path_buffer)) {
            // Only the first segment of a file path can be a drive letter; there "C|" is stored as
            // "C:", the form that `shorten_path` and the file states look for.
            if (url.scheme == "file" && url.path.empty() &&
                is_windows_drive_letter(path_buffer, false)) {
              path_buffer[1] = ':';
            }
            url.path.push_back(path_buffer);
          }
          path_buffer.clear();
          if (c == U'?') {
            url.query = "";
            state = State::Query;
          } else if (c == U'#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          path_buffer += percent_encode(c, PercentSet::Path);
        }
        break;
      case State::OpaquePath:
        if (c == U'?') {
          url.query = "";
          state = State::Query;
        } else if (c == U'#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          url.opaque_path += percent_encode(c, PercentSet::C0Control);
        }
        break;
      case State::Query:
        // Each way into this state has set the query to an empty string, so the optional holds a
        // value. The text is encoded in one go at its end.
        if (c == U'#' || c == kEof) {
          *url.query += encode_string(buffer, special() ? PercentSet::SpecialQuery : PercentSet::Query);
          buffer.clear();
          if (c == U'#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          buffer.push_back(c);
        }
        break;
      case State::Fragment:
        if (c != kEof) *url.fragment += percent_encode(c, PercentSet::Fragment);
        break;
    }
    // Tested after the switch so that the current state sees `kEof` before the loop ends. A state
    // that has stepped back from the end gets another round.
    if (p >= static_cast<std::ptrdiff_t>(in.size())) break;
  }
  return url_from(std::move(url));
}

}  // namespace

bool Url::is_special() const { return special_scheme(scheme); }

std::optional<std::uint16_t> Url::port_or_default() const {
  if (port) return port;
  return default_port(scheme);
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (has_host || !host.empty()) {
    out += "//";
    // A password without a user name is still written, as ":p@".
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
  } else if (path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // A path that would read as an authority is kept apart from the scheme.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// Leaves out credentials and path. Schemes other than the five network ones, "file" among them,
// give the text "null".
std::string Url::origin() const {
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
      scheme == "ftp") {
    std::string out = scheme + "://" + host;
    if (port) out += ":" + std::to_string(*port);
    return out;
  }
  return "null";
}

std::expected<Url, std::string> parse_url(std::string_view input) {
  return basic_parse(input, nullptr);
}

std::expected<Url, std::string> parse_url(std::string_view input, const Url& base) {
  return basic_parse(input, &base);
}

HostKind host_kind(const Url& url) {
  if (url.host.empty()) return HostKind::None;
  // Brackets are tested before the scheme, so a bracketed host is Ipv6 for non-special schemes
  // too, while a dotted IPv4 address there counts as Opaque.
  if (url.host.front() == '[') return HostKind::Ipv6;
  if (!url.is_special()) return HostKind::Opaque;
  if (parse_dotted_ipv4(url.host)) return HostKind::Ipv4;
  return HostKind::Domain;
}

std::string host_without_brackets(const Url& url) {
  if (url.host.size() >= 2 && url.host.front() == '[' && url.host.back() == ']') {
    return url.host.substr(1, url.host.size() - 2);
  }
  return url.host;
}

std::optional<std::uint32_t> parse_dotted_ipv4(std::string_view text) {
  std::uint32_t value = 0;
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4) {
    std::size_t start = i;
    std::uint32_t part = 0;
    // At most three digits are read, so a part can't exceed 999 before the range test. A fourth
    // digit then fails as a missing dot or as text left over.
    while (i < text.size() && is_ascii_digit(static_cast<unsigned char>(text[i])) && i - start < 3) {
      part = part * 10 + static_cast<std::uint32_t>(text[i] - '0');
      ++i;
    }
    if (i == start || part > 255) return std::nullopt;
    // "0" is accepted but "01" isn't, so each address has one spelling.
    if (i - start > 1 && text[start] == '0') return std::nullopt;
    value = (value << 8) | part;
    ++parts;
    if (parts < 4) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != text.size()) return std::nullopt;
  return value;
}

std::optional<std::array<std::uint8_t, 16>> parse_ipv6_bytes(std::string_view text) {
  auto pieces = url_detail::parse_ipv6(to_code_points(text));
  if (!pieces) return std::nullopt;
  std::array<std::uint8_t, 16> out{};
  for (std::size_t i = 0; i < 8; ++i) {
    // The high byte of each piece comes first, so 0x2001 is stored as 0x20, 0x01.
    out[2 * i] = static_cast<std::uint8_t>((*pieces)[i] >> 8);
    out[2 * i + 1] = static_cast<std::uint8_t>((*pieces)[i] & 0xFF);
  }
  return out;
}

std::string serialize_ipv6(const std::array<std::uint8_t, 16>& bytes) {
  std::array<std::uint16_t, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) {
    // Joins the bytes in the order `parse_ipv6_bytes` writes them, high byte first.
    pieces[i] = static_cast<std::uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  }
  return url_detail::serialize_ipv6_pieces(pieces);
}

std::optional<std::string> file_url_from_path(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  // Only absolute paths have a file URL; an empty or relative one gives nothing.
  if (bytes.empty() || bytes.front() != '/') return std::nullopt;
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  // Works on bytes, so "é" becomes "%C3%A9" and a path that isn't valid UTF-8 passes too. '%' is
  // itself encoded, so decoding gives back the exact path. Dot segments are kept as they are.
  for (unsigned char c : bytes) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      url.push_back(static_cast<char>(c));
    } else {
      url.push_back('%');
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 0x0F]);
    }
  }
  return url;
}

}  // namespace velmora::core
