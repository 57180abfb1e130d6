#include "own_display.h"

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "support/child_process.h"

namespace velmora::testing {
namespace {

std::string start_server(const OwnScreen& screen) {
  ChildOptions options;
  options.unset_env = {"DISPLAY"};
  options.pipe_stdin = true;
  const std::string size = std::to_string(screen.width) + "x" + std::to_string(screen.height) + "x24";
  const std::string manager =
      screen.window_manager ? "DISPLAY=\":$(cat \"$d/n\")\" openbox --sm-disable >/dev/null 2>&1 & o=$!; " : "o=; ";
  // The server never resets (a client connecting while it resets after its last client
  // left would be refused). Never deleted: the toolkit keeps its connection to the server
  // until the process ends; the server ends when our end of its standard input closes. Held by a static so that
  // the leak checker sees them kept on purpose.
  static auto* kept = new std::vector<ChildProcess*>;  // no destructor runs before the check
  auto* keeper = kept->emplace_back(new ChildProcess(
      {"sh", "-c",
       "d=$(mktemp -d); Xvfb -displayfd 3 -noreset -screen 0 " + size +
           " -nolisten tcp 3>\"$d/n\" 2>/dev/null & x=$!; "
           "for i in $(seq 200); do [ -s \"$d/n\" ] && break; sleep 0.05; done; echo \":$(cat \"$d/n\")\"; " +
           manager + "cat >/dev/null; kill $o $x; rm -rf \"$d\""},
      options));
  auto display = keeper->next_stdout_line(std::chrono::seconds(10));
  if (!display || display->size() < 2) return "";
  // openbox takes the screen within a moment; windows mapped before it would not be managed.
  if (screen.window_manager) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  return *display;
}

}  // namespace

std::string own_display(const OwnScreen& screen) {
  static std::mutex mutex;
  static auto* servers = new std::map<std::tuple<int, int, bool>, std::string>;
  std::lock_guard lock(mutex);
  const auto key = std::make_tuple(screen.width, screen.height, screen.window_manager);
  auto found = servers->find(key);
  if (found == servers->end()) found = servers->emplace(key, start_server(screen)).first;
  return found->second;
}

ShellHarness* shell_on_own_display(const ShellHarness::Options& options, std::string* why, const OwnScreen& screen) {
  const auto display = own_display(screen);
  if (display.empty()) {
    if (why) *why = "Xvfb did not start";
    return nullptr;
  }
  ::setenv("DISPLAY", display.c_str(), 1);
  std::string failure;
  auto* harness = ShellHarness::start(options, &failure);
  if (!harness && why) *why = "no display: " + failure;
  return harness;
}

}  // namespace velmora::testing
