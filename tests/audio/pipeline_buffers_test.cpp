// Window buffers travel to the saver and come back: over a long run the pipeline makes
// no new window storage. A stand-in saver thread takes each window and returns its
// emptied buffer, as the recording saver does; the feed waits for each window, so the
// pipeline always finds the returned buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <set>
#include <thread>

#include "audio/log_capture.h"
#include "audio/pipeline_rig.h"

namespace {

// Allocations of exactly one window's storage, counted while `g_counting` is set.
std::atomic<bool> g_counting{false};
std::atomic<std::size_t> g_window_allocations{0};
constexpr std::size_t kWindowBytes = 2400 * sizeof(float);

}  // namespace

void* operator new(std::size_t n) {
  if (n == kWindowBytes && g_counting.load(std::memory_order_relaxed)) {
    g_window_allocations.fetch_add(1, std::memory_order_relaxed);
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace velmora::audio {
namespace {

using testing::LogCapture;
using testing::PipelineRig;
using testing::PipelineRigOptions;

TEST(PipelineBuffers, WindowStorageIsReusedOverALongRun) {
  LogCapture logs;
  PipelineRigOptions options;
  options.system_available = false;
  PipelineRig rig(options);

  std::atomic<std::size_t> windows_seen{0};
  std::set<const float*> storages;  // written by the saver thread, read after it ends
  std::jthread saver([&] {
    while (auto window = rig.saver.recv()) {
      storages.insert(window->samples.data());
      window->samples.clear();
      ASSERT_TRUE(rig.buffer_return.try_send(std::move(window->samples)).has_value());
      windows_seen.fetch_add(1);
      windows_seen.notify_all();
    }
  });

  constexpr std::size_t kWindows = 3000;  // 150 s of audio
  constexpr std::size_t kWarmUp = 10;
  const std::vector<float> chunk(480, 0.05f);
  for (std::size_t k = 0; k < kWindows; ++k) {
    if (k == kWarmUp) g_counting.store(true);
    for (int c = 0; c < 5; ++c) rig.mic(chunk, static_cast<double>(k));
    windows_seen.wait(k);  // until window k has come back
  }
  g_counting.store(false);
  rig.finish();
  saver.join();

  EXPECT_EQ(windows_seen.load(), kWindows);
  EXPECT_EQ(g_window_allocations.load(), 0u);
  EXPECT_LE(storages.size(), 4u);  // the mix buffer and the pool of three
  // The last window is still out when the feed ends; every earlier one came back.
  EXPECT_EQ(logs.count("INFO", "app_lib::audio::pipeline", "mixed allocations=0 recycled=2999"), 1u);
}

}  // namespace
}  // namespace velmora::audio
