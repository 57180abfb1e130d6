// velmora-testhost: the back end without the desktop toolkit, serving the command
// bridge over HTTP on 127.0.0.1 for end-to-end tests.
//
//   velmora-testhost --data-dir DIR [--port N] [--with-test-commands] [--update-url URL]
//                    [--provider-url NAME=URL]... [--manifest FILE] [--checkpoint-seconds S]
//                    [--available-space BYTES]
//   velmora-testhost --print-command-table
//
// `--print-command-table` prints the program's command table (every row's name and page
// arguments, as JSON; the test host's own test commands are not among them) and exits.
// Prints "VELMORA_BRIDGE http://127.0.0.1:PORT TOKEN" once it serves, then serves until
// SIGTERM or SIGINT. `--update-url` replaces the built-in update manifest address and
// `--provider-url` the base address of a hosted language-model service (NAME: openai,
// claude, groq or openrouter), each with a fake server on loopback. `--manifest`
// puts the models of FILE in place of the built-in ones of the same names (every address
// on the host of its first model's repository), so that tests list, import and load
// stand-in models. `--checkpoint-seconds` makes a recording write a checkpoint every S
// seconds (a whole number from 1) instead of every 30, so that tests see several in a
// short recording. `--available-space` makes every folder's volume report BYTES
// available to the recording start's free-space check, in place of what the machine's
// disks hold, so that a test's start does not depend on the machine it runs on.
// Meeting detection sees only the processes of the host's parent (the test that started
// it), so that tests running side by side do not see each other's meeting-like processes.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "core/app_origin.h"
#include "core/file_io.h"
#include "app/command_registry.h"
#include "app/launch_at_login_setup.h"
#include "app/run.h"
#include "app/run_events.h"
#include "app/background_wiring.h"
#include "app/tray/tray.h"
#include "app/testhost_commands.h"
#include "audio/saving/incremental_saver.h"
#include "background_recorder/detector_platform.h"
#include "commands/entry.h"
#include "commands/table_listing.h"
#include "context/app_context.h"
#include "context/program_assets.h"
#include "context/asset_server.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/random.h"
#include "core/thread.h"
#include "database/app_state.h"
#include "core/url.h"
#include "models/manifest.h"
#include "models/update_check.h"
#include "network/provider_hosts.h"
#include "hosts/bridge/bridge_server.h"
#include "platform/windows/window_layer_holder.h"
#include "summary/summary_engine/sidecar_slot.h"

namespace {

using namespace velmora;

struct Arguments {
  std::filesystem::path data_dir;
  std::uint16_t port = 0;
  bool test_commands = false;
  std::string update_url;
  std::vector<std::pair<network::HostedProvider, std::string>> provider_urls;
  std::filesystem::path manifest;
  std::uint32_t checkpoint_seconds = 0;  // 0: the program's own
  std::optional<std::uint64_t> available_space;  // nothing: the system's volumes
};

[[noreturn]] void usage(std::string_view problem) {
  std::fprintf(
      stderr,
      "velmora-testhost: %.*s\nusage: velmora-testhost --data-dir DIR [--port N] [--with-test-commands] [--update-url URL] [--provider-url NAME=URL]... [--manifest FILE] [--checkpoint-seconds S] [--available-space BYTES]\n",
      static_cast<int>(problem.size()), problem.data());
  std::exit(2);
}

Arguments parse_arguments(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--data-dir" && i + 1 < argc) {
      args.data_dir = argv[++i];
    } else if (a == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long port = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || port < 1 || port > 65535) usage("--port needs a number from 1 to 65535");
      args.port = static_cast<std::uint16_t>(port);
    } else if (a == "--with-test-commands") {
      args.test_commands = true;
    } else if (a == "--update-url" && i + 1 < argc) {
      args.update_url = argv[++i];
    } else if (a == "--provider-url" && i + 1 < argc) {
      std::string_view value = argv[++i];
      auto equals = value.find('=');
      auto provider = equals == std::string_view::npos ? std::nullopt
                                                       : network::hosted_provider_from_id(value.substr(0, equals));
      if (!provider || equals + 1 == value.size()) {
        usage("--provider-url needs NAME=URL with NAME one of openai, claude, groq, openrouter");
      }
      args.provider_urls.emplace_back(*provider, std::string(value.substr(equals + 1)));
    } else if (a == "--manifest" && i + 1 < argc) {
      args.manifest = argv[++i];
    } else if (a == "--checkpoint-seconds" && i + 1 < argc) {
      char* end = nullptr;
      long seconds = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || seconds < 1 || seconds > 3600) usage("--checkpoint-seconds needs a number from 1 to 3600");
      args.checkpoint_seconds = static_cast<std::uint32_t>(seconds);
    } else if (a == "--available-space" && i + 1 < argc) {
      std::string_view value = argv[++i];
      std::uint64_t bytes = 0;
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), bytes);
      if (value.empty() || error != std::errc{} || end != value.data() + value.size()) {
        usage("--available-space needs a number of bytes");
      }
      args.available_space = bytes;
    } else {
      usage(fmt::format("unexpected argument '{}'", a));
    }
  }
  if (args.data_dir.empty()) usage("--data-dir is required");
  return args;
}

// Replaces the start of `address` when it is `from`.
std::string moved(const std::string& address, const std::string& from, const std::string& to) {
  return address.starts_with(from) ? to + address.substr(from.size()) : address;
}

// Makes the models of the document in `file` the program's model manifest, checked
// against the host of its first model's repository. The built-in models it does not name
// (the summary models the program needs at start-up) stay, moved onto that host. A file
// that cannot serve ends the program.
void install_manifest(const std::filesystem::path& file) {
  auto read = core::read_whole_file(file);
  if (!read) usage(fmt::format("--manifest: cannot read '{}'", file.string()));
  std::string text = std::move(*read);
  std::string host;
  try {
    auto document = core::Json::parse(text);
    auto url = core::parse_url(document.at("models").at(0).at("sourceRepository").get<std::string>());
    if (!url) usage(fmt::format("--manifest: {}", url.error()));
    host = url->host;
    std::set<std::string> named;
    for (const auto& model : document["models"]) named.insert(model.at("name").get<std::string>());
    const std::string from = fmt::format("https://{}/", models::model_host());
    const std::string to = fmt::format("https://{}/", host);
    const auto builtin = core::Json::parse(models::embedded_manifest_text());
    for (auto model : builtin.at("models")) {
      if (named.contains(model["name"].get<std::string>())) continue;
      model["sourceRepository"] = moved(model["sourceRepository"].get<std::string>(), from, to);
      for (auto& entry : model["files"]) entry["url"] = moved(entry["url"].get<std::string>(), from, to);
      document["models"].push_back(std::move(model));
    }
    text = document.dump();
  } catch (const std::exception& e) {
    usage(fmt::format("--manifest: {}", e.what()));
  }
  models::replace_checked_in_manifest_for_tests(std::move(text), host);
  if (auto loaded = models::checked_in_manifest(); !loaded) {
    usage(fmt::format("--manifest: {}", loaded.error().chain()));
  }
}

std::string new_token() {
  std::string token;
  for (auto byte : core::random_bytes(32)) token += fmt::format("{:02x}", byte);
  return token;
}

}  // namespace

// The desktop facilities of the commands: the test host's stand-ins.
static app::CommandPlatforms platforms_of(const app::TesthostFakes& fakes) {
  app::CommandPlatforms platforms;
  platforms.database = {.file_dialog = fakes.file_dialog, .folder_opener = fakes.folder_opener};
  platforms.api.folder_opener = fakes.folder_opener;
  platforms.api.url_opener = fakes.url_opener;
  platforms.builtin_models.file_dialog = fakes.file_dialog;
  platforms.audio_files.file_dialog = fakes.file_dialog;
  platforms.recording.folder_opener = fakes.folder_opener;
  platforms.recording.audio_host = fakes.audio_host;
  platforms.recording.volumes = fakes.volumes;
  platforms.templates.file_dialog = fakes.file_dialog;
  platforms.speech_models = {.file_dialog = fakes.file_dialog, .folder_opener = fakes.folder_opener};
  return platforms;
}

// Prints the program's own rows (nothing runs) and answers the exit status.
static int print_command_table() {
  app::TesthostFakes fakes;
  auto table = app::build_command_table(platforms_of(fakes));
  std::string text = commands::describe_command_table(*table).dump(2) + "\n";
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--print-command-table") return print_command_table();
  Arguments args = parse_arguments(argc, argv);
  return app::process_entry([&] {
    app::block_termination_signals();
    // Before anything looks a model up.
    if (!args.manifest.empty()) install_manifest(args.manifest);
    if (!args.update_url.empty()) models::override_update_manifest_url(args.update_url);
    for (const auto& [provider, url] : args.provider_urls) network::override_hosted_provider_base(provider, url);
    std::error_code ec;
    // Readable by its owner only, as the program's own data folder is made.
    (void)core::create_private_folders(args.data_dir);
    auto data_dir = std::filesystem::absolute(args.data_dir, ec);
    auto paths = core::AppPaths::rooted_at(data_dir);

    // Built first here: the event streams follow the window capabilities.
    auto app_context = context::create_app_context(context::shared_program_assets());
    std::shared_ptr<const context::AllowedCommandTable> permissions(app_context, &app_context->allowed_commands);
    auto events = std::make_shared<platform::bridge::BridgeEventHub>(
        1024, [permissions](std::string_view window) { return permissions->allows("plugin:event|listen", window); });
    auto backend = app::build_backend(paths, events);
    // Meeting detection looks only at the processes this host's parent started: tests
    // that run side by side start meeting-like processes of their own, and each host
    // must see its own test's only. Installed before the start-up's first scan.
    {
      auto detector = std::make_shared<background_recorder::DetectorPlatformHolder>();
      detector->install({std::make_shared<platform::LinuxProcessList>("/proc", static_cast<long>(getppid())), nullptr});
      if (!backend.handle->state.try_manage(detector)) {
        core::fatal_error("velmora-testhost: the meeting detector's platform was already set");
      }
    }
    app::register_launch_at_login(*backend.handle, data_dir / "config" / "autostart");
    app::setup_app(backend.handle, paths.log_dir, app::program_startup_hooks());

    app::TesthostFakes fakes;
    if (args.test_commands) fakes.audio_host = app::holding_audio_host(platform::system_audio_host(), fakes.holds, events);
    if (args.available_space) {
      fakes.volumes = std::make_shared<platform::FakeVolumes>(
          std::vector<platform::FakeVolumes::Entry>{{"/", *args.available_space}});
    }
    // No windows here: the fake layer keeps a record per label ("main" from the start).
    backend.handle->state.get<platform::WindowLayerHolder>()->install(fakes.window_layer);
    // No status area and no windows: tray refreshes find no tray and say so.
    app::TrayPlatform tray;
    tray.windows = std::make_shared<platform::FakeWindowLayer>(std::vector<std::string>{});
    tray.actions = app::background_tray_actions();
    app::install_tray(*backend.handle, tray);
    auto table = std::make_shared<commands::CommandTable>();
    app::CommandPlatforms platforms = platforms_of(fakes);
    if (args.checkpoint_seconds != 0) {
      platforms.recording.manager_options.saver_options.samples_per_checkpoint =
          std::size_t{args.checkpoint_seconds} * audio::kSaverSampleRate;
    }
    platforms.shell = {.context = app_context, .windows = fakes.window_layer};
    app::register_all_commands(*table, platforms);
    if (args.test_commands) app::register_testhost_commands(*table, fakes);

    // The embedded pages, as the desktop serves them, under this server's own origin
    // (known once the port is bound, before the first request).
    auto origin = std::make_shared<std::string>();
    // A client that takes brotli gets the stored streams as they are.
    platform::bridge::PageProvider pages = [app_context, origin](std::string_view target, bool brotli_accepted) {
      auto served = context::serve_embedded_asset(*app_context->assets, app_context->configuration.release_csp,
                                                  context::app_address_prefix() + std::string(target), *origin,
                                                  brotli_accepted);
      return platform::bridge::Page{.status = served.status,
                                    .content_type = std::move(served.content_type),
                                    .headers = std::move(served.headers),
                                    .body = std::move(served.body),
                                    .content_encoding = std::move(served.content_encoding)};
    };
    platform::bridge::BridgeServer server({.token = new_token(), .port = args.port, .pages = pages}, events);
    auto port = server.bind();
    if (!port) core::fatal_error(fmt::format("velmora-testhost: {}", port.error()));
    *origin = server.base_url();
    auto entry =
        std::make_shared<commands::CommandEntry>(table, backend.handle, core::loopback_origin(*port), permissions);
    server.start([entry](commands::CommandRequest request) { entry->handle(std::move(request)); });

    VL_INFO("app_lib::bridge", "Command bridge serving on {}", server.base_url());
    std::fprintf(stdout, "VELMORA_BRIDGE %s %s\n", server.base_url().c_str(), server.token().c_str());
    std::fflush(stdout);

    int sig = app::wait_for_termination_signal();
    VL_INFO("app_lib", "Received signal {}, exiting", sig);
    server.stop();
    // The desktop program's exit event: the database closed, the built-in model helper stopped.
    app::RunEvent exit_event = app::ExitEvent{};
    app::handle_run_event(*backend.handle, exit_event, {});
    log::flush();
    std::fflush(stdout);
    std::fflush(stderr);
    // Command tasks may still run on the runtime's threads; ending here skips the
    // static destructors they could still be using.
    std::_Exit(0);
  });
}
