// A transcript file whose writes never finish by themselves, as on a hung disk: the
// turn of transcripts.json among this process's writers is held, so a write waits for it
// until the test lets it through. (A file in the temporary's place no longer holds a
// write up: the writer removes it and makes its own.)
#pragma once

#include <filesystem>
#include <optional>

#include "core/file_io.h"

namespace velmora::testing {

class StuckTranscriptTemporary {
 public:
  // Holds the writes of transcripts.json in the meeting folder `folder`.
  explicit StuckTranscriptTemporary(const std::filesystem::path& folder) { hold_.emplace(folder / "transcripts.json"); }
  StuckTranscriptTemporary(const StuckTranscriptTemporary&) = delete;
  StuckTranscriptTemporary& operator=(const StuckTranscriptTemporary&) = delete;

  bool made() const { return hold_.has_value(); }

  // Lets a waiting write through; a write that comes later is not held.
  void release() { hold_.reset(); }

 private:
  std::optional<core::WriteTurnHold> hold_;
};

}  // namespace velmora::testing
