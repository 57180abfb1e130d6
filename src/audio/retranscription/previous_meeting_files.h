// What a meeting folder's files were before a retranscription rewrites them, kept until
// its transcript rows are stored, so that a run whose rows cannot be stored leaves the
// folder as it found it: the database and the files then both hold the old transcript.
//
// The files are kept as hard links (copies where the file system has none) in a private
// folder ".previous.XXXXXX.tmp" of the meeting folder (core/private_folder.h), removed
// when this is dropped; putting them back is a rename, which a full disk still allows.
#pragma once

#include <expected>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/private_folder.h"

namespace velmora::audio {

class PreviousMeetingFiles {
 public:
  // Keeps the files `names` of `folder` as they are now (a name with nothing there is
  // kept as missing). The error is the cause's text. Blocking.
  static std::expected<PreviousMeetingFiles, std::string> keep(const std::filesystem::path& folder,
                                                               std::initializer_list<const char*> names);

  // Puts every kept file back in place of what is there now, and removes what is now
  // where nothing was. The error names the files that could not be put back. Once only.
  std::expected<void, std::string> restore();

 private:
  PreviousMeetingFiles(std::filesystem::path folder, core::PrivateFolder kept)
      : folder_(std::move(folder)), kept_(std::move(kept)) {}
  std::filesystem::path folder_;
  core::PrivateFolder kept_;
  std::vector<std::pair<std::string, bool>> names_;  // name, whether a file was there
};

}  // namespace velmora::audio
