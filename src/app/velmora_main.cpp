// The desktop program: one copy per user, its windows on GTK and WebKitGTK, the back end
// behind them. Needs a desktop session (a display); without one it ends with status 101.
#include <cstdio>
#include <exception>
#include <mutex>

#include "app/command_registry.h"
#include "app/run.h"
#include "app/run_events.h"
#include "app/background_wiring.h"
#include "app/tray/tray.h"
#include "app/launch_at_login_setup.h"
#include "app/second_instance.h"
#include "commands/entry.h"
#include "context/app_context.h"
#include "context/program_assets.h"
#include "core/desktop_folders.h"
#include "core/log.h"
#include "core/thread.h"
#include "hosts/shell/gtk/gtk_file_dialog.h"
#include "hosts/shell/embedded_asset_source.h"
#include "hosts/shell/gtk/gtk_shell.h"
#include "platform/tray/ayatana/ayatana_tray.h"
#include "platform/windows/window_layer_holder.h"

int main(int argc, char** argv) {
  using namespace velmora;
  return app::process_entry([&] {
    // Written nowhere: no logger exists yet.
    VL_INFO("velmora", "Starting application...");
    app::block_termination_signals();

    // Single instance first: a second copy hands over and ends before it makes anything.
    platform::gtk::GtkShell shell(core::kAppIdentifier, true);
    if (shell.hand_over_to_running_copy(argc, argv)) return;

    auto paths = core::AppPaths::from_environment();
    core::AppPaths resolved = paths ? *paths : core::AppPaths{};
    // The application context, on its own thread with an 8 MiB stack.
    auto app_context = context::create_app_context(context::shared_program_assets());
    std::shared_ptr<const context::AllowedCommandTable> permissions(app_context, &app_context->allowed_commands);
    auto events = shell.event_transport(
        [permissions](std::string_view window) { return permissions->allows("plugin:event|listen", window); });
    auto backend = app::build_backend(resolved, events);
    auto config_folder = core::user_config_folder();
    app::register_launch_at_login(*backend.handle, config_folder.empty() ? config_folder : config_folder / "autostart");

    // The one chain for page calls: plug-in gate or command guard, then the command table.
    std::shared_ptr<platform::WindowLayer> windows(&shell, [](platform::WindowLayer*) {});
    backend.handle->state.get<platform::WindowLayerHolder>()->install(windows);
    app::CommandPlatforms platforms;
    platforms.shell = {.context = app_context, .windows = windows};
    // GTK's file chooser for every command that asks the user for a file.
    auto file_dialog = platform::gtk::gtk_file_dialog(shell);
    platforms.database.file_dialog = file_dialog;
    platforms.audio_files.file_dialog = file_dialog;
    platforms.builtin_models.file_dialog = file_dialog;
    platforms.templates.file_dialog = file_dialog;
    platforms.speech_models.file_dialog = file_dialog;
    auto table = app::build_command_table(platforms);
    auto entry = std::make_shared<commands::CommandEntry>(table, backend.handle, core::desktop_origin(), permissions);

    if (auto toolkit = shell.init_toolkit(); !toolkit) core::fatal_error("Failed to start the window system: " + toolkit.error());

    // SIGTERM and SIGINT end the window loop: caught by the loop itself, or by the
    // signal-waiting thread when every thread keeps them blocked.
    auto announce = std::make_shared<std::once_flag>();
    auto on_signal = [announce](int sig) {
      std::call_once(*announce, [sig] { VL_INFO("app_lib", "Received signal {}, exiting", sig); });
    };
    shell.exit_on_termination_signals(on_signal);
    core::start_thread("signal-wait", [&shell, on_signal](std::stop_token) {
      on_signal(app::wait_for_termination_signal());
      shell.request_exit();
    }).detach();

    std::expected<std::filesystem::path, std::string> log_dir =
        paths ? std::expected<std::filesystem::path, std::string>(paths->log_dir) : std::unexpected(paths.error());
    platform::gtk::RunOptions options;
    options.invocation_key = backend.invocation_key;
    if (!resolved.data_dir.empty()) options.web_data_dir = resolved.data_dir / "webview";
#ifdef NDEBUG
    options.developer_tools = false;
#else
    options.developer_tools = true;
#endif
    options.icon_rgba.assign(app_context->default_window_icon.begin(), app_context->default_window_icon.end());
    options.on_command = [entry](commands::CommandRequest request) { entry->handle(std::move(request)); };
    // The tray: its menu acts on the windows; its image is the window icon.
    app::TrayPlatform tray;
    tray.trays = std::make_shared<platform::ayatana::AyatanaTrayIcons>("velmora");
    tray.windows = windows;
    tray.actions = app::background_tray_actions();
    tray.configured_windows = app_context->configuration.windows;
    tray.tooltip = app_context->configuration.product_name;
    tray.icon_rgba = options.icon_rgba;
    if (!resolved.data_dir.empty()) tray.icon_folder = resolved.data_dir / "icons";
    app::StartupHooks startup_hooks = app::program_startup_hooks();
    startup_hooks.create_tray = [tray](core::AppHandle& app) { return app::create_tray(app, tray); };
    options.setup = [&backend, &log_dir, &startup_hooks] {
      try {
        app::setup_app(backend.handle, log_dir, startup_hooks);
      } catch (const std::exception& e) {
        core::fatal_error(std::string("thread 'main' panicked: ") + e.what());
      }
    };
    options.windows = app_context->configuration.windows;
    options.assets = platform::embedded_asset_source(app_context);
    options.on_second_instance = [&shell](std::vector<std::string> arguments, std::string working_dir) {
      app::focus_main_window_on_second_instance(shell, arguments, working_dir);
    };
    // Closing the main window hides it; the end of the loop runs the exit clean-up (the
    // database closed, the built-in model helper stopped) on this thread.
    app::install_run_event_handlers(backend.handle,
                                    {.windows = windows, .run_in_background_on_close = app::run_in_background_on_close});
    shell.run(std::move(options));

    log::flush();
    std::fflush(stdout);
    std::fflush(stderr);
    // Command tasks may still run on the runtime's threads; ending here skips the
    // static destructors they could still be using.
    std::_Exit(0);
  });
}
