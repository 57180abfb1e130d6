// The record beside a recording's checkpoints that tells the recovery what the files
// cannot: how long a checkpoint is (so that one that is missing or damaged can be given
// its place in time), which meeting folder they belong to (for checkpoints kept in the
// data folder), and how many seconds of the recording never reached any checkpoint
// (audio held in memory for a full disk when the program ended, or when its stop failed).
//
// "recovery.json" in the folder of the checkpoints, one JSON object padded with spaces to
// a size fixed when it is made: it is made with the folder, and later rewritten in place,
// byte for byte over what it held, so that a disk that has no room left still takes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "audio/saving/incremental_saver.h"

namespace velmora::audio {

inline constexpr const char* kRecoveryRecordName = "recovery.json";
// The least size of the file: what a record without a meeting folder needs, and room to spare.
inline constexpr std::size_t kRecoveryRecordMinSize = 512;

struct RecoveryRecord {
  std::uint32_t sample_rate = kSaverSampleRate;
  std::uint64_t checkpoint_samples = kSamplesPerCheckpoint;
  double unwritten_seconds = 0.0;  // of the recording, in no checkpoint file anywhere
  std::string meeting_folder;      // the meeting folder of checkpoints kept elsewhere; "" in its own
};

// Makes `<dir>/recovery.json` holding `record` (created exclusively, mode 0600, never
// through a link), padded to `kRecoveryRecordMinSize` bytes or, for a longer record, its
// length and room for the figures to grow; synced. Error: the operating system's text.
std::expected<void, std::string> create_recovery_record(const std::filesystem::path& dir, const RecoveryRecord& record);

// Writes `record` over the existing `<dir>/recovery.json` in place (a link or anything
// but a regular file is refused, its size never grows) and syncs it. Errors: the
// operating system's text, "Recovery record is not a regular file", "Recovery record has
// no room for <n> bytes".
std::expected<void, std::string> rewrite_recovery_record(const std::filesystem::path& dir,
                                                         const RecoveryRecord& record);

// `<dir>/recovery.json` as a record; none when it is missing, not a regular file, or not
// such a record (fields missing or of the wrong kind, a sample rate or checkpoint
// length of 0, seconds below 0).
std::optional<RecoveryRecord> read_recovery_record(const std::filesystem::path& dir);

}  // namespace velmora::audio
