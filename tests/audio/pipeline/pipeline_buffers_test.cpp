// Window buffers travel to the saver and come back: over a long run the pipeline makes
// no new window storage. A stand-in saver thread takes each window and returns its
// emptied buffer, as the recording saver does; the feed waits for each window, so the
// pipeline always finds the returned buffer. The pipeline counts the window storage it
// makes itself (its "mixed allocations"); the saver side checks that every window
// arrives in storage that was never regrown.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "audio/log_capture.h"
#include "audio/pipeline/pipeline_rig.h"

namespace velmora::audio {
namespace {

using velmora::testing::LogCapture;
using testing::PipelineRig;
using testing::PipelineRigOptions;

TEST(PipelineBuffers, WindowStorageIsReusedOverALongRun) {
  LogCapture logs;
  PipelineRigOptions options;
  options.system_available = false;
  PipelineRig rig(options);

  std::atomic<std::size_t> windows_seen{0};
  std::set<const float*> storages;  // written by the saver thread, read after it ends
  std::size_t regrown = 0;          // windows whose storage is larger than one window
  std::jthread saver([&] {
    while (auto window = rig.saver.recv()) {
      storages.insert(window->samples.data());
      if (window->samples.capacity() != 2400) ++regrown;
      window->samples.clear();
      ASSERT_TRUE(rig.buffer_return.try_send(std::move(window->samples)).has_value());
      windows_seen.fetch_add(1);
      windows_seen.notify_all();
    }
  });

  constexpr std::size_t kWindows = 3000;  // 150 s of audio
  const std::vector<float> chunk(480, 0.05f);
  for (std::size_t k = 0; k < kWindows; ++k) {
    for (int c = 0; c < 5; ++c) rig.mic(chunk, static_cast<double>(k));
    windows_seen.wait(k);  // until window k has come back
  }
  rig.finish();
  saver.join();

  EXPECT_EQ(windows_seen.load(), kWindows);
  EXPECT_EQ(regrown, 0u);
  EXPECT_LE(storages.size(), 4u);  // the mix buffer and the pool of three
  // The last window is still out when the feed ends; every earlier one came back.
  EXPECT_EQ(logs.count("INFO", "app_lib::audio::pipeline", "mixed allocations=0 recycled=2999"), 1u);
}

}  // namespace
}  // namespace velmora::audio
