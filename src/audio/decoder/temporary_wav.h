// The temporary WAV file that a pre-conversion writes: ".velmora_decode_XXXXXX.wav" in
// the folder of the file being converted, removed again whatever happens.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace velmora::audio {

inline constexpr const char* kTemporaryWavPrefix = ".velmora_decode_";

// Owns an empty file created exclusively under a fresh random name; removes it (ignoring
// errors) when destroyed. Movable, not copyable.
class TemporaryWav {
 public:
  // Creates the file in the folder of `input` (the working folder when `input` has no
  // folder; a relative folder is made absolute against it). A name that is taken is
  // replaced by another random one. The error is the cause's text.
  static std::expected<TemporaryWav, std::string> create_beside(const std::filesystem::path& input);

  TemporaryWav(TemporaryWav&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TemporaryWav& operator=(TemporaryWav&&) = delete;
  TemporaryWav(const TemporaryWav&) = delete;
  ~TemporaryWav();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TemporaryWav(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace velmora::audio
