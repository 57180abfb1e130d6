// What the pages are told about a recording's checkpoints that cannot be written, and
// about their saving resumed.
#include "audio/recording/saving_notices.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace velmora::audio {
namespace {

// Rounding comes before the split into minutes and seconds: 59.7 becomes 60 and reads "1 minute",
// not "60 seconds". The half in 44.5 rounds up, a seconds part of zero is dropped (1800 gives "30
// minutes"), and a negative length is held at zero.
TEST(SavingNotices, LengthsInWords) {
  const std::vector<std::pair<double, const char*>> cases = {
      {0.0, "0 seconds"},   {0.6, "1 second"},  {44.5, "45 seconds"},           {59.7, "1 minute"},
      {61.0, "1 minute 1 second"}, {1'770.0, "29 minutes 30 seconds"}, {1'800.0, "30 minutes"}, {-3.0, "0 seconds"},
  };
  for (const auto& [seconds, words] : cases) EXPECT_EQ(duration_in_words(seconds), words) << seconds;
}

TEST(SavingNotices, FailingAndResumedReachEveryWindow) {
  core::RecordingEventSink events;
  SavingNotice failing;
  failing.kind = SavingNotice::Kind::Failing;
  failing.error = "Failed to write /r/m/.checkpoints/audio_chunk_003.mp4: No space left on device";
  failing.unsaved_seconds = 30.0;
  // This value, not unsaved_seconds, supplies the length in the expected text: 1770 = 29 * 60 +
  // 30, hence "29 minutes 30 seconds more".
  failing.room_seconds = 1'770.0;
  // The notice carries the meeting's own folder, while the expected description names its parent,
  // the recordings folder.
  failing.folder = "/r/Velmora Recordings/Standup_2026-03-07_14-05";
  ASSERT_TRUE(emit_saving_notice(events, failing));
  SavingNotice resumed;
  resumed.kind = SavingNotice::Kind::Resumed;
  // 75.2 rounds to 75, which the description spells as "1 minute 15 seconds".
  resumed.written_seconds = 75.2;
  resumed.folder = failing.folder;
  ASSERT_TRUE(emit_saving_notice(events, resumed));

  auto sent = events.events();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].name, "recording-error");
  EXPECT_FALSE(sent[0].window);
  // Comparing the whole dump pins the key order and wording, and shows that the raw error with its
  // file path stays out of the payload.
  EXPECT_EQ(sent[0].payload.dump(),
            R"({"actionable":true,"description":"The recording goes on and keeps its audio in memory for up to 29 )"
            R"(minutes 30 seconds more; it is saved as soon as there is free space in the recordings folder )"
            R"((/r/Velmora Recordings).","error":"save_failed","userMessage":"Recording audio could not be saved )"
            R"(to disk. Check that you have enough free disk space."})");
  EXPECT_EQ(sent[1].name, "recording-save-resumed");
  EXPECT_FALSE(sent[1].window);
  EXPECT_EQ(sent[1].payload.dump(),
            R"({"description":"The 1 minute 15 seconds of audio kept in memory are saved.",)"
            R"("userMessage":"Recording audio is being saved to disk again"})");
}

}  // namespace
}  // namespace velmora::audio
