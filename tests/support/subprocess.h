// Runs a program with an argument vector and collects its output (tests only).
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace velmora::testing {

struct ProcessResult {
  int exit_status = -1;  // -1 when killed by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

// Runs `argv` to completion (killed after `timeout`). `env` entries are added to
// (or replace) the inherited environment.
ProcessResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace velmora::testing
