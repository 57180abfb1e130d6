// Removing what the program's own writes leave behind when the process ends in the
// middle of one (a crash, a kill, a quit during a join). Each such write works in a
// private temporary folder beside its file (core/private_folder.h) and removes it
// itself, whatever happens, while the process lives:
//   ".<file name>.<six letters or digits>.tmp"  a checkpoint being written (in
//       ".checkpoints"), the join of "audio.mp4" (in the meeting folder), the checkpoints
//       a recovery rebuilds (in ".checkpoints");
//   ".velmora_decode_<six letters or digits>"    an import's or a retranscription's
//       conversion of the meeting's audio (in the meeting folder).
// The files a retranscription may put back (".previous.", in the meeting folder) are not
// among them: the start settles those itself (interrupted_retranscriptions.h).
// The program's files written whole through a temporary file of the write's own
// (core/file_io.h: metadata.json, transcripts.json, a concat list, ...) leave that file,
// of the first name shape above; the writes before that shape left
// ".metadata.json.tmp", ".transcripts.json.tmp" (in the meeting folder) and
// ".concat_list.txt.<letters or digits>.tmp" (in ".checkpoints"), the first two also
// with letters or digits before ".tmp". The start first finishes what such a file can
// still finish (interrupted_writes.h); what is left of them goes.
// Only folders and regular files of those names that belong to this user are removed,
// never a link or a checkpoint, and none that a write of a running copy of the program
// holds (core/path_lock.h): the start of a second copy on the same folders leaves the
// first one's work alone. A checkpoint that was written whole but not yet named is first
// given its name (stale_checkpoint.h). No link is entered: neither a meeting folder, nor
// a ".checkpoints", nor the data folder's "recording_checkpoints" that is one (the
// recordings folder itself, the user's, may be).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

namespace velmora::audio {

// The prefix of the private folders that the start settles rather than removes: a
// retranscription's kept files (the retranscription's previous_meeting_files.h).
inline constexpr std::string_view kPreviousFilesPrefix = ".previous.";

// The folders directly inside `folder`, links left out; none when it cannot be read.
std::vector<std::filesystem::path> subfolders_of(const std::filesystem::path& folder);

// True for the two name shapes of folders above.
bool is_private_temporary_name(std::string_view name);

// True for a temporary file of one of the program's files written whole: the names
// `core::is_temporary_name` takes, and the earlier ones above ("." + "metadata.json",
// "transcripts.json" or "concat_list.txt", optionally "." and 1 to 64 letters or
// digits, then ".tmp").
bool is_file_temporary_name(std::string_view name);
// The same for the temporaries of `file` only ("metadata.json", say).
bool is_file_temporary_of(std::string_view name, std::string_view file);

// Removes the private temporary folders directly inside `folder` (nothing when `folder`
// is a link; logged). The number removed.
std::size_t sweep_private_temporaries(const std::filesystem::path& folder);

// Removes the temporary files of the program's files directly inside `folder` that no
// write holds (`core::sweep_stale_temporary_files` with `is_file_temporary_name`;
// nothing when `folder` is a link; logged). The number removed.
std::size_t sweep_file_temporaries(const std::filesystem::path& folder);

// Removes both in every folder of `recordings_folder` (the meeting folders), in their
// ".checkpoints", and in every folder under `fallback_root` (checkpoints kept in the data
// folder: `usable_fallback_root`). For the start of the program. Logs each one removed
// and each folder kept because it is in use. Blocking; the number removed.
std::size_t sweep_stale_temporaries(const std::filesystem::path& recordings_folder,
                                    const std::filesystem::path& fallback_root);

}  // namespace velmora::audio
