// Start-up: from starting `velmora` to its main window's first page loaded (the shell's
// debug record "Window main loaded ..."), on an existing database, next to a bare
// WebKitGTK program that loads the same home page from memory, in the same run. Each is
// started five times, alternating; the figures are the medians. Runs its own Xvfb and
// session bus (nothing of the test services is needed).
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_report.h"
#include "core/app_handle.h"
#include "database/manager.h"
#include "support/child_process.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"

using namespace velmora;
using namespace std::chrono_literals;
using testing::ChildOptions;
using testing::ChildProcess;

namespace {

constexpr int kRuns = 5;

// Seconds from the start of `argv` to `marker` on its standard output; negative when it
// never came.
double time_to_marker(const std::vector<std::string>& argv, const ChildOptions& options, const std::string& marker) {
  auto started = std::chrono::steady_clock::now();
  ChildProcess child(argv, options);
  if (!child.started()) return -1;
  bool seen = child.wait_for_stdout(marker, 120s);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  child.send_signal(SIGTERM);
  auto result = child.wait(30s);
  if (!seen) {
    std::fprintf(stderr, "bench startup: %s never wrote \"%s\"\n%s\n", argv[0].c_str(), marker.c_str(),
                 result.err.c_str());
    return -1;
  }
  return seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  testing::TempDir dir;
  // An existing database: the program opens it and shows the home page.
  {
    core::AppHandle app;
    app.paths = core::AppPaths::rooted_at(dir / "data" / "com.velmora.app");
    auto manager = database::DatabaseManager::create(app);
    if (!manager) {
      std::fprintf(stderr, "bench startup: cannot create the database: %s\n", manager.error().text().c_str());
      return 1;
    }
    manager->pool().close();
  }

  ChildProcess xvfb({"Xvfb", "-displayfd", "1", "-noreset", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
  auto display = xvfb.next_stdout_line(20s);
  if (!display) {
    std::fprintf(stderr, "bench startup: Xvfb did not start\n");
    return 1;
  }
  testing::PrivateSessionBus bus;
  ChildOptions options = bus.on_this_bus();
  options.env["DISPLAY"] = ":" + *display;
  options.env["HOME"] = (dir / "home").string();
  options.env["XDG_DATA_HOME"] = (dir / "data").string();
  options.env["VL_LOG_LEVEL"] = "debug";
  options.unset_env = {"WAYLAND_DISPLAY", "XDG_CONFIG_HOME", "XDG_MUSIC_DIR", "XDG_DOCUMENTS_DIR"};

  // One start of each first, not measured: file caches and the font cache.
  time_to_marker({VELMORA_BENCH_PROGRAM}, options, "Window main loaded");
  time_to_marker({VELMORA_BENCH_BARE_PAGE}, options, "page loaded");
  std::vector<double> program, bare;
  for (int i = 0; i < kRuns; ++i) {
    double p = time_to_marker({VELMORA_BENCH_PROGRAM}, options, "Window main loaded");
    double b = time_to_marker({VELMORA_BENCH_BARE_PAGE}, options, "page loaded");
    if (p < 0 || b < 0) return 1;
    program.push_back(p);
    bare.push_back(b);
  }
  bench::report("startup_to_first_page", median(program) * 1000, "ms", "bare WebKitGTK page from memory",
                median(bare) * 1000, "ms");
  return 0;
}
