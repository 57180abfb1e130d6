// The application context: the program's whole configuration, built into it (nothing is
// read from a file at start-up), assembled once before the desktop shell is built and
// read-only from then on.
//
// What it says about this build: the front end it serves is our own front end's build
// output, embedded into the program; `llama-helper` lies beside the program and
// `ffmpeg` comes from the system (the bundle list keeps both names); the development
// content-security policy is kept as data, but no build loads pages from a development
// server. The default window icon's pixels are drawn by this program.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/capabilities.h"
#include "platform/windows/window_config.h"

namespace velmora::context {

// The embedded front-end file table (context/embedded_assets.h), built from the front
// end's output at build time. The context only carries it for the hosts' page servers.
struct EmbeddedAssets;

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;  // empty: none
  std::string build;        // empty: none
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]" with numbers without leading zeros; nothing when
// the text is not of that form.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Directive name -> sources separated by one space ("default-src" -> "'self'").
using ContentSecurityPolicy = std::map<std::string, std::string>;

struct AppConfiguration {
  std::string product_name;          // "Velmora"
  std::string version;               // "0.4.8"
  std::string identifier;            // "com.velmora.app": data-folder name, credential service
  std::vector<platform::WindowConfig> windows; // "main" only
  ContentSecurityPolicy release_csp;
  ContentSecurityPolicy development_csp;
  std::vector<WindowCapability> capabilities;
  bool global_script_object = false;  // pages reach the back end only through the page bridge
  std::string frontend_dist;          // the front end's build output embedded into the program
  std::uint16_t dev_server_port = 0;  // development policy only; nothing loads pages from it
  std::vector<std::string> bundle_icons;
  std::vector<std::string> companion_executables;
};

struct PackageIdentity {
  std::string name;          // "Velmora"
  SemanticVersion version;   // 0.4.8
  std::string description;   // "Privacy-first local AI meeting recorder"
  std::string package_name;  // "velmora"
};

inline constexpr std::size_t kWindowIconSide = 32;
// 32 x 32 pixels, 8-bit RGBA, row by row from the top.
using WindowIcon = std::array<std::uint8_t, kWindowIconSide * kWindowIconSide * 4>;

struct AppContext {
  AppConfiguration configuration;
  PackageIdentity package;
  WindowIcon default_window_icon{};
  std::shared_ptr<const EmbeddedAssets> assets;  // as received from the caller
  AllowedCommandTable allowed_commands;
};

// The program's own default window icon (also the tray's image).
WindowIcon draw_default_window_icon();

// The window "main" of the configuration.
platform::WindowConfig main_window_config();

// Builds the context from the built-in data around `assets`. Every permission
// identifier and window-label pattern of `capabilities` is checked and the version
// parsed; an invalid item throws std::logic_error (a programming fault: never with the
// built-in data).
AppContext generate_app_context(std::shared_ptr<const EmbeddedAssets> assets,
                                std::vector<WindowCapability> capabilities = builtin_capabilities());

// The body of the context thread: `generate_app_context` with anything it throws caught
// and handed back as its text.
std::expected<AppContext, std::string> build_app_context_on_thread(std::shared_ptr<const EmbeddedAssets> assets,
                                                                   std::vector<WindowCapability> capabilities);

// Builds the context as the program's start does: on a thread of its own with an 8 MiB
// stack, waiting for it. A thread that cannot be created throws
// "unable to create thread with 8MiB stack" (the caller's fatal path). A failed build
// writes one line to standard error and ends the process at once with exit status 101.
std::shared_ptr<const AppContext> create_app_context(std::shared_ptr<const EmbeddedAssets> assets,
                                                     std::vector<WindowCapability> capabilities =
                                                         builtin_capabilities());

}  // namespace velmora::context
