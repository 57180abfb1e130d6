// The temporary WAV file that a pre-conversion writes: "audio.wav" in a private folder
// ".velmora_decode_XXXXXX" beside the file being converted, removed again whatever
// happens.
//
// The folder is made afresh for each conversion and only its owner may enter it, so
// the name that ffmpeg writes to by name cannot be swapped for a link to another file
// by anyone else who can write beside the input (a shared or synced folder).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "core/private_folder.h"

namespace velmora::audio {

inline constexpr const char* kTemporaryWavPrefix = ".velmora_decode_";

// Owns an empty file, created exclusively in a private folder of a fresh random name;
// removes both (ignoring errors) when destroyed. Movable, not copyable.
class TemporaryWav {
 public:
  // Creates the folder in the folder of `input` (the working folder when `input` has no
  // folder; a relative folder is made absolute against it) and the empty file in it. A
  // name that is taken is replaced by another random one. The error is the cause's text.
  static std::expected<TemporaryWav, std::string> create_beside(const std::filesystem::path& input);

  // The file ffmpeg writes.
  std::filesystem::path path() const { return folder_ / "audio.wav"; }
  // The private folder that holds it.
  const std::filesystem::path& folder() const { return folder_.path(); }

 private:
  explicit TemporaryWav(core::PrivateFolder folder) : folder_(std::move(folder)) {}
  core::PrivateFolder folder_;
};

}  // namespace velmora::audio
