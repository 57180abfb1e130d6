// The stored transcription settings (provider and model of the speech recognition),
// read from row '1' of `transcript_settings`, with whether a key is stored for the
// provider. The key itself is never read out or decrypted.
#pragma once

#include <expected>
#include <string>

#include "core/app_handle.h"
#include "core/json.h"
#include "database/app_state.h"

namespace velmora::database {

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
                                                                   const AppState& state);

}  // namespace velmora::database
