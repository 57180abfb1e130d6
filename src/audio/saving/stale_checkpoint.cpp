/*
 * Decides whether a checkpoint left in its writer's temporary folder may take its final name. The
 * checks run in order: folder name, file type and owner, vacant target, the AAC check, then the
 * length against the recovery record kept beside the folder. The first that fails returns false
 * and leaves the file where it lies. The rename comes last, so nothing is moved before it has
 * passed.
 */
#include "audio/saving/stale_checkpoint.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "audio/ffmpeg/aac_check.h"
#include "audio/saving/checkpoint_names.h"
#include "audio/saving/recovery_record.h"
#include "core/file_io.h"
#include "core/log.h"

namespace velmora::audio {
namespace {

constexpr const char* kStaleCheckpointTarget = "app_lib::audio::audio_processing";
constexpr std::string_view kStaleTemporarySuffix = ".tmp";
constexpr std::size_t kStaleRandomPartLength = 6;
// Encoded AAC comes in whole frames, so the limits below allow three extra: 3072 samples, or 64 ms
// at 48 kHz.
constexpr double kStaleFrameSamples = 1024.0;
// No checkpoint of ours is longer (the saver's 30 s and a window's overfill).
constexpr double kStaleLongestCheckpointSeconds = 31.0;
constexpr std::uint64_t kStaleMostPackets = 3'000;

// The checkpoint name a writer's temporary folder is named after, or "".
std::string checkpoint_name_of(const std::string& folder_name) {
  const std::size_t tail = 1 + kStaleRandomPartLength + kStaleTemporarySuffix.size();
  // `tail` is 1 + 6 + 4 = 11, so names of 12 characters or fewer leave here, before the unsigned
  // subtraction could wrap. A 29-character name gives the 17 characters after its dot.
  if (folder_name.size() <= 1 + tail || folder_name.front() != '.') return "";
  std::string name = folder_name.substr(1, folder_name.size() - 1 - tail);
  return checkpoint_slot(name) ? name : "";
}

}  // namespace

bool adopt_finished_checkpoint(const std::filesystem::path& temporary) {
  const std::string name = checkpoint_name_of(temporary.filename().string());
  if (name.empty()) return false;
  const auto file = temporary / name;
  const auto target = temporary.parent_path() / name;
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
  std::error_code ec;
  // Links are not followed, so a dangling one still occupies the name; a status that cannot be
  // read refuses too.
  if (std::filesystem::symlink_status(target, ec).type() != std::filesystem::file_type::not_found) return false;

  auto check = ffmpeg::check_aac_file(file, kStaleMostPackets);
  if (!check || !check->whole() || check->channels != 1) {
    VL_INFO(kStaleCheckpointTarget, "A checkpoint left unfinished is not whole and goes: {}: {}", file.string(),
            check ? check->fault : check.error());
    return false;
  }
  const auto record = read_recovery_record(temporary.parent_path());
  const double rate = check->length.sample_rate;
  const double samples = check->length.seconds * rate;
  double longest = kStaleLongestCheckpointSeconds * rate;
  if (record) longest = std::min(longest, static_cast<double>(record->checkpoint_samples) + 3 * kStaleFrameSamples);
  bool fits = samples <= longest;
  if (record && record->progress) {
    const auto& p = *record->progress;
    // Cannot wrap: the record's reader gives no progress with more samples saved than captured.
    const double held = static_cast<double>(p.captured_samples - p.saved_samples);
    // With 4 files counted the slot must be 4; with 2,000,000 samples captured and 1,440,000
    // saved, up to 563,072 fit.
    fits = fits && checkpoint_slot(name) == p.checkpoint_count && samples <= held + 3 * kStaleFrameSamples;
  }
  if (!fits) {
    VL_INFO(kStaleCheckpointTarget, "A checkpoint left unfinished does not fit its recording's record and goes: {}",
            file.string());
    return false;
  }
  // The name may have been taken since it was looked up, so the rename itself must refuse to
  // replace.
  if (auto renamed = core::rename_without_replacing(file, target); !renamed) {
    VL_WARN(kStaleCheckpointTarget, "Failed to keep the checkpoint left unfinished {}: {}", file.string(),
            core::os_error_text(renamed.error()));
    return false;
  }
  VL_INFO(kStaleCheckpointTarget, "Kept a complete checkpoint that was left unnamed: {}", target.string());
  return true;
}

}  // namespace velmora::audio
