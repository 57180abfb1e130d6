// A small program around the real shell, for tests that need a whole process: it opens
// "main" on a fixture page with its page storage under a given folder, runs a script
// there, prints the script's value, then closes the window as the user would and ends
// when the shell's loop does.
//
//   velmora_shell_probe WEB_DATA_DIR SCRIPT
//
// Prints "value: <JSON>" (or "error: <text>"), then "exit handler ran" from the shell's
// exit handler; the exit status is the loop's (0), 2 for a failed step, 101 without a
// display.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "harness.h"

int main(int argc, char** argv) {
  using namespace velmora;
  if (argc != 3) {
    std::cerr << "usage: velmora_shell_probe WEB_DATA_DIR SCRIPT\n";
    return 2;
  }
  testing::ShellHarness::Options options;
  options.web_data_dir = argv[1];
  options.end_with_last_window = true;
  platform::WindowConfig main_window;
  main_window.label = "main";
  main_window.page = "index.html";
  main_window.title = "probe";
  main_window.size = {640, 480};
  options.windows = {main_window};
  std::string why;
  // The page comes from the harness's default source (the placeholder page).
  auto* harness = testing::ShellHarness::start(options, &why);
  if (!harness) {
    std::cerr << "no display: " << why << "\n";
    return 101;
  }
  harness->shell().set_exit_handler([] { std::cout << "exit handler ran" << std::endl; });
  if (auto opened = harness->wait_for_page("main"); !opened) {
    std::cerr << "open: " << opened.error() << "\n";
    return 2;
  }
  auto value = harness->eval("main", argv[2]);
  if (value) {
    std::cout << "value: " << value->dump() << std::endl;
  } else {
    std::cout << "error: " << value.error() << std::endl;
  }
  if (auto closed = harness->request_close("main"); !closed) {
    std::cerr << "close: " << closed.error() << "\n";
    return 2;
  }
  auto status = harness->wait_for_end(std::chrono::seconds(30));
  if (!status) {
    std::cerr << "the window loop did not end after its last window closed\n";
    return 2;
  }
  // Ends as the program does after its loop: no static destructors.
  std::fflush(stdout);
  std::_Exit(*status);
}
