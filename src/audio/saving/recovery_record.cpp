/*
 * Keeps a recording's figures as a small JSON text in a folder, padded with spaces so that later
 * versions can be written over the same bytes. The record is created once with spare room. Updates
 * then go through a `RecoveryRecordFile`, which holds the descriptor open, or through a single
 * rewrite by folder, and both end in `rewrite_in_place`. Both readers share `parse_record` but
 * differ in strictness: one answers none for whatever it cannot use, the other tells a missing
 * record from a damaged one.
 */
#include "audio/saving/recovery_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <utility>

#include "core/file_io.h"
#include "core/json.h"

namespace velmora::audio {
namespace {

// Room for the figures to grow: the progress from 0 to billions of samples, the seconds
// never written from 0 to any double.
constexpr std::size_t kGrowthRoom = 128;
constexpr std::size_t kMaxRecordBytes = 64 * 1024;

// An empty meeting folder and absent progress leave their keys out, which `parse_record` accepts.
// Callers pad the text with spaces; JSON allows whitespace after the value, so the padding does
// not change what is read back.
std::string record_text(const RecoveryRecord& record) {
  core::Json json = core::Json::object();
  json["sample_rate"] = record.sample_rate;
  json["checkpoint_samples"] = record.checkpoint_samples;
  json["unwritten_seconds"] = record.unwritten_seconds;
  if (!record.meeting_folder.empty()) json["meeting_folder"] = record.meeting_folder;
  if (record.progress) {
    json["captured_samples"] = record.progress->captured_samples;
    json["saved_samples"] = record.progress->saved_samples;
    json["checkpoint_count"] = record.progress->checkpoint_count;
  }
  return core::dump_json(json) + "\n";
}

// Writes all of `bytes` at offset 0 of `fd` and syncs it (when asked). The errno value,
// or 0.
int write_at_start(int fd, const std::string& bytes, bool sync = true) {
  // Counts the bytes written and is also the file offset. `pwrite` ignores the descriptor's own
  // position, so a descriptor kept open can be rewritten from the start again and again.
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno, so EIO stands in for it; going round again could loop forever.
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<std::size_t>(n);
  }
  if (!sync) return 0;
  return ::fdatasync(fd) == 0 ? 0 : errno;
}

// Writes `record` over the open regular file `fd` in place, keeping its size (and syncs
// it when asked).
std::expected<void, std::string> rewrite_in_place(int fd, const RecoveryRecord& record, bool sync = true) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(core::os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("Recovery record is not a regular file"));
  std::string text = record_text(record);
  const auto room = static_cast<std::size_t>(st.st_size);
  // Checked before the first byte is written, so a record that does not fit leaves the old one
  // untouched. In a file of 512 bytes, a text of 300 is followed by 212 spaces, which also wipe
  // the tail of a longer earlier text.
  if (text.size() > room) {
    return std::unexpected("Recovery record has no room for " + std::to_string(text.size()) + " bytes");
  }
  // Every byte it held is written again (the rest as spaces): nothing to allocate.
  text.resize(room, ' ');
  if (int error = write_at_start(fd, text, sync); error != 0) return std::unexpected(core::os_error_text(error));
  return {};
}

// The folder the record lies in, opened without following a link: a `.checkpoints` that
// was replaced by a link while the meeting was recorded leads nowhere. -1 with errno.
int open_record_folder(const std::filesystem::path& dir) {
  return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int open_for_rewrite(const std::filesystem::path& dir) {
  const int folder = open_record_folder(dir);
  if (folder < 0) return -1;
  // O_NONBLOCK keeps the open from hanging on a pipe that has no reader. Without O_CREAT, a record
  // that is not there is an error. Whether it is a regular file is left to the callers to check.
  const int fd = ::openat(folder, kRecoveryRecordName, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // `close` may change errno, and the callers read it to tell why the open failed.
  const int error = errno;
  ::close(folder);
  errno = error;
  return fd;
}

// A whole number of a record, or none.
std::optional<std::uint64_t> whole_number(const core::Json& j, const char* key) {
  auto it = j.find(key);
  // A negative number, a fraction or a string counts as none, just like a missing key.
  if (it == j.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// A record's text as a record (none: not one), and whether the figures of its progress
// are all there and agree, or all absent (as earlier versions write it).
struct ParsedRecord {
  std::optional<RecoveryRecord> record;
  // Stays true when the text is no record at all, so it means something only together with
  // `record`.
  bool progress_whole = true;
};

ParsedRecord parse_record(const std::string& text) {
  ParsedRecord parsed;
  auto json = core::parse_json(text);
  if (!json || !json->is_object()) return parsed;
  const auto& j = *json;
  auto field = [&](const char* key) -> const core::Json* {
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
  };
  const auto* rate = field("sample_rate");
  const auto* samples = field("checkpoint_samples");
  const auto* unwritten = field("unwritten_seconds");
  const auto* folder = field("meeting_folder");
  if (!rate || !rate->is_number_unsigned() || !samples || !samples->is_number_unsigned() || !unwritten ||
      !unwritten->is_number() || (folder && !folder->is_string())) {
    return parsed;
  }
  RecoveryRecord record;
  // The upper limit also makes the narrowing to 32 bits below lossless.
  if (rate->get<std::uint64_t>() == 0 || rate->get<std::uint64_t>() > 1'000'000) return parsed;
  record.sample_rate = static_cast<std::uint32_t>(rate->get<std::uint64_t>());
  record.checkpoint_samples = samples->get<std::uint64_t>();
  record.unwritten_seconds = unwritten->get<double>();
  if (record.checkpoint_samples == 0 || !std::isfinite(record.unwritten_seconds) || record.unwritten_seconds < 0) {
    return parsed;
  }
  if (folder) record.meeting_folder = folder->get<std::string>();
  auto captured = whole_number(j, "captured_samples");
  auto saved = whole_number(j, "saved_samples");
  auto count = whole_number(j, "checkpoint_count");
  // Progress is taken whole or not at all. With 48000 captured and 96000 saved the figures
  // contradict each other: the record is still returned, but without progress and with
  // `progress_whole` false.
  if (captured && saved && count && *saved <= *captured && *count <= UINT32_MAX) {
    record.progress = RecordingProgress{*captured, *saved, static_cast<std::uint32_t>(*count)};
  } else {
    // Looks for the bare keys, whatever their type: a lone "saved_samples", or one holding a
    // string, marks the progress as damaged, while none of the three keys is fine.
    parsed.progress_whole = !field("captured_samples") && !field("saved_samples") && !field("checkpoint_count");
  }
  parsed.record = std::move(record);
  return parsed;
}

}  // namespace

// Takes the larger of each figure separately, so the result may match neither side: 100 captured,
// 80 saved, 2 checkpoints and 120, 60, 3 give 120, 80, 3. If saved does not exceed captured on
// either side, it does not in the result.
void keep_furthest(std::optional<RecordingProgress>& into, const std::optional<RecordingProgress>& other) {
  if (!other) return;
  if (!into) {
    into = other;
    return;
  }
  into->captured_samples = std::max(into->captured_samples, other->captured_samples);
  into->saved_samples = std::max(into->saved_samples, other->saved_samples);
  into->checkpoint_count = std::max(into->checkpoint_count, other->checkpoint_count);
}

RecoveryRecord recovery_record_of(const IncrementalAudioSaver& saver, double unwritten_seconds) {
  return recovery_record_of(saver, saver.progress(), unwritten_seconds);
}

// Takes progress from the caller, for figures other than the saver's present ones. The meeting
// folder is not set here; `RecoveryRecordFile::write` fills it in.
RecoveryRecord recovery_record_of(const IncrementalAudioSaver& saver, RecordingProgress progress,
                                  double unwritten_seconds) {
  RecoveryRecord record;
  record.sample_rate = saver.sample_rate;
  record.checkpoint_samples = saver.samples_per_checkpoint;
  record.unwritten_seconds = unwritten_seconds;
  record.progress = progress;
  return record;
}

RecoveryRecordFile::RecoveryRecordFile(int fd, std::filesystem::path dir, std::string meeting_folder)
    : fd_(fd), dir_(std::move(dir)), meeting_folder_(std::move(meeting_folder)) {}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
RecoveryRecordFile::RecoveryRecordFile(RecoveryRecordFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      dir_(std::move(other.dir_)),
      meeting_folder_(std::move(other.meeting_folder_)) {}

RecoveryRecordFile& RecoveryRecordFile::operator=(RecoveryRecordFile&& other) noexcept {
  // On self-assignment the descriptor would be closed and its stale number kept.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    dir_ = std::move(other.dir_);
    meeting_folder_ = std::move(other.meeting_folder_);
  }
  return *this;
}

RecoveryRecordFile::~RecoveryRecordFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<RecoveryRecordFile, std::string> RecoveryRecordFile::open(const std::filesystem::path& dir,
                                                                        std::string meeting_folder) {
  const int fd = open_for_rewrite(dir);
  if (fd < 0) return std::unexpected(core::os_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string("Recovery record is not a regular file"));
  }
  return RecoveryRecordFile(fd, dir, std::move(meeting_folder));
}

// The folder given at `open` replaces whatever the caller's record names. Writing goes to the file
// opened then, even if its path has since come to lead elsewhere. Without `sync`, a power loss may
// undo the write.
std::expected<void, std::string> RecoveryRecordFile::write(RecoveryRecord record, bool sync) {
  record.meeting_folder = meeting_folder_;
  return rewrite_in_place(fd_, record, sync);
}

std::expected<void, std::string> create_recovery_record(const std::filesystem::path& dir,
                                                        const RecoveryRecord& record) {
  std::string text = record_text(record);
  // A text of 200 bytes gets at least 328. This size is final, since rewrites never enlarge the
  // file.
  const std::size_t size = std::max(kRecoveryRecordMinSize, text.size() + kGrowthRoom);
  text.resize(size, ' ');
  const int folder = open_record_folder(dir);
  if (folder < 0) return std::unexpected(core::os_error_text(errno));
  // O_EXCL makes this fail when a record already exists, rather than overwrite it.
  const int fd = ::openat(folder, kRecoveryRecordName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    ::close(folder);
    return std::unexpected(core::os_error_text(error));
  }
  const int error = write_at_start(fd, text);
  ::close(fd);
  // A half-written record would be read as damaged and would block another creation through
  // O_EXCL. The folder stays open until here because the removal is relative to it.
  if (error != 0) ::unlinkat(folder, kRecoveryRecordName, 0);
  ::close(folder);
  if (error != 0) return std::unexpected(core::os_error_text(error));
  return {};
}

// Needs an existing record and always syncs. Unlike `RecoveryRecordFile::write`, it stores the
// meeting folder just as `record` has it, so an empty one drops the key.
std::expected<void, std::string> rewrite_recovery_record(const std::filesystem::path& dir,
                                                         const RecoveryRecord& record) {
  const int fd = open_for_rewrite(dir);
  if (fd < 0) return std::unexpected(core::os_error_text(errno));
  auto written = rewrite_in_place(fd, record);
  ::close(fd);
  return written;
}

// Lenient: a record whose progress figures are damaged is still returned, only without progress.
std::optional<RecoveryRecord> read_recovery_record(const std::filesystem::path& dir) {
  auto text = core::read_regular_file(dir / kRecoveryRecordName, kMaxRecordBytes);
  if (!text) return std::nullopt;
  return parse_record(*text).record;
}

std::expected<std::optional<RecoveryRecord>, std::string> load_recovery_record(const std::filesystem::path& dir) {
  auto text = core::read_regular_file(dir / kRecoveryRecordName, kMaxRecordBytes);
  if (!text) {
    // No record is a success holding none; the error texts are kept for a record that is there but
    // unusable, and are worded to follow a subject.
    if (text.error().kind == core::FileReadError::Kind::Missing) return std::nullopt;
    if (text.error().kind == core::FileReadError::Kind::NotRegular) {
      return std::unexpected(std::string("is not a regular file"));
    }
    return std::unexpected("cannot be read (" + text.error().message() + ")");
  }
  auto parsed = parse_record(*text);
  if (!parsed.record || !parsed.progress_whole) return std::unexpected(std::string("is damaged"));
  return std::move(parsed.record);
}

}  // namespace velmora::audio
