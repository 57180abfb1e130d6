// Checkpoints that a recording's meeting folder refused at the program's exit (its disk
// full, say), kept in the program's data folder until the recovery joins them with the
// meeting folder's own: "<data folder>/recording_checkpoints/<meeting folder's name>/",
// holding the files under the names they would have had in the meeting folder and a
// recovery record (recovery_record.h) that names the meeting folder. Folders of their
// owner only (mode 0700).
//
// "recording_checkpoints" is a folder the program makes for itself: a link in its place
// is someone else's, and nothing is read, written or removed through it. The folders then
// go into "recording_checkpoints_2" beside it (or "_3", ..., the first that is no link).
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/saving/recovery_record.h"

namespace velmora::audio {

inline constexpr const char* kFallbackCheckpointsDirName = "recording_checkpoints";

// "<data_dir>/recording_checkpoints".
std::filesystem::path fallback_checkpoints_root(const std::filesystem::path& data_dir);

// `root` when it is not a link (a folder, or nothing yet), else the first of
// "<root>_2", "<root>_3", ... that is not one (logged; empty when none is). Every
// operation below works in the folder this gives for the `root` it is passed.
std::filesystem::path usable_fallback_root(const std::filesystem::path& root);

// The folder in `root` for the checkpoints of `meeting_folder`: the one whose record
// names it already, else a new one (`root` made first when missing) named after the
// meeting folder, with "_2", "_3", ... appended while another meeting's has the name,
// and its record made from `record` with `meeting_folder` filled in. Result: its path,
// or the operating system's error text.
std::expected<std::filesystem::path, std::string> fallback_folder_for(const std::filesystem::path& root,
                                                                      const std::filesystem::path& meeting_folder,
                                                                      RecoveryRecord record);

// Writes `record` (with `meeting_folder` filled in) as the record of the folder in `root`
// for `meeting_folder`'s checkpoints (`fallback_folder_for`): in place when the folder
// is there already, keeping the figures of its record that are further (the unwritten
// seconds, and each of the progress's). Calls of this process take turns. Result: the
// folder, or the operating system's error text.
std::expected<std::filesystem::path, std::string> write_fallback_record(const std::filesystem::path& root,
                                                                        const std::filesystem::path& meeting_folder,
                                                                        RecoveryRecord record);

// Removes the folders in `root` for `meeting_folder` that hold nothing but their record
// (no checkpoint of the meeting's is in them): for a recording whose audio is all in its
// meeting folder's "audio.mp4". Answers how many went.
std::size_t remove_record_only_fallback_folders(const std::filesystem::path& root,
                                                const std::filesystem::path& meeting_folder);

// The folders in `root` (not links) whose recovery record names `meeting_folder`, the
// paths compared once made absolute and free of "." and "..", with links resolved where
// they exist. In name order; none when `root` cannot be read. Blocking.
std::vector<std::filesystem::path> fallback_folders_of(const std::filesystem::path& root,
                                                       const std::filesystem::path& meeting_folder);

}  // namespace velmora::audio
