/*
 * Checks a sample queue and the fixed-size window cut from it, feeding ascending ramps so that a
 * lost, repeated or reordered sample shows up as a wrong number.
 */
#include "audio/pipeline/ring_mixer.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace velmora::audio;

namespace {
std::vector<float> ramp(std::size_t n, float from) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}
}  // namespace

TEST(SampleQueue, KeepsOrderAcrossWrapAndGrowth) {
  SampleQueue q(8);
  std::vector<float> out;
  q.push_back(ramp(6, 0));
  EXPECT_EQ(q.pop_front_into(4, out), 4u);  // head now at 4
  q.push_back(ramp(5, 6));                  // wraps around the end
  EXPECT_EQ(q.size(), 7u);
  EXPECT_EQ(q.capacity(), 8u);
  q.push_back(ramp(10, 11));                // grows while wrapped
  EXPECT_EQ(q.size(), 17u);
  // The 2 samples left, then 5 and 10 more, make 17, numbered 4 to 20 without a gap.
  EXPECT_EQ(q[0], 4.0f);
  EXPECT_EQ(q[16], 20.0f);
  q.drop_front(2);
  out.clear();
  // Asking for more than is queued yields what is there: 17 less the 2 dropped, values 6 to 20.
  EXPECT_EQ(q.pop_front_into(100, out), 15u);
  EXPECT_EQ(out, ramp(15, 6));
  EXPECT_TRUE(q.empty());
}

TEST(RingMixer, TakeWindowPadsWithZerosAndKeepsTheRest) {
  struct Case {
    std::size_t queued;
    std::size_t expect_taken;
    std::size_t expect_left;
  };
  const Case cases[] = {{0, 0, 0}, {1000, 1000, 0}, {2400, 2400, 0}, {5000, 2400, 2600}};
  for (const Case& c : cases) {
    RingMixer mixer(true, true);
    // Starts at 1 so that no queued sample can pass for zero padding.
    mixer.mic_queue.push_back(ramp(c.queued, 1));
    mixer.mic_window.assign(7, 9.0f);  // stale content goes
    RingMixer::take_window(mixer.mic_queue, mixer.mic_window, mixer.window_size);
    ASSERT_EQ(mixer.mic_window.size(), 2400u);
    for (std::size_t i = 0; i < 2400; ++i) {
      ASSERT_EQ(mixer.mic_window[i], i < c.expect_taken ? static_cast<float>(i + 1) : 0.0f) << c.queued << " " << i;
    }
    EXPECT_EQ(mixer.mic_queue.size(), c.expect_left);
    if (c.expect_left) {
      // The window took 1 to 2400, so 2401 is next.
      EXPECT_EQ(mixer.mic_queue[0], 2401.0f);
    }
    EXPECT_GE(mixer.mic_window.capacity(), 2400u);
  }
}
