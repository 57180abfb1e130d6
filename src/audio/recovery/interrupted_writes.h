// What the start finishes of the writes that a process left half done when it ended
// (a crash, a kill), before the sweep of temporaries (leftover_sweep.h) removes the rest:
//   - a meeting folder without "metadata.json" (or "transcripts.json") whose temporary of
//     it is whole (a JSON object: written and synced in full, its rename not yet made) gets
//     it in place; of several, the newest whole one;
//   - a finished recording's folder ("metadata.json" says "completed") that still holds
//     ".checkpoints" beside an "audio.mp4" that plays as long as they do, as a
//     finalisation that ended while it removed them leaves it, loses them, and the
//     progress records kept for it in the data folder, as the finalisation would have
//     removed them. Checkpoints that hold more than "audio.mp4" stay for the recovery;
//   - a recovered recording's folder ("metadata.json" still says "recording") that a
//     stored meeting has, whose ".checkpoints" stayed beside the "audio.mp4" the recovery
//     joined from them (the process ended before the page removed them), loses them and
//     this recording's kept sets in the data folder, when a recovery would keep none of
//     them and "audio.mp4" plays at least as long as they do.
// Nothing that a write of a running copy of the program holds is touched, nor anything
// through a link.
#pragma once

#include <cstddef>
#include <filesystem>

#include "audio/recovery/checkpoint_recovery.h"

namespace velmora::audio {

// Finishes them in every folder of `recordings_folder` (the meeting folders), with the
// data folder's checkpoints in `fallback_root` (empty: none) and the database's answer
// to which folders a stored meeting has (`stored`; empty: none is, as before the
// database exists). Logs each. Blocking; the number of files and folders finished.
std::size_t finish_interrupted_writes(const std::filesystem::path& recordings_folder,
                                      const std::filesystem::path& fallback_root,
                                      const StoredMeetingCheck& stored = {});

}  // namespace velmora::audio
