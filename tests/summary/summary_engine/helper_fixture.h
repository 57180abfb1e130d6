// The scripted stand-in helper of the built-in engine tests
// (tests/tools/fake_llama_helper.cpp) and a check that no helper process outlives a test.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "summary/summary_engine/model_fixture.h"
#include "summary/summary_engine/sidecar.h"
#include "support/temp_dir.h"

namespace velmora::summary_engine::testing {

// The scripted stand-in helper: its script, its log, and the lookup environment that
// makes a manager start it. On destruction it checks that every helper it started is
// gone (ended and reaped).
class FakeHelper {
 public:
  explicit FakeHelper(const std::string& script = "") {
    write_file(script_path(), script);
    ::setenv("FAKE_HELPER_SCRIPT", script_path().c_str(), 1);
    ::setenv("FAKE_HELPER_LOG", log_path().c_str(), 1);
  }
  ~FakeHelper() { expect_no_helper_left(); }
  FakeHelper(const FakeHelper&) = delete;
  FakeHelper& operator=(const FakeHelper&) = delete;

  fs::path script_path() const { return dir_ / "script.txt"; }
  fs::path log_path() const { return dir_ / "helper.log"; }

  // The variables the manager's lookup and idle time-out read.
  HelperLookupEnvironment environment(std::map<std::string, std::string> vars = {}) const {
    vars.try_emplace("TORVEN_LLAMA_HELPER", VELMORA_FAKE_LLAMA_HELPER_PATH);
    HelperLookupEnvironment env;
    env.get_env = [vars](const std::string& name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    return env;
  }

  // Short figures: the health loop pings at once and then hourly; the idle loop looks
  // every 20 ms against `clock` (a fake clock unless given).
  SidecarOptions options(std::shared_ptr<core::Clock> clock = nullptr,
                         std::map<std::string, std::string> vars = {}) const {
    SidecarOptions o;
    o.environment = environment(std::move(vars));
    o.timings.health_interval = 1h;
    o.timings.idle_interval = 20ms;
    o.timings.ping_limit = 30s;
    o.timings.exit_wait = 2s;
    o.timings.graceful_poll = 20ms;
    o.clock = clock ? std::move(clock) : std::make_shared<core::FakeClock>();
    return o;
  }

  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(log_path()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The lines the helpers received, in order, without pings.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (auto& l : log_lines()) {
      if (l.starts_with("recv ") && l != "recv {\"type\":\"ping\"}") out.push_back(l.substr(5));
    }
    return out;
  }
  // The "start pid=P nice=N idle=V" lines, one per process started.
  std::vector<std::string> starts() const {
    std::vector<std::string> out;
    for (auto& l : log_lines()) {
      if (l.starts_with("start ")) out.push_back(l);
    }
    return out;
  }
  std::vector<pid_t> pids() const {
    std::vector<pid_t> out;
    for (auto& s : starts()) out.push_back(static_cast<pid_t>(std::stol(s.substr(s.find("pid=") + 4))));
    return out;
  }

  // Waits until the log holds `text`.
  bool wait_for_log(const std::string& text, std::chrono::milliseconds limit = 10s) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (read_file(log_path()).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  void expect_no_helper_left() const {
    for (pid_t pid : pids()) {
      errno = 0;
      EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << "helper " << pid << " is still there";
    }
  }

 private:
  TempDir dir_;
};

}  // namespace velmora::summary_engine::testing
