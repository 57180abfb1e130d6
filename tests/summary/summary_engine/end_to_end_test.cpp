// The built-in generation through the real llama-helper on the scripted test model,
// which stands in for "gemma3:1b" under a test manifest.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "summary/summary_engine/client.h"
#include "summary/summary_engine/helper_fixture.h"
#include "summary/summary_engine/sidecar_slot.h"

namespace velmora::summary_engine {
namespace {

using namespace testing;

// One processor of this process's affinity, spread by process id: the helper computes
// with every processor it may use, and on a machine busy with other work several
// compute threads mostly wait for each other.
std::string one_cpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return "0";
  int pick = static_cast<int>(getpid()) % std::max(1, CPU_COUNT(&set));
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set) && pick-- == 0) return std::to_string(cpu);
  }
  return "0";
}

TEST(BuiltinGenerationEndToEnd, TheRealHelperAnswersAndIsReusedForTheNextCall) {
  TempDir data;
  std::string model = read_file(fs::path(VELMORA_LLAMA_TEST_MODELS_DIR) / "scripted.gguf");
  ASSERT_FALSE(model.empty());
  write_file(builtin_models_dir(data.path()) / "gemma-3-1b-it-Q8_0.gguf", model);
  install_test_manifest({{"gemma3:1b", model}});
  forget_verified_models_for_tests();

  // The helper pinned to one processor, as the program would start it otherwise.
  fs::path wrapper = data / "llama-helper";
  write_file(wrapper, "#!/bin/sh\nexec taskset -c " + one_cpu() + " '" + VELMORA_LLAMA_HELPER_PATH + "'\n");
  ::chmod(wrapper.c_str(), 0755);
  SidecarOptions options = default_sidecar_options();
  options.environment.get_env = [wrapper](const std::string& name) -> std::optional<std::string> {
    if (name == "TORVEN_LLAMA_HELPER") return wrapper.string();
    return std::nullopt;
  };
  set_sidecar_options_for_tests(options);

  auto first = generate_with_builtin_model(data.path(), "gemma3:1b", "You write meeting notes.", "A: all fine?").wait();
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(*first, GenerationResult(" Meeting notes: all good."));
  auto manager = get_or_create_sidecar_manager();
  ASSERT_TRUE(manager.has_value());
  auto pid = (*manager)->helper_pid();
  ASSERT_TRUE(pid.has_value());

  auto second = generate_with_builtin_model(data.path(), "gemma3:1b", "Again.", "B: yes.").wait();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, GenerationResult(" Meeting notes: all good."));
  EXPECT_EQ((*manager)->helper_pid(), pid);

  force_shutdown_sidecar();
  set_sidecar_options_for_tests(std::nullopt);
  EXPECT_TRUE(::kill(*pid, 0) != 0);
  restore_manifest();
}

}  // namespace
}  // namespace velmora::summary_engine
