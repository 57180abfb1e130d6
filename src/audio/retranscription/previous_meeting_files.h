// What a meeting folder's files were before a retranscription rewrites them, kept until
// its transcript rows are stored, so that a run whose rows cannot be stored leaves the
// folder as it found it: the database and the files then both hold the old transcript.
//
// The files are kept as hard links (copies where the file system has none) in a private
// folder ".previous.XXXXXX.tmp" of the meeting folder (core/private_folder.h), removed
// when this is dropped; putting them back is a rename, which a full disk still allows.
// Beside them, before the run writes anything, goes the run's record "run.json": the
// meeting, which files there were, and the rows by which the next start tells whether
// the run's rows were stored (interrupted_retranscriptions.h), should the process end
// before the run does.
#pragma once

#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/saving/leftover_sweep.h"
#include "core/json.h"
#include "core/private_folder.h"

namespace velmora::audio {

inline constexpr const char* kRetranscriptionRunRecord = "run.json";

// The record of one run: how its rows tell, once the process has ended, whether they
// were stored (their transaction replaces every row of the meeting at once).
struct RetranscriptionRun {
  std::string meeting_id;
  std::string new_row;                              // the id of the first row the run stores; "" when it stores none
  std::string old_row;                              // the id of a row the meeting had before; "" when it had none
  std::vector<std::pair<std::string, bool>> files;  // name, whether a file was there

  // Stored: the new row is there, or (a run that stores no rows) the old one is gone.
  bool rows_stored(bool new_row_present, bool old_row_present) const {
    return new_row.empty() ? !old_row_present : new_row_present;
  }
};
core::Json to_json(const RetranscriptionRun& run);
// The record read back; none when it is not one.
std::optional<RetranscriptionRun> retranscription_run_from_json(const core::Json& json);

class PreviousMeetingFiles {
 public:
  // Keeps the files `names` of `folder` as they are now (a name with nothing there is
  // kept as missing), and writes the run's record (`run`, its `files` filled in here)
  // beside them; all of it durable before this returns. The error is the cause's text.
  // Blocking.
  static std::expected<PreviousMeetingFiles, std::string> keep(const std::filesystem::path& folder,
                                                               std::initializer_list<const char*> names,
                                                               RetranscriptionRun run);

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

// Puts the files kept in `kept` (a ".previous." folder of `folder`) back as `files`
// says, as `restore` does; a kept file that is gone already (put back before) is
// passed over. The error names those that could not be put back. Blocking.
std::expected<void, std::string> put_back_previous_files(const std::filesystem::path& folder,
                                                         const std::filesystem::path& kept,
                                                         const std::vector<std::pair<std::string, bool>>& files);

}  // namespace velmora::audio
