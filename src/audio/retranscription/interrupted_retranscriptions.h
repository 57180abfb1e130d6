// What a retranscription leaves when the process ends before the run does: in its
// meeting folder the new files it had written, and beside them, in ".previous.XXXXXX.tmp",
// the old ones with the run's record (previous_meeting_files.h). At the start, the files
// that agree with the database win: when the run's rows were stored the new files stay
// and the kept ones go; when they were not, the kept files are put back and what the run
// wrote goes (the temporaries of its writes too). A folder without a record is one whose
// run had written nothing yet, and goes.
//
// A running copy of the program holds the folder for as long as its run lasts
// (core/path_lock.h): the start of another copy on the same folders leaves it alone.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "core/app_handle.h"

namespace velmora::audio {

// Whether the transcript row `row_id` of `meeting_id` is stored; an error when that cannot
// be told, which leaves the folder as it is for a later start.
using TranscriptRowLookup =
    std::function<std::expected<bool, std::string>(const std::string& meeting_id, const std::string& row_id)>;

// Settles every ".previous." folder in the folders of `recordings_folder` (not links)
// that no one holds, as above. Logs what it did. For the start of the program, before
// the sweep of temporaries. Blocking; the number settled.
std::size_t settle_interrupted_retranscriptions(const std::filesystem::path& recordings_folder,
                                                const TranscriptRowLookup& stored);

// The same in the program's recordings folder, with its database (nothing without one).
std::size_t settle_interrupted_retranscriptions(core::AppHandle& app);

}  // namespace velmora::audio
