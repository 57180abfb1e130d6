// The meeting data commands.
#pragma once

#include <memory>

#include "commands/table.h"
#include "platform/desktop/folder_opener.h"

namespace velmora::api {

// The desktop facility that `open_meeting_folder` uses (null: `system_folder_opener`).
struct CommandPlatform {
  std::shared_ptr<platform::FolderOpener> folder_opener;
};

// Every command of the subsystem, all tasks taking `AppState`:
// - read after the page arguments: `api_get_meeting`, `api_get_meeting_metadata`,
//   `api_get_meeting_transcripts`, `api_get_meeting_audio_path`;
// - read before them: `api_save_transcript`, `api_get_meetings`, `open_meeting_folder`,
//   `api_save_meeting_title`, `api_delete_meeting`, `api_search_transcripts`,
//   `api_get_transcript_config`, `api_save_transcript_config`.
void register_commands(commands::CommandTable& table, CommandPlatform platform = {});

}  // namespace velmora::api
