#include "own_display.h"

#include <chrono>

#include "support/child_process.h"

namespace velmora::testing {
namespace {

std::string start_server() {
  ChildOptions options;
  options.unset_env = {"DISPLAY"};
  options.pipe_stdin = true;
  // Never deleted: the toolkit keeps its connection to the server until the process ends;
  // the server ends when our end of its standard input closes. Held by a static so that
  // the leak checker sees it kept on purpose.
  static ChildProcess* keeper = nullptr;
  keeper = new ChildProcess(
      {"sh", "-c",
       "d=$(mktemp -d); Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>\"$d/n\" 2>/dev/null & x=$!; "
       "for i in $(seq 200); do [ -s \"$d/n\" ] && break; sleep 0.05; done; echo \":$(cat \"$d/n\")\"; "
       "cat >/dev/null; kill $x; rm -rf \"$d\""},
      options);
  auto display = keeper->next_stdout_line(std::chrono::seconds(10));
  return display && display->size() > 1 ? *display : "";
}

}  // namespace

std::string own_display() {
  static const std::string display = start_server();
  return display;
}

}  // namespace velmora::testing
