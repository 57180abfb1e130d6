// The stored transcription settings (provider and model of the speech recognition),
// read from row '1' of `transcript_settings`, with whether a key is stored for the
// provider. The key itself is never read out or decrypted.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "core/json.h"
#include "database/app_state.h"

namespace velmora::api {

struct TranscriptConfig {
  std::string provider;
  std::string model;
  bool has_api_key = false;

  bool operator==(const TranscriptConfig&) const = default;
};

// What is used when nothing is stored: "parakeet" / "parakeet-tdt-0.6b-v3-int8".
TranscriptConfig default_transcript_config();

// {"provider", "model", "hasApiKey"} in this order.
core::Json to_json(const TranscriptConfig& config);

// Reads the settings (the default when the table has no row). Key columns by provider:
// "groq", "openai", "deepgram", "elevenLabs" (exact case); "parakeet" has none and is
// answered without a second query. Any other stored provider fails with
// "encountered unexpected or invalid data: Invalid transcript provider". Database
// failures come back as their text. Blocking (SQLite): call off the short-task pool.
// Log target "app_lib::api::api".
std::expected<TranscriptConfig, std::string> get_transcript_config(const core::AppHandle& app,
                                                                   const database::AppState& state);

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
