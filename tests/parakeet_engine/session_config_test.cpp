#include "parakeet_engine/session_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cpu_topology.h"
#include "parakeet_engine/inference_session.h"
#include "parakeet_engine/standin_support.h"
#include "support/cpu_topology_fixture.h"
#include "support/temp_dir.h"

namespace velmora::parakeet_engine {
namespace {

using onnxruntime::SessionSettings;
using velmora::testing::FakeCpu;

// In the table the live encoder gets half the physical cores, rounded down and kept between 1 and
// 2: three cores give 1, six give 2. The batch encoder gets every core up to 8, so sixteen cores
// give 8. The decoder-joint stops at 2 and the preprocessor stays at 1.
TEST(SessionPlan, ThreadsFollowThePhysicalCoresOfTheMask) {
  struct Case {
    const char* what;
    std::vector<FakeCpu> topology;
    std::vector<int> cpus;
    // encoder, decoder-joint, preprocessor threads
    int live[3];
    int batch[3];
  };
  // With two threads per core, CPU n and CPU n + cores are siblings: CPUs 0 and 4 of a four-core
  // machine are one core and earn one thread.
  const Case cases[] = {
      {"one CPU", velmora::testing::uniform_topology(1, 1), {0}, {1, 1, 1}, {1, 1, 1}},
      {"two cores", velmora::testing::uniform_topology(2, 1), {0, 1}, {1, 1, 1}, {2, 2, 1}},
      {"two hyper-threads of one core", velmora::testing::uniform_topology(4, 2), {0, 4}, {1, 1, 1}, {1, 1, 1}},
      {"three cores", velmora::testing::uniform_topology(3, 1), {0, 1, 2}, {1, 1, 1}, {3, 2, 1}},
      {"four cores of two threads", velmora::testing::uniform_topology(4, 2), {0, 1, 2, 3, 4, 5, 6, 7}, {2, 2, 1},
       {4, 2, 1}},
      {"four of eight cores in the mask", velmora::testing::uniform_topology(8, 1), {2, 3, 4, 5}, {2, 2, 1},
       {4, 2, 1}},
      {"six cores", velmora::testing::uniform_topology(6, 1), {0, 1, 2, 3, 4, 5}, {2, 2, 1}, {6, 2, 1}},
      {"eight cores", velmora::testing::uniform_topology(8, 1), {0, 1, 2, 3, 4, 5, 6, 7}, {2, 2, 1}, {8, 2, 1}},
      {"sixteen cores of two threads",
       velmora::testing::uniform_topology(16, 2),
       [] {
         std::vector<int> all;
         // 32 CPUs are 16 cores of two threads, enough to show both workloads stopping at their
         // upper limits.
         for (int cpu = 0; cpu < 32; ++cpu) all.push_back(cpu);
         return all;
       }(),
       {2, 2, 1},
       {8, 2, 1}},
      {"no topology files", {{0, "", "", ""}, {1, "", "", ""}, {2, "", "", ""}, {3, "", "", ""}}, {0, 1, 2, 3},
       {2, 2, 1}, {4, 2, 1}},
  };
  for (const auto& c : cases) {
    // A new folder for each row keeps topology files of a larger machine from being counted for a
    // smaller one.
    velmora::testing::TempDir root;
    velmora::testing::write_cpu_topology(root.path(), c.topology);
    for (auto workload : {SessionWorkload::Live, SessionWorkload::Batch}) {
      const int* want = workload == SessionWorkload::Live ? c.live : c.batch;
      const auto plan = ParakeetSessionPlan::for_cpus(workload, c.cpus, root.path());
      const std::string what = std::string(c.what) + ", " + to_string(workload);
      EXPECT_EQ(plan.encoder.intra_op_threads, want[0]) << what;
      EXPECT_EQ(plan.decoder_joint.intra_op_threads, want[1]) << what;
      EXPECT_EQ(plan.preprocessor.intra_op_threads, want[2]) << what;
      // A live plan leaves at least half of the physical cores (one thread it always takes).
      if (workload == SessionWorkload::Live && plan.encoder.intra_op_threads > 1) {
        // Two threads need at least four cores, as 2 * 2 <= 4. A single thread is exempt, since on
        // one core 1 * 2 would already exceed it.
        EXPECT_LE(plan.encoder.intra_op_threads * 2, static_cast<int>(core::count_physical_cores(c.cpus, root.path())))
            << what;
      }
      for (const auto* config : {&plan.encoder, &plan.decoder_joint, &plan.preprocessor}) {
        EXPECT_FALSE(config->allow_spinning) << what;
        EXPECT_EQ(config->execution_mode, onnxruntime::abi::kExecutionSequential) << what;
        EXPECT_TRUE(config->validate().has_value()) << what;
      }
    }
  }
}

TEST(SessionPlan, ThisProcessGetsAPlanWithinItsMask) {
  for (auto workload : {SessionWorkload::Live, SessionWorkload::Batch}) {
    const auto plan = ParakeetSessionPlan::for_this_process(workload);
    EXPECT_GE(plan.encoder.intra_op_threads, 1);
    EXPECT_LE(plan.encoder.intra_op_threads, workload == SessionWorkload::Live ? kMaxLiveThreads : kMaxBatchThreads);
    EXPECT_LE(plan.decoder_joint.intra_op_threads, plan.encoder.intra_op_threads);
  }
}

// Every shape of the settings is one the runtime takes: a session opens with it.
TEST(SessionConfig, TheRuntimeAcceptsTheSettings) {
  // The core count is given outright, so the settings are the same on whatever machine runs the
  // test.
  const auto plan = ParakeetSessionPlan::for_cores(SessionWorkload::Batch, 4);
  SessionSettings spinning_parallel = plan.encoder;
  // Plans keep spinning off and execution sequential, so this copy covers the other value of both.
  spinning_parallel.allow_spinning = true;
  spinning_parallel.execution_mode = onnxruntime::abi::kExecutionParallel;
  SessionSettings invalid;
  // ONNX Runtime itself takes 0 as leave to choose the number of threads; here it has to be an
  // error.
  invalid.intra_op_threads = 0;
  // The plan is const, so its members give pointers to const. The cast brings the last pointer to
  // that type, as a braced list in a range-for needs a single element type.
  for (const SessionSettings* config : {&plan.encoder, &plan.decoder_joint, &plan.preprocessor,
                                        static_cast<const SessionSettings*>(&spinning_parallel)}) {
    auto session = create_onnx_session(testing::kGoodModel, "encoder-model", true, *config);
    // The streamed part is evaluated only when the expectation fails, so error() is not called on
    // a session that opened.
    EXPECT_TRUE(session.has_value()) << config->to_string() << ": " << session.error().describe();
  }
  auto refused = create_onnx_session(testing::kGoodModel, "encoder-model", true, invalid);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "ORT error");
}

}  // namespace
}  // namespace velmora::parakeet_engine
