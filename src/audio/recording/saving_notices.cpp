/*
 * Turns a saver notice into a JSON payload and hands it to the event sink, whose result goes back
 * to the caller. The kind of the notice picks the event, and its seconds are worded by the
 * rounding helper first.
 */
#include "audio/recording/saving_notices.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "audio/audio_error_kind.h"
#include "core/unicode.h"

namespace velmora::audio {
namespace {

std::string count_of(std::int64_t n, const char* unit) { return fmt::format("{} {}{}", n, unit, n == 1 ? "" : "s"); }

}  // namespace

// Rounding comes before the split, so 59.6 becomes 60 and reads "1 minute" rather than "60
// seconds". There is no unit above the minute: 3600 gives "60 minutes". A negative length counts
// as 0.
std::string duration_in_words(double seconds) {
  const auto whole = static_cast<std::int64_t>(std::llround(std::max(0.0, seconds)));
  if (whole < 60) return count_of(whole, "second");
  std::string text = count_of(whole / 60, "minute");
  if (whole % 60 != 0) text += " " + count_of(whole % 60, "second");
  return text;
}

std::expected<void, std::string> emit_saving_notice(core::EventSink& events, const SavingNotice& notice) {
  core::Json payload = core::Json::object();
  if (notice.kind == SavingNotice::Kind::Failing) {
    // The parent of the notice's folder is what the text shows as the recordings folder.
    const std::string recordings = core::lossy_utf8(notice.folder.parent_path().string());
    payload["actionable"] = true;
    payload["description"] = fmt::format(
        "The recording goes on and keeps its audio in memory for up to {} more; it is saved as soon as there is "
        "free space in the recordings folder ({}).",
        duration_in_words(notice.room_seconds), recordings);
    payload["error"] = "save_failed";
    payload["userMessage"] = user_message(AudioErrorKind::SaveFailed);
    return events.emit("recording-error", payload);
  }
  payload["description"] =
      fmt::format("The {} of audio kept in memory are saved.", duration_in_words(notice.written_seconds));
  payload["userMessage"] = "Recording audio is being saved to disk again";
  return events.emit(kSaveResumedEvent, payload);
}

}  // namespace velmora::audio
