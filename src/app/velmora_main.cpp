// The desktop program. Until the desktop shell lands it runs the back end headless and
// exits cleanly on SIGTERM or SIGINT.
#include "app/command_registry.h"
#include "app/run.h"
#include "commands/entry.h"
#include "context/app_context.h"
#include "core/log.h"
#include "summary/summary_engine/sidecar_slot.h"

int main() {
  using namespace velmora;
  return app::process_entry([] {
    // Written nowhere: no logger exists yet.
    VL_INFO("velmora", "Starting application...");
    app::block_termination_signals();
    auto paths = core::AppPaths::from_environment();
    core::AppPaths resolved = paths ? *paths : core::AppPaths{};
    auto backend = app::build_backend(resolved, std::make_shared<core::NullEventSink>());
    // The application context, on its own thread with an 8 MiB stack; then the one
    // chain for page calls: plug-in gate or command guard, then the command table.
    auto app_context = context::create_app_context(nullptr);
    app::CommandPlatforms platforms;
    platforms.shell.context = app_context;
    auto table = app::build_command_table(platforms);
    auto entry = std::make_shared<commands::CommandEntry>(
        table, backend.handle, core::desktop_origin(),
        std::shared_ptr<const context::AllowedCommandTable>(app_context, &app_context->allowed_commands));
    std::expected<std::filesystem::path, std::string> log_dir =
        paths ? std::expected<std::filesystem::path, std::string>(paths->log_dir)
              : std::unexpected(paths.error());
    app::setup_backend(*backend.handle, log_dir);
    int sig = app::wait_for_termination_signal();
    VL_INFO("app_lib", "Received signal {}, exiting", sig);
    summary_engine::force_shutdown_sidecar();
    log::flush();
  });
}
