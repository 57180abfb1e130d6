// The record beside a recording's checkpoints that tells the recovery what the files
// cannot: how long a checkpoint is (so that one that is missing or damaged can be given
// its place in time), which meeting folder they belong to (for checkpoints kept in the
// data folder), how far the recording had come (the audio its saver had taken in, what
// of it was in checkpoint files, how many files; kept current while it records, so that
// after a kill the recovery knows what was held in memory and what file is missing), and
// how many seconds the program's exit could not write anywhere.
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
  std::optional<RecordingProgress> progress;  // none in the records of earlier versions
};

// Makes `into` the furthest of itself and `other`, figure by figure: how the records of
// one meeting are read together.
void keep_furthest(std::optional<RecordingProgress>& into, const std::optional<RecordingProgress>& other);

// The record of `saver`'s recording as it stands, with `unwritten_seconds`.
RecoveryRecord recovery_record_of(const IncrementalAudioSaver& saver, double unwritten_seconds = 0.0);
// The same with `progress` in place of the saver's own: only its fixed figures are read,
// so a thread that does not hold the saver may make it.
RecoveryRecord recovery_record_of(const IncrementalAudioSaver& saver, RecordingProgress progress,
                                  double unwritten_seconds = 0.0);

// A record open for rewriting in place while its recording runs (one descriptor for its
// whole life, opened without following a link). Not synchronised.
class RecoveryRecordFile {
 public:
  // Opens `<dir>/recovery.json`, which names `meeting_folder` ("" in the meeting folder
  // itself). Errors: the operating system's text, "Recovery record is not a regular file".
  static std::expected<RecoveryRecordFile, std::string> open(const std::filesystem::path& dir,
                                                             std::string meeting_folder = {});
  RecoveryRecordFile(RecoveryRecordFile&& other) noexcept;
  RecoveryRecordFile& operator=(RecoveryRecordFile&& other) noexcept;
  ~RecoveryRecordFile();

  // Writes `record` (with this file's meeting folder) over the file in place, at its
  // size; `sync`: and makes it durable. Errors as `rewrite_recovery_record`'s.
  std::expected<void, std::string> write(RecoveryRecord record, bool sync);
  const std::filesystem::path& dir() const { return dir_; }

 private:
  RecoveryRecordFile(int fd, std::filesystem::path dir, std::string meeting_folder);
  int fd_ = -1;
  std::filesystem::path dir_;
  std::string meeting_folder_;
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
// length of 0, seconds below 0). Its progress is none unless all of its three figures
// are there as whole numbers, the samples saved no more than those taken in.
std::optional<RecoveryRecord> read_recovery_record(const std::filesystem::path& dir);

// The same, telling a record that is missing (none) from one that is there and cannot be
// read: the error says why ("cannot be read (<cause>)", "is not a regular file", "is
// damaged": not such a record, or one with only some of the three figures of its
// progress, or figures that contradict each other).
std::expected<std::optional<RecoveryRecord>, std::string> load_recovery_record(const std::filesystem::path& dir);

}  // namespace velmora::audio
