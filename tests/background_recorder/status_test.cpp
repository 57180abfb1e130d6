// The detection status as the commands answer it, and the prompt cool-downs.
#include <gtest/gtest.h>

#include <limits>

#include "background_recorder/background_recorder_state.h"
#include "background_recorder/commands.h"
#include "commands/table.h"

namespace velmora::background_recorder {
namespace {

using namespace std::chrono_literals;

TEST(MeetingDetectionStatus, InitialStatusIsWrittenByteForByte) {
  BackgroundRecorderState state;
  // Compares the full text, so unset values must be written as null and empty lists as [], never
  // left out. A new, renamed or moved field has to be entered here too.
  EXPECT_EQ(core::dump_json(core::Json(state.status.get())),
            R"({"is_running":false,"platform":"linux","last_detected_apps":[],"last_detection":null,)"
            R"("prompt_visible":false,"last_scan_at":null,"raw_detected_apps":[],"filtered_detected_apps":[],)"
            R"("classification_result":null,"rejection_reason":null,"accessibility_trusted":null,)"
            R"("auto_stop_pending":false,"auto_stop_deadline":null,"stop_prompt_visible":false,)"
            R"("stop_prompt_reason":null})");
  EXPECT_EQ(core::dump_json(meeting_detection_permissions()),
            R"({"platform":"linux","accessibility_trusted":null,"accessibility_required_for_google_meet":false})");
}

TEST(MeetingDetectionStatus, DetectionKeepsItsKeyOrderAndA32BitConfidence) {
  MeetingDetectionStatus status;
  // The confidence must be written as a 32-bit float. Widened to double first, 0.95f would come
  // out as 0.949999988079071 instead of 0.95.
  status.last_detection = MeetingDetection{"Zoom", {"zoom"}, "Zoom is doing audio IO", 0.95f, "zoom:zoom",
                                           "Zoom Meeting"};
  status.accessibility_trusted = std::nullopt;
  auto json = core::Json(status);
  EXPECT_EQ(core::dump_json(json["last_detection"]),
            R"({"platform":"Zoom","apps":["zoom"],"reason":"Zoom is doing audio IO","confidence":0.95,)"
            R"("prompt_key":"zoom:zoom","suggested_meeting_name":"Zoom Meeting"})");
}

TEST(PromptCooldowns, DeadlinesCountStrictlyAndReplaceEachOther) {
  std::map<std::string, Instant> cooldowns;
  // A made-up moment in place of the real clock, so that no result depends on how long the test
  // takes.
  const Instant now = Instant() + 1000s;
  EXPECT_FALSE(prompt_cooldown_active(cooldowns, "zoom:zoom", now)) << "never set";
  set_prompt_cooldown(cooldowns, "zoom:zoom", now);
  // A cool-down is active only while now is before its deadline, which is how a cool-down of 0
  // seconds has no effect.
  EXPECT_FALSE(prompt_cooldown_active(cooldowns, "zoom:zoom", now)) << "deadline equal to now";
  set_prompt_cooldown(cooldowns, "zoom:zoom", now + 600s);
  EXPECT_TRUE(prompt_cooldown_active(cooldowns, "zoom:zoom", now + 599s));
  // An earlier deadline replaces a later one.
  set_prompt_cooldown(cooldowns, "zoom:zoom", now + 10s);
  // Had the later deadline of 600 seconds been kept, the key would still be active here.
  EXPECT_FALSE(prompt_cooldown_active(cooldowns, "zoom:zoom", now + 10s));
  EXPECT_TRUE(prompt_cooldown_active(cooldowns, "zoom:zoom", now + 9s));
  EXPECT_FALSE(prompt_cooldown_active(cooldowns, "teams:teams", now));
}

TEST(PromptCooldowns, HugeCooldownsSaturateInsteadOfOverflowing) {
  const Instant now = Instant() + 1000s;
  EXPECT_EQ(saturating_deadline(now, 600), now + 600s);
  EXPECT_EQ(saturating_deadline(now, 0), now);
  EXPECT_EQ(saturating_deadline(now, std::numeric_limits<std::uint64_t>::max()), Instant::max());
  // With 64-bit nanosecond ticks the range ends near 9,223,372,036 seconds. 9,300,000,000 is a
  // little more, so a plain addition would overflow and the deadline could land in the past.
  EXPECT_EQ(saturating_deadline(now, 9'300'000'000ULL), Instant::max()) << "just past the clock's range";
  std::map<std::string, Instant> cooldowns;
  set_prompt_cooldown(cooldowns, "k", saturating_deadline(now, std::numeric_limits<std::uint64_t>::max()));
  // 200 years are 6,307,200,000 seconds, which still fits the range, so this sum does not itself
  // overflow.
  EXPECT_TRUE(prompt_cooldown_active(cooldowns, "k", now + std::chrono::hours(24 * 365 * 200)));
}

TEST(BackgroundTaskHandle, AbortCancelsThePendingTimerOnce) {
  BackgroundTaskHandle handle;
  int cancelled = 0;
  // The callback refers to the local counter, so the counter has to be declared before it and
  // outlive its use.
  handle.set_pending_timer([&] { ++cancelled; });
  EXPECT_FALSE(handle.stop_requested());
  BackgroundTaskHandle copy = handle;
  // Copies share one state: aborting through the copy shows in the original and cancels the timer
  // set there.
  copy.abort();
  EXPECT_TRUE(handle.stop_requested());
  EXPECT_EQ(cancelled, 1);
  handle.abort();
  // The first abort used up the callback, so a second one must not call it again.
  EXPECT_EQ(cancelled, 1);
  // A timer set after the abort is cancelled at once.
  handle.set_pending_timer([&] { ++cancelled; });
  EXPECT_EQ(cancelled, 2);
  EXPECT_TRUE(copy == handle);
  // Equality means the same shared task, not the same contents, so a new handle differs from it.
  EXPECT_FALSE(BackgroundTaskHandle() == handle);
}

}  // namespace
}  // namespace velmora::background_recorder
