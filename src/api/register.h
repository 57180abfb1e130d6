// The meeting data commands.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "api/local_backend.h"
#include "commands/table.h"
#include "platform/desktop/folder_opener.h"
#include "platform/desktop/url_opener.h"

namespace velmora::api {

// What the commands reach outside the back end. Null or empty members take the
// defaults given. Every member has a default, so designated initializers may name any
// subset.
struct CommandPlatform {
  // `open_meeting_folder` (null: `system_folder_opener`).
  std::shared_ptr<platform::FolderOpener> folder_opener = nullptr;
  // `open_external_url` (null: `system_url_opener`).
  std::shared_ptr<platform::UrlOpener> url_opener = nullptr;
  // The last step of every successful `api_save_model_config`: lets a running built-in
  // engine finish its requests and stop, without waiting for it, so that the next
  // summary starts from the new settings (empty: nothing to do).
  std::function<void()> detach_builtin_engine = nullptr;
  // Where `debug_backend_connection` and `test_backend_connection` look.
  std::string local_backend_base = std::string(kLocalBackendBase);
};

// Every command of the subsystem, all tasks:
// - taking `AppState` after the page arguments: `api_get_meeting`,
//   `api_get_meeting_metadata`, `api_get_meeting_transcripts`,
//   `api_get_meeting_audio_path`;
// - taking `AppState` before them: `api_save_transcript`, `api_get_meetings`,
//   `open_meeting_folder`, `api_save_meeting_title`, `api_delete_meeting`,
//   `api_search_transcripts`, `api_get_transcript_config`, `api_save_transcript_config`,
//   `api_get_model_config`, `api_save_model_config`, `api_get_provider_key_statuses`,
//   `api_delete_api_key`, `api_get_custom_openai_config`,
//   `api_save_custom_openai_config`, `api_test_custom_openai_connection`;
// - declaring no state: `debug_backend_connection`, `test_backend_connection` (they look
//   the database up themselves), `open_external_url`.
void register_commands(commands::CommandTable& table, CommandPlatform platform = {});

}  // namespace velmora::api
