// The writer between a download's body and its ".part" file: an 8 MiB buffer in front
// of the file, written out in blocks of up to 8 MiB. Bytes still in the buffer reach the
// file only through `flush` or `finish`; closing by any other road (an error, the
// destructor) drops them, so after a failure the file holds exactly what was written
// out before it.
//
// Threads: blocking file calls; one thread at a time.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace velmora::models {

inline constexpr std::size_t kPartWriteBufferSize = 8 * 1024 * 1024;

class PartFileWriter {
 public:
  enum class Mode {
    Append,    // the file must exist; bytes go after its current end
    Truncate,  // created when missing, emptied when present
  };

  // Opens `path`; the system's error when it cannot. A link at `path` is not followed
  // (ELOOP) and anything but a regular file there is refused (EINVAL): a ".part" file
  // is the download's own.
  static std::expected<PartFileWriter, std::error_code> open(const std::filesystem::path& path, Mode mode,
                                                             std::size_t buffer_size = kPartWriteBufferSize);

  PartFileWriter(PartFileWriter&& other) noexcept;
  PartFileWriter& operator=(PartFileWriter&& other) noexcept;
  PartFileWriter(const PartFileWriter&) = delete;
  PartFileWriter& operator=(const PartFileWriter&) = delete;
  ~PartFileWriter();  // closes without writing the buffer out

  // Takes `bytes`: into the buffer when they fit behind what it holds; otherwise the
  // buffer is written out first, and bytes as large as the whole buffer go straight to
  // the file.
  std::expected<void, std::error_code> write(std::string_view bytes);
  // Writes the buffer out.
  std::expected<void, std::error_code> flush();
  // Writes the buffer out, forces the data to disk and closes the file.
  std::expected<void, std::error_code> finish();
  // Closes the file; the buffer's bytes are dropped.
  void abandon();

  std::size_t buffered() const { return buffer_.size(); }

 private:
  PartFileWriter(int fd, std::size_t capacity);
  std::expected<void, std::error_code> write_all(std::string_view bytes);

  int fd_ = -1;
  std::size_t capacity_ = 0;
  std::vector<char> buffer_;
};

}  // namespace velmora::models
