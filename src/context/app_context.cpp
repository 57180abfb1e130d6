/*
 * Assembles the program's fixed configuration, its permission table, version and drawn icon into
 * one context. create_app_context starts a thread with a large stack and waits; that thread runs
 * the assembly and turns exceptions into text, so the outcome travels back through a local result.
 * A failed build ends the process instead of yielding a half-built context. The caller receives a
 * shared pointer to const, so the context is read-only from there on.
 */
#include "context/app_context.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "core/thread.h"

namespace velmora::context {
namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Accepts digits only, and the whole part must be used: "0" and "10" pass, while "", "01", "4x"
// and a number too big for 64 bits give nothing.
std::optional<std::uint64_t> version_number(std::string_view part) {
  if (part.empty() || (part.size() > 1 && part.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  // The bound includes the end of the text so that a trailing dot is caught: for "rc." start
  // becomes 3, the part is empty and the text is refused.
  while (start <= text.size()) {
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

ContentSecurityPolicy release_policy() {
  return {
      {"default-src", "'self'"},
      {"connect-src", "'self'"},
      {"img-src", "'self' data:"},
      {"style-src", "'self' 'unsafe-inline'"},
  };
}

ContentSecurityPolicy development_policy(std::uint16_t port) {
  auto policy = release_policy();
  // Only this directive differs from the release policy: it adds the development server over HTTP
  // and WebSocket on the given port.
  policy["connect-src"] = "'self' http://localhost:" + std::to_string(port) + " ws://localhost:" + std::to_string(port);
  return policy;
}

// Share of the pixel square centred at (px, py) that lies inside a shape whose edge is
// at signed distance `distance` (negative inside), for a one-pixel soft edge.
double coverage(double distance) { return std::clamp(0.5 - distance, 0.0, 1.0); }

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // The build part is cut off before the hyphen is looked for, since it may hold hyphens itself:
  // "1.2.3+a-b" has build "a-b" and no pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(version.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto minus = text.find('-'); minus != std::string_view::npos) {
    version.pre_release = std::string(text.substr(minus + 1));
    if (!valid_identifiers(version.pre_release)) return std::nullopt;
    text = text.substr(0, minus);
  }
  std::size_t first = text.find('.');
  std::size_t second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto major = version_number(text.substr(0, first));
  auto minor = version_number(text.substr(first + 1, second - first - 1));
  auto patch = version_number(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

WindowIcon draw_default_window_icon() {
  // A red recording dot on a dark rounded square, on a transparent background.
  WindowIcon icon{};
  const double side = static_cast<double>(kWindowIconSide);
  const double corner = 7.0, half = side / 2.0, dot_radius = 8.0;
  for (std::size_t y = 0; y < kWindowIconSide; ++y) {
    for (std::size_t x = 0; x < kWindowIconSide; ++x) {
      // Position of the pixel's centre measured from the icon's centre: x runs from -15.5 to 15.5
      // over the 32 columns.
      double px = static_cast<double>(x) + 0.5 - half, py = static_cast<double>(y) + 0.5 - half;
      // Rounded square: distance to a box of half-size (half - corner), minus the corner.
      double qx = std::abs(px) - (half - corner), qy = std::abs(py) - (half - corner);
      double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0);
      // For the top left pixel qx and qy are 6.5 and outside is about 9.19; that is 2.19 beyond
      // the edge, so coverage is 0 and the pixel is transparent.
      double square = coverage(outside - corner);
      // Also the blend weight for the colours: where the dot covers half a pixel, red is (31 +
      // 229) / 2 = 130.
      double dot = coverage(std::hypot(px, py) - dot_radius);
      // Dark slate under a red dot.
      double r = 31 * (1 - dot) + 229 * dot, g = 41 * (1 - dot) + 57 * dot, b = 55 * (1 - dot) + 53 * dot;
      auto* pixel = &icon[(y * kWindowIconSide + x) * 4];
      pixel[0] = static_cast<std::uint8_t>(std::lround(r));
      pixel[1] = static_cast<std::uint8_t>(std::lround(g));
      pixel[2] = static_cast<std::uint8_t>(std::lround(b));
      // Alpha follows the square alone, because the dot of radius 8 lies wholly inside it; the
      // colours are not multiplied by alpha.
      pixel[3] = static_cast<std::uint8_t>(std::lround(255 * square));
    }
  }
  return icon;
}

AppContext generate_app_context(std::shared_ptr<const EmbeddedAssets> assets,
                                std::vector<WindowCapability> capabilities) {
  AppContext context;
  auto& config = context.configuration;
  config.product_name = "Velmora";
  config.version = VELMORA_VERSION;
  config.identifier = "com.velmora.app";
  config.windows = {main_window_config()};
  config.dev_server_port = 3118;
  config.release_csp = release_policy();
  // Reads the port, which must therefore be set before this line.
  config.development_csp = development_policy(config.dev_server_port);
  config.global_script_object = false;
  config.frontend_dist = "frontend/dist";
  config.bundle_icons = {"icons/icon.png", "icons/app_icon.icns", "icons/app_icon.ico"};
  config.companion_executables = {"binaries/llama-helper", "binaries/ffmpeg"};

  // Must come before the capabilities are moved into the configuration, since resolving still
  // needs them.
  auto table = AllowedCommandTable::resolve(capabilities, permission_catalogue());
  if (!table) throw std::logic_error(table.error());
  context.allowed_commands = std::move(*table);
  config.capabilities = std::move(capabilities);

  auto version = parse_semantic_version(config.version);
  if (!version) throw std::logic_error("invalid version text \"" + config.version + "\"");
  context.package = PackageIdentity{.name = "Velmora",
                                    .version = std::move(*version),
                                    .description = "Privacy-first local AI meeting recorder",
                                    .package_name = "velmora"};
  context.default_window_icon = draw_default_window_icon();
  context.assets = std::move(assets);
  return context;
}

std::expected<AppContext, std::string> build_app_context_on_thread(std::shared_ptr<const EmbeddedAssets> assets,
                                                                   std::vector<WindowCapability> capabilities) {
  // An exception leaving a thread's function would end the program through std::terminate, so it
  // is turned into text for the waiting caller.
  try {
    return generate_app_context(std::move(assets), std::move(capabilities));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("unknown error"));
  }
}

std::shared_ptr<const AppContext> create_app_context(std::shared_ptr<const EmbeddedAssets> assets,
                                                     std::vector<WindowCapability> capabilities) {
  std::optional<std::expected<AppContext, std::string>> result;
  {
    std::jthread thread;
    try {
      // The lambda works on this function's locals by reference, which holds because the join
      // below comes before they go out of scope.
      thread = core::start_thread(
          "create-context",
          [&](std::stop_token) { result = build_app_context_on_thread(std::move(assets), std::move(capabilities)); },
          kContextThreadStack);
    } catch (const std::system_error&) {
      throw std::runtime_error("unable to create thread with 8MiB stack");
    }
    thread.join();
  }
  // An empty result means the thread never stored one. The dereference at the end relies on
  // fatal_error not returning.
  if (!result || !*result) {
    core::fatal_error("the generated application context failed fatally during creation: " +
                      (result ? result->error() : std::string("no result")));
  }
  return std::make_shared<const AppContext>(std::move(**result));
}

}  // namespace velmora::context
