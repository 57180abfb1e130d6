// The desktop program. Until the desktop shell lands it runs the back end headless and
// exits cleanly on SIGTERM or SIGINT.
#include "app/run.h"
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
