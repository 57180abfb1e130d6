// The transcription settings commands over the stored settings (database/transcript_config.h).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "core/json.h"
#include "database/app_state.h"

namespace velmora::api {

// The command: `get_transcript_config` as {"provider", "model", "hasApiKey"}, or its error.
std::expected<core::Json, std::string> api_get_transcript_config(const core::AppHandle& app,
                                                                 const database::AppState& state);

// The command: replaces provider and model of row '1' (created when missing; key columns
// untouched), both stored exactly as given, unchecked. Answers {"status": "success",
// "message": "Transcript configuration saved successfully"}; error: the database
// error's text alone.
std::expected<core::Json, std::string> api_save_transcript_config(const database::AppState& state,
                                                                  std::string_view provider, std::string_view model);

}  // namespace velmora::api
