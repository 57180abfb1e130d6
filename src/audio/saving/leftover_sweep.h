// Removing what the program's own writes leave behind when the process ends in the
// middle of one (a crash, a kill, a quit during a join). Each such write works in a
// private temporary folder beside its file (core/private_folder.h) and removes it
// itself, whatever happens, while the process lives:
//   ".<file name>.<six letters or digits>.tmp"  a checkpoint being written (in
//       ".checkpoints"), the join of "audio.mp4" (in the meeting folder), the checkpoints
//       a recovery rebuilds (in ".checkpoints"), the files a retranscription may put back
//       (".previous.", in the meeting folder);
//   ".velmora_decode_<six letters or digits>"    an import's or a retranscription's
//       conversion of the meeting's audio (in the meeting folder).
// Only folders of those names that belong to this user are removed, never a link or a
// checkpoint, and none that a write of a running copy of the program holds
// (core/path_lock.h); and so are the temporary files of the first name shape that a
// write of a file in place (core/file_io.h: metadata.json, transcripts.json, a concat
// list) leaves beside it, but for one that a running write holds. So the start of a
// second copy on the same folders leaves the first one's work alone. A checkpoint that was written whole but not yet
// named is first given its name (stale_checkpoint.h). No link is entered: neither a meeting folder, nor a
// ".checkpoints", nor the data folder's "recording_checkpoints" that is one (the
// recordings folder itself, the user's, may be).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace velmora::audio {

// True for the two name shapes above.
bool is_private_temporary_name(std::string_view name);

// Removes the private temporary folders and files directly inside `folder` (nothing
// when `folder` is a link; logged). The number removed.
std::size_t sweep_private_temporaries(const std::filesystem::path& folder);

// Removes them in every folder of `recordings_folder` (the meeting folders), in their
// ".checkpoints", and in every folder under `fallback_root` (checkpoints kept in the data
// folder: `usable_fallback_root`). For the start of the program. Logs each folder removed
// and each one kept because it is in use. Blocking; the number removed.
std::size_t sweep_stale_temporaries(const std::filesystem::path& recordings_folder,
                                    const std::filesystem::path& fallback_root);

}  // namespace velmora::audio
