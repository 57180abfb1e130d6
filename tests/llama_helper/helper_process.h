// Runs the real llama-helper as a child with piped standard input and output, the way
// the program does, for the helper tests.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/json.h"
#include "support/child_process.h"

namespace velmora::testing {

inline std::filesystem::path test_model(const char* name) {
  return std::filesystem::path(VELMORA_LLAMA_TEST_MODELS_DIR) / name;
}

// One processor of this process's affinity, spread by process id. The helper computes
// with every processor it may use; on a machine busy with other work several compute
// threads mostly wait for each other, so the tests give it one.
inline std::string one_cpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return "0";
  int count = CPU_COUNT(&set);
  int pick = count > 0 ? static_cast<int>(getpid()) % count : 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set) && pick-- == 0) return std::to_string(cpu);
  }
  return "0";
}

using Environment = std::map<std::string, std::string>;

class HelperProcess {
 public:
  // `env` is added to a fixed seed and idle time-out; the library folder comes from the
  // build unless `env` names one.
  explicit HelperProcess(Environment env = {}) {
    ChildOptions options;
    options.pipe_stdin = true;
    options.env = {{"VELMORA_LLAMA_SEED", "42"}, {"LLAMA_IDLE_TIMEOUT", "300"}};
    for (auto& [k, v] : env) options.env[k] = v;
    if (!options.env.contains("VELMORA_LLAMA_LIB_DIR")) options.unset_env.push_back("VELMORA_LLAMA_LIB_DIR");
    options.unset_env.push_back("VELMORA_LLAMA_VERBOSE");
    child_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"taskset", "-c", one_cpu(), VELMORA_LLAMA_HELPER_PATH}, options);
  }

  ChildProcess& child() { return *child_; }

  // Writes one request line (as it stands, or the request's compact JSON).
  void send_line(const std::string& line) { EXPECT_TRUE(child_->write_stdin(line + "\n")) << line; }
  void send(const core::Json& request) { send_line(core::dump_json(request)); }

  // The next reply line, parsed; a JSON null when none came or it is not JSON (the
  // test fails then).
  core::Json reply(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    auto line = child_->next_stdout_line(timeout);
    if (!line) {
      ADD_FAILURE() << "no reply line; standard error:\n" << child_->err();
      return nullptr;
    }
    auto parsed = core::parse_json(*line);
    if (!parsed) {
      ADD_FAILURE() << "reply is not JSON: " << *line;
      return nullptr;
    }
    return *parsed;
  }

  core::Json ask(const core::Json& request) {
    send(request);
    return reply();
  }

 private:
  std::unique_ptr<ChildProcess> child_;
};

// A generate request with the catalogue's Gemma sampling values; `extra` members
// replace or add to them.
inline core::Json generate_request(const std::string& prompt, const std::filesystem::path& model,
                                   const core::Json& extra = core::Json::object()) {
  core::Json r = {{"type", "generate"},          {"prompt", prompt},
                  {"max_tokens", 4096},          {"context_size", 32768},
                  {"model_path", model.string()}, {"model_layers", 1},
                  {"kv_per_1k_gb", 0.01},        {"temperature", 1.0},
                  {"top_k", 64},                 {"top_p", 0.95},
                  {"stop_tokens", core::Json::array({"<end_of_turn>"})}};
  for (auto& [k, v] : extra.items()) r[k] = v;
  return r;
}

}  // namespace velmora::testing
