/*
 * Collects small writes in memory and passes them to a file descriptor in large blocks. The
 * descriptor is owned by exactly one object: moves hand it over, and -1 marks an object that has
 * none. Data goes from write to the buffer, then through flush to write_all; finish must be the
 * last step, since it alone syncs the file and reports a failed close.
 */
#include "models/part_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace velmora::models {
namespace {

std::error_code last_errno() { return std::error_code(errno, std::system_category()); }

}  // namespace

std::expected<PartFileWriter, std::error_code> PartFileWriter::open(const std::filesystem::path& path, Mode mode,
                                                                    std::size_t buffer_size) {
  // O_NONBLOCK keeps the open from waiting when a named pipe sits at the path; the regular-file
  // check below then turns such things away.
  int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  flags |= mode == Mode::Append ? O_APPEND : (O_CREAT | O_TRUNC);
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return std::unexpected(last_errno());
  struct stat st {};
  // The error is captured before close runs, because close may overwrite errno.
  const std::error_code refused = ::fstat(fd, &st) != 0 ? last_errno()
                                  : S_ISREG(st.st_mode) ? std::error_code()
                                                        : std::error_code(EINVAL, std::system_category());
  if (refused) {
    ::close(fd);
    return std::unexpected(refused);
  }
  return PartFileWriter(fd, buffer_size);
}

PartFileWriter::PartFileWriter(int fd, std::size_t capacity) : fd_(fd), capacity_(capacity) {
  buffer_.reserve(capacity_);
}

PartFileWriter::PartFileWriter(PartFileWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), capacity_(other.capacity_), buffer_(std::move(other.buffer_)) {}

PartFileWriter& PartFileWriter::operator=(PartFileWriter&& other) noexcept {
  if (this != &other) {
    abandon();
    fd_ = std::exchange(other.fd_, -1);
    capacity_ = other.capacity_;
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

PartFileWriter::~PartFileWriter() { abandon(); }

void PartFileWriter::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffer_.clear();
}

std::expected<void, std::error_code> PartFileWriter::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      // A signal interrupted the call before it wrote anything, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return std::unexpected(last_errno());
    }
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::error_code> PartFileWriter::write(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  // With a capacity of 8 and 5 bytes held, 3 more still fit, while 4 more first push out the 5.
  // Flushing before a direct write also keeps the bytes in order.
  if (buffer_.size() + bytes.size() > capacity_) {
    if (auto ok = flush(); !ok) return ok;
  }
  if (bytes.size() >= capacity_) return write_all(bytes);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

std::expected<void, std::error_code> PartFileWriter::flush() {
  if (fd_ < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  auto ok = write_all(std::string_view(buffer_.data(), buffer_.size()));
  // What was written stays written; a failed write leaves the rest to be dropped.
  buffer_.clear();
  return ok;
}

std::expected<void, std::error_code> PartFileWriter::finish() {
  if (auto ok = flush(); !ok) return ok;
  if (::fsync(fd_) != 0) return std::unexpected(last_errno());
  // The descriptor is given up before close, so a failed close is not repeated by the destructor
  // on a number that may already belong to another file.
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return std::unexpected(last_errno());
  return {};
}

}  // namespace velmora::models
