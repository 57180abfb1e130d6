// Speech segments offered to a bare transcription queue: the length threshold, the
// chunk they become, and what a full or closed queue does.
#include <gtest/gtest.h>

#include "audio/log_capture.h"
#include "audio/pipeline/segment_dispatch.h"

namespace velmora::audio {
namespace {

using velmora::testing::LogCapture;

// Offers segments straight to a dispatcher over a bounded queue and reads what arrived, the
// dispatcher's counters and the log. Two ways in are compared: dispatch, for segments cut while
// audio runs, and dispatch_final, for those of a flush. They share the length threshold and the
// running id but differ in how they log and count a refusal. Everything runs on the test's thread
// and nothing is taken from the queue during a dispatch, so a given capacity is filled exactly.
constexpr const char* kPipelineDispatchTestTarget = "app_lib::audio::pipeline";

SpeechSegment segment(std::size_t samples, double start_ms, double end_ms, float value = 0.2f) {
  return SpeechSegment{std::vector<float>(samples, value), start_ms, end_ms, 0.9f};
}

// Starts lie 1,000 ms apart whatever the lengths, so a start tells the segment's place in the
// list: the third begins at 2,000 ms. At 16 samples per millisecond, 1,600 samples last 100 ms.
std::vector<SpeechSegment> segments_of(std::initializer_list<std::size_t> sizes) {
  std::vector<SpeechSegment> out;
  double at = 0;
  for (std::size_t n : sizes) {
    out.push_back(segment(n, at, at + static_cast<double>(n) / 16.0));
    at += 1000;
  }
  return out;
}

// final chooses dispatch_final over dispatch; level and record describe the one log record
// expected, whether the segment is sent or dropped.
struct LengthCase {
  const char* name;
  std::size_t samples;
  bool final;
  bool sent;
  const char* level;
  const char* record;
};

class SegmentLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(SegmentLength, ShortSegmentsAreNeverSent) {
  const auto& c = GetParam();
  LogCapture logs;
  auto [tx, rx] = core::bounded_channel<AudioChunk>(512);
  SegmentDispatcher dispatcher(std::move(tx));
  std::vector<SpeechSegment> segments;
  segments.push_back(segment(c.samples, 1250.0, 1250.0 + static_cast<double>(c.samples) / 16.0));
  if (c.final) {
    dispatcher.dispatch_final(segments);
  } else {
    dispatcher.dispatch(segments);
  }
  EXPECT_EQ(rx.size(), c.sent ? 1u : 0u);
  EXPECT_EQ(dispatcher.segments_sent(), c.sent ? 1u : 0u);
  EXPECT_EQ(logs.count(c.level, kPipelineDispatchTestTarget, c.record), 1u) << c.record;
}

// The threshold of 800 samples is itself long enough: 800 / 16 = 50.0 ms goes out, 799 samples do
// not. A short segment is logged at DEBUG while audio runs but at INFO at a flush.
INSTANTIATE_TEST_SUITE_P(
    Pipeline, SegmentLength,
    ::testing::Values(
        LengthCase{"Window799", 799, false, false, "DEBUG", "⏭️ Dropping short VAD segment: 49.9ms (799 samples < 800)"},
        LengthCase{"Window800", 800, false, true, "INFO", "📤 Sending VAD segment: 50.0ms, 800 samples"},
        LengthCase{"Final799", 799, true, false, "INFO", "⏭️ Skipping short final segment: 49.9ms (799 samples < 800)"},
        LengthCase{"Final800", 800, true, true, "INFO",
                   "📤 Sending final VAD segment to Whisper: 50.0ms duration, 800 samples"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SegmentDispatch, ChunksCarryTheSegmentAndARunningId) {
  auto [tx, rx] = core::bounded_channel<AudioChunk>(512);
  SegmentDispatcher dispatcher(std::move(tx));
  // The 700 samples in the middle are under the threshold and take no id, so the ids have no gap:
  // 1,600, 3,200 and the final 960 samples get 0, 1 and 2.
  auto first = segments_of({1600, 700, 3200});
  dispatcher.dispatch(first);
  auto last = segments_of({960});
  last[0].start_ms = 4321.0;
  dispatcher.dispatch_final(last);

  std::vector<AudioChunk> got;
  while (auto c = rx.try_recv()) got.push_back(std::move(*c));
  ASSERT_EQ(got.size(), 3u);
  const std::size_t sizes[] = {1600, 3200, 960};
  // Chunk times are in seconds, segment starts in milliseconds: 4,321 ms becomes 4.321.
  const double starts[] = {0.0, 2.0, 4.321};
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].samples.size(), sizes[i]);
    EXPECT_DOUBLE_EQ(got[i].timestamp, starts[i]);
    EXPECT_EQ(got[i].chunk_id, i);
    EXPECT_EQ(got[i].sample_rate, 16'000u);
    EXPECT_EQ(got[i].device_type, DeviceType::Microphone);
  }
  EXPECT_EQ(dispatcher.segments_sent(), 3u);
}

TEST(SegmentDispatch, AFullQueueCostsTheSegmentOnly) {
  LogCapture logs;
  // Room for 2 of the 4 segments. After a refusal the dispatcher still offers the rest of the
  // batch, so each of the 2 refused gets its own warning.
  auto [tx, rx] = core::bounded_channel<AudioChunk>(2);
  SegmentDispatcher dispatcher(std::move(tx));
  auto batch = segments_of({800, 800, 800, 800});
  dispatcher.dispatch(batch);
  EXPECT_EQ(dispatcher.segments_sent(), 2u);
  EXPECT_EQ(dispatcher.transcription_drops(), 2u);
  EXPECT_TRUE(dispatcher.active());
  EXPECT_EQ(logs.count("WARN", kPipelineDispatchTestTarget, "Transcription backlog full; dropping VAD segment (recording is unaffected)"),
            2u);

  // Room again: the next segment goes through with the next id.
  ASSERT_TRUE(rx.try_recv().has_value());
  auto more = segments_of({800});
  dispatcher.dispatch(more);
  EXPECT_EQ(dispatcher.segments_sent(), 3u);

  // At a flush a refused segment is lost with the refusal's text.
  auto final_batch = segments_of({800});
  // The queue is full again: one of the first two chunks is still in it, and the new one took the
  // room that was made.
  dispatcher.dispatch_final(final_batch);
  EXPECT_EQ(logs.count("WARN", kPipelineDispatchTestTarget, "Failed to send final VAD segment: no available capacity"), 1u);
  // A refusal at a flush is logged but not counted as a drop, so the count stays at 2.
  EXPECT_EQ(dispatcher.transcription_drops(), 2u);
}

TEST(SegmentDispatch, AClosedQueueEndsTheDispatch) {
  LogCapture logs;
  auto [tx, rx] = core::bounded_channel<AudioChunk>(512);
  SegmentDispatcher dispatcher(std::move(tx));

  // At a flush the sender stays.
  rx.close();
  auto final_batch = segments_of({800});
  dispatcher.dispatch_final(final_batch);
  EXPECT_EQ(logs.count("WARN", kPipelineDispatchTestTarget, "Failed to send final VAD segment: channel closed"), 1u);
  EXPECT_TRUE(dispatcher.active());

  // The first of the 3 meets the closed channel; the dispatcher then turns inactive and leaves the
  // other 2.
  auto batch = segments_of({800, 800, 800});
  dispatcher.dispatch(batch);
  EXPECT_FALSE(dispatcher.active());
  EXPECT_EQ(logs.count("WARN", kPipelineDispatchTestTarget, "Transcription channel closed; stopping VAD dispatch"), 1u);
  // The record is written before the attempt, which is why it is there once although nothing was
  // sent. The flush's record reads "Sending final" and does not match.
  EXPECT_EQ(logs.count("INFO", kPipelineDispatchTestTarget, "📤 Sending VAD segment"), 1u);  // the rest is not tried
  auto later = segments_of({800});
  dispatcher.dispatch(later);
  // Still 1: an inactive dispatcher passes over a later batch without logging an attempt.
  EXPECT_EQ(logs.count("INFO", kPipelineDispatchTestTarget, "📤 Sending VAD segment"), 1u);
  EXPECT_EQ(dispatcher.segments_sent(), 0u);
  // Segments lost to a closed channel are not counted as drops, unlike those a full queue refuses
  // in dispatch.
  EXPECT_EQ(dispatcher.transcription_drops(), 0u);
}

}  // namespace
}  // namespace velmora::audio
