// The commands that inspect and recover a meeting folder's checkpoints:
// `has_audio_checkpoints` {meetingFolder} -> boolean,
// `cleanup_checkpoints` {meetingFolder} -> null,
// `recover_audio_from_checkpoints` {meetingFolder, sampleRate} -> the recovery result.
// They act on the folder they are given, which must be a folder of the recordings folder
// and not a link (core/recordings_folder.h `open_meeting_folder`; refused otherwise with
// its text before anything there is read, written or removed), and on the folders that
// hold its checkpoints in the program's data folder (checkpoint_fallback.h). They run as
// tasks (file work and ffmpeg block).
#pragma once

#include "audio/ffmpeg/locate.h"
#include "audio/recovery/checkpoint_recovery.h"
#include "commands/table.h"
#include "core/app_handle.h"

namespace velmora::audio {

void register_checkpoint_commands(commands::CommandTable& table);

// The same rows with the given way of finding ffmpeg (tests).
void register_checkpoint_commands(commands::CommandTable& table, ffmpeg::FfmpegFinder finder);

// Whether a meeting stored in the program's database has the folder (an error counts as
// yes); empty while no database is open.
StoredMeetingCheck stored_meeting_check(const core::AppHandle& app);

}  // namespace velmora::audio
